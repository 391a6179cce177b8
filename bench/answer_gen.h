// Deterministic report answers for the benchmarks: the SOAP body the help
// desk would send for the chargeability statement, with N activity rows.
// Row i depends on i alone, so any prefix of a large answer is the smaller
// answer's rows, and a file written once can be reused by every run.
#ifndef DESKRELAY_BENCH_ANSWER_GEN_H_
#define DESKRELAY_BENCH_ANSWER_GEN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace deskrelay::bench {

// One activity row as the database gives it, before any escaping.
struct ReportRow {
  std::string_view responsavel;  // one of about 60 names; a few are blank
  int dw = 0;                    // weekday of the start, Sunday = 1
  int hh = 0;                    // hour of the start
  std::string dtInicio;          // "YYYY-MM-DD HH:MM:SS.mmm", sometimes without
  std::string dtFim;             // the fraction, rarely empty
  std::string minutos;           // decimal minutes, as a float column prints
};

ReportRow reportRow(uint64_t i);

// How many of the first `rows` rows carry a non-blank name: the rows that a
// correct report counts.
uint64_t countedRows(uint64_t rows);

// One <dataitem> block of row i, values escaped once: what the row looks
// like after the outer decoding of the answer.
void appendDataItem(std::string& out, uint64_t i);

// The whole answer body, handed to `out` in pieces of about 1 MB.
void generateAnswer(uint64_t rows, const std::function<void(std::string_view)>& out);

// The whole answer body in memory (for the microbenchmarks' small inputs).
std::string answerText(uint64_t rows);

// The decoded result text of the answer: the <dataitem> blocks.
std::string decodedResult(uint64_t rows);

// `dir`/answer-`rows`.xml, written if it is not there yet. Returns the path,
// or "" when it cannot be written.
std::string answerFile(const std::string& dir, uint64_t rows);

}  // namespace deskrelay::bench

#endif  // DESKRELAY_BENCH_ANSWER_GEN_H_
