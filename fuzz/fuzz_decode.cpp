// The whole decode path of the public library on damaged archives: container, inner
// parser, container/inner agreement, the model configuration check, decoding, size
// check and verification, reached through drovik_get_info and drovik_decompress alone.
// Whatever the bytes, every call must end in a verdict: a status with a message, or the
// original's bytes.
//
// One run must stay cheap, or the fuzzer spends its time decoding megabytes of noise
// instead of trying inputs: every chunk costs a whole model state and every original
// byte a pass through the model. Declared sizes above the limits below are folded into
// range (keeping the chunk count, so that the records still agree and the input still
// reaches the model); what cannot be folded is refused after the parser has seen it.
#include <drovik.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#include <vector>

#include "fuzz_util.h"

// Every decode asks for the same large blocks (templates, dictionary indexes) and hands
// them back; fresh ones from the system cost a page fault per page, most of a run. Large
// blocks freed go to a small cache instead, poisoned until handed out again for a request
// of exactly their size (so that a read past the end or after the free is still caught).
// Only under the address sanitizer, whose allocator tells a block's size.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_BLOCK_CACHE 1
#endif
#endif
#ifdef FUZZ_BLOCK_CACHE
namespace {
constexpr size_t LARGE = 1 << 20;
constexpr int CACHE_SLOTS = 64;
struct BlockCache {
  std::mutex m;
  void* block[CACHE_SLOTS] = {};
  size_t bytes[CACHE_SLOTS] = {};
} cache;

void* take(size_t n) {
  std::lock_guard<std::mutex> g(cache.m);
  for (int i = 0; i < CACHE_SLOTS; i++)
    if (cache.block[i] && cache.bytes[i] == n) {
      void* p = cache.block[i];
      cache.block[i] = nullptr;
      ASAN_UNPOISON_MEMORY_REGION(p, n);
      return p;
    }
  return nullptr;
}

bool keep(void* p) {
  const size_t n = __sanitizer_get_allocated_size(p);
  if (n < LARGE) return false;
  std::lock_guard<std::mutex> g(cache.m);
  for (int i = 0; i < CACHE_SLOTS; i++)
    if (!cache.block[i]) {
      cache.block[i] = p;
      cache.bytes[i] = n;
      ASAN_POISON_MEMORY_REGION(p, n);
      return true;
    }
  return false;
}
}  // namespace

void* operator new(size_t n) {
  if (n >= LARGE)
    if (void* p = take(n)) return p;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (n >= LARGE)
    if (void* p = take(n)) return p;
  return std::malloc(n ? n : 1);
}
// Scalar deletes only: array and aligned forms stay the sanitizer's, as their news do.
void operator delete(void* p) noexcept {
  if (p && !keep(p)) std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#endif

namespace {

constexpr uint64_t MAX_ORIG = 16 << 10;  // original bytes of one member
constexpr uint32_t MAX_CHUNK = 4096;     // chunk size
constexpr uint32_t MAX_CHUNKS = 32;      // chunks, summed over the members
constexpr uint32_t MAX_MEMBERS = 4;
constexpr size_t INNER_TBITS = 16;  // same place in every generation
// One model state, and all of them: worker states (at least four), two templates and
// the local templates. Every state the encoder writes for a small input fits.
constexpr uint64_t MAX_STATE = 24ull << 20;
constexpr uint64_t MAX_STATE_TOTAL = 320ull << 20;

uint64_t state_total(const drovik_info& in) {
  const uint32_t e = (in.variant_word >> 19) & 7;
  const uint64_t local = e ? 1u << e : 0;
  return (4 + 3 + local) * in.state_bytes;
}

// Reads the archive's description, giving a model whose tables would be too large fewer
// table bits (the base bits count down to 10, the decoder's least) until they fit.
// False when the parser refuses the bytes.
bool read_info(std::vector<uint8_t>& b, drovik_info& info) {
  const size_t at = fuzz::inner_offset(b);
  for (;;) {
    char err[512] = "";
    drovik_info_init(&info);
    if (drovik_get_info(b.data(), b.size(), &info, err, sizeof err) != DROVIK_OK) {
      if (err[0] == '\0') std::abort();
      return false;
    }
    if (info.state_bytes <= MAX_STATE && state_total(info) <= MAX_STATE_TOTAL) return true;
    if (at == SIZE_MAX || b.size() - at < INNER_TBITS + 4) return true;
    uint8_t* t = b.data() + at + INNER_TBITS;
    const uint32_t tbits = fuzz::le32(t);
    if ((tbits & 31) <= 10 || (tbits & 31) > 20) return true;
    fuzz::put32(t, tbits - 1);
  }
}

bool small_enough(const drovik_info& in) {
  return in.original_size <= MAX_ORIG * in.members && in.members <= MAX_MEMBERS &&
         in.chunk_count <= MAX_CHUNKS && in.chunk_size <= MAX_CHUNK &&
         in.state_bytes <= MAX_STATE && state_total(in) <= MAX_STATE_TOTAL;
}

void decode_one(std::vector<uint8_t>& bytes) {
  drovik_info info;
  if (!read_info(bytes, info) || !small_enough(info)) return;
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 2;
  p.force_legacy = 1;  // old generations decode too, bit-exact or not
  void* out = nullptr;
  size_t out_size = 0;
  char err[512] = "";
  if (drovik_decompress(bytes.data(), bytes.size(), &p, &out, &out_size, err, sizeof err) !=
      DROVIK_OK) {
    if (err[0] == '\0' || out != nullptr) std::abort();
    return;
  }
  if (out_size != info.original_size) std::abort();  // restored means checked
  drovik_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  fuzz::fold_sizes(bytes, {MAX_ORIG, MAX_CHUNK, MAX_CHUNKS});
  // Damage inside the container header is caught by its CRC; with the CRC made right the
  // damaged fields reach the parser and the decoder too.
  fix_header_crc(bytes);
  decode_one(bytes);
  return 0;
}
