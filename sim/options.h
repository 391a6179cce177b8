// The command line of helpdesk-sim.
#ifndef DESKRELAY_SIM_OPTIONS_H_
#define DESKRELAY_SIM_OPTIONS_H_

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sim/functions.h"
#include "sim/generator.h"
#include "sim/server.h"

namespace deskrelay::sim {

struct Options {
  int port = 0;
  ServiceOptions service;
  GenOptions gen;
  std::string dbPath;             // empty: in memory
  std::optional<DateTime> now;    // --now: a fixed clock
  bool untilStdinCloses = false;
  std::string tlsCert, tlsKey;
  bool help = false;
};

// argv without the program name.
std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_OPTIONS_H_
