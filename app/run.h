// deskrelay's modes, picked from the command line: with no arguments the MCP
// server on standard input and output; --help, --version and --check for a
// person at a terminal; --http the team server (see `deskrelay --help`).
// Gives the exit status.
#ifndef DESKRELAY_APP_RUN_H_
#define DESKRELAY_APP_RUN_H_

#include <string_view>
#include <vector>

namespace deskrelay::app {

// `args`: argv without the program name.
int run(const std::vector<std::string_view>& args);

}  // namespace deskrelay::app

#endif  // DESKRELAY_APP_RUN_H_
