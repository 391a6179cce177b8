// Finding and loading the HTTP mode's module: beside the binary (a build
// tree) or in ../lib/deskrelay/ from it (an installation). The standard-input
// server never loads it.
#ifndef DESKRELAY_APP_HTTP_MODULE_H_
#define DESKRELAY_APP_HTTP_MODULE_H_

#include <expected>
#include <string>

#include "http/entry.h"

namespace deskrelay::app {

// This program's own path ("deskrelay" when it cannot be read).
std::string selfPath();

// The module's entry point, loaded from near `self` (this program's path),
// or the error line's text: why it could not be loaded, or that it is not
// there.
std::expected<http::EntryFunction, std::string> loadHttpModule(const std::string& self);

}  // namespace deskrelay::app

#endif  // DESKRELAY_APP_HTTP_MODULE_H_
