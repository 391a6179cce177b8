/*
 * Runs T-SQL batches on a SQLite database and passes the rows to a sink as they are stepped.
 * open() makes the connection and registers the T-SQL functions on it; createSchema() then fills a
 * new database, and hasSchema() tells whether that was done. runBatch() splits a batch, translates
 * each statement and runs the resulting SQL piece by piece. All methods share the one connection,
 * and the clock given to open() must outlive the object, since runBatch() uses it for every piece.
 */
#include "sim/database.h"

#include <optional>

#include "sim/tsql.h"

namespace deskrelay::sim {
namespace {

// NOCASE makes text comparisons ignore case for ASCII letters only. total_func rounds to whole
// seconds before splitting them: 1.2575 hours is 4527 seconds, giving 01:15:27. The view uses left
// joins, so a follow-up whose user or ticket is unknown still appears, with nulls in those
// columns.
constexpr const char* kSchema = R"SQL(
CREATE TABLE orvk_chamados (
  ID                 INTEGER PRIMARY KEY,
  NUMERO             TEXT NOT NULL UNIQUE,
  TITULO             TEXT COLLATE NOCASE,
  DESCRICAO          TEXT COLLATE NOCASE,
  CLIENTE            TEXT COLLATE NOCASE,
  SOLICITANTE        TEXT COLLATE NOCASE,
  STATUS             TEXT COLLATE NOCASE,
  PRIORIDADE         TEXT COLLATE NOCASE,
  TIPO               TEXT COLLATE NOCASE,
  EQUIPE             TEXT COLLATE NOCASE,
  ATENDENTE          TEXT COLLATE NOCASE,
  CRIADOR            TEXT COLLATE NOCASE,
  CLASSIFICACAO_1    TEXT COLLATE NOCASE,
  CLASSIFICACAO_2    TEXT COLLATE NOCASE,
  CLASSIFICACAO_3    TEXT COLLATE NOCASE,
  DATA_ABERTURA      TEXT,
  ULTIMA_ATUALIZACAO TEXT,
  DATA_INICIO        TEXT,
  DATA_TERMINO       TEXT,
  DATA_LIMITE        TEXT,
  SLA                TEXT COLLATE NOCASE,
  EXPIRADO           TEXT COLLATE NOCASE,
  IC                 TEXT COLLATE NOCASE,
  LOCALIDADE         TEXT COLLATE NOCASE,
  MODO_ABERTURA      TEXT COLLATE NOCASE,
  SOLUCAO            TEXT COLLATE NOCASE,
  SINTOMA            TEXT COLLATE NOCASE
);
CREATE INDEX orvk_chamados_abertura ON orvk_chamados (DATA_ABERTURA);

CREATE TABLE ad_usuario (
  cdusuario INTEGER PRIMARY KEY,
  nmusuario TEXT NOT NULL COLLATE NOCASE
);

CREATE TABLE hd_acompanhamento (
  cdacompanhamento        INTEGER PRIMARY KEY,
  cdchamado               INTEGER NOT NULL,
  cdusuario               INTEGER,
  dsacompanhamento        TEXT COLLATE NOCASE,
  dtacompanhamento        TEXT,
  nrduracao               REAL,
  dtinicioacompanhamento  TEXT,
  dtterminoacompanhamento TEXT,
  -- nrduracao as "HH:MM:SS", kept with the row so the view reads it cheaply
  total_func              TEXT GENERATED ALWAYS AS (
    CASE WHEN nrduracao IS NULL THEN NULL ELSE
      printf('%02d:%02d:%02d',
             CAST(ROUND(nrduracao * 3600) AS INTEGER) / 3600,
             (CAST(ROUND(nrduracao * 3600) AS INTEGER) / 60) % 60,
             CAST(ROUND(nrduracao * 3600) AS INTEGER) % 60)
    END) STORED
);
CREATE INDEX hd_acompanhamento_chamado ON hd_acompanhamento (cdchamado);

CREATE VIEW vw_ORVK_HorasPorChamado AS
SELECT
  u.nmusuario                 AS RESPONSAVEL,
  c.EQUIPE                    AS EQUIPE,
  a.dtinicioacompanhamento    AS DATA_INICIO_ACOMPANHAMENTO,
  a.dtterminoacompanhamento   AS DATA_FIM_ACOMPANHAMENTO,
  a.dtacompanhamento          AS DATA_COMPLETA,
  a.total_func                AS Total_FUNC,
  a.cdchamado                 AS CDCHAMADO
FROM hd_acompanhamento a
LEFT JOIN ad_usuario u ON u.cdusuario = a.cdusuario
LEFT JOIN orvk_chamados c ON c.ID = a.cdchamado;

CREATE TABLE canary (
  id    INTEGER PRIMARY KEY,
  token TEXT NOT NULL
);

CREATE TABLE sim_meta (
  key   TEXT PRIMARY KEY,
  value TEXT
);
)SQL";

}  // namespace

// Only the latest result set is kept; resultSets still counts them all, so a test can tell that a
// batch gave several.
void CollectingSink::beginResultSet(const std::vector<std::string>& cols) {
  columns = cols;
  rows.clear();
  ++resultSets;
}

// Copies every cell, because the cells point to memory that lasts only until the statement is
// stepped again.
void CollectingSink::row(std::span<const Cell> cells) {
  std::vector<std::optional<std::string>> r;
  r.reserve(cells.size());
  for (const Cell& c : cells) {
    // A null becomes nullopt, which keeps it apart from an empty text.
    if (c.null) {
      r.push_back(std::nullopt);
    } else {
      r.push_back(std::string(c.data, c.size));
    }
  }
  rows.push_back(std::move(r));
}

// An empty path gives a private in-memory database that vanishes with the connection. On failure
// the connection is closed here; on success the returned object owns it.
std::expected<std::unique_ptr<Database>, std::string> Database::open(const std::string& path,
                                                                    SimClock* clock) {
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so callers must not use one Database
  // from two threads at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and its message is the more
    // precise one. The pointer is null if that could not be allocated. The text is copied before
    // the close that frees it.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected("cannot open database " + path + ": " + msg);
  }
  // Waits up to five seconds for another connection's lock before reporting the database as busy.
  sqlite3_busy_timeout(db, 5000);
  rc = registerTsqlFunctions(db, clock);
  if (rc != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::unexpected("cannot register functions: " + msg);
  }
  return std::unique_ptr<Database>(new Database(db, clock));
}

// sqlite3_close() refuses while statements are still open, so each path that prepares one must
// finalize it.
Database::~Database() { sqlite3_close(db_); }

// Accepts several statements and stops at the first that fails. No transaction is opened here, so
// earlier ones keep their effect.
std::expected<void, std::string> Database::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    // The message belongs to SQLite's allocator and is copied first; freeing null does nothing.
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

// For a database without these tables: the plain CREATE statements fail if the names already
// exist, so check hasSchema() first on an existing file.
std::expected<void, std::string> Database::createSchema() {
  if (auto r = exec(kSchema); !r) return r;
  return exec("INSERT INTO canary (id, token) VALUES (1, '" + std::string(kCanaryToken) + "');");
}

// Looks for one table name only. A failed prepare or step also reads as false.
bool Database::hasSchema() {
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name = 'orvk_chamados'", -1, &st,
                         nullptr) == SQLITE_OK) {
    found = sqlite3_step(st) == SQLITE_ROW;
  }
  sqlite3_finalize(st);
  return found;
}

// Stops at the first error, but rows already given to the sink and changes already made by earlier
// statements remain.
std::expected<void, std::string> Database::runBatch(std::string_view tsql, ResultSink& sink) {
  for (const std::string& statement : splitBatch(tsql)) {
    auto translated = translateStatement(statement);
    if (!translated) return std::unexpected(translated.error());
    const char* sql = translated->c_str();
    const char* end = sql + translated->size();
    // One translated statement may hold several SQL statements. Prepare compiles just the first
    // and sets tail behind it, so the loop walks on to the end.
    while (sql < end) {
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      // Comes before prepare and step, so the clock hears of the statement before any registered
      // function can run for it.
      clock_->beginStatement();
      if (sqlite3_prepare_v2(db_, sql, static_cast<int>(end - sql), &st, &tail) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return std::unexpected(msg);
      }
      // Must move on before the check below, or a trailing comment would be prepared again
      // forever.
      sql = tail;
      if (!st) continue;  // only blanks or comments were left
      int cols = sqlite3_column_count(st);
      // Statements that return no columns, such as an INSERT, announce no result set. A SELECT
      // without rows still does, so the sink learns its column names.
      if (cols > 0) {
        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
          const char* name = sqlite3_column_name(st, c);
          names.emplace_back(name ? name : "");
        }
        sink.beginResultSet(names);
      }
      std::vector<Cell> cells(static_cast<size_t>(cols));
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
          Cell& cell = cells[static_cast<size_t>(c)];
          if (sqlite3_column_type(st, c) == SQLITE_NULL) {
            // The cells are reused from row to row, so a null resets the whole cell instead of
            // leaving the previous row's pointer in it.
            cell = Cell{};
          } else {
            // Text first, then bytes: the text call converts numbers, and the byte count then
            // refers to the converted form. The type is read before either, as it is not
            // dependable after a conversion.
            const unsigned char* p = sqlite3_column_text(st, c);
            cell.data = reinterpret_cast<const char*>(p);
            cell.size = static_cast<size_t>(sqlite3_column_bytes(st, c));
            cell.null = false;
          }
        }
        // The pointers stay valid only until the next step or the finalize, so a sink that keeps
        // data must copy it.
        sink.row(cells);
      }
      // The loop also ends on an error in mid-result. The message is taken before finalize, while
      // it still belongs to this step.
      if (rc != SQLITE_DONE) {
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return std::unexpected(msg);
      }
      sqlite3_finalize(st);
    }
  }
  return {};
}

}  // namespace deskrelay::sim
