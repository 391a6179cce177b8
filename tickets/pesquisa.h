// The ticket search: one statement over the recent tickets with the optional
// filters, newest first, at most 200 rows. Building the statement and
// reading the answer are pure; pesquisarChamados adds the I/O and writes
// the period it used back into the caller's record.
#ifndef DESKRELAY_TICKETS_PESQUISA_H_
#define DESKRELAY_TICKETS_PESQUISA_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/session.h"
#include "tickets/tool_args.h"

namespace deskrelay::tickets {

struct ChamadoResumo {
  std::string Numero;
  std::string Titulo;  // as the list shows it (shortTitle): a title can be huge
  std::string Cliente;
  std::string Status;
  std::string Prioridade;
  std::string Tipo;
  std::string Equipe;
  std::string Atendente;
  std::string Categoria;
  std::string DataAbertura;  // day/month/year hours:minutes
  std::string IdadeDias;     // whole days since opening, as the server counts them
};

inline constexpr int64_t kDiasPadrao = 7;

// The statement for `args` as they stand; `Dias` is used as given.
std::string buildPesquisaStatement(const PesquisaChamadosArgs& args);

// The rows of one answer body, in answer order; none is no error.
std::vector<ChamadoResumo> resumosFromAnswer(std::string_view answer);

// Logs in (on failure `args` is untouched), replaces a `Dias` of 0 or less
// by kDiasPadrao in `args`, sends the statement and reads the rows. Login
// and query errors come back unchanged.
std::expected<std::vector<ChamadoResumo>, std::string> pesquisarChamados(
    const helpdesk::HelpDesk& hd, PesquisaChamadosArgs& args);

// The same, straight to formatPesquisaForLLM's text: each row's table line
// is written as it arrives, so no record of it is held.
std::expected<std::string, std::string> pesquisarChamadosText(const helpdesk::HelpDesk& hd,
                                                              PesquisaChamadosArgs& args);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_PESQUISA_H_
