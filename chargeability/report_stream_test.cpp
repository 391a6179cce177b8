#include "chargeability/report_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "chargeability/name_slots.h"
#include "chargeability/report_format.h"
#include "helpdesk/testing/picking_row_reader.h"

namespace deskrelay::chargeability {
namespace {

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Row i of a test answer, decoded: mostly one shape, with names that need
// decoding or trimming or differ only in case, blank names, unreadable
// minutes and dates, rows of other shapes and layouts, and now and then a
// row whose text holds another row opening (a cut there is a wrong guess).
std::string rowOf(uint64_t i) {
  static const char* const kNames[] = {"Ana Souza",   "Bruno Lima", "ana souza", "Carla &amp; Cia",
                                       "  Davi Reis ", "Élia Tôrres", "",          "Fábio K",
                                       "Gil",          "Hugo Nunes",  "Ivo",       "Jana Prado"};
  const std::string nome = kNames[(i * 7 + i / 13) % std::size(kNames)];
  const int day = 1 + static_cast<int>(i % 28), h = static_cast<int>((i * 5) % 24);
  char ini[64], fim[64];
  std::snprintf(ini, sizeof ini, "2024-03-%02d %02d:%02d:%02d.%03d", day, h, static_cast<int>(i % 60),
                static_cast<int>((i * 13) % 60), static_cast<int>((i * 37) % 1000));
  std::snprintf(fim, sizeof fim, "2024-03-%02d %02d:%02d:%02d", std::min(28, day + static_cast<int>(i % 3)),
                static_cast<int>((h + 1 + i % 9) % 24), static_cast<int>((i * 11) % 60),
                static_cast<int>((i * 3) % 60));
  std::string minutos = std::to_string(static_cast<double>(i % 97) + 0.1 * static_cast<double>(i % 10)) ;
  if (i % 31 == 0) minutos = "n/d";
  if (i % 29 == 0) std::strcpy(fim, "");
  if (i % 43 == 0) std::strcpy(ini, "04/03/2024 09:00");
  std::string r;
  switch (i % 17) {
    case 3:  // layout between the tags
      r = "<dataitem>\n  <responsavel>" + nome + "</responsavel>\n  <dt_inicio>" + ini +
          "</dt_inicio>\n  <dt_fim>" + fim + "</dt_fim>\n  <minutos>" + minutos +
          "</minutos>\n</dataitem>";
      break;
    case 8:  // another order, an extra field
      r = "<dataitem><minutos>" + minutos + "</minutos><obs>x</obs><dt_fim>" + fim +
          "</dt_fim><dt_inicio>" + ini + "</dt_inicio><responsavel>" + nome +
          "</responsavel></dataitem>";
      break;
    case 13:  // a row opening inside a row
      r = "<dataitem><obs><dataitem></obs><responsavel>" + nome + "</responsavel><dt_inicio>" +
          ini + "</dt_inicio><dt_fim>" + fim + "</dt_fim><minutos>" + minutos +
          "</minutos></dataitem>";
      break;
    default:
      r = "<dataitem><responsavel>" + nome + "</responsavel><dw>2</dw><hh>" + std::to_string(h) +
          "</hh><dt_inicio>" + ini + "</dt_inicio><dt_fim>" + fim + "</dt_fim><minutos>" +
          minutos + "</minutos></dataitem>";
  }
  return r;
}

std::string answerOf(uint64_t rows, bool closed = true) {
  std::string inner = "<root>";
  for (uint64_t i = 0; i < rows; ++i) inner += rowOf(i);
  inner += "</root>";
  std::string a =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><ns1:getSqlQueryResponse>"
      "<result xsi:type=\"xsd:string\">" +
      escaped(inner);
  if (closed) a += "</result><x><dataitem>not a row</dataitem></x>";
  a += "</ns1:getSqlQueryResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return a;
}

struct Outcome {
  bool complete = false;
  Accumulators acc;
  std::string markdown;
};

std::string markdownOf(const Accumulators& acc) {
  ChargeabilityArgs args;
  args.Dias = 30;
  return chargeabilityMarkdown(buildRows(acc, 168), args);
}

Outcome readWith(std::string_view answer, ReportStreamOptions o, size_t chunk) {
  Outcome r;
  {
    ReportStream s(o);
    for (size_t i = 0; i < answer.size(); i += chunk) s.feed(answer.substr(i, chunk));
    r.complete = s.finish(r.acc);
  }
  r.markdown = markdownOf(r.acc);
  return r;
}

// What every report must count: the answer read whole the general way,
// each row's block cut out and its fields picked, none read by the row
// template, folded as the stream folds a row.
Outcome readGeneral(std::string_view answer) {
  Outcome r;
  NameCache cache;
  helpdesk::testing::PickingRowReader reader(
      reportFields(),
      [&](std::span<const std::string_view> v) { addFields(v, r.acc, cache); });
  reader.feed(answer);
  r.complete = reader.complete();
  r.markdown = markdownOf(r.acc);
  return r;
}

// Reports that make their own pool start threads each; the sweeps share one.
ParsePool& testPool() {
  static ParsePool pool(4);
  return pool;
}

ReportStreamOptions threaded(unsigned threads, size_t buffer, bool cutAtRows, bool ownPool = false) {
  ReportStreamOptions o;
  o.threads = threads;
  o.bufferBytes = buffer;
  o.cutAtRows = cutAtRows;
  o.pool = ownPool ? nullptr : &testPool();
  return o;
}

// The totals bit for bit, and in the map's own order (which decides the
// order of equal Totals in the table).
void expectSame(const Outcome& want, const Outcome& got, const std::string& what) {
  ASSERT_EQ(want.complete, got.complete) << what;
  ASSERT_EQ(want.acc.size(), got.acc.size()) << what;
  auto a = want.acc.begin();
  auto b = got.acc.begin();
  for (; a != want.acc.end(); ++a, ++b) {
    ASSERT_EQ(a->first, b->first) << what;
    ASSERT_EQ(a->second.registros, b->second.registros) << what << " " << a->first;
    ASSERT_EQ(std::bit_cast<uint64_t>(a->second.normais), std::bit_cast<uint64_t>(b->second.normais))
        << what << " " << a->first;
    ASSERT_EQ(std::bit_cast<uint64_t>(a->second.extra), std::bit_cast<uint64_t>(b->second.extra))
        << what << " " << a->first;
  }
  ASSERT_EQ(want.markdown, got.markdown) << what;
}

TEST(ReportStream, TheAnswerCountsTheSameForAnyThreadsAndBuffer) {
  const std::string answer = answerOf(3000);
  const Outcome want = readGeneral(answer);
  ASSERT_TRUE(want.complete);
  ASSERT_GT(want.acc.size(), 8u);
  expectSame(want, readWith(answer, ReportStreamOptions{.threads = 0}, 4096), "serial");
  for (unsigned threads = 1; threads <= 4; ++threads) {
    for (size_t buffer : {size_t{64}, size_t{333}, size_t{1000}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
      for (bool rows : {true, false}) {
        for (size_t chunk : {size_t{977}, size_t{16384}}) {
          expectSame(want, readWith(answer, threaded(threads, buffer, rows, chunk == 977), chunk),
                     std::to_string(threads) + " threads, buffer " + std::to_string(buffer) +
                         (rows ? " cut at rows" : " cut anywhere") + ", chunk " +
                         std::to_string(chunk));
        }
      }
    }
  }
}

// A buffer of b bytes cut wherever it fills puts a cut at every multiple of
// b: over every b, every position of the answer is a cut once.
TEST(ReportStream, EveryCutPointGivesTheSameReport) {
  const std::string answer = answerOf(26);
  const Outcome want = readGeneral(answer);
  ASSERT_TRUE(want.complete);
  for (size_t b = 1; b <= answer.size(); ++b) {
    const unsigned threads = 1 + static_cast<unsigned>(b % 4);
    for (bool rows : {false, true}) {
      expectSame(want, readWith(answer, threaded(threads, b, rows), 1 + b % 700),
                 "buffer " + std::to_string(b) + ", " + std::to_string(threads) + " threads" +
                     (rows ? ", cut at rows" : ""));
    }
  }
}

TEST(ReportStream, AnswersWithoutAClosedResult) {
  struct Case {
    std::string name, answer;
  };
  const Case cases[] = {
      {"empty", ""},
      {"no result element", "<Envelope><Body>nothing</Body></Envelope>"},
      {"result never closes", answerOf(500, false)},
      {"no rows", answerOf(0)},
  };
  for (const Case& c : cases) {
    const Outcome want = readGeneral(c.answer);
    for (unsigned threads = 1; threads <= 4; ++threads) {
      expectSame(want, readWith(c.answer, threaded(threads, 512, true), 100), c.name);
    }
  }
  EXPECT_FALSE(readWith(answerOf(500, false), threaded(2, 512, true), 100).complete);
  EXPECT_TRUE(readWith(answerOf(0), threaded(2, 512, true), 100).complete);
}

// Reports at once on one small shared pool: each report's receiver reads
// when the pool is busy, so none waits on another, and each gives its answer.
TEST(ReportStream, ManyReportsShareOnePool) {
  const std::string answer = answerOf(2000);
  const Outcome want = readGeneral(answer);
  ParsePool pool(2);
  std::vector<Outcome> got(12);
  {
    std::vector<std::jthread> callers;
    for (size_t k = 0; k < got.size(); ++k) {
      callers.emplace_back([&, k] {
        ReportStreamOptions o;
        o.threads = 4;
        o.bufferBytes = 2048 + 512 * k;
        o.pool = &pool;
        got[k] = readWith(answer, o, 3000);
      });
    }
  }
  for (size_t k = 0; k < got.size(); ++k) expectSame(want, got[k], "report " + std::to_string(k));
}

TEST(ReportStream, ThreadsPerReportAreBounded) {
  const unsigned cores = usableCores();
  EXPECT_GE(cores, 1u);
  EXPECT_EQ(reportThreads(), std::min(4u, cores / 2));
  // The stdio server never asks for the shared pool: its reports read on
  // the one thread it has.
  EXPECT_EQ(sharedParsePool(), nullptr);
  EXPECT_EQ(defaultReportThreads(), 0u);
  EXPECT_EQ(ReportStreamOptions{}.threads, 0u);
}

}  // namespace
}  // namespace deskrelay::chargeability
