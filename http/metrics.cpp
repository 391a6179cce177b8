/*
 * Counts and times the server's work in tables of atomic counters and writes them out in the
 * Prometheus text format. A finished request is classified by operationErrorOf(), turned into one
 * flat index by operationIndex() and added to that histogram; render() walks the same axes in the
 * same order to recover the labels, so both sides must change together. The tables are sized in
 * the constructor and take no locks, so recording is cheap, but a page rendered under load is not
 * one exact moment. Unknown methods, tools and versions share fixed slots, which keeps the number
 * of series bounded.
 */
#include "http/metrics.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "http/mcp.h"
#include "http/metrics_process.h"

namespace deskrelay::http {

namespace {

// kBuckets in nanoseconds, so a duration is placed and summed exactly.
constexpr std::array<uint64_t, 14> kBoundsNs = {
    10'000'000,     20'000'000,     50'000'000,     100'000'000,     200'000'000,
    500'000'000,    1'000'000'000,  2'000'000'000,  5'000'000'000,   10'000'000'000,
    30'000'000'000, 60'000'000'000, 120'000'000'000, 300'000'000'000};

// Label for whatever is outside a known set, so that a name made up by a client cannot create a
// new series.
constexpr std::string_view kOther = "_OTHER";

// mcp_method_name: what the server answers, and what clients send it
// without an answer. tools/call has its own slots, one per tool.
constexpr std::array<std::string_view, 6> kPlainMethods = {
    "initialize", "notifications/initialized", "notifications/cancelled", "ping", "tools/list", "_OTHER"};
// The catch-all must stay last: operationIndex() searches only the entries before it and falls
// back to this one.
constexpr size_t kPlainOther = kPlainMethods.size() - 1;
// Slot 0 of the operation axis is the request that named no method.
constexpr size_t kFirstPlain = 1;
// The calls start at 1 + 6 = 7. With two tools, slot 7 is a call without a name, 8 and 9 are the
// tools and 10 is any other name, 11 operations in all.
constexpr size_t kFirstCall = kFirstPlain + kPlainMethods.size();

// mcp_protocol_version: none, each version we speak, anything else.
constexpr size_t kVersions = kProtocolVersions.size() + 2;

// error_type, by slot.
constexpr std::array<std::string_view, 11> kErrorTypes = {
    "", "tool_error", "-32700", "-32600", "-32601", "-32602", "-32603", "-32000", "4xx", "5xx", "_OTHER"};
constexpr size_t kErrorOther = kErrorTypes.size() - 1;
// kRpcCodes must list the codes in the order of their texts in kErrorTypes, from this slot on. For
// example -32601 is at index 2, so its slot is 4, whose text is "-32601".
constexpr size_t kFirstRpc = 2;
constexpr std::array<int64_t, 6> kRpcCodes = {-32700, -32600, -32601, -32602, -32603, -32000};

// This table and the next two are indexed by the numeric value of an enum, so their order must
// follow the enumerators; a swap would mislabel the counts without any error.
constexpr std::array<std::string_view, 2> kRequestNames = {"login", "query"};
constexpr std::array<std::string_view, 5> kOutcomeNames = {"ok", "fault", "cut_short", "no_answer",
                                                           "timed_out"};
constexpr std::array<std::string_view, 6> kReasonNames = {"busy",      "unauthenticated", "forbidden",
                                                          "throttled", "too_large",       "bad_request"};

// Slot 0 is no version, 1 to 5 the known ones in the order of kProtocolVersions, 6 anything else:
// "2025-06-18" is at index 2 and gets slot 3. versionName() is the inverse.
size_t versionSlot(std::string_view v) {
  if (v.empty()) return 0;
  for (size_t i = 0; i < kProtocolVersions.size(); ++i)
    if (kProtocolVersions[i] == v) return i + 1;
  return kVersions - 1;
}

std::string_view versionName(size_t slot) {
  if (slot == 0) return "";
  if (slot <= kProtocolVersions.size()) return kProtocolVersions[slot - 1];
  return kOther;
}

// Codes without a slot of their own share the last one; -32020, a header mismatch, is counted as
// "_OTHER".
size_t errorSlot(const OperationError& e) {
  switch (e.kind) {
    case OperationError::Kind::None:
      return 0;
    case OperationError::Kind::ToolError:
      return 1;
    case OperationError::Kind::Rpc:
      for (size_t i = 0; i < kRpcCodes.size(); ++i)
        if (kRpcCodes[i] == e.code) return kFirstRpc + i;
      return kErrorOther;
    case OperationError::Kind::Http:
      // 8 and 9 are the places of "4xx" and "5xx" in kErrorTypes and have to move with them.
      if (e.code >= 400 && e.code < 500) return 8;
      if (e.code >= 500 && e.code < 600) return 9;
      return kErrorOther;
  }
  return kErrorOther;
}

uint64_t nanos(Metrics::Duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // A negative duration becomes 0; cast to unsigned it would be a huge number and spoil the sum
  // for good.
  return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

// The text format requires these three characters to be escaped inside a label value; a raw quote
// or line break would end the value early and make the page unreadable.
void appendLabelValue(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void appendHeader(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void appendUint(std::string& out, uint64_t v) {
  // The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  out += buf;
}

}  // namespace

bool isToolErrorResult(std::string_view encodedResult) {
  // Relies on the encoder writing isError as the last member, with no spaces. Text inside the
  // result cannot imitate this ending, as quotes within a JSON string are escaped.
  return encodedResult.ends_with(R"(,"isError":true})");
}

// The most specific cause wins: a tool's own error, then a JSON-RPC code, then the HTTP status. A
// 400 with -32600 in its body is therefore counted as "-32600" and not as "4xx". The body is
// matched by its exact spelling and member order, not parsed, so a change in how errors are
// encoded must be followed here.
OperationError operationErrorOf(int status, std::string_view body, bool toolError) {
  if (toolError) return OperationError::toolError();
  constexpr std::string_view kStart = R"({"jsonrpc":"2.0")", kId = R"(,"id":)", kError = R"(,"error":{"code":)";
  if (body.starts_with(kStart)) {
    std::string_view rest = body.substr(kStart.size());
    if (rest.starts_with(kId)) {
      // The id given back is a number or a text: skip either.
      rest.remove_prefix(kId.size());
      size_t end = 0;
      if (!rest.empty() && rest[0] == '"') {
        // Starts behind the opening quote. A backslash takes the next character with it, so an
        // escaped quote does not end the id; the final step moves past the closing quote.
        end = 1;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        ++end;
      } else {
        while (end < rest.size() && rest[end] != ',' && rest[end] != '}') ++end;
      }
      // A text cut off in mid-id can leave `end` beyond the size, where substr() would throw.
      rest = end < rest.size() ? rest.substr(end) : std::string_view();
    }
    if (rest.starts_with(kError)) {
      rest.remove_prefix(kError.size());
      int64_t code = 0;
      const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
      // Parsing stops at the first character after the digits. A code that is no number or
      // overflows is ignored, and the status decides instead.
      if (ec == std::errc() && p != rest.data()) return OperationError::rpc(code);
    }
  }
  if (status >= 400 && status <= 599) return OperationError::http(status);
  return OperationError::none();
}

// Statuses outside this list, such as 404 or 415, are not counted as refused calls. 413 and 431
// share one reason.
std::optional<RejectReason> rejectReasonOf(int status) {
  switch (status) {
    case 503:
      return RejectReason::Busy;
    case 401:
      return RejectReason::Unauthenticated;
    case 403:
      return RejectReason::Forbidden;
    case 429:
      return RejectReason::Throttled;
    case 413:
    case 431:
      return RejectReason::TooLarge;
    case 400:
      return RejectReason::BadRequest;
    default:
      return std::nullopt;
  }
}

// One series. Each bucket holds only its own observations; append() adds them up into the
// cumulative counts the format wants.
struct Metrics::Histogram {
  std::array<std::atomic<uint64_t>, kBoundsNs.size() + 1> buckets{};  // the last: above 300 s
  std::atomic<uint64_t> sumNs{0};

  void observe(Duration d) {
    const uint64_t ns = nanos(d);
    // lower_bound finds the first bound not below the value, so bounds are inclusive, as "le"
    // means. Exactly 20 ms goes to bucket 1, one nanosecond more to bucket 2, and anything above
    // 300 s to the extra bucket 14.
    const size_t b = static_cast<size_t>(std::lower_bound(kBoundsNs.begin(), kBoundsNs.end(), ns) -
                                         kBoundsNs.begin());
    buckets[b].fetch_add(1, std::memory_order_relaxed);
    sumNs.fetch_add(ns, std::memory_order_relaxed);
  }

  // One series' lines; `labels` is the text inside the braces, without le.
  // A series never observed writes nothing when `skipEmpty`.
  void append(std::string& out, std::string_view name, std::string_view labels, bool skipEmpty) const {
    // The counters are copied once and the total is taken from the copy, so _count equals the +Inf
    // bucket even while observe() runs. The sum is read separately and may be slightly ahead or
    // behind.
    std::array<uint64_t, kBoundsNs.size() + 1> counts;
    uint64_t total = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      counts[i] = buckets[i].load(std::memory_order_relaxed);
      total += counts[i];
    }
    if (skipEmpty && total == 0) return;
    const uint64_t sum = sumNs.load(std::memory_order_relaxed);
    uint64_t running = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      // Own counts of 1, 0, 2 are written as 1, 1, 3.
      running += counts[i];
      out += name;
      out += "_bucket{";
      out += labels;
      // kBuckets has to match kBoundsNs in length and order, since the counts were placed by one
      // and are labelled by the other.
      if (i < kBuckets.size()) {
        char le[32];
        std::snprintf(le, sizeof le, "%g", kBuckets[i]);
        // The leading comma assumes that `labels` is not empty, which holds for both callers.
        out += ",le=\"";
        out += le;
        out += "\"} ";
      } else {
        out += ",le=\"+Inf\"} ";
      }
      appendUint(out, running);
      out += '\n';
    }
    char s[48];
    // Whole seconds and nanoseconds are printed as integers, so nothing is rounded. The zero
    // padding is essential: 1,050,000,000 ns gives 1.050000000, and without it would read
    // 1.50000000.
    std::snprintf(s, sizeof s, "%" PRIu64 ".%09" PRIu64, sum / 1'000'000'000, sum % 1'000'000'000);
    out += name;
    out += "_sum{";
    out += labels;
    out += "} ";
    out += s;
    out += '\n';
    out += name;
    out += "_count{";
    out += labels;
    out += "} ";
    appendUint(out, total);
    out += '\n';
  }
};

Metrics::Metrics(const std::vector<std::string>& tools, std::string_view version)
    : tools_(tools), version_(version) {
  // The 2 are the slots for a call without a name and for an unknown tool. With two tools this
  // makes 11 * 7 * 11 = 847 histograms, and render() must use the same formula.
  const size_t ops = kFirstCall + tools_.size() + 2;
  operations_ = std::make_unique<Histogram[]>(ops * kVersions * kErrorTypes.size());
  helpdesk_ = std::make_unique<Histogram[]>(kRequestNames.size() * kOutcomeNames.size());
}

// Defined here because Histogram is complete only in this file, and deleting the arrays needs the
// full type.
Metrics::~Metrics() = default;

size_t Metrics::operationIndex(const Operation& op) const {
  size_t o = 0;
  if (op.method == "tools/call") {
    // Slot 0: no name; then the tools; then any other name.
    size_t t = tools_.size() + 1;
    if (op.tool.empty()) {
      t = 0;
    } else {
      // The search does not stop at a match, so if a name were listed twice, the last entry would
      // get the counts.
      for (size_t i = 0; i < tools_.size(); ++i)
        if (tools_[i] == op.tool) t = i + 1;
    }
    o = kFirstCall + t;
  } else if (!op.method.empty()) {
    size_t m = kPlainOther;
    for (size_t i = 0; i < kPlainOther; ++i)
      if (kPlainMethods[i] == op.method) m = i;
    o = kFirstPlain + m;
  }
  // Operation, version, error, with the error changing fastest. A "ping" under 2025-06-18 without
  // an error is operation 4, version slot 3, error 0: (4 * 7 + 3) * 11 = 341.
  return (o * kVersions + versionSlot(op.protocolVersion)) * kErrorTypes.size() + errorSlot(op.error);
}

void Metrics::operationDone(const Operation& op, Duration took) {
  operations_[operationIndex(op)].observe(took);
}

void Metrics::helpdeskRequestDone(helpdesk::RequestKind kind, helpdesk::RequestOutcome outcome,
                                  Duration took) {
  const size_t k = static_cast<size_t>(kind), o = static_cast<size_t>(outcome);
  // A value without a name in the tables is dropped; it would otherwise count in the wrong series
  // or outside the array.
  if (k >= kRequestNames.size() || o >= kOutcomeNames.size()) return;
  helpdesk_[k * kOutcomeNames.size() + o].observe(took);
}

void Metrics::httpResponse(int status) {
  // 100 goes to slot 1, 200 to 101 and 599 to 500; slot 0 takes every status outside that range.
  // render() adds the 99 back.
  const size_t slot = status >= 100 && status <= 599 ? static_cast<size_t>(status - 99) : 0;
  responses_[slot].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::callRejected(RejectReason reason) {
  const size_t r = static_cast<size_t>(reason);
  if (r < rejected_.size()) rejected_[r].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::render() const {
  std::string out;
  out.reserve(8192);

  constexpr std::string_view kOp = "mcp_server_operation_duration_seconds";
  appendHeader(out, kOp, "histogram", "Duration of the MCP requests the server handled.");
  const size_t ops = kFirstCall + tools_.size() + 2;
  std::string labels;
  for (size_t o = 0; o < ops; ++o) {
    std::string_view method, tool;
    if (o >= kFirstCall) {
      method = "tools/call";
      const size_t t = o - kFirstCall;
      // Undoes the slots of operationIndex(): first no name, then the tools, then "_OTHER".
      tool = t == 0 ? std::string_view() : t <= tools_.size() ? std::string_view(tools_[t - 1]) : kOther;
    } else if (o >= kFirstPlain) {
      method = kPlainMethods[o - kFirstPlain];
    }
    for (size_t v = 0; v < kVersions; ++v) {
      for (size_t e = 0; e < kErrorTypes.size(); ++e) {
        const Histogram& h = operations_[(o * kVersions + v) * kErrorTypes.size() + e];
        labels.clear();
        labels += "mcp_method_name=\"";
        appendLabelValue(labels, method);
        labels += "\",gen_ai_tool_name=\"";
        appendLabelValue(labels, tool);
        labels += "\",error_type=\"";
        labels += kErrorTypes[e];
        labels += "\",mcp_protocol_version=\"";
        labels += versionName(v);
        labels += '"';
        // Unused combinations are skipped, as each series takes 17 lines and few of them ever
        // occur.
        h.append(out, kOp, labels, true);
      }
    }
  }

  constexpr std::string_view kHd = "deskrelay_helpdesk_request_duration_seconds";
  appendHeader(out, kHd, "histogram", "Duration of the requests sent to the help desk, by kind and outcome.");
  for (size_t k = 0; k < kRequestNames.size(); ++k) {
    for (size_t o = 0; o < kOutcomeNames.size(); ++o) {
      labels.clear();
      labels += "request=\"";
      labels += kRequestNames[k];
      labels += "\",outcome=\"";
      labels += kOutcomeNames[o];
      labels += '"';
      // These ten series are written even at zero, so a graph or alert finds them from the first
      // page on.
      helpdesk_[k * kOutcomeNames.size() + o].append(out, kHd, labels, false);
    }
  }

  appendHeader(out, "deskrelay_http_responses_total", "counter", "HTTP responses sent, by status code.");
  for (size_t i = 0; i < responses_.size(); ++i) {
    const uint64_t n = responses_[i].load(std::memory_order_relaxed);
    if (n == 0) continue;
    out += "deskrelay_http_responses_total{code=\"";
    out += i == 0 ? std::string("other") : std::to_string(i + 99);
    out += "\"} ";
    appendUint(out, n);
    out += '\n';
  }

  appendHeader(out, "deskrelay_calls_rejected_total", "counter", "Calls refused before they ran, by reason.");
  // Zeros are written here too. rejected_ must not be longer than kReasonNames, which is read with
  // the same index.
  for (size_t i = 0; i < rejected_.size(); ++i) {
    out += "deskrelay_calls_rejected_total{reason=\"";
    out += kReasonNames[i];
    out += "\"} ";
    appendUint(out, rejected_[i].load(std::memory_order_relaxed));
    out += '\n';
  }

  const auto gauge = [&out](std::string_view name, std::string_view help, const Gauge& g) {
    appendHeader(out, name, "gauge", help);
    out += name;
    out += ' ';
    out += std::to_string(g.value());
    out += '\n';
  };
  gauge("deskrelay_calls_running", "Tool calls running now.", running_);
  gauge("deskrelay_calls_queued", "Calls waiting for a worker.", queued_);
  gauge("deskrelay_connections_open", "HTTP connections open now.", connections_);

  appendHeader(out, "deskrelay_build_info", "gauge", "The running build; the value is always 1.");
  out += "deskrelay_build_info{version=\"";
  appendLabelValue(out, version_);
  out += "\"} 1\n";

  appendProcessMetrics(out);
  return out;
}

// Keeps a total and a count of its own and passes each request on to the shared metrics; with a
// null metrics_ only its own figures are kept.
void HelpdeskTimer::requestDone(helpdesk::RequestKind kind, helpdesk::RequestOutcome outcome,
                                std::chrono::steady_clock::duration took) {
  total_ += took;
  ++requests_;
  if (metrics_) metrics_->helpdeskRequestDone(kind, outcome, took);
}

}  // namespace deskrelay::http
