// Inner archive parser on arbitrary bytes: it must never read outside them, and an
// accepted archive must really hold the records its header promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/inner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InnerInfo info;
  std::string error;
  if (!parse_inner(data, size, info, error)) {
    if (error.empty()) std::abort();  // every refusal carries a message
    return 0;
  }
  // Walk the records again: they must tile the bytes exactly.
  uint64_t p = info.header_size;
  int32_t raw = 0;
  for (uint32_t i = 0; i < info.chunk_count; i++) {
    if (p + 4 > size) std::abort();
    uint32_t w = load_le32(data + p);
    if (w & DVK_RAW_FLAG) raw++;
    p += 4 + uint64_t(w & DVK_LEN_MASK);
  }
  if (p != size || raw != info.raw_chunks) std::abort();
  if (info.chunk_size < 256 || info.chunk_size > 0x400000) std::abort();
  return 0;
}
