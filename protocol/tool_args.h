// Argument records of the three tools, as the dispatcher decodes them from
// "tools/call". Texts start empty and integers at 0; the dispatcher passes
// them on untrimmed, and each tool applies its own defaults.
#ifndef DESKRELAY_PROTOCOL_TOOL_ARGS_H_
#define DESKRELAY_PROTOCOL_TOOL_ARGS_H_

#include <cstdint>
#include <string>

namespace deskrelay::protocol {

struct GetChamadoArgs {
  std::string Numero;
};

struct PesquisaChamadosArgs {
  std::string Cliente;
  std::string Fila;
  std::string Atendente;
  std::string Tipo;
  std::string Categoria;
  int64_t Dias = 0;
  std::string Status;
  std::string Busca;
};

struct ChargeabilityArgs {
  std::string Equipe;
  std::string Atendente;
  std::string Fila;
  int64_t Dias = 0;
};

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_TOOL_ARGS_H_
