// Cost of apportioning one activity record, for short records and for spans
// of years (which must cost no more than short ones), and of the business
// hours of a huge period.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "chargeability/apportion.h"
#include "chargeability/horas_uteis.h"

namespace deskrelay::chargeability {
namespace {

// Start/end texts of `n` records, each `spanDays` days (plus some hours) long.
std::vector<std::pair<std::string, std::string>> records(int n, int spanDays) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(n);
  char a[40], b[40];
  const int years = spanDays / 365, days = spanDays % 365 < 3 ? spanDays % 365 : 3;
  for (int i = 0; i < n; ++i) {
    const int month = 1 + i % 12, day = 1 + i % 25, hour = 6 + i % 14, minute = i % 60;
    std::snprintf(a, sizeof a, "2024-%02d-%02d %02d:%02d:%02d.%03d", month, day, hour, minute,
                  i % 60, i % 1000);
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", 2024 + years, month, day + days,
                  hour + 1 + i % 4, (minute + 17) % 60, i % 60);
    out.emplace_back(a, b);
  }
  return out;
}

void BM_CalcNormalExtra(benchmark::State& state) {
  const auto recs = records(4096, static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const auto& r = recs[i++ & 4095];
    benchmark::DoNotOptimize(calcNormalExtra(r.first, r.second, 90.5));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcNormalExtra)->Arg(0)->Arg(3)->Arg(365)->Arg(365 * 50)->Arg(365 * 7000);

void BM_ParseDateTime(benchmark::State& state) {
  const auto recs = records(4096, 0);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parseDateTime(recs[i++ & 4095].first, DateForm::kMillis));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDateTime);

void BM_HorasUteisMax(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        businessHoursUntil({2024, 3, 13}, std::numeric_limits<int64_t>::max() - state.range(0)));
  }
}
BENCHMARK(BM_HorasUteisMax)->Arg(0)->Arg(6);

}  // namespace
}  // namespace deskrelay::chargeability

BENCHMARK_MAIN();
