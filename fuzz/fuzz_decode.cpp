// The whole decode path of the public library on damaged archives: container, inner
// parser, container/inner agreement, the model configuration check, decoding, size
// check and verification, reached through drovik_get_info and drovik_decompress alone.
// Whatever the bytes, every call must end in a verdict: a status with a message, or the
// original's bytes.
#include <drovik.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_util.h"

namespace {

// Archives describing more than this are legal but make each run slow and large; the
// fuzzer spends its time on the checks instead of on decoding megabytes.
constexpr uint64_t MAX_ORIG = 1 << 20;
constexpr uint64_t MAX_STATE_TOTAL = 1200ull << 20;

bool small_enough(const drovik_info& in) {
  if (in.original_size > MAX_ORIG) return false;
  const uint32_t e = (in.variant_word >> 19) & 7;
  const uint64_t local = e ? 1u << e : 0;
  // Worker states (at least four), two templates and the local templates.
  return (4 + 3 + local) * in.state_bytes <= MAX_STATE_TOTAL;
}

void decode_one(const uint8_t* data, size_t size) {
  char err[512] = "";
  drovik_info info;
  drovik_info_init(&info);
  if (drovik_get_info(data, size, &info, err, sizeof err) != DROVIK_OK) {
    if (err[0] == '\0') std::abort();
    return;
  }
  if (!small_enough(info)) return;
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 2;
  p.force_legacy = 1;  // old generations decode too, bit-exact or not
  void* out = nullptr;
  size_t out_size = 0;
  err[0] = '\0';
  if (drovik_decompress(data, size, &p, &out, &out_size, err, sizeof err) != DROVIK_OK) {
    if (err[0] == '\0' || out != nullptr) std::abort();
    return;
  }
  if (out_size != info.original_size) std::abort();  // restored means checked
  drovik_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  // Damage inside the container header is caught by its CRC; with the CRC made right the
  // damaged fields reach the parser and the decoder too.
  fix_header_crc(bytes);
  decode_one(bytes.data(), bytes.size());
  return 0;
}
