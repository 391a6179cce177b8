// Argument record of the chargeability report, as its registration decodes
// it from "tools/call". Texts start empty and the period at 0; they reach the
// report untrimmed, and the report applies its own defaults.
#ifndef DESKRELAY_CHARGEABILITY_TOOL_ARGS_H_
#define DESKRELAY_CHARGEABILITY_TOOL_ARGS_H_

#include <cstdint>
#include <string>

namespace deskrelay::chargeability {

struct ChargeabilityArgs {
  std::string Equipe;
  std::string Atendente;
  std::string Fila;
  int64_t Dias = 0;
};

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_TOOL_ARGS_H_
