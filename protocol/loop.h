// The message loop over file descriptors: lines read through a
// 4096-byte buffer (a longer line is collected whole), each handled to the
// end before the next is read. Response lines are written whole and in
// order; those of lines read in one go leave in one write, made before any
// read that could wait, before a tool call, and at end of input. A line
// that runs out of memory while it is read or handled is dropped (no
// response), and the loop goes on.
#ifndef DESKRELAY_PROTOCOL_LOOP_H_
#define DESKRELAY_PROTOCOL_LOOP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/rpc.h"

namespace deskrelay::protocol {

inline constexpr size_t kReadBufferSize = 4096;

// Reads lines ended by a line feed from a descriptor. Bytes after the last
// line feed are discarded when input ends. A line too long for the memory
// left is skipped up to its line feed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, its line feed included; valid until the next call.
  // False at end of input or on a failed read (EINTR is retried, and a
  // non-blocking descriptor is waited on).
  bool next(std::string_view& line);
  // Whether the buffer holds another whole line, so next() will not read.
  bool hasBufferedLine();

 private:
  bool fill();
  bool appendLong(const char* p, size_t n);
  int fd_;
  char buf_[kReadBufferSize];
  size_t begin_ = 0, end_ = 0;
  const char* nextLf_ = nullptr;  // the line feed hasBufferedLine() found
  std::string long_;
  bool longOut_ = false;
  bool skipping_ = false;  // inside a line that could not be held
};

// Writes `data` whole: one write(2) of the complete buffer, continued on a
// partial write, retried on EINTR, waited on when the descriptor would block.
// A broken pipe ends the process by SIGPIPE (default action); any other
// failure is ignored. Returns false if not everything was written.
bool writeAll(int fd, std::string_view data);

// Holds response lines back until flush(), or until they fill the batch; a
// line of the batch's size or more goes out on its own, without a copy.
class BatchedOutput : public Output {
 public:
  static constexpr size_t kBatchBytes = 64 * 1024;
  explicit BatchedOutput(int fd) : fd_(fd) {}
  void writeLine(std::string_view line) override;
  void flush() override;

 private:
  int fd_;
  std::string pending_;
};

// Resets SIGPIPE to its default action, so that a write to a reader that
// has gone ends the process.
void defaultSigpipe();

// Reads `inFd` line by line until end of input or a failed read, answering
// on `outFd`: tools/list from `catalogue` (the tools/list result), each
// tools/call through `run`.
void runLoop(int inFd, int outFd, const json::Data& catalogue, const ToolRunner& run);

}  // namespace deskrelay::protocol

#endif  // DESKRELAY_PROTOCOL_LOOP_H_
