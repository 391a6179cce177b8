// The HTTP mode as a module of its own (deskrelay-http.so), loaded only by
// `deskrelay --http`: the standard-input server never loads Asio, Beast and
// OpenSSL, whose start-up would triple its own. The app hands over the
// settings it read at start, the tools and the help desk; the module does
// the rest and gives the exit status.
#ifndef DESKRELAY_HTTP_ENTRY_H_
#define DESKRELAY_HTTP_ENTRY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/settings.h"
#include "http/workers.h"

namespace deskrelay::http {

struct Launch {
  std::vector<std::string_view> args;  // argv without the program name
  helpdesk::Settings settings;         // read from the environment at start
  std::string tokensFile;              // DESKRELAY_HTTP_TOKENS_FILE as read at start; empty: none
  std::string catalogue;               // the tools/list result, encoded
  ToolDispatch call;                   // runs one tools/call on a worker
  TransportFactory transports;         // one per worker
};

// Whether `args` asks for the HTTP mode: "--http" or "--http=..." anywhere.
inline bool wantsHttp(const std::vector<std::string_view>& args) {
  for (std::string_view a : args) {
    if (a == "--http" || a.starts_with("--http=")) return true;
  }
  return false;
}

inline constexpr const char* kModuleFile = "deskrelay-http.so";
inline constexpr const char* kEntrySymbol = "deskrelay_http_main";
using EntryFunction = int (*)(const Launch*);

}  // namespace deskrelay::http

extern "C" int deskrelay_http_main(const deskrelay::http::Launch* launch);

#endif  // DESKRELAY_HTTP_ENTRY_H_
