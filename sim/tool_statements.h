// The SQL statements of the three tools, built exactly as deskrelay builds them,
// so that the simulator's tests run the very text deskrelay sends.
// Header-only, for tests; the product builds its own.
#ifndef DESKRELAY_SIM_TOOL_STATEMENTS_H_
#define DESKRELAY_SIM_TOOL_STATEMENTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace deskrelay::sim::toolsql {

// Doubles each single quote, so O'Brien becomes O''Brien; the caller adds the outer quotes. LIKE
// wildcards such as "%" and "_" pass through unchanged.
inline std::string safe(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Cuts at every comma and trims blanks, tabs and newlines around each item, so "a, b" gives "a"
// and "b". Empty items are kept: "a," gives "a" and "", and an empty input gives one empty item,
// so the list is never empty. A comma cannot be part of an item.
inline std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    std::string_view item = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t' || item.front() == '\n')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\n')) item.remove_suffix(1);
    out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Builds the inside of an IN list: A and O'B give 'A','O''B'. Items are not trimmed. No items give
// an empty string, which would leave IN (), so callers must leave the clause out in that case.
inline std::string quotedNames(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += "'" + safe(items[i]) + "'";
  }
  return out;
}

inline std::string quotedList(std::string_view s) { return quotedNames(splitList(s)); }

// get_chamado: the ticket statement.
inline std::string ticketStatement(std::string_view numero) {
  return "SELECT\n"
         "  NUMERO, TITULO, DESCRICAO, CLIENTE, SOLICITANTE, STATUS, PRIORIDADE,\n"
         "  TIPO, EQUIPE, ATENDENTE, CRIADOR,\n"
         "  CLASSIFICACAO_1, CLASSIFICACAO_2, CLASSIFICACAO_3,\n"
         "  DATA_ABERTURA, ULTIMA_ATUALIZACAO, DATA_INICIO, DATA_TERMINO, DATA_LIMITE,\n"
         "  SLA, EXPIRADO, IC, LOCALIDADE, MODO_ABERTURA, SOLUCAO, SINTOMA\n"
         "FROM orvk_chamados\n"
         "WHERE NUMERO = '" +
         safe(numero) + "'";
}

// get_chamado: the activities statement.
inline std::string activitiesStatement(std::string_view numero) {
  // The LEFT JOIN keeps activities whose user is not found, with a NULL responsavel. The newest
  // activity comes first.
  return "SELECT\n"
         "  a.dsacompanhamento,\n"
         "  a.dtacompanhamento,\n"
         "  a.nrduracao,\n"
         "  a.dtinicioacompanhamento,\n"
         "  a.dtterminoacompanhamento,\n"
         "  u.nmusuario AS responsavel\n"
         "FROM QUALITOR.dbo.hd_acompanhamento a\n"
         "LEFT JOIN QUALITOR.dbo.ad_usuario u ON u.cdusuario = a.cdusuario\n"
         "WHERE a.cdchamado = '" +
         safe(numero) +
         "'\n"
         "ORDER BY a.dtacompanhamento DESC";
}

// An empty text field means no filter, except for status, whose absence has its own default. All
// the text fields but busca are comma-separated lists.
struct Search {
  std::string cliente = {}, fila = {}, atendente = {}, tipo = {}, categoria = {}, status = {}, busca = {};
  long long dias = 0;
};

// pesquisar_chamados.
inline std::string searchStatement(const Search& a) {
  // Zero or a negative number means seven days, so a default Search still has a date window.
  long long dias = a.dias <= 0 ? 7 : a.dias;
  // The CASE strips a leading code up to the first blank: "12 Redes" becomes "Redes". Without a
  // blank CHARINDEX gives 0, the substring starts at 1 and the value stays whole.
  std::string s =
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
      "WHERE DATA_ABERTURA >= DATEADD(DAY, -" +
      std::to_string(dias) + ", GETDATE())";
  if (!a.cliente.empty()) s += "\n  AND CLIENTE IN (" + quotedList(a.cliente) + ")";
  if (!a.fila.empty()) s += "\n  AND EQUIPE IN (" + quotedList(a.fila) + ")";
  if (!a.atendente.empty()) s += "\n  AND ATENDENTE IN (" + quotedList(a.atendente) + ")";
  if (!a.tipo.empty()) s += "\n  AND TIPO IN (" + quotedList(a.tipo) + ")";
  // Each item matches anywhere in the classification. The parentheses are needed because AND binds
  // tighter than OR; without them a later item would escape the date window and the other filters.
  if (!a.categoria.empty()) {
    s += "\n  AND (";
    auto items = splitList(a.categoria);
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) s += " OR ";
      s += "CLASSIFICACAO_1 LIKE '%" + safe(items[i]) + "%'";
    }
    s += ")";
  }
  // A given status replaces the default exclusion, so closed tickets can be asked for by name. NOT
  // IN also leaves out rows whose STATUS is NULL.
  if (!a.status.empty()) {
    s += "\n  AND STATUS IN (" + quotedList(a.status) + ")";
  } else {
    s += "\n  AND STATUS NOT IN ('Cancelado','TERMINADO')";
  }
  // The search text is one phrase, commas included, looked for in the title, the description and
  // the ticket's activities. The parentheses keep the ORs inside the other filters.
  if (!a.busca.empty()) {
    std::string p = "%" + safe(a.busca) + "%";
    s += "\n  AND (TITULO LIKE '" + p + "' OR DESCRICAO LIKE '" + p +
         "' OR ID IN (SELECT cdchamado FROM QUALITOR.dbo.hd_acompanhamento WHERE dsacompanhamento LIKE '" + p +
         "'))";
  }
  // With this order TOP 200 keeps the newest tickets.
  s += "\nORDER BY DATA_ABERTURA DESC";
  return s;
}

// relatorio_chargeability; `names` already resolved from the team or agent arguments.
inline std::string reportStatement(long long dias, std::string_view fila, const std::vector<std::string>& names) {
  // NULLIF turns an empty start into NULL so that COALESCE falls back to DATA_COMPLETA, both in
  // the columns and in the date filter. MINUTOS reads Total_FUNC by position: "01:30:30" gives 60
  // + 30 + 0.5 = 90.5. Zero or negative dias means 30 days.
  std::string s =
      "SELECT\n"
      "  RESPONSAVEL,\n"
      "  DATEPART(DW, COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA)) AS DW,\n"
      "  DATEPART(HOUR, COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA)) AS HH,\n"
      "  DATA_INICIO_ACOMPANHAMENTO AS DT_INICIO,\n"
      "  DATA_FIM_ACOMPANHAMENTO AS DT_FIM,\n"
      "  CAST(LEFT(Total_FUNC, 2) AS INT) * 60\n"
      "    + CAST(SUBSTRING(Total_FUNC, 4, 2) AS INT)\n"
      "    + CAST(RIGHT(Total_FUNC, 2) AS FLOAT) / 60 AS MINUTOS\n"
      "FROM QUALITOR.dbo.vw_ORVK_HorasPorChamado\n"
      "WHERE Total_FUNC IS NOT NULL AND Total_FUNC != ''\n"
      "  AND COALESCE(NULLIF(DATA_INICIO_ACOMPANHAMENTO, ''), DATA_COMPLETA) >= DATEADD(DAY, -" +
      std::to_string(dias <= 0 ? 30 : dias) + ", GETDATE())";
  if (!fila.empty()) s += "\n  AND EQUIPE IN (" + quotedList(fila) + ")";
  // Names are taken whole, so a comma inside one does not split it as it would in fila.
  if (!names.empty()) s += "\n  AND RESPONSAVEL IN (" + quotedNames(names) + ")";
  return s;
}

}  // namespace deskrelay::sim::toolsql

#endif  // DESKRELAY_SIM_TOOL_STATEMENTS_H_
