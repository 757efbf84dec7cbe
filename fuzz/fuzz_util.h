// Helpers shared by the fuzz targets. They use no library header, so that the targets
// over the public interface alone can share them; fuzz_container checks that the header
// CRC made here is the one the container reader expects.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

constexpr size_t CONTAINER_HEADER = 84;  // fixed part of a DVKP header, up to the name
constexpr size_t MEMBER_HEADER = 140;    // the same for version 2 (archive members)

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}

// The fixed part of a container header of this version: versions 2 and 4 (members, around
// DVKB and DVKC) have the member fields before the name.
inline uint64_t container_fixed(uint32_t version) {
  return version == 2 || version == 4 ? MEMBER_HEADER : CONTAINER_HEADER;
}

// CRC-32 (the reflected 0xEDB88320 polynomial), continued from `previous`.
inline uint32_t crc32(const uint8_t* data, size_t length, uint32_t previous) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; i++) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Chunk size limits of the format; values outside stay as they are, for the decoder to
// refuse.
constexpr uint32_t CHUNK_MIN = 256;
constexpr uint32_t CHUNK_MAX = 4194304;
constexpr uint64_t ORIG_MAX = 0x7FFFFFFF;

// Where the (first member's) inner archive starts, or SIZE_MAX when the bytes hold
// none: after a container header, name and CRC list, or at 0 for a bare inner archive.
inline size_t inner_offset(const std::vector<uint8_t>& b) {
  if (b.size() >= 4 && std::memcmp(b.data(), "DVKP", 4) == 0) {
    if (b.size() < CONTAINER_HEADER) return SIZE_MAX;
    const uint64_t fixed = container_fixed(le32(b.data() + 4));
    const uint64_t at = fixed + uint64_t(le32(b.data() + 36)) + 4 * uint64_t(le32(b.data() + 28));
    return at < b.size() ? size_t(at) : SIZE_MAX;
  }
  return 0;
}

// What one decode run may hold: original bytes of one member, chunk size, chunks.
struct DecodeLimits {
  uint64_t max_orig;
  uint32_t max_chunk;
  uint32_t max_chunks;
};

// An inner header naming more original bytes or larger chunks than the limits gets a
// smaller chunk size and an original size with the same chunk count (and the same
// length of its last chunk, where that fits). A container that agreed with the old
// values gets the new ones too, so that the pair still agrees.
inline void fold_sizes(std::vector<uint8_t>& b, const DecodeLimits& lim) {
  const size_t at = inner_offset(b);
  if (at == SIZE_MAX || b.size() - at < 24 || std::memcmp(b.data() + at, "DVK", 3) != 0) return;
  uint8_t* h = b.data() + at;
  const uint64_t S = le64(h + 4);
  const uint32_t C = le32(h + 12), n = le32(h + 20);
  if (C < CHUNK_MIN || C > CHUNK_MAX || S > ORIG_MAX || n == 0 || n > lim.max_chunks) return;
  if (n != (S == 0 ? 1 : (S - 1) / C + 1)) return;  // the decoder's own refusal
  if (S <= lim.max_orig && C <= lim.max_chunk) return;
  const uint32_t C2 = uint32_t(
      std::max<uint64_t>(CHUNK_MIN, std::min<uint64_t>({C, lim.max_chunk, lim.max_orig / n})));
  const uint64_t S2 = S == 0 ? 0 : uint64_t(n - 1) * C2 + 1 + (S - 1) % C2;
  put64(h + 4, S2);
  put32(h + 12, C2);
  if (at != 0 && le64(b.data() + 8) == S && le32(b.data() + 24) == C) {
    put64(b.data() + 8, S2);
    put32(b.data() + 24, C2);
  }
}

}  // namespace fuzz

// Stores the right header CRC into a container whose name and CRC list fit in bytes.
// Returns false when bytes is no container or too short to hold its own header.
inline bool fix_header_crc(std::vector<uint8_t>& bytes) {
  using fuzz::CONTAINER_HEADER;
  if (bytes.size() < CONTAINER_HEADER || std::memcmp(bytes.data(), "DVKP", 4) != 0) return false;
  const uint64_t name_len = fuzz::le32(bytes.data() + 36);
  const uint64_t count = fuzz::le32(bytes.data() + 28);
  // Versions 2 and 4 put their member fields, also under the CRC, before the name.
  const uint64_t fixed = fuzz::container_fixed(fuzz::le32(bytes.data() + 4));
  if (fixed > bytes.size()) return false;
  const uint64_t tail_end = fixed + name_len + 4 * count;
  if (tail_end > bytes.size()) return false;
  uint32_t c = fuzz::crc32(bytes.data(), 80, 0);
  c = fuzz::crc32(bytes.data() + CONTAINER_HEADER, size_t(tail_end - CONTAINER_HEADER), c);
  for (int i = 0; i < 4; i++) bytes[80 + i] = uint8_t(c >> (8 * i));
  return true;
}
