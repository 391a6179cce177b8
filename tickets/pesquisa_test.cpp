/*
 * Checks the ticket search in two layers: first the statement text alone, then the full run
 * against a fake help desk that plays back queued answers. The run tests queue a login answer or
 * failure, then usually a query answer, and compare the Markdown, the requests sent and the value
 * of Dias left in the arguments. The order of queuing matters, because login is the first request
 * and the query the second. Answers are also cut into chunks of different sizes, since rows are
 * read while they arrive.
 */
#include "tickets/pesquisa.h"

#include <gtest/gtest.h>

#include "helpdesk/testing/fake_transport.h"

namespace deskrelay::tickets {
namespace {

using helpdesk::testing::loginAnswer;
using helpdesk::testing::queryAnswer;

// A full copy of the statement's fixed part, since the original is local to its source file. A
// wanted change to the columns or the period condition has to be made in both places. It ends in
// the minus sign that the number of days follows.
constexpr char kBase[] =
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

// Expected whenever no status is given; the cases with a Status filter leave it out.
constexpr char kDefaultStatus[] = "\n  AND STATUS NOT IN ('Cancelado','TERMINADO')";
constexpr char kOrder[] = "\nORDER BY DATA_ABERTURA DESC";

// Joins the expected parts in statement order: statement(7, kDefaultStatus) gives the base, '7,
// GETDATE())', the status clause and the ordering.
std::string statement(int days, const std::string& clauses) {
  return kBase + std::to_string(days) + ", GETDATE())" + clauses + kOrder;
}

TEST(PesquisaStatement, NoFilters) {
  PesquisaChamadosArgs a;
  a.Dias = 7;
  EXPECT_EQ(buildPesquisaStatement(a), statement(7, kDefaultStatus));
}

// Sets one filter at a time. The lists show that items are trimmed, that an empty item between
// commas is kept as '' and that a quote is doubled. Busca differs: it is neither split nor
// trimmed, so ' VPN, 10.1 ' stays one pattern with its spaces. The default status clause follows
// the other filters but comes before Busca.
TEST(PesquisaStatement, EachFilterAlone) {
  struct Case {
    // A pointer to member lets one loop set a different filter in each case.
    std::string PesquisaChamadosArgs::*field;
    const char* value;
    std::string clauses;
  } cases[] = {
      {&PesquisaChamadosArgs::Cliente, "A, B", std::string("\n  AND CLIENTE IN ('A','B')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Cliente, "A,,B", std::string("\n  AND CLIENTE IN ('A','','B')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Cliente, "   ", std::string("\n  AND CLIENTE IN ('')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Cliente, "O'Brien", std::string("\n  AND CLIENTE IN ('O''Brien')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Fila, "TORVIN - REDES", std::string("\n  AND EQUIPE IN ('TORVIN - REDES')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Atendente, "Zilmarino,Ana", std::string("\n  AND ATENDENTE IN ('Zilmarino','Ana')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Tipo, "5. Solicitação", std::string("\n  AND TIPO IN ('5. Solicitação')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Categoria, "Rede, Banco",
       std::string("\n  AND (CLASSIFICACAO_1 LIKE '%Rede%' OR CLASSIFICACAO_1 LIKE '%Banco%')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Categoria, "a'b,,_", 
       std::string("\n  AND (CLASSIFICACAO_1 LIKE '%a''b%' OR CLASSIFICACAO_1 LIKE '%%' OR CLASSIFICACAO_1 LIKE '%_%')") + kDefaultStatus},
      {&PesquisaChamadosArgs::Status, "TERMINADO", "\n  AND STATUS IN ('TERMINADO')"},
      {&PesquisaChamadosArgs::Status, "Em atendimento, Suspenso ", "\n  AND STATUS IN ('Em atendimento','Suspenso')"},
      {&PesquisaChamadosArgs::Busca, " VPN, 10.1 ",
       std::string(kDefaultStatus) +
           "\n  AND (TITULO LIKE '% VPN, 10.1 %' OR DESCRICAO LIKE '% VPN, 10.1 %' OR ID IN "
           "(SELECT cdchamado FROM QUALITOR.dbo.hd_acompanhamento WHERE dsacompanhamento LIKE "
           "'% VPN, 10.1 %'))"},
      {&PesquisaChamadosArgs::Busca, "d'a 50%",
       std::string(kDefaultStatus) +
           "\n  AND (TITULO LIKE '%d''a 50%%' OR DESCRICAO LIKE '%d''a 50%%' OR ID IN "
           "(SELECT cdchamado FROM QUALITOR.dbo.hd_acompanhamento WHERE dsacompanhamento LIKE "
           "'%d''a 50%%'))"},
  };
  for (const Case& k : cases) {
    // Fresh arguments for each case, so a filter from the case before cannot leak into the next
    // statement.
    PesquisaChamadosArgs a;
    a.Dias = 7;
    a.*k.field = k.value;
    EXPECT_EQ(buildPesquisaStatement(a), statement(7, k.clauses)) << k.value;
  }
}

// Fixes the order of the clauses and shows that a given status takes the place of the default one.
// The designated initialisers have to follow the declaration order of the struct.
TEST(PesquisaStatement, AllFiltersInOrder) {
  PesquisaChamadosArgs a{.Cliente = "C", .Fila = "F", .Atendente = "A", .Tipo = "T",
                         .Categoria = "K", .Dias = 30, .Status = "S", .Busca = "B"};
  EXPECT_EQ(buildPesquisaStatement(a),
            statement(30,
                      "\n  AND CLIENTE IN ('C')"
                      "\n  AND EQUIPE IN ('F')"
                      "\n  AND ATENDENTE IN ('A')"
                      "\n  AND TIPO IN ('T')"
                      "\n  AND (CLASSIFICACAO_1 LIKE '%K%')"
                      "\n  AND STATUS IN ('S')"
                      "\n  AND (TITULO LIKE '%B%' OR DESCRICAO LIKE '%B%' OR ID IN (SELECT cdchamado"
                      " FROM QUALITOR.dbo.hd_acompanhamento WHERE dsacompanhamento LIKE '%B%'))"));
}

using Desk = helpdesk::testing::FakeHelpDesk;

// Kept apart from the formatter's text, so that these tests notice when the table head changes.
constexpr char kTableHead[] =
    "| # | Número | Título | Cliente | Status | Prioridade | Atendente | Abertura | Idade |\n"
    "|---|--------|--------|---------|--------|------------|-----------|----------|-------|\n";

// The Markdown of a search with no row over `dias` days, no filter given.
std::string noRows(int64_t dias) {
  return "# Pesquisa de Chamados (0 resultados)\n\n**Filtros:** Período: " + std::to_string(dias) +
         " dias\n\nNenhum chamado encontrado com os filtros informados.\n";
}

// The Markdown of a search with `args` when the help desk answers the login,
// then `answer` in chunks of `chunk` bytes.
std::expected<std::string, std::string> markdownOf(PesquisaChamadosArgs& args,
                                                   const std::string& answer, size_t chunk = 7) {
  // A new desk for each call, so queued answers and recorded requests do not carry over.
  Desk d;
  d.fake.chunkSize = chunk;
  // Login must be queued first, because the search logs in before it sends its statement.
  d.fake.answer(loginAnswer("tok"));
  d.fake.answer(answer);
  return pesquisarChamadosMarkdown(d.hd, args);
}

// 0 and -3 are replaced by 7, while 1, the smallest value accepted, stays. The used value has to
// appear in three places: the Markdown, the caller's arguments and the statement sent.
TEST(PesquisarChamados, PeriodDefaultIsWrittenBack) {
  struct Case {
    int64_t dias, used;
  } cases[] = {{30, 30}, {0, 7}, {-3, 7}, {1, 1}};
  for (const Case& k : cases) {
    Desk d;
    d.fake.answer(loginAnswer("tok"), "c=1");
    d.fake.answer(queryAnswer({}));
    PesquisaChamadosArgs a;
    a.Dias = k.dias;
    auto r = pesquisarChamadosMarkdown(d.hd, a);
    // Stops the case here on an error, since the next line reads the value.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, noRows(k.used));
    EXPECT_EQ(a.Dias, k.used);
    // Checked before requests[1] is read, because an index past the end would be undefined
    // behaviour.
    ASSERT_EQ(d.fake.requests.size(), 2u);
    EXPECT_EQ(d.fake.requests[1].body,
              helpdesk::buildQuerySOAP("tok", statement(int(k.used), kDefaultStatus)));
    // The cookie handed out with the login answer has to come back with the query.
    EXPECT_EQ(d.fake.requests[1].cookie, "c=1");
  }
}

// Uses -3 because a valid period would look the same whether or not the default had been applied.
TEST(PesquisarChamados, FailedLoginLeavesArgsUntouched) {
  Desk d;
  d.fake.fail("refused");
  PesquisaChamadosArgs a;
  a.Dias = -3;
  auto r = pesquisarChamadosMarkdown(d.hd, a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "login request failed: refused");
  EXPECT_EQ(a.Dias, -3);
  // One request means that the login was tried once and no query followed.
  EXPECT_EQ(d.fake.requests.size(), 1u);
}

// The login succeeds here, so the statement is built before the query fails. Dias therefore reads
// 7 even though the caller gets an error.
TEST(PesquisarChamados, QueryErrorPassesThrough) {
  Desk d;
  d.fake.answer(loginAnswer("tok"));
  d.fake.fail("timeout");
  PesquisaChamadosArgs a;
  auto r = pesquisarChamadosMarkdown(d.hd, a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "query request failed: timeout");
  EXPECT_EQ(a.Dias, 7);
}

// Each row's fields in its table line, in answer order; the category, type
// and queue the statement also selects show nowhere.
TEST(PesquisarChamados, RowsInAnswerOrder) {
  // The second row has just a number, in lower-case tags and with spaces around it. It still
  // counts and shows as 1; its other cells stay empty, and the age cell keeps the bare word
  // 'dias'. The first row shows entities decoded and the date turned from 2024-03-05 into
  // 05/03/2024 without its seconds.
  PesquisaChamadosArgs a;
  auto md = markdownOf(a, queryAnswer({
      "<NUMERO>2</NUMERO><AGE_DIAS>0</AGE_DIAS><TITULO>T &lt;b&gt;</TITULO>"
      "<CLIENTE>VALDORA</CLIENTE><STATUS>Em atendimento</STATUS><PRIORIDADE>Alta</PRIORIDADE>"
      "<DATA_ABERTURA>2024-03-05 14:30:00.000</DATA_ABERTURA><CATEGORIA>Network</CATEGORIA>"
      "<TIPO>INCIDENTE</TIPO><ATENDENTE>Zilmarino</ATENDENTE><EQUIPE>TORVIN - REDES</EQUIPE>",
      "<numero> 1 </numero>",
  }));
  ASSERT_TRUE(md.has_value());
  EXPECT_EQ(*md, std::string("# Pesquisa de Chamados (2 resultados)\n"
                             "\n"
                             "**Filtros:** Período: 7 dias\n"
                             "\n"
                             "**Resumo por status:** Em atendimento (1),  (1)\n"
                             "\n") +
                     kTableHead +
                     "| 1 | 2 | T <b> | VALDORA | Em atendimento | Alta | Zilmarino |"
                     " 05/03/2024 14:30 | 0 dias |\n"
                     "| 2 | 1 |  |  |  |  |  |  |  dias |\n");
}

// The text written as the rows arrive, however the answer is cut: long
// titles, several statuses, no rows, a result that never closes, many rows.
TEST(PesquisarChamadosMarkdown, TheSameTextInAnyChunks) {
  // Builds one row as the server would send it. Priority and attendant are left out, which gives
  // the two empty cells in line below, and the &amp; must come out as a plain &.
  auto row = [](const std::string& n, const std::string& status, const std::string& titulo) {
    return "<NUMERO>" + n + "</NUMERO><TITULO>" + titulo + "</TITULO><STATUS>" + status +
           "</STATUS><CLIENTE>C &amp; D</CLIENTE><DATA_ABERTURA>2024-03-04 09:05:00</DATA_ABERTURA>"
           "<AGE_DIAS>3</AGE_DIAS>";
  };
  auto line = [](int i, const std::string& n, const std::string& titulo, const std::string& status) {
    return "| " + std::to_string(i) + " | " + n + " | " + titulo + " | C & D | " + status +
           " |  |  | 04/03/2024 09:05 | 3 dias |\n";
  };
  // Everything above the table lines, with the filter line for Cliente 'C' that the loop below
  // sets.
  auto head = [](size_t count, const std::string& resumo) {
    return "# Pesquisa de Chamados (" + std::to_string(count) +
           " resultados)\n\n**Filtros:** Período: 7 dias | Cliente: C\n\n**Resumo por status:** " +
           resumo + "\n\n" + kTableHead;
  };
  // Shared by the empty answer and the unclosed one, which must give the same text.
  const std::string none =
      "# Pesquisa de Chamados (0 resultados)\n\n**Filtros:** Período: 7 dias | Cliente: C\n\n"
      "Nenhum chamado encontrado com os filtros informados.\n";
  const std::string longTitle(500, 'T');
  const std::string shortened = std::string(57, 'T') + "...";
  // Cut just before the closing result tag: the row itself has arrived in full, yet it must not be
  // counted.
  std::string unclosed = queryAnswer({row("1", "A", "x")});
  unclosed.resize(unclosed.find("</result>"));
  // 250 rows are more than the statement asks for. The limit of 200 lies in the SQL alone, so the
  // reader lists whatever arrives.
  std::string many = head(250, "Z (250)");
  for (int i = 1; i <= 250; ++i) many += line(i, "9", shortened, "Z");
  const struct {
    std::string answer, want;
  } cases[] = {
      {queryAnswer({row("1", "Aberto", longTitle), row("2", "Fechado", "curto"),
                    row("3", "Aberto", "\xC3\xA9" + longTitle)}),
       head(3, "Aberto (2), Fechado (1)") + line(1, "1", shortened, "Aberto") +
           line(2, "2", "curto", "Fechado") +
           line(3, "3", "\xC3\xA9" + std::string(55, 'T') + "...", "Aberto")},
      {queryAnswer({}), none},
      {unclosed, none},
      {queryAnswer(std::vector<std::string>(250, row("9", "Z", longTitle))), many},
  };
  for (const auto& c : cases) {
    // One byte at a time splits each tag and entity, 7 splits them at shifting places, and 1 MiB
    // takes even the 250 rows, roughly 160 KB, in one piece.
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      PesquisaChamadosArgs args;
      args.Cliente = "C";
      const auto md = markdownOf(args, c.answer, chunk);
      ASSERT_TRUE(md.has_value()) << md.error();
      EXPECT_EQ(*md, c.want) << "chunk " << chunk;
      // Dias was not set by this test, so 7 must be in place after the search, whatever the chunk
      // size.
      EXPECT_EQ(args.Dias, 7);
    }
  }
}

// An empty body and an HTML page both count as a search with no rows, not as an error. Comparing
// the result directly with a string also checks for success, because an expected that holds an
// error never equals a value.
TEST(PesquisarChamados, AnswerWithoutResultGivesNoRows) {
  for (const char* answer : {"", "<html>502</html>"}) {
    PesquisaChamadosArgs a;
    EXPECT_EQ(markdownOf(a, answer), noRows(7)) << answer;
  }
}

}  // namespace
}  // namespace deskrelay::tickets
