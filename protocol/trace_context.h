// The trace id of a W3C Trace Context `traceparent` value, as a request's
// _meta may carry it: "VV-TRACEID(32 hex)-PARENTID(16 hex)-FLAGS(2 hex)",
// lower-case, neither id all zeros, version ff invalid. A later version may
// append fields after the flags, which are then ignored.
#ifndef DESKRELAY_PROTOCOL_TRACE_CONTEXT_H_
#define DESKRELAY_PROTOCOL_TRACE_CONTEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace deskrelay::protocol {

// The 32 hex digits of the trace id, or nothing when `traceparent` is not
// well-formed.
std::optional<std::string> traceIdOf(std::string_view traceparent);

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_TRACE_CONTEXT_H_
