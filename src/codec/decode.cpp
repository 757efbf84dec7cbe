// Decompress path: header of any generation, chunk records, then the all-raw path or the
// coded pipeline.
#include <cstring>

#include "codec/e8e9.h"
#include "codec/exec.h"
#include "codec/run.h"

namespace {

const char* BAD_MAGIC = "bad magic (DVKB/DVKA/DVK9/DVK8/DVK7 expected)";

// Reads the header with the layout of its generation; false for a bad magic or length.
bool read_header(const uint8_t* p, size_t len, DvkHeader& h, size_t& hdr_len) {
  if (len < 56) return false;
  if (len >= 60 && std::memcmp(p, "DVKB", 4) == 0) h.gen = 11;
  else if (len >= 60 && std::memcmp(p, "DVKA", 4) == 0) h.gen = 10;
  else if (len >= 60 && std::memcmp(p, "DVK9", 4) == 0) h.gen = 9;
  else if (len >= 60 && std::memcmp(p, "DVK8", 4) == 0) h.gen = 8;
  else if (std::memcmp(p, "DVK7", 4) == 0) h.gen = 7;
  else return false;
  h.orig_size = (uint64_t)get_u32(p + 4) | ((uint64_t)get_u32(p + 8) << 32);
  h.chunk_size = get_u32(p + 12);
  h.tbits = get_u32(p + 16);
  h.chunk_count = get_u32(p + 20);
  h.prime_chunks = get_u32(p + 24);
  size_t o = 28;
  if (h.gen == 7) {
    h.prime1_chunks = 0;
  } else {
    h.prime1_chunks = get_u32(p + 28);
    o = 32;
  }
  h.ext_word = get_u32(p + o);
  h.segment_word = get_u32(p + o + 4);
  h.train_chunks = get_u32(p + o + 8);
  h.flags = get_u32(p + o + 12);
  h.variant_word = get_u32(p + o + 16);
  h.e8e9 = get_u32(p + o + 20);
  uint32_t lr = get_u32(p + o + 24);
  std::memcpy(&h.learning_rate, &lr, 4);
  hdr_len = o + 28;
  if (h.gen <= 8) h.variant_word &= ~0x40000u;
  return true;
}

}  // namespace

int dvk_decompress(DvkRun& run, const std::vector<uint8_t>& archive,
                   std::vector<uint8_t>& output, std::string& error) {
  (void)run;
  DvkHeader h;
  size_t pos = 0;
  if (!read_header(archive.data(), archive.size(), h, pos)) {
    error = BAD_MAGIC;
    return 1;
  }
  // The front end has checked the archive already; these checks keep a damaged or
  // hand-made one from reading past the end or asking for absurd amounts of memory.
  if (h.orig_size > DVK_MAX_INPUT) {
    error = "corrupt archive: original size beyond the 2147483647-byte limit";
    return 1;
  }
  const uint64_t S = h.orig_size;
  const uint64_t cs = h.chunk_size;
  const uint64_t n = h.chunk_count;
  if (cs < 256 || cs > 0x400000 || n != (S == 0 ? 1 : (S + cs - 1) / cs)) {
    error = "corrupt archive: chunk size or chunk count does not match the original size";
    return 1;
  }
  const uint64_t bound = chunk_bound(cs);
  std::vector<uint32_t> words(n);
  std::vector<uint64_t> at(n);  // payload offsets in the archive
  bool all_raw = true;
  for (uint64_t c = 0; c < n; c++) {
    if (archive.size() - pos < 4) {
      error = "truncated archive: chunk table";
      return 1;
    }
    uint32_t w = get_u32(archive.data() + pos);
    uint64_t L = w & 0x7FFFFFFFu;
    uint64_t expect = c * cs < S ? std::min<uint64_t>(cs, S - c * cs) : 0;
    if (L > bound || ((w & DVK_RAW) && L != expect)) {
      error = "corrupt archive: chunk length out of range";
      return 1;
    }
    pos += 4;
    if (archive.size() - pos < L) {
      error = "truncated archive: chunk data";
      return 1;
    }
    words[c] = w;
    at[c] = pos;
    pos += L;
    if (!(w & DVK_RAW)) all_raw = false;
  }

  if (all_raw) {
    std::vector<uint8_t> out(S);
    for (uint64_t c = 0; c < n; c++) {
      uint64_t L = words[c] & 0x7FFFFFFFu;
      if (L) std::memcpy(out.data() + c * cs, archive.data() + at[c], L);
    }
    if (h.e8e9 != 0) e8e9_inverse(out.data(), out.size());
    dvk_logf("decompressed raw-all %zu\n", (size_t)S);
    output.swap(out);
    return 0;
  }
  error = "this build cannot decode coded chunks yet";
  return 1;
}
