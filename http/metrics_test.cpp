/*
 * Checks the metrics from the outside: most tests record events on a fresh Metrics object, render
 * it once and compare the exposition text with exact series and values. Two helpers carry this,
 * one building the label list of an operation and one finding a sample by its full series name.
 * Further tests check the process figures, updates from several threads, the verdict of promtool,
 * and the two functions that classify an answer or a status before it is counted. Text is compared
 * rather than parsed numbers, so label order and number format are part of what is fixed here.
 */
#include "http/metrics.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "protocol/dispatcher.h"
#include "tests/support/process.h"
#include "tools/call.h"

namespace deskrelay::http {
namespace {

using namespace std::chrono_literals;
using helpdesk::RequestKind;
using helpdesk::RequestOutcome;

// The tool names that Metrics accepts as label values; a call to a name outside this list is
// expected under "_OTHER".
const std::vector<std::string> kTools = {"get_chamado", "search_chamados", "chargeability"};

// The value of the sample written exactly as `series` ("name{labels}"), or nothing.
std::optional<std::string> sample(const std::string& text, std::string_view series) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The series must start the line and be followed by a space, which keeps out HELP and TYPE
    // lines and longer names with the same beginning. The size check comes first so that the index
    // of the space exists.
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
        line[series.size()] == ' ')
      return line.substr(series.size() + 1);
  }
  return std::nullopt;
}

std::string opLabels(std::string_view method, std::string_view tool, std::string_view error,
                     std::string_view version) {
  // The order of the labels must match the rendered one, since samples are found by plain text.
  // Values are not escaped here, and the braces are left to the caller so that a bucket's le label
  // can be appended.
  return "mcp_method_name=\"" + std::string(method) + "\",gen_ai_tool_name=\"" + std::string(tool) +
         "\",error_type=\"" + std::string(error) + "\",mcp_protocol_version=\"" + std::string(version) + "\"";
}

TEST(HttpMetrics, OneSeriesRendersItsBucketsSumAndCount) {
  Metrics m(kTools, "1.2.3");
  const Operation op{.method = "tools/call", .tool = "get_chamado", .protocolVersion = "2025-06-18"};
  m.operationDone(op, 15ms);
  m.operationDone(op, 700ms);
  m.operationDone(op, 10ms);       // a bound is inside its own bucket
  m.operationDone(op, 301s);       // above every bound: only +Inf
  const std::string labels = opLabels("tools/call", "get_chamado", "", "2025-06-18");
  std::string want;
  // Buckets are cumulative: 10 ms counts from 0.01 on, 15 ms from 0.02, 700 ms from 1, and 301 s
  // at +Inf alone, which gives the steps 1, 2, 3 and 4.
  const std::pair<const char*, int> buckets[] = {{"0.01", 1}, {"0.02", 2}, {"0.05", 2},  {"0.1", 2},
                                                 {"0.2", 2},  {"0.5", 2},  {"1", 3},     {"2", 3},
                                                 {"5", 3},    {"10", 3},   {"30", 3},    {"60", 3},
                                                 {"120", 3},  {"300", 3},  {"+Inf", 4}};
  for (const auto& [le, n] : buckets)
    want += "mcp_server_operation_duration_seconds_bucket{" + labels + ",le=\"" + le + "\"} " +
            std::to_string(n) + "\n";
  // 0.015 + 0.7 + 0.01 + 301 s, written with nine decimals, one per nanosecond digit.
  want += "mcp_server_operation_duration_seconds_sum{" + labels + "} 301.725000000\n";
  want += "mcp_server_operation_duration_seconds_count{" + labels + "} 4\n";
  const std::string text = m.render();
  EXPECT_NE(text.find("# HELP mcp_server_operation_duration_seconds "), std::string::npos);
  // One search for the whole block also fixes the order of the buckets and that nothing stands
  // between the TYPE line and the last count.
  EXPECT_NE(text.find("# TYPE mcp_server_operation_duration_seconds histogram\n" + want), std::string::npos)
      << text;
  EXPECT_NE(text.find("deskrelay_build_info{version=\"1.2.3\"} 1\n"), std::string::npos);
  // Only the series that were used are written.
  EXPECT_EQ(text.find("mcp_method_name=\"ping\""), std::string::npos);
}

TEST(HttpMetrics, ClientValuesMapToFixedLabels) {
  // The cases separate absent from unknown: an empty tool or version stays empty, while
  // "drop_table", "resources/list" and "1999-01-01" become "_OTHER". Of the RPC codes, -32000
  // keeps its number and -32099 does not; HTTP 413 and 503 shrink to their class, and 302 has none
  // of its own. Label values sent by a client thus cannot multiply the series.
  struct Case {
    Operation op;
    std::string labels;
  } cases[] = {
      {{.method = "tools/list", .protocolVersion = "2025-03-26"}, opLabels("tools/list", "", "", "2025-03-26")},
      {{.method = "tools/call", .tool = "chargeability", .error = OperationError::toolError(),
        .protocolVersion = "2025-11-25"},
       opLabels("tools/call", "chargeability", "tool_error", "2025-11-25")},
      {{.method = "tools/call", .tool = "drop_table", .protocolVersion = "2025-06-18"},
       opLabels("tools/call", "_OTHER", "", "2025-06-18")},
      {{.method = "tools/call", .tool = "", .error = OperationError::rpc(-32602)},
       opLabels("tools/call", "", "-32602", "")},
      {{.method = "resources/list", .error = OperationError::rpc(-32601), .protocolVersion = "2024-11-05"},
       opLabels("_OTHER", "", "-32601", "2024-11-05")},
      {{.method = "ping", .protocolVersion = "1999-01-01"}, opLabels("ping", "", "", "_OTHER")},
      {{.method = "initialize", .error = OperationError::rpc(-32099)}, opLabels("initialize", "", "_OTHER", "")},
      {{.method = "tools/call", .tool = "get_chamado", .error = OperationError::rpc(-32000)},
       opLabels("tools/call", "get_chamado", "-32000", "")},
      {{.method = "", .error = OperationError::http(413)}, opLabels("", "", "4xx", "")},
      {{.method = "tools/call", .tool = "get_chamado", .error = OperationError::http(503)},
       opLabels("tools/call", "get_chamado", "5xx", "")},
      {{.method = "ping", .error = OperationError::http(302)}, opLabels("ping", "", "_OTHER", "")},
      // A tool named like a label's syntax is still one fixed series.
      {{.method = "tools/call", .tool = "x\",le=\"1"}, opLabels("tools/call", "_OTHER", "", "")},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that the count of 1 and the number of lines belong to this
    // case alone.
    Metrics m(kTools, "1");
    m.operationDone(c.op, 1ms);
    const std::string text = m.render();
    EXPECT_EQ(sample(text, "mcp_server_operation_duration_seconds_count{" + c.labels + "}"), "1")
        << c.labels << "\n" << text;
    // Exactly one series: 15 buckets, a sum and a count.
    size_t lines = 0;
    // The leading newline leaves out the HELP and TYPE lines, which start with "#". Moving on by
    // one character keeps the search from finding the same line again; a second series would bring
    // the total to 34.
    for (size_t at = 0; (at = text.find("\nmcp_server_operation_duration_seconds_", at)) != std::string::npos; ++at)
      ++lines;
    EXPECT_EQ(lines, 17u) << c.labels;
  }
}

TEST(HttpMetrics, CountersGaugesAndHelpdeskRequests) {
  Metrics m(kTools, "1");
  m.httpResponse(200);
  m.httpResponse(200);
  m.httpResponse(503);
  // Not a usable HTTP status, so it is expected under code="other" instead of a series of its own.
  m.httpResponse(42);
  m.callRejected(RejectReason::Busy);
  m.callRejected(RejectReason::TooLarge);
  m.callRejected(RejectReason::TooLarge);
  m.callsQueued().set(3);
  // Lives until the end of the test, so the render below still sees one running call. The two
  // connection holds end with their block and must be back at 0 by then.
  GaugeHold running(&m.callsRunning());
  {
    GaugeHold c1(&m.connectionsOpen()), c2(&m.connectionsOpen());
    EXPECT_EQ(m.connectionsOpen().value(), 2);
  }
  // The timer keeps its own total and request count, 40 ms + 30 s = 30040 ms, and also passes the
  // requests on to the metrics, where the samples below look for them. 40 ms lies above the 0.02
  // bound and within 0.05.
  HelpdeskTimer timer(&m);
  timer.requestDone(RequestKind::Login, RequestOutcome::Ok, 40ms);
  timer.requestDone(RequestKind::Query, RequestOutcome::TimedOut, 30s);
  EXPECT_EQ(timer.total(), 30040ms);
  EXPECT_EQ(timer.requests(), 2u);
  HelpdeskTimer noMetrics(nullptr);  // the log's help desk time without metrics
  noMetrics.requestDone(RequestKind::Query, RequestOutcome::Fault, 5ms);
  EXPECT_EQ(noMetrics.total(), 5ms);

  const std::string text = m.render();
  const std::pair<std::string_view, std::string_view> want[] = {
      {"deskrelay_http_responses_total{code=\"200\"}", "2"},
      {"deskrelay_http_responses_total{code=\"503\"}", "1"},
      {"deskrelay_http_responses_total{code=\"other\"}", "1"},
      {"deskrelay_calls_rejected_total{reason=\"busy\"}", "1"},
      {"deskrelay_calls_rejected_total{reason=\"too_large\"}", "2"},
      {"deskrelay_calls_rejected_total{reason=\"unauthenticated\"}", "0"},  // known reasons start at 0
      {"deskrelay_calls_rejected_total{reason=\"bad_request\"}", "0"},
      {"deskrelay_calls_running", "1"},
      {"deskrelay_calls_queued", "3"},
      {"deskrelay_connections_open", "0"},
      {"deskrelay_helpdesk_request_duration_seconds_count{request=\"login\",outcome=\"ok\"}", "1"},
      {"deskrelay_helpdesk_request_duration_seconds_bucket{request=\"login\",outcome=\"ok\",le=\"0.02\"}", "0"},
      {"deskrelay_helpdesk_request_duration_seconds_bucket{request=\"login\",outcome=\"ok\",le=\"0.05\"}", "1"},
      {"deskrelay_helpdesk_request_duration_seconds_count{request=\"query\",outcome=\"timed_out\"}", "1"},
      {"deskrelay_helpdesk_request_duration_seconds_sum{request=\"query\",outcome=\"timed_out\"}", "30.000000000"},
      {"deskrelay_helpdesk_request_duration_seconds_count{request=\"query\",outcome=\"cut_short\"}", "0"},
  };
  for (const auto& [series, value] : want) EXPECT_EQ(sample(text, series), value) << series;
  // Response codes appear once they have been seen, unlike the rejection reasons and help desk
  // outcomes above, which are written at 0.
  EXPECT_EQ(sample(text, "deskrelay_http_responses_total{code=\"404\"}"), std::nullopt);
}

TEST(HttpMetrics, ProcessFiguresAreRead) {
  const std::string text = Metrics(kTools, "1").render();
  for (const char* name : {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
                           "process_max_fds", "process_start_time_seconds", "process_virtual_memory_bytes"}) {
    const auto v = sample(text, name);
    // A fatal check, because the lines after the loop dereference the samples of two of these
    // names without testing them.
    ASSERT_TRUE(v.has_value()) << name << "\n" << text;
    EXPECT_GE(std::strtod(v->c_str(), nullptr), 0) << name;
  }
  EXPECT_GT(std::strtod(sample(text, "process_open_fds")->c_str(), nullptr), 2);  // at least the three standard ones
  const double start = std::strtod(sample(text, "process_start_time_seconds")->c_str(), nullptr);
  const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  // The current time is cut to whole seconds while the start time has a fraction: a start at 100.5
  // read at 100 still passes through the extra second.
  EXPECT_LE(start, now + 1);
  // Catches a start time counted from boot instead of the epoch, which would lie decades back. The
  // year is a wide margin for the test process's age.
  EXPECT_GT(start, now - 24 * 3600.0 * 365);
}

TEST(HttpMetrics, ConcurrentUpdatesSumExactly) {
  Metrics m(kTools, "1");
  constexpr int kThreads = 8, kEach = 20000;
  {
    // The jthreads join when this block closes, so the render that follows sees the finished
    // updates of all eight threads.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&m, t] {
        for (int i = 0; i < kEach; ++i) {
          // Every thread on the same two series: the contended case.
          m.operationDone({.method = "tools/list", .protocolVersion = "2025-06-18"},
                          std::chrono::microseconds(i % 2 == 0 ? 1 : 30'000'001));
          m.helpdeskRequestDone(RequestKind::Query, RequestOutcome::Ok, std::chrono::nanoseconds(t + 1));
          m.httpResponse(200);
          GaugeHold running(&m.callsRunning());
        }
      });
    }
  }
  const std::string text = m.render();
  const std::string labels = opLabels("tools/list", "", "", "2025-06-18");
  // 8 threads of 20000 rounds make 160000 updates. Even rounds take 1 µs and odd ones 30.000001 s,
  // just past the bound of 30, so both the 0.01 and the 30 bucket must hold exactly 80000.
  const uint64_t total = uint64_t{kThreads} * kEach;
  EXPECT_EQ(sample(text, "mcp_server_operation_duration_seconds_count{" + labels + "}"), std::to_string(total));
  EXPECT_EQ(sample(text, "mcp_server_operation_duration_seconds_bucket{" + labels + ",le=\"0.01\"}"),
            std::to_string(total / 2));
  EXPECT_EQ(sample(text, "mcp_server_operation_duration_seconds_bucket{" + labels + ",le=\"30\"}"),
            std::to_string(total / 2));
  // Half at 1 µs, half at 30.000001 s.
  const uint64_t sumNs = total / 2 * 1000 + total / 2 * 30'000'001'000ull;
  char sum[48];
  std::snprintf(sum, sizeof sum, "%llu.%09llu", static_cast<unsigned long long>(sumNs / 1'000'000'000),
                static_cast<unsigned long long>(sumNs % 1'000'000'000));
  EXPECT_EQ(sample(text, "mcp_server_operation_duration_seconds_sum{" + labels + "}"), sum);
  // Thread t adds t + 1 ns each round, so a round of all threads adds 1 + ... + 8 = 36 ns and
  // 20000 rounds add 720000 ns, or 0.000720000 s. The fixed "0.000" prefix fits as long as that
  // product has six digits; changing either constant must respect this.
  EXPECT_EQ(sample(text, "deskrelay_helpdesk_request_duration_seconds_sum{request=\"query\",outcome=\"ok\"}"),
            "0.000" + std::to_string(kEach * (kThreads * (kThreads + 1) / 2)));
  EXPECT_EQ(sample(text, "deskrelay_http_responses_total{code=\"200\"}"), std::to_string(total));
  // Each hold raised and lowered the gauge within its round, so a lost update would leave a
  // remainder.
  EXPECT_EQ(sample(text, "deskrelay_calls_running"), "0");
}

TEST(HttpMetrics, PromtoolAcceptsTheExposition) {
  const std::string promtool = deskrelay::testing::findProgram("promtool");
  if (promtool.empty()) GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
  Metrics m(kTools, "1.0.0");
  // A mix of known, unknown and empty labels, a tool error, an HTTP error and samples from the
  // other families, so that promtool sees more than the series written at 0.
  m.operationDone({.method = "tools/call", .tool = "get_chamado", .protocolVersion = "2025-06-18"}, 120ms);
  m.operationDone({.method = "tools/call", .tool = "nope", .error = OperationError::toolError()}, 1ms);
  m.operationDone({.method = "", .error = OperationError::http(413)}, 1ms);
  m.helpdeskRequestDone(RequestKind::Login, RequestOutcome::Fault, 2s);
  m.httpResponse(200);
  m.callRejected(RejectReason::Throttled);
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("deskrelay-promtool-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The temporary stream is closed at the end of the statement, which flushes the file before
    // the shell command reads it.
    std::ofstream(dir / "metrics.txt", std::ios::binary) << m.render();
  }
  const std::string cmd = "'" + promtool + "' check metrics < '" + (dir / "metrics.txt").string() + "' > '" +
                          (dir / "out.txt").string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(dir / "out.txt");
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The output is already in memory, and cleaning up before the fatal check below removes the
  // directory even when the command did not exit normally.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // Silence is required besides exit status 0, so a mere remark about naming or help text fails
  // the test too.
  EXPECT_EQ(out, "") << "promtool's remarks";
}

// error_type from what the dispatcher and the server really answer.
TEST(HttpMetrics, ErrorTypeOfAnAnswer) {
  // The id is given as encoded JSON text, here the number 7; the next call has a string id whose
  // content imitates an error member, and the third has no id.
  const protocol::DeferredCall numbered(std::string("7"), protocol::Era::Negotiated, false);
  const protocol::DeferredCall texted(std::string(R"("a\",\"error\":{\"code\":1")"), protocol::Era::Negotiated,
                                      false);
  const protocol::DeferredCall anonymous(std::nullopt, protocol::Era::Negotiated, false);
  const std::string failed = tools::toolResult("falhou", true).encode();
  // The text contains what looks like an error flag, but inside a JSON string, so it must not
  // count as one.
  const std::string fine = tools::toolResult("ok \"isError\":true}", false).encode();
  // An RPC error in the body goes before the HTTP status: 503 with code -32000 gives the RPC code,
  // while a plain text body with 413 or 500 gives the status. A tool error arrives with status 200
  // and is told by the flag, not by the status.
  const struct {
    std::string what;
    int status;
    std::string body;
    bool toolError;
    OperationError want;
  } cases[] = {
      {"result", 200, numbered.answer(std::string_view(fine)), false, OperationError::none()},
      {"tool error", 200, numbered.answer(std::string_view(failed)), true, OperationError::toolError()},
      {"method not found", 200, numbered.error(-32601, "Method not found"), false, OperationError::rpc(-32601)},
      {"busy", 503, numbered.error(-32000, "busy"), false, OperationError::rpc(-32000)},
      {"text id that looks like an error", 200, texted.answer(std::string_view(fine)), false,
       OperationError::none()},
      {"text id, error", 401, texted.error(-32001, "refused"), false, OperationError::rpc(-32001)},
      {"no id", 400, anonymous.error(-32600, "Invalid Request"), false, OperationError::rpc(-32600)},
      {"plain refusal", 413, "payload too large\n", false, OperationError::http(413)},
      {"plain server error", 500, "out of memory\n", false, OperationError::http(500)},
      {"accepted", 202, "", false, OperationError::none()},
  };
  for (const auto& c : cases) {
    const OperationError e = operationErrorOf(c.status, c.body, c.toolError);
    EXPECT_EQ(e.kind, c.want.kind) << c.what << ": " << c.body;
    EXPECT_EQ(e.code, c.want.code) << c.what << ": " << c.body;
  }
  // The same two encoded results also test the function that detects a tool error from the result
  // text.
  EXPECT_TRUE(isToolErrorResult(failed));
  EXPECT_FALSE(isToolErrorResult(fine));
}

TEST(HttpMetrics, RefusalReasonOfAStatus) {
  // 413 and 431 share one reason. 404, 408 and 504 are failures but not counted as rejected calls,
  // so they give nothing, just as 200 does.
  const std::pair<int, std::optional<RejectReason>> cases[] = {
      {503, RejectReason::Busy},     {401, RejectReason::Unauthenticated}, {403, RejectReason::Forbidden},
      {429, RejectReason::Throttled}, {413, RejectReason::TooLarge},       {431, RejectReason::TooLarge},
      {400, RejectReason::BadRequest}, {200, std::nullopt},                 {404, std::nullopt},
      {504, std::nullopt},           {408, std::nullopt},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(rejectReasonOf(status), want) << status;
}

}  // namespace
}  // namespace deskrelay::http
