// Loopback names and addresses, read with inet_pton.
#include "helpdesk/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace deskrelay::helpdesk {

// Lowers the host to compare it with one name, then has inet_pton parse it as IPv6 and last as
// IPv4; nothing is resolved, so any other name gives false.
bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string h(host);
  for (char& c : h) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  if (h == "localhost") return true;
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
  }
  in_addr a4{};
  if (inet_pton(AF_INET, h.c_str(), &a4) != 1) return false;
  return (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace deskrelay::helpdesk
