// Huge-page state buffers.
#include "model/state_buffer.h"

#include <cstring>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Copies a template into a chunk state. The state is far larger than the caches and is
// then read at random, so streaming stores that bypass the caches save the read-for-
// ownership of every destination line.
void copy_state_bytes(uint8_t* dst, const uint8_t* src, uint64_t n) {
#ifdef __SSE2__
  if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0 && n >= 4096) {
    uint64_t i = 0;
    if ((reinterpret_cast<uintptr_t>(src) & 15) == 0) {
      for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
      }
    } else {
      for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
      }
    }
    _mm_sfence();
    if (i < n) std::memcpy(dst + i, src + i, n - i);
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

}  // namespace drovik
