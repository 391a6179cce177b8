/*
 * Locates the running binary and loads the HTTP module from one of two places near it. A file that
 * exists but fails to load does not end the search.
 */
#include "app/http_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace deskrelay::app {

std::string selfPath() {
  char buf[PATH_MAX];
  // readlink() adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "deskrelay";
  return std::string(buf, static_cast<size_t>(n));
}

std::expected<http::EntryFunction, std::string> loadHttpModule(const std::string& self) {
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  void* module = nullptr;
  std::string why;
  for (const std::string& path : {dir + http::kModuleFile, dir + "../lib/deskrelay/" + http::kModuleFile}) {
    if (access(path.c_str(), F_OK) != 0) continue;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
    // The loader's own message is kept for the caller, and a later failure replaces it.
    const char* e = dlerror();
    why = e != nullptr ? e : path;
  }
  auto entry = module != nullptr ? reinterpret_cast<http::EntryFunction>(dlsym(module, http::kEntrySymbol))
                                 : nullptr;
  if (entry != nullptr) return entry;
  return std::unexpected(why.empty() ? std::string(http::kModuleFile) + " not found beside " + self : why);
}

}  // namespace deskrelay::app
