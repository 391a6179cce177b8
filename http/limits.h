// What one client may cost the server: the sizes and times a request must
// keep to, and how many connections may be open. Each has its reason; the
// ones an operator tunes are flags (see options.h), the rest are fixed.
#ifndef DESKRELAY_HTTP_LIMITS_H_
#define DESKRELAY_HTTP_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace deskrelay::http {

// A JSON-RPC message for three read-only tools is a few hundred bytes; a
// mebibyte leaves room for any honest client and bounds a hostile one.
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;
// Our clients send a handful of short headers; 16 KiB is what common
// proxies allow, so nothing legitimate in front of us is refused here.
inline constexpr size_t kMaxHeadBytes = 16 * 1024;
// A field count check besides the size: many tiny fields cost more to keep
// than their bytes say.
inline constexpr size_t kMaxHeaderFields = 100;
// What one request may send in all, chunk framing included: a body of one
// byte a chunk is about six bytes a byte.
inline constexpr size_t kMaxRequestBytes = kMaxHeadBytes + 8 * kMaxBodyBytes;
// The read buffer of a connection; unparsed bytes beyond it are an error.
inline constexpr size_t kReadBufferBytes = 64 * 1024;

// A head is sent at once by every real client; ten seconds is for a slow
// link, not for a client that trickles it.
inline constexpr std::chrono::seconds kHeadTime{10};
// The body follows the head; a mebibyte over a slow link fits in 30 s.
inline constexpr std::chrono::seconds kBodyTime{30};
// A fresh connection that sends nothing is let go as a head would be.
inline constexpr std::chrono::seconds kFirstByteTime = kHeadTime;
// A keep-alive connection in a proxy's or client's pool, between requests.
inline constexpr std::chrono::seconds kIdleTime{60};
// A client that does not take its answer holds a buffer and a slot.
inline constexpr std::chrono::seconds kWriteTime{30};
// After an error answer the rest of what the client sent is let drain away
// (never parsed) for this long, so the answer is not lost to a reset; room
// for twice the largest body we take, so a client that sends a body just
// over the limit before reading still hears why.
inline constexpr std::chrono::seconds kLingerTime{1};
inline constexpr size_t kLingerBytes = 2 * kMaxBodyBytes;

// One address may not take every connection: a loopback proxy or a NAT is
// still far below this.
inline constexpr size_t kMaxConnectionsPerAddress = 64;
inline constexpr size_t kDefaultMaxConnections = 1024;
// Requests on one connection before it is closed, so that a long-lived
// connection does not keep a replica from being drained by a balancer.
inline constexpr size_t kMaxRequestsPerConnection = 10000;
// A burst of calls waits rather than being refused.
inline constexpr size_t kQueuePerWorker = 16;
// A tool call sends at most this many help desk requests (a login and two
// statements), each bounded by QUALITOR_TIMEOUT.
inline constexpr long kRequestsPerCall = 3;

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_LIMITS_H_
