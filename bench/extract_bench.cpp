// Extraction of all rows and fields from a generated report answer (the
// report's columns, bench/answer_gen) of 10k / 100k / 1M rows: the scanners
// over the whole body at once, the report's streaming RowStream beside the
// general reader it falls back to, RowReader alone, and each scanner alone.
// Reports MB/s of the answer and ns per row.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/answer_gen.h"
#include "helpdesk/extract.h"
#include "helpdesk/row_reader.h"
#include "helpdesk/testing/picking_row_reader.h"
#include "helpdesk/testing/whole_body.h"
#include "helpdesk/values.h"

namespace {

using namespace deskrelay::helpdesk;
using testing::extractDataItems;
using testing::extractResult;

// One answer per size, generated once by the shared generator (the
// report's columns, values escaped once and the rows once more in <result>).
const std::string& answer(size_t rows) {
  static std::map<size_t, std::unique_ptr<std::string>> cache;
  auto& slot = cache[rows];
  if (!slot) slot = std::make_unique<std::string>(deskrelay::bench::answerText(rows));
  return *slot;
}

void finish(benchmark::State& state, size_t rows, size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["rows"] = double(rows);
  state.counters["ns/row"] = benchmark::Counter(double(rows) * 1e-9 * double(state.iterations()),
                                                benchmark::Counter::kIsRate |
                                                    benchmark::Counter::kInvert);
  state.counters["MB"] = double(bytes) / 1e6;
}

// extractResult + extractDataItems + extractAllFields of every row.
void BM_WholeAllFields(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::string& body = answer(rows);
  for (auto _ : state) {
    size_t n = 0;
    const std::string decoded = extractResult(body);
    for (const std::string& block : extractDataItems(decoded)) {
      const FieldMap m = extractAllFields(block);
      n += fieldOf(m, "responsavel").size();
    }
    benchmark::DoNotOptimize(n);
  }
  finish(state, rows, body.size());
}

constexpr std::string_view kReportFields[] = {"responsavel", "dt_inicio", "dt_fim", "minutos"};

// The report's fields of every row, read by `Reader` over 16 KiB chunks,
// and parseFloat of the minutes.
template <class Reader>
void streamReportFields(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::string& body = answer(rows);
  const size_t chunk = 16384;
  for (auto _ : state) {
    double minutes = 0;
    size_t n = 0;
    Reader rs(kReportFields, [&](std::span<const std::string_view> v) {
      if (v[0].empty()) return;
      minutes += parseFloat(v[3]);
      n += v[1].size() + v[2].size();
    });
    for (size_t i = 0; i < body.size(); i += chunk) {
      rs.feed(std::string_view(body).substr(i, chunk));
    }
    if (!rs.complete()) state.SkipWithError("incomplete");
    benchmark::DoNotOptimize(minutes);
    benchmark::DoNotOptimize(n);
  }
  finish(state, rows, body.size());
}

// The report's path: RowStream, whose row template reads rows of the
// answer's one shape straight from the escaped text.
void BM_StreamReportFields(benchmark::State& state) { streamReportFields<RowStream>(state); }

// The general path RowStream falls back to: each row cut out, decoded and
// its fields picked.
void BM_GeneralReportFields(benchmark::State& state) {
  streamReportFields<testing::PickingRowReader>(state);
}

// RowReader alone: rows out of the body, no fields.
void BM_StreamRows(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::string& body = answer(rows);
  for (auto _ : state) {
    size_t n = 0;
    RowReader rs([&](std::string_view block) { n += block.size(); });
    for (size_t i = 0; i < body.size(); i += 16384) rs.feed(std::string_view(body).substr(i, 16384));
    benchmark::DoNotOptimize(n);
  }
  finish(state, rows, body.size());
}

void BM_DecodeEntities(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::string& body = answer(rows);
  for (auto _ : state) benchmark::DoNotOptimize(decodeEntities(body));
  finish(state, rows, body.size());
}

void BM_ExtractResult(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::string& body = answer(rows);
  for (auto _ : state) benchmark::DoNotOptimize(extractResult(body));
  finish(state, rows, body.size());
}

void BM_ExtractDataItems(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::string decoded = extractResult(answer(rows));
  for (auto _ : state) benchmark::DoNotOptimize(extractDataItems(decoded));
  finish(state, rows, decoded.size());
}

void BM_ExtractAllFieldsPerRow(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::vector<std::string> blocks = extractDataItems(extractResult(answer(rows)));
  size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.size();
  for (auto _ : state) {
    for (const auto& b : blocks) benchmark::DoNotOptimize(extractAllFields(b));
  }
  finish(state, rows, bytes);
}

void BM_ExtractFieldPerRow(benchmark::State& state) {
  const size_t rows = size_t(state.range(0));
  const std::vector<std::string> blocks = extractDataItems(extractResult(answer(rows)));
  size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.size();
  for (auto _ : state) {
    for (const auto& b : blocks) benchmark::DoNotOptimize(extractField(b, "minutos"));
  }
  finish(state, rows, bytes);
}

#define SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_WholeAllFields) SIZES;
BENCHMARK(BM_StreamReportFields) SIZES;
BENCHMARK(BM_GeneralReportFields) SIZES;
BENCHMARK(BM_StreamRows) SIZES;
BENCHMARK(BM_DecodeEntities) SIZES;
BENCHMARK(BM_ExtractResult) SIZES;
BENCHMARK(BM_ExtractDataItems) SIZES;
BENCHMARK(BM_ExtractAllFieldsPerRow) SIZES;
BENCHMARK(BM_ExtractFieldPerRow) SIZES;

}  // namespace

BENCHMARK_MAIN();
