// Builds small inner archives by hand, field by field, for parser and
// front-end tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct InnerFields {
  std::string magic = "DVKB";
  uint64_t orig_size = 600;
  uint32_t chunk_size = 256;
  uint32_t tbits = 17;
  uint32_t chunk_count = 3;
  uint32_t prime_chunks = 0;
  uint32_t prime1_chunks = 0;
  uint32_t ext_word = 1;
  uint32_t segment_word = 0;
  uint32_t train_chunks = 0;
  uint32_t flags = 0;
  uint32_t variant_word = 0x1903FFFF;
  uint32_t e8e9 = 0;
  float learning_rate = 0.0024f;
};

inline void fx_put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline std::vector<uint8_t> inner_header(const InnerFields& s) {
  std::vector<uint8_t> v(s.magic.begin(), s.magic.end());
  for (int i = 0; i < 8; i++) v.push_back(static_cast<uint8_t>(s.orig_size >> (8 * i)));
  fx_put32(v, s.chunk_size);
  fx_put32(v, s.tbits);
  fx_put32(v, s.chunk_count);
  fx_put32(v, s.prime_chunks);
  if (s.magic != "DVK7") fx_put32(v, s.prime1_chunks);
  fx_put32(v, s.ext_word);
  fx_put32(v, s.segment_word);
  fx_put32(v, s.train_chunks);
  fx_put32(v, s.flags);
  fx_put32(v, s.variant_word);
  fx_put32(v, s.e8e9);
  uint32_t lr;
  std::memcpy(&lr, &s.learning_rate, 4);
  fx_put32(v, lr);
  return v;
}

// One record: chunk word (payload length, raw flag) and the payload.
inline void add_record(std::vector<uint8_t>& v, const std::vector<uint8_t>& payload, bool raw) {
  fx_put32(v, static_cast<uint32_t>(payload.size()) | (raw ? 0x80000000u : 0));
  v.insert(v.end(), payload.begin(), payload.end());
}

// Test data: n bytes of a fixed pattern.
inline std::vector<uint8_t> pattern_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// An all-raw archive of data cut into chunks as the header says. Huge chunk
// counts get the header alone (the parser rejects them before the records).
inline std::vector<uint8_t> raw_archive(const InnerFields& s, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> v = inner_header(s);
  if (s.chunk_count > 4096) return v;
  for (uint32_t i = 0; i < s.chunk_count; i++) {
    size_t a = std::min<size_t>(static_cast<size_t>(i) * s.chunk_size, data.size());
    size_t b = std::min<size_t>(a + s.chunk_size, data.size());
    add_record(v, std::vector<uint8_t>(data.begin() + a, data.begin() + b), true);
  }
  return v;
}
