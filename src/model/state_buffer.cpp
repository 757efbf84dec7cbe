// Huge-page state buffers.
#include "model/state_buffer.h"

#include <new>

#include <sys/mman.h>

namespace drovik {

namespace {

constexpr uint64_t kHugePage = 2u << 20;

// Asks for large pages over the whole 2 MiB pages inside [p, p + n); a request only.
void advise_huge(void* p, uint64_t n) {
#ifdef MADV_HUGEPAGE
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHugePage - 1);
  if (e > a) madvise(reinterpret_cast<void*>(a), e - a, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

// A private anonymous mapping: its pages arrive zeroed from the system, so the buffer needs
// no clearing pass of its own, and it goes back to the system whole when the buffer goes.
StateBuffer::StateBuffer(uint64_t bytes) {
  if (bytes == 0) return;
  const uint64_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* raw =
      mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // Keeps the 2 MiB-aligned part and returns the rest.
  uint8_t* r = static_cast<uint8_t*>(raw);
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(r) + kHugePage - 1) &
                                          ~(kHugePage - 1));
  if (p > r) munmap(r, static_cast<size_t>(p - r));
  const uint64_t tail = static_cast<uint64_t>((r + whole + kHugePage) - (p + whole));
  if (tail) munmap(p + whole, tail);
  advise_huge(p, whole);
  p_ = p;
  n_ = bytes;
}

StateBuffer& StateBuffer::operator=(StateBuffer&& o) noexcept {
  if (this != &o) {
    release();
    p_ = o.p_;
    n_ = o.n_;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  return *this;
}

StateBuffer::~StateBuffer() { release(); }

void StateBuffer::release() {
  if (p_) munmap(p_, (n_ + kHugePage - 1) / kHugePage * kHugePage);
  p_ = nullptr;
  n_ = 0;
}

void assign_state_bytes(std::vector<uint8_t>& v, uint64_t bytes) {
  std::vector<uint8_t>().swap(v);
  if (bytes == 0) return;
  // A block this large is mapped fresh and left untouched until the zero fill, so the
  // advice comes before its pages exist.
  v.reserve(bytes);
  advise_huge(v.data(), bytes);
  v.resize(bytes);
}

}  // namespace drovik
