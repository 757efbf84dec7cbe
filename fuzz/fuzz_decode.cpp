// The whole decode path of `drovik test` on damaged archives: container, inner parser,
// container/inner agreement, dvk_decode (which checks the model configuration), size
// check and verification. Whatever the bytes, the path must end in a verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "format/container.h"
#include "format/inner.h"
#include "fuzz_util.h"
#include "model/state.h"

namespace {

// Archives describing more than this are legal but make each run slow and large; the
// fuzzer spends its time on the checks instead of on decoding megabytes.
constexpr uint64_t MAX_ORIG = 1 << 20;
constexpr uint64_t MAX_STATE_TOTAL = 1200ull << 20;

bool small_enough(const InnerInfo& in) {
  if (in.orig_size > MAX_ORIG) return false;
  const uint32_t vw = in.variant_word;
  const uint64_t sb = dvk::state_bytes(int(in.tbits), dvk::nmix_of_mask(vw), dvk::nm_of_mask(vw));
  const uint32_t e = (vw >> 19) & 7;
  const uint64_t local = e ? 1u << e : 0;
  // Worker states (at least four), two templates and the local templates.
  return (4 + 3 + local) * sb <= MAX_STATE_TOTAL;
}

void decode_one(const uint8_t* data, size_t size) {
  Container c;
  size_t inner_offset = 0;
  std::string error;
  if (!read_container(data, size, c, inner_offset, error)) return;
  std::vector<uint8_t> inner(data + inner_offset, data + size);
  InnerInfo info;
  if (!parse_inner(inner, info, error)) return;
  if (c.present && (c.orig_size != info.orig_size || c.chunk_size != info.chunk_size ||
                    c.chunk_count != info.chunk_count))
    return;
  if (!small_enough(info)) return;
  DvkOptions opts;
  opts.threads = 2;
  DvkInfo dinfo;
  std::vector<uint8_t> decoded;
  if (dvk_decode(inner, opts, decoded, dinfo, error) != 0) {
    if (error.empty()) std::abort();
    return;
  }
  if (decoded.size() != info.orig_size) return;  // "decoded size mismatch"
  if (c.present) verify_container(c, decoded.data(), decoded.size(), error);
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
