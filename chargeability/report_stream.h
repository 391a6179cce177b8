// The report's answer read as it arrives, into per-name accumulators.
//
// With threads, the receiving side only copies the bytes into a few
// buffers of 512 KiB (a bounded ring: when all are taken it waits, or
// reads a buffer itself) and cuts each full buffer just before its last
// escaped row opening. Each piece is read by a thread of its own, as if
// the stream stood between rows inside the result there, into the piece's
// list of (name, normal, extra); the lists are folded into the totals in
// stream order, so each name's sums are the same additions in the same
// order as on one thread, whatever the cuts and the thread count. A piece
// whose predecessor did not end between rows (a cut inside a row, a row
// longer than a buffer, odd markup) is read again, on from where the
// stream really stood. Memory: the ring, a reader per buffer and one list
// per buffer, whatever the answer's size. A buffer is free again only once
// every piece before it is folded, so a reader that is descheduled holds up
// the ring behind it: the ring is many small buffers rather than a few
// large ones, which at the same memory lets the receiver run further ahead
// (1 MiB buffers, 8 of them, left it waiting or reading itself for about
// 16 ms of a 1,000,000-row report; 512 KiB ones, 16 of them, about 8 ms).
//
// Without threads (a single core) the bytes are read at once as they come.
// Nothing throws but what a reader throws (out of memory): then feed() or
// finish() rethrows it, and the transfer ends as with any throwing sink.
#ifndef DESKRELAY_CHARGEABILITY_REPORT_STREAM_H_
#define DESKRELAY_CHARGEABILITY_REPORT_STREAM_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "chargeability/parse_pool.h"
#include "chargeability/report.h"

namespace deskrelay::chargeability {

struct ReportStreamOptions {
  unsigned threads = defaultReportThreads();  // readers besides the receiver; 0: none
  size_t bufferBytes = size_t{1} << 19;
  size_t buffers = 0;                   // 0: 4 * threads + 4, at most 16
  bool cutAtRows = true;                // false: cut wherever a buffer fills (tests)
  ParsePool* pool = sharedParsePool();  // nullptr: a pool of its own, joined on destruction
};

// One row's fields in the order readRow expects them.
std::span<const std::string_view> reportFields();

class ReportStream {
 public:
  explicit ReportStream(ReportStreamOptions options = {});
  ~ReportStream();  // stops reading and waits for its tasks
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;

  void feed(std::string_view chunk);

  // After the last chunk: waits for every piece and moves the totals into
  // `acc`. True when the result element closed (rows count only then).
  bool finish(Accumulators& acc);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_REPORT_STREAM_H_
