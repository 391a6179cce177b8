// `deskrelay --http ...`: the settings and the tokens file's name read once,
// what --check would say about them, the product's tools and one connector
// per call handed to the HTTP module, which gives the exit status.
#ifndef DESKRELAY_APP_HTTP_MODE_H_
#define DESKRELAY_APP_HTTP_MODE_H_

#include <string_view>
#include <vector>

namespace deskrelay::app {

int serveHttp(const std::vector<std::string_view>& args);

}  // namespace deskrelay::app

#endif  // DESKRELAY_APP_HTTP_MODE_H_
