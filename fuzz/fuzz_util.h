// Helpers shared by the fuzz targets. They use no library header, so that the targets
// over the public interface alone can share them; fuzz_container checks that the header
// CRC made here is the one the container reader expects.
#pragma once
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

}  // namespace fuzz

// Stores the right header CRC into a container whose name and CRC list fit in bytes.
// Returns false when bytes is no container or too short to hold its own header.
inline bool fix_header_crc(std::vector<uint8_t>& bytes) {
  using fuzz::CONTAINER_HEADER;
  if (bytes.size() < CONTAINER_HEADER || std::memcmp(bytes.data(), "DVKP", 4) != 0) return false;
  const uint64_t name_len = fuzz::le32(bytes.data() + 36);
  const uint64_t count = fuzz::le32(bytes.data() + 28);
  // Version 2 puts its member fields, also under the CRC, before the name.
  const uint64_t fixed = fuzz::le32(bytes.data() + 4) == 2 ? fuzz::MEMBER_HEADER : CONTAINER_HEADER;
  if (fixed > bytes.size()) return false;
  const uint64_t tail_end = fixed + name_len + 4 * count;
  if (tail_end > bytes.size()) return false;
  uint32_t c = fuzz::crc32(bytes.data(), 80, 0);
  c = fuzz::crc32(bytes.data() + CONTAINER_HEADER, size_t(tail_end - CONTAINER_HEADER), c);
  for (int i = 0; i < 4; i++) bytes[80 + i] = uint8_t(c >> (8 * i));
  return true;
}
