// Inner archive: the codec's own header and chunk records ("DVKB" and the
// read-only generations "DVKA", "DVK9", "DVK8", "DVK7").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/endian.h"

// The front end's view of an inner archive header, filled by parse_inner.
struct InnerInfo {
  std::string magic;           // four characters, e.g. "DVKB"
  uint32_t arith = 2;          // arithmetic generation: 2 portable, 1 and 0 legacy
  uint64_t orig_size = 0;
  uint32_t chunk_size = 0;
  uint32_t tbits = 0;
  uint32_t chunk_count = 0;
  uint32_t prime_chunks = 0;
  uint32_t prime1_chunks = 0;  // 0 for DVK7, which has no such field
  uint32_t ext_word = 0;
  uint32_t flags = 0;
  uint32_t variant_word = 0;   // the variant number is the top byte
  uint32_t e8e9 = 0;
  float learning_rate = 0.0f;
  int32_t raw_chunks = 0;      // records stored raw
  uint64_t header_size = 60;   // 56 for DVK7
};

// Chunk word: bits 0-30 payload length, bit 31 set for a chunk stored raw.
constexpr uint32_t DVK_RAW_FLAG = 0x80000000u;
constexpr uint32_t DVK_LEN_MASK = 0x7FFFFFFFu;

// Largest coded payload the encoder writes for one chunk.
inline uint64_t chunk_bound(uint32_t chunk_size) {
  return uint64_t(chunk_size) + chunk_size / 8 + 64;
}

// Checks that bytes hold a complete, plausible inner archive and fills info.
// On failure returns false with one message in error; never reads outside bytes.
bool parse_inner(const uint8_t* bytes, size_t size, InnerInfo& info, std::string& error);
inline bool parse_inner(const std::vector<uint8_t>& bytes, InnerInfo& info, std::string& error) {
  return parse_inner(bytes.data(), bytes.size(), info, error);
}
