// Argument records of the two ticket tools, as their registrations decode
// them from "tools/call". Texts start empty and integers at 0; they reach the
// tool untrimmed, and the tool applies its own defaults.
#ifndef DESKRELAY_TICKETS_TOOL_ARGS_H_
#define DESKRELAY_TICKETS_TOOL_ARGS_H_

#include <cstdint>
#include <string>

namespace deskrelay::tickets {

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

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_TOOL_ARGS_H_
