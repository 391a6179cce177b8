// A buffer of its own pages: mapped when made, unmapped when destroyed, so
// its memory goes back to the system at once. For the report's ring: from
// malloc, a freed buffer of that size raises glibc's mmap threshold past it,
// the next ones come from the arenas of whichever threads ran the report and
// stay there, and over the HTTP mode's many reports the peak crept up by
// about a ring a time. Throws std::bad_alloc when the pages cannot be had.
#ifndef DESKRELAY_CHARGEABILITY_PAGE_BUFFER_H_
#define DESKRELAY_CHARGEABILITY_PAGE_BUFFER_H_

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace deskrelay::chargeability {

class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(size_t n) : n_(n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
  }
  PageBuffer(PageBuffer&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(o.n_) {}
  PageBuffer& operator=(PageBuffer&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
      n_ = o.n_;
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { release(); }

  char* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void release() {
    if (p_ != nullptr) ::munmap(p_, n_);
    p_ = nullptr;
  }
  char* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_PAGE_BUFFER_H_
