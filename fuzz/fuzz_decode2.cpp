// Model 2's decoder on damaged DVKC archives, through the public library alone: the
// container versions 3 and 4, the inner parser, the check of model 2's words, its template
// and chunk decoding, the size check and verification. Inputs that are not DVKC archives
// are left to fuzz_decode. Whatever the bytes, every call must end in a verdict: a status
// with a message, or the original's bytes.
//
// As in fuzz_decode, declared sizes above the limits are folded into range, and words
// asking for tables too large for a quick run get fewer table bits (context bits down to
// 16, then match bits down to 12: the least model 2 takes).
#include <drovik.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"

namespace {

constexpr fuzz::DecodeLimits LIMITS = {16 << 10, 4096, 32};
constexpr uint32_t MAX_MEMBERS = 4;
// One model state, and all of them: the workers, two templates and their trainers.
constexpr uint64_t MAX_STATE = 24ull << 20;
constexpr uint64_t MAX_STATE_TOTAL = 7 * MAX_STATE;
constexpr size_t INNER_TBITS = 16;

// Reads the archive's description with smaller tables while they are too large. False
// when the parser refuses the bytes or they are not a model-2 archive.
bool read_info(std::vector<uint8_t>& b, drovik_info& info) {
  const size_t at = fuzz::inner_offset(b);
  for (;;) {
    char err[512] = "";
    drovik_info_init(&info);
    if (drovik_get_info(b.data(), b.size(), &info, err, sizeof err) != DROVIK_OK) {
      if (err[0] == '\0') std::abort();
      return false;
    }
    if (info.model != 2) return false;
    if (info.state_bytes <= MAX_STATE) return true;
    if (at == SIZE_MAX || b.size() - at < INNER_TBITS + 4) return true;
    uint8_t* t = b.data() + at + INNER_TBITS;
    const uint32_t tbits = fuzz::le32(t);
    if ((tbits & 31) > 16)
      fuzz::put32(t, tbits - 1);
    else if (((tbits >> 5) & 31) > 12)
      fuzz::put32(t, tbits - (1u << 5));
    else
      return true;
  }
}

bool small_enough(const drovik_info& in) {
  return in.original_size <= LIMITS.max_orig * in.members && in.members <= MAX_MEMBERS &&
         in.chunk_count <= LIMITS.max_chunks && in.chunk_size <= LIMITS.max_chunk &&
         in.state_bytes <= MAX_STATE && 7 * in.state_bytes <= MAX_STATE_TOTAL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  fuzz::fold_sizes(bytes, LIMITS);
  fix_header_crc(bytes);
  drovik_info info;
  if (!read_info(bytes, info) || !small_enough(info)) return 0;
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 2;
  void* out = nullptr;
  size_t out_size = 0;
  char err[512] = "";
  if (drovik_decompress(bytes.data(), bytes.size(), &p, &out, &out_size, err, sizeof err) !=
      DROVIK_OK) {
    if (err[0] == '\0' || out != nullptr) std::abort();
    return 0;
  }
  if (out_size != info.original_size) std::abort();  // restored means checked
  drovik_free(out);
  return 0;
}
