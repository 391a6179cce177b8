// Checks the JSONTestSuite seeds of the fuzz_json corpus by their names:
// every y_ file must be accepted and every n_ file rejected by our reader.
// Prints one line per mismatch and a count.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "protocol/json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: json_verdicts CORPUS_DIR\n");
    return 2;
  }
  int passed = 0, failed = 0;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    const std::string name = e.path().filename().string();
    const bool y = name.starts_with("y_"), n = name.starts_with("n_");
    if (!y && !n) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const bool accepted = deskrelay::protocol::json::Document::parse(text).has_value();
    if (accepted == y) {
      ++passed;
    } else {
      ++failed;
      std::printf("json_verdicts: %s was %s\n", name.c_str(), accepted ? "accepted" : "rejected");
    }
  }
  std::printf("json_verdicts: %d seeds agree, %d disagree\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
