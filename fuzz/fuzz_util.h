// Helpers shared by the fuzz targets.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/container.h"

// Stores the right header CRC into a container whose name and CRC list fit in bytes.
// Returns false when bytes is no container or too short to hold its own header.
inline bool fix_header_crc(std::vector<uint8_t>& bytes) {
  if (bytes.size() < DVKP_HEADER || std::memcmp(bytes.data(), "DVKP", 4) != 0) return false;
  const uint64_t name_len = load_le32(bytes.data() + 36);
  const uint64_t count = load_le32(bytes.data() + 28);
  const uint64_t tail_end = DVKP_HEADER + name_len + 4 * count;
  if (tail_end > bytes.size()) return false;
  uint32_t c = crc32_of(bytes.data(), 80, 0);
  c = crc32_of(bytes.data() + DVKP_HEADER, size_t(tail_end - DVKP_HEADER), c);
  for (int i = 0; i < 4; i++) bytes[80 + i] = uint8_t(c >> (8 * i));
  return true;
}
