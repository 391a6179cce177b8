// Descriptors for tests of the stdio loop: one that reads given bytes, and
// what one holds, with the ping lines they usually carry. Header-only; never
// part of the product.
#ifndef DESKRELAY_PROTOCOL_TESTING_DESCRIPTORS_H_
#define DESKRELAY_PROTOCOL_TESTING_DESCRIPTORS_H_

#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace deskrelay::protocol::testing {

// A descriptor that reads `bytes` (through a temporary file).
inline int inputFd(const std::string& bytes) {
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fflush(f);
  int fd = dup(fileno(f));
  fclose(f);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Everything a descriptor holds from offset 0.
inline std::string contents(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) {
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline std::string pingLine(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n";
}
inline std::string pingAnswer(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})" "\n";
}

}  // namespace deskrelay::protocol::testing

#endif  // DESKRELAY_PROTOCOL_TESTING_DESCRIPTORS_H_
