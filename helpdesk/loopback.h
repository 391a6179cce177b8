// Whether a host name or address reaches only this machine: the help desk
// client allows plain http only to such a host, and the HTTP front end
// guards a loopback listener with it.
#ifndef DESKRELAY_HELPDESK_LOOPBACK_H_
#define DESKRELAY_HELPDESK_LOOPBACK_H_

#include <string_view>

namespace deskrelay::helpdesk {

// "localhost", 127.0.0.0/8, ::1 or 127.0.0.0/8 mapped into IPv6; an IPv6
// address with or without its brackets; no port.
bool isLoopbackHost(std::string_view host);

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_LOOPBACK_H_
