#include "format/inner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Generation {
  const char* magic;
  uint32_t arith;
  uint64_t header;
};

const Generation GENERATIONS[] = {
    {"DVKB", 2, 60}, {"DVKA", 1, 60}, {"DVK9", 0, 60}, {"DVK8", 0, 60}, {"DVK7", 0, 56},
};

int popcount32(uint32_t x) {
  int n = 0;
  for (; x; x &= x - 1) n++;
  return n;
}

bool bad(std::string& error, const char* message) {
  error = message;
  return false;
}

}  // namespace

bool parse_inner(const uint8_t* b, size_t size, InnerInfo& info, std::string& error) {
  if (size < 56) return bad(error, "archive too small / truncated header");
  const Generation* gen = nullptr;
  for (const Generation& g : GENERATIONS)
    if (std::memcmp(b, g.magic, 4) == 0) gen = &g;
  if (!gen) return bad(error, "not a drovik archive (bad magic)");
  info.magic.assign(reinterpret_cast<const char*>(b), 4);
  info.arith = gen->arith;
  info.header_size = gen->header;
  if (size < gen->header) return bad(error, "truncated archive header");

  info.orig_size = load_le64(b + 4);
  info.chunk_size = load_le32(b + 12);
  info.tbits = load_le32(b + 16);
  info.chunk_count = load_le32(b + 20);
  info.prime_chunks = load_le32(b + 24);
  // DVK7 lacks prime1_chunks; every later field sits four bytes lower.
  const bool dvk7 = gen->header == 56;
  const size_t shift = dvk7 ? 4 : 0;
  info.prime1_chunks = dvk7 ? 0 : load_le32(b + 28);
  info.ext_word = load_le32(b + 32 - shift);
  info.flags = load_le32(b + 44 - shift);
  info.variant_word = load_le32(b + 48 - shift);
  info.e8e9 = load_le32(b + 52 - shift);
  uint32_t lr_bits = load_le32(b + 56 - shift);
  std::memcpy(&info.learning_rate, &lr_bits, 4);

  const uint32_t cs = info.chunk_size;
  if (uint32_t(cs - 256u) > 0x3FFF00u) return bad(error, "corrupt archive: implausible chunk size");
  uint64_t expected = info.orig_size == 0 ? 1 : (info.orig_size - 1) / cs + 1;
  if (info.chunk_count != expected || info.chunk_count > 0x4000000u)
    return bad(error, "corrupt archive: chunk count mismatch");
  uint32_t table_bits = info.tbits & 31;
  if (table_bits < 10 || table_bits > 20 || popcount32(info.tbits >> 8) > 14)
    return bad(error, "corrupt archive: implausible table bits");
  // Written so that NaN fails too.
  if (!(info.learning_rate > 0.0f) || info.learning_rate > 1.0f)
    return bad(error, "corrupt archive: implausible learning rate");
  if (info.e8e9 > 2) return bad(error, "corrupt archive: implausible e8e9 flag");

  const uint64_t bound = chunk_bound(cs);
  uint64_t p = gen->header;
  int32_t raw = 0;
  for (uint32_t i = 0; i < info.chunk_count; i++) {
    if (size - p < 4) return bad(error, "truncated archive: chunk table");
    uint32_t w = load_le32(b + p);
    uint64_t len = w & DVK_LEN_MASK;
    if (len > bound) return bad(error, "corrupt archive: chunk length out of range");
    if (w & DVK_RAW_FLAG) {
      raw++;
      uint64_t start = uint64_t(i) * cs;
      uint64_t want = start < info.orig_size ? std::min<uint64_t>(cs, info.orig_size - start) : 0;
      if (len != want) return bad(error, "corrupt archive: raw chunk length mismatch");
    }
    p += 4 + len;
    if (p > size) return bad(error, "truncated archive: chunk data");
  }
  info.raw_chunks = raw;
  if (p != size) return bad(error, "corrupt archive: trailing bytes");
  return true;
}
