// deskrelay: with no arguments it is the MCP server on standard input and
// output; see `deskrelay --help`. Everything else is in app/.
#include <string_view>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  return deskrelay::app::run(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
