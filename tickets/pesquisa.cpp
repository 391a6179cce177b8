#include "tickets/pesquisa.h"

#include "helpdesk/extract.h"
#include "helpdesk/quoting.h"
#include "helpdesk/values.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::fieldOf;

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

void inClause(std::string& sql, std::string_view column, std::string_view list) {
  if (list.empty()) return;
  sql.append("\n  AND ").append(column).append(" IN (").append(helpdesk::quotedList(list)).append(")");
}

std::string str(std::string_view v) { return std::string(v); }

}  // namespace

std::string buildPesquisaStatement(const PesquisaChamadosArgs& args) {
  std::string sql(kSelect);
  sql.append(std::to_string(args.Dias)).append(", GETDATE())");
  inClause(sql, "CLIENTE", args.Cliente);
  inClause(sql, "EQUIPE", args.Fila);
  inClause(sql, "ATENDENTE", args.Atendente);
  inClause(sql, "TIPO", args.Tipo);
  if (!args.Categoria.empty()) {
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

std::vector<ChamadoResumo> resumosFromAnswer(std::string_view answer) {
  std::vector<ChamadoResumo> out;
  for (const std::string& block : helpdesk::extractDataItems(helpdesk::extractResult(answer))) {
    const helpdesk::FieldMap f = helpdesk::extractAllFields(block);
    ChamadoResumo r;
    r.Numero = str(fieldOf(f, "numero"));
    r.Titulo = str(fieldOf(f, "titulo"));
    r.Cliente = str(fieldOf(f, "cliente"));
    r.Status = str(fieldOf(f, "status"));
    r.Prioridade = str(fieldOf(f, "prioridade"));
    r.Tipo = str(fieldOf(f, "tipo"));
    r.Equipe = str(fieldOf(f, "equipe"));
    r.Atendente = str(fieldOf(f, "atendente"));
    r.Categoria = str(fieldOf(f, "categoria"));
    r.DataAbertura = helpdesk::formatDateBR(fieldOf(f, "data_abertura"));
    r.IdadeDias = str(fieldOf(f, "age_dias"));
    out.push_back(std::move(r));
  }
  return out;
}

std::expected<std::vector<ChamadoResumo>, std::string> pesquisarChamados(
    const helpdesk::HelpDesk& hd, PesquisaChamadosArgs& args) {
  auto session = helpdesk::qualitorLogin(hd);
  if (!session) return std::unexpected(session.error());
  if (args.Dias <= 0) args.Dias = kDiasPadrao;
  auto answer = helpdesk::qualitorQuery(hd, *session, buildPesquisaStatement(args));
  if (!answer) return std::unexpected(answer.error());
  return resumosFromAnswer(*answer);
}

}  // namespace deskrelay::tickets
