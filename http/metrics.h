// The HTTP mode's numbers for operators, in the Prometheus text format.
// Every label set is known when the object is built (methods, the tools
// given, protocol versions, error kinds, status codes), so every series is a
// preallocated cell of atomics: recording takes no lock and allocates
// nothing; render() sums what it finds. A value from the client that is no
// known one (a method, a tool, a version) is counted as "_OTHER", so what a
// client sends can never make a new series. No label holds a ticket, a user,
// a token or query text.
#ifndef DESKRELAY_HTTP_METRICS_H_
#define DESKRELAY_HTTP_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpdesk/session.h"

namespace deskrelay::http {

// How one MCP request ended, for the error_type label.
struct OperationError {
  enum class Kind : uint8_t {
    None,       // success: error_type is empty
    ToolError,  // a tools/call whose result has isError: "tool_error"
    Rpc,        // a JSON-RPC error response: the code, e.g. "-32601"
    Http,       // refused before an answer: the status class, "4xx" or "5xx"
  };
  Kind kind = Kind::None;
  int64_t code = 0;  // Rpc: the JSON-RPC code; Http: the status

  static OperationError none() { return {}; }
  static OperationError toolError() { return {Kind::ToolError, 0}; }
  static OperationError rpc(int64_t c) { return {Kind::Rpc, c}; }
  static OperationError http(int status) { return {Kind::Http, status}; }
};

struct Operation {
  std::string_view method{};           // "tools/call"; empty when the body named none
  std::string_view tool{};             // tools/call only: the tool's name
  OperationError error{};
  std::string_view protocolVersion{};  // the request's MCP protocol version, or empty
};

enum class RejectReason : uint8_t { Busy, Unauthenticated, Forbidden, Throttled, TooLarge, BadRequest };

// Whether an encoded tool result says isError (our writer puts it last, and
// a text inside cannot hold its unescaped quotes).
bool isToolErrorResult(std::string_view encodedResult);

// The error_type of a finished /mcp request from what it answered: a tool
// error as its caller saw it; the code of a JSON-RPC error response (our
// encoder puts "error" straight after the id); the status class of any
// other 4xx or 5xx; none otherwise. Reads only the envelope's first bytes.
OperationError operationErrorOf(int status, std::string_view body, bool toolError);

// The refusal a status stands for, if any: 503 busy, 401, 403, 429, 413 and
// 431 too large, 400 bad request.
std::optional<RejectReason> rejectReasonOf(int status);

// A count that goes up and down (calls running, connections open).
class Gauge {
 public:
  void add(int64_t d) { v_.fetch_add(d, std::memory_order_relaxed); }
  void set(int64_t v) { v_.store(v, std::memory_order_relaxed); }
  int64_t value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// Holds a gauge one higher for its life (a call running, a connection open).
class GaugeHold {
 public:
  explicit GaugeHold(Gauge* g) : g_(g) {
    if (g_) g_->add(1);
  }
  ~GaugeHold() {
    if (g_) g_->add(-1);
  }
  GaugeHold(const GaugeHold&) = delete;
  GaugeHold& operator=(const GaugeHold&) = delete;

 private:
  Gauge* g_;
};

class Metrics {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // `tools`: the names tools/call may carry (the registry's), each its own
  // gen_ai_tool_name; `version` goes into deskrelay_build_info.
  Metrics(const std::vector<std::string>& tools, std::string_view version);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // mcp_server_operation_duration_seconds.
  void operationDone(const Operation& op, Duration took);
  // deskrelay_helpdesk_request_duration_seconds.
  void helpdeskRequestDone(helpdesk::RequestKind kind, helpdesk::RequestOutcome outcome,
                           Duration took);
  // deskrelay_http_responses_total{code}; a code outside 100..599 counts as "other".
  void httpResponse(int status);
  // deskrelay_calls_rejected_total{reason}.
  void callRejected(RejectReason reason);

  Gauge& callsRunning() { return running_; }
  Gauge& callsQueued() { return queued_; }
  Gauge& connectionsOpen() { return connections_; }

  // The whole exposition: our families, then the process_* ones read from
  // /proc (a figure that cannot be read is left out).
  std::string render() const;

  // The histograms' upper bounds, in seconds.
  static constexpr std::array<double, 14> kBuckets = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,
                                                      2,    5,    10,   30,  60,  120, 300};

  struct Histogram;  // one series: a count per bucket and the sum

 private:
  size_t operationIndex(const Operation& op) const;

  std::vector<std::string> tools_;
  std::string version_;
  std::unique_ptr<Histogram[]> operations_;
  std::unique_ptr<Histogram[]> helpdesk_;
  std::array<std::atomic<uint64_t>, 501> responses_{};  // [0]: other; [c - 99]: status c
  std::array<std::atomic<uint64_t>, 6> rejected_{};
  Gauge running_, queued_, connections_;
};

// One call's observer of its help desk requests: adds each to the metrics
// (when there are any) and keeps the call's total help desk time for its
// log line. One per call, used on the call's thread only.
class HelpdeskTimer final : public helpdesk::RequestObserver {
 public:
  explicit HelpdeskTimer(Metrics* metrics) : metrics_(metrics) {}
  void requestDone(helpdesk::RequestKind kind, helpdesk::RequestOutcome outcome,
                   std::chrono::steady_clock::duration took) override;
  std::chrono::steady_clock::duration total() const { return total_; }
  size_t requests() const { return requests_; }

 private:
  Metrics* metrics_;
  std::chrono::steady_clock::duration total_{0};
  size_t requests_ = 0;
};

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_METRICS_H_
