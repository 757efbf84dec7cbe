// Helpers of the codec tests: file cuts, digests, one-call encode/decode.
#pragma once
#include "common/digest.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "format/container.h"

using namespace drovik;

namespace codec_test {

using Bytes = std::vector<uint8_t>;

inline bool read_cut(const std::string& path, uint64_t offset, int64_t length, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (offset > all.size()) return false;
  uint64_t end = length < 0 ? all.size() : offset + static_cast<uint64_t>(length);
  if (end > all.size()) return false;
  out.assign(all.begin() + static_cast<ptrdiff_t>(offset),
             all.begin() + static_cast<ptrdiff_t>(end));
  return true;
}

inline std::string sha_hex(const Bytes& b) { return sha256_hex(b.data(), b.size()); }

inline Bytes encode(const Bytes& in, RunSettings o = {}) {
  CodecInfo info;
  Bytes out;
  std::string err;
  if (dvk_encode(in, o, out, info, err) != 0) {
    std::fprintf(stderr, "encode failed: %s\n", err.c_str());
    std::abort();
  }
  return out;
}

// Decodes or returns an empty optional-like pair (ok flag, bytes).
inline bool decode(const Bytes& arc, Bytes& out, std::string& err, RunSettings o = {}) {
  CodecInfo info;
  return dvk_decode(arc, o, out, info, err) == 0;
}

inline uint32_t word_at(const Bytes& a, size_t off) {
  return static_cast<uint32_t>(a[off]) | (static_cast<uint32_t>(a[off + 1]) << 8) |
         (static_cast<uint32_t>(a[off + 2]) << 16) | (static_cast<uint32_t>(a[off + 3]) << 24);
}

// Chunk words of an inner archive in chunk order.
inline std::vector<uint32_t> chunk_words(const Bytes& a) {
  std::vector<uint32_t> w;
  uint32_t n = word_at(a, 20);
  size_t p = 60;
  for (uint32_t c = 0; c < n && p + 4 <= a.size(); c++) {
    uint32_t x = word_at(a, p);
    w.push_back(x);
    p += 4 + (x & 0x7FFFFFFFu);
  }
  return w;
}

// Runs fn with one environment variable set (or unset when value is null), then restores it.
template <class F>
void with_env(const char* name, const char* value, F fn) {
  const char* old = std::getenv(name);
  std::string saved = old ? old : "";
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
  fn();
  if (old)
    setenv(name, saved.c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace codec_test
