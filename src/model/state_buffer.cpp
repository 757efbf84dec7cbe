// Huge-page state buffers.
#include "model/state_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace dvk {

StateBuffer::StateBuffer(uint64_t bytes) {
  if (bytes == 0) return;
  const uint64_t huge = 2u << 20;
  const uint64_t whole = (bytes + huge - 1) / huge * huge;
  void* q = nullptr;
  if (posix_memalign(&q, huge, whole) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(q, whole, MADV_HUGEPAGE);  // a request: without it the buffer still works
#endif
  std::memset(q, 0, bytes);
  p_ = static_cast<uint8_t*>(q);
  n_ = bytes;
}

StateBuffer& StateBuffer::operator=(StateBuffer&& o) noexcept {
  if (this != &o) {
    std::free(p_);
    p_ = o.p_;
    n_ = o.n_;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  return *this;
}

StateBuffer::~StateBuffer() { std::free(p_); }

}  // namespace dvk
