// The receiving thread's copy into the report's ring, with stores that go
// around the cache. A ring buffer is written by the receiver and read by a
// reader on another core, over and over: written the usual way, each line
// is first fetched back from the core that read it last, and that made the
// copy twice as slow as the kernel's own copy into libcurl's buffer. The
// bytes end as memcpy would leave them; they are visible to another thread
// once this returns and a lock is taken (it ends with a store fence).
// Speed-up only: the same as memcpy.
#ifndef DESKRELAY_CHARGEABILITY_STREAM_COPY_H_
#define DESKRELAY_CHARGEABILITY_STREAM_COPY_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace deskrelay::chargeability {

// Below this the fence and the set-up cost more than a cached copy.
inline constexpr size_t kStreamCopyMin = 4096;

inline void copyAroundCache(char* dst, const char* src, size_t n) {
#if defined(__SSE2__)
  if (n >= kStreamCopyMin) {
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
    std::memcpy(dst, src, head);
    dst += head, src += head, n -= head;
    for (; n >= 64; dst += 64, src += 64, n -= 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
    }
    std::memcpy(dst, src, n);
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_STREAM_COPY_H_
