/*
 * Builds the SQL of a ticket search from the filters, runs it after a help desk login and turns
 * the answer into Markdown while it streams in. pesquisarChamadosMarkdown hands loginAndQuery two
 * callbacks: one writes the statement, the other feeds answer chunks to a ResumoReader, which
 * appends a table line for each row it receives. The reader's count, status tally and lines are
 * joined into the final text after the query has returned, because the heading and summary need
 * the totals.
 */
#include "tickets/pesquisa.h"

#include <span>
#include <string_view>

#include "helpdesk/extract.h"
#include "helpdesk/quoting.h"
#include "helpdesk/row_reader.h"
#include "helpdesk/values.h"
#include "tickets/pesquisa_format.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::fieldOf;

// Ends in a minus sign, so a number must follow: 7 gives DATEADD(DAY, -7, GETDATE()). CATEGORIA
// drops a leading code, so '1 Rede' becomes 'Rede'; with no space CHARINDEX is 0 and the text
// stays whole.
constexpr std::string_view kSelect =
    "SELECT TOP 200\n"
    "  NUMERO,\n"
    "  DATEDIFF(DAY, DATA_ABERTURA, GETDATE()) AS AGE_DIAS,\n"
    "  TITULO,\n"
    "  CLIENTE,\n"
    "  STATUS,\n"
    "  PRIORIDADE,\n"
    "  DATA_ABERTURA,\n"
    "  CASE\n"
    "    WHEN CLASSIFICACAO_1 LIKE '1%' OR CLASSIFICACAO_1 LIKE '2%'\n"
    "      OR CLASSIFICACAO_1 LIKE '3%' OR CLASSIFICACAO_1 LIKE '4%'\n"
    "      OR CLASSIFICACAO_1 LIKE '5%' OR CLASSIFICACAO_1 LIKE '8%'\n"
    "      OR CLASSIFICACAO_1 LIKE '9%'\n"
    "    THEN SUBSTRING(CLASSIFICACAO_1, CHARINDEX(' ', CLASSIFICACAO_1) + 1, LEN(CLASSIFICACAO_1))\n"
    "    ELSE CLASSIFICACAO_1\n"
    "  END AS CATEGORIA,\n"
    "  TIPO,\n"
    "  ATENDENTE,\n"
    "  EQUIPE\n"
    "FROM orvk_chamados\n"
    "WHERE DATA_ABERTURA >= DATEADD(DAY, -";

// An empty filter adds no clause, but a blank one does: three spaces give IN ('').
void inClause(std::string& sql, std::string_view column, std::string_view list) {
  if (list.empty()) return;
  sql.append("\n  AND ").append(column).append(" IN (").append(helpdesk::quotedList(list)).append(")");
}

std::string str(std::string_view v) { return std::string(v); }

}  // namespace

// Dias must not be negative here, since a second minus sign would start an SQL comment;
// pesquisarChamadosMarkdown replaces such values first.
std::string buildPesquisaStatement(const PesquisaChamadosArgs& args) {
  std::string sql(kSelect);
  sql.append(std::to_string(args.Dias)).append(", GETDATE())");
  inClause(sql, "CLIENTE", args.Cliente);
  inClause(sql, "EQUIPE", args.Fila);
  inClause(sql, "ATENDENTE", args.Atendente);
  inClause(sql, "TIPO", args.Tipo);
  if (!args.Categoria.empty()) {
    // AND binds tighter than OR, so without the parentheses a ticket matching the second item
    // would get past the filters written before it.
    sql += "\n  AND (";
    bool first = true;
    for (const std::string& item : helpdesk::splitList(args.Categoria)) {
      if (!first) sql += " OR ";
      first = false;
      sql.append("CLASSIFICACAO_1 LIKE '%").append(helpdesk::safeSQLString(item)).append("%'");
    }
    sql += ")";
  }
  if (args.Status.empty()) {
    // Naming a status drops this default, so TERMINADO tickets can still be searched for.
    sql += "\n  AND STATUS NOT IN ('Cancelado','TERMINADO')";
  } else {
    inClause(sql, "STATUS", args.Status);
  }
  if (!args.Busca.empty()) {
    // Whole and untrimmed: the free text is one pattern, commas included.
    const std::string p = "%" + helpdesk::safeSQLString(args.Busca) + "%";
    sql.append("\n  AND (TITULO LIKE '").append(p).append("' OR DESCRICAO LIKE '").append(p)
        .append("' OR ID IN (SELECT cdchamado FROM QUALITOR.dbo.hd_acompanhamento"
                " WHERE dsacompanhamento LIKE '")
        .append(p).append("'))");
  }
  sql += "\nORDER BY DATA_ABERTURA DESC";
  return sql;
}

namespace {

ChamadoResumo resumoOf(std::string_view block) {
  const helpdesk::FieldMap f = helpdesk::extractAllFields(block);
  ChamadoResumo r;
  r.Numero = str(fieldOf(f, "numero"));
  r.Titulo = str(fieldOf(f, "titulo"));
  r.Cliente = str(fieldOf(f, "cliente"));
  r.Status = str(fieldOf(f, "status"));
  r.Prioridade = str(fieldOf(f, "prioridade"));
  r.Atendente = str(fieldOf(f, "atendente"));
  r.DataAbertura = helpdesk::formatDateBR(fieldOf(f, "data_abertura"));
  r.IdadeDias = str(fieldOf(f, "age_dias"));
  return r;
}

// The answer read row by row as it arrives; only each row's table line and
// the status counts are kept.
class ResumoReader {
 public:
  // The callback holds this, so the reader must stay where it was built; a copy would pass its
  // rows to the old object.
  ResumoReader() : rows_([this](std::string_view block) { row(block); }) {}
  void feed(std::string_view chunk) { rows_.feed(chunk); }
  std::string markdown(const PesquisaChamadosArgs& args) {
    // Rows count only once their result element has closed.
    if (!rows_.complete()) {
      count_ = 0;
      porStatus_.clear();
      linhas_.clear();
    }
    return formatPesquisaMarkdown(count_, porStatus_, args, linhas_);
  }

 private:
  void row(std::string_view block) {
    const ChamadoResumo r = resumoOf(block);
    countStatus(porStatus_, r.Status);
    appendResumoMarkdown(linhas_, count_, r);
    ++count_;
  }

  helpdesk::RowReader rows_;
  size_t count_ = 0;
  StatusCounts porStatus_;
  std::string linhas_;
};

}  // namespace

std::expected<std::string, std::string> pesquisarChamadosMarkdown(const helpdesk::HelpDesk& hd,
                                                                  PesquisaChamadosArgs& args) {
  ResumoReader reader;
  const helpdesk::Query query{[&] {
                                 // Replaced inside the callback and not before the call, because a
                                 // failed login must leave args as they came.
                                 if (args.Dias <= 0) args.Dias = kDiasPadrao;
                                 return buildPesquisaStatement(args);
                               },
                               [&](std::string_view c) { reader.feed(c); }};
  if (auto sent = helpdesk::loginAndQuery(hd, std::span(&query, 1)); !sent) {
    return std::unexpected(sent.error());
  }
  return reader.markdown(args);
}

}  // namespace deskrelay::tickets
