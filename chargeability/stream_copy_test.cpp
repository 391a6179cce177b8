#include "chargeability/stream_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace deskrelay::chargeability {
namespace {

// Lengths on both sides of the cached-copy threshold and of the 64-byte
// steps, at every destination alignment a ring offset can have: the bytes
// copied are the source's, and not one byte either side is written.
TEST(CopyAroundCache, LeavesWhatMemcpyLeaves) {
  const size_t lengths[] = {0,    1,    15,   16,   17,   63,   64,   65,    kStreamCopyMin - 1,
                            kStreamCopyMin, kStreamCopyMin + 1, kStreamCopyMin + 63, 65536 + 7,
                            size_t{1} << 19};
  std::vector<char> src((size_t{1} << 19) + 64);
  uint64_t s = 88172645463325252ull;
  for (char& c : src) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    c = static_cast<char>(s);
  }
  for (size_t n : lengths) {
    for (size_t dstOff = 0; dstOff < 20; ++dstOff) {
      const size_t srcOff = (dstOff * 7) % 33;
      std::vector<char> got(n + 64, '\x5a'), want(n + 64, '\x5a');
      copyAroundCache(got.data() + dstOff, src.data() + srcOff, n);
      std::memcpy(want.data() + dstOff, src.data() + srcOff, n);
      ASSERT_TRUE(got == want) << "length " << n << ", destination offset " << dstOff;
    }
  }
}

}  // namespace
}  // namespace deskrelay::chargeability
