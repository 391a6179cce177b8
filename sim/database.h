// The simulator's SQLite database: the schema of the help desk objects and
// the execution of T-SQL batches, statement after statement.
//
// Schema (plain names; QUALITOR.dbo.x is rewritten to x):
//   orvk_chamados            table, one row per ticket: ID (= NUMERO as a number),
//                            NUMERO (text), TITULO, DESCRICAO, CLIENTE, SOLICITANTE,
//                            STATUS, PRIORIDADE, TIPO, EQUIPE, ATENDENTE, CRIADOR,
//                            CLASSIFICACAO_1..3, DATA_ABERTURA, ULTIMA_ATUALIZACAO,
//                            DATA_INICIO, DATA_TERMINO, DATA_LIMITE, SLA, EXPIRADO,
//                            IC, LOCALIDADE, MODO_ABERTURA, SOLUCAO, SINTOMA
//   hd_acompanhamento        table: cdacompanhamento, cdchamado (the ticket's number),
//                            cdusuario, dsacompanhamento, dtacompanhamento,
//                            nrduracao (hours), dtinicioacompanhamento,
//                            dtterminoacompanhamento, total_func (generated:
//                            nrduracao as "HH:MM:SS")
//   ad_usuario               table: cdusuario, nmusuario
//   vw_ORVK_HorasPorChamado  view over the activities: RESPONSAVEL, EQUIPE (the
//                            ticket's queue), DATA_INICIO_ACOMPANHAMENTO,
//                            DATA_FIM_ACOMPANHAMENTO, DATA_COMPLETA, Total_FUNC
//                            ("HH:MM:SS" of nrduracao, NULL when it is NULL), CDCHAMADO
//                            (the ticket's number)
//   canary                   table (id, token): one known row, the injection oracle
//   sim_meta                 table (key, value): how the data were generated
// Dates are texts "YYYY-MM-DD HH:MM:SS.mmm" or "YYYY-MM-DD HH:MM:SS". The
// descriptive text columns compare with COLLATE NOCASE (ASCII), like the
// server's case-insensitive collation.
#ifndef DESKRELAY_SIM_DATABASE_H_
#define DESKRELAY_SIM_DATABASE_H_

#include <sqlite3.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/functions.h"

namespace deskrelay::sim {

inline constexpr std::string_view kCanaryToken = "deskrelay-canary-7f3a";

struct Cell {
  const char* data = nullptr;  // valid until the next row
  size_t size = 0;
  bool null = true;
  std::string_view text() const { return null ? std::string_view() : std::string_view(data, size); }
};

// Receives the result sets of a batch. Each statement that yields a result
// set (a query) starts with beginResultSet, so the last call to it decides
// which rows the answer carries.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void beginResultSet(const std::vector<std::string>& columns) = 0;
  virtual void row(std::span<const Cell> cells) = 0;
};

// Keeps the last result set whole (for tests and small answers).
class CollectingSink : public ResultSink {
 public:
  void beginResultSet(const std::vector<std::string>& columns) override;
  void row(std::span<const Cell> cells) override;
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  int resultSets = 0;
};

class Database {
 public:
  // `path` empty: an in-memory database. `clock` must outlive the object.
  static std::expected<std::unique_ptr<Database>, std::string> open(const std::string& path,
                                                                   SimClock* clock);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  SimClock& clock() const { return *clock_; }

  // Plain SQLite text, no translation (schema, generator, tests).
  std::expected<void, std::string> exec(const std::string& sql);

  // Creates the tables and views above (empty) and the canary row.
  std::expected<void, std::string> createSchema();
  // True when the database already holds orvk_chamados.
  bool hasSchema();

  // Runs a T-SQL batch: every statement in turn, as SQL Server runs a batch,
  // each translated for SQLite. Stops at the first error and returns its
  // message (statements before it have run).
  std::expected<void, std::string> runBatch(std::string_view tsql, ResultSink& sink);

 private:
  Database(sqlite3* db, SimClock* clock) : db_(db), clock_(clock) {}
  sqlite3* db_;
  SimClock* clock_;
};

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_DATABASE_H_
