// Runs a program to its end for the end-to-end tests: feeds it standard
// input, collects standard output and standard error, and kills it when the
// time limit passes.
#ifndef DESKRELAY_TESTS_SUPPORT_RUN_H_
#define DESKRELAY_TESTS_SUPPORT_RUN_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace deskrelay::testing {

struct RunResult {
  int exitCode = -1;     // -1 when killed by a signal (or never started)
  int signal = 0;        // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;
  std::string err;       // the child's standard error, or why it did not start
};

// `env` entries ("NAME=value") are added to the current environment;
// an entry "NAME=" with nothing after it removes NAME.
RunResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

struct Measured {
  RunResult r;
  long maxRssKb = 0;    // the child's peak resident memory (VmHWM), 0 if unknown
  double seconds = 0;   // from spawn to reaping
};

// Like runProcess, and measures the child's peak resident memory. The
// ru_maxrss of wait4 would not do: posix_spawn shares our address space
// until exec, so the child inherits our own peak. VmHWM belongs to the
// child's own address space; it is read once `expectLines` answers have
// come, before standard input is closed, so nothing is missed.
Measured runMeasured(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit,
                     size_t expectLines);

// Paths of the built programs.
std::string deskrelayBinary();
std::string simulatorBinary();

}  // namespace deskrelay::testing

#endif  // DESKRELAY_TESTS_SUPPORT_RUN_H_
