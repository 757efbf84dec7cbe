#include "format/container.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

uint32_t CRC_TABLE[256];
std::once_flag crc_once;

void build_crc_table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    CRC_TABLE[i] = c;
  }
}

// CRC of chunk i of data: bytes [i*cs, min((i+1)*cs, size)), empty past the end.
uint32_t chunk_crc(const uint8_t* data, size_t size, uint32_t cs, uint32_t i) {
  uint64_t start = static_cast<uint64_t>(i) * cs;
  if (start >= size) return 0;
  uint64_t end = std::min<uint64_t>(start + cs, size);
  return crc32_of(data + start, static_cast<size_t>(end - start), 0);
}

// Header CRC: bytes 0-79, then from 84 to the end of the chunk CRC list.
uint32_t header_crc(const uint8_t* bytes, size_t tail_end) {
  uint32_t c = crc32_of(bytes, 80, 0);
  return crc32_of(bytes + DVKP_HEADER, tail_end - DVKP_HEADER, c);
}

// SHA-256 compression over one 64-byte block.
const uint32_t SHA_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
           static_cast<uint32_t>(p[4 * i + 2]) << 8 | static_cast<uint32_t>(p[4 * i + 3]);
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + SHA_K[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

}  // namespace

uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t previous) {
  std::call_once(crc_once, build_crc_table);
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; i++) c = CRC_TABLE[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

Sha256::Sha256()
    : h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
        0x5be0cd19},
      block{} {}

void Sha256::update(const uint8_t* data, size_t n) {
  length += n;
  if (held) {
    const size_t take = std::min(n, 64 - held);
    std::memcpy(block + held, data, take);
    held += take;
    data += take;
    n -= take;
    if (held < 64) return;
    sha256_block(h, block);
    held = 0;
  }
  for (; n >= 64; data += 64, n -= 64) sha256_block(h, data);
  if (n) std::memcpy(block, data, n);
  held = n;
}

void Sha256::finish(uint8_t out[32]) {
  // Tail: remaining bytes, 0x80, zeros, then the bit length big-endian.
  uint8_t tail[128] = {};
  if (held) std::memcpy(tail, block, held);
  tail[held] = 0x80;
  const size_t tail_len = held + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = length * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tail_len; i += 64) sha256_block(h, tail + i);
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++) out[4 * i + k] = static_cast<uint8_t>(h[i] >> (24 - 8 * k));
}

void sha256_of(const uint8_t* data, size_t length, uint8_t out[32]) {
  Sha256 s;
  s.update(data, length);
  s.finish(out);
}

std::vector<uint8_t> build_container_head(const std::string& name, int64_t mtime,
                                          const uint8_t* original, size_t original_size,
                                          uint64_t inner_size, const InnerHeader& h,
                                          const MemberMark* mark, const uint8_t* sha256) {
  const size_t fixed = mark ? DVKP_HEADER_V2 : DVKP_HEADER;
  const size_t tail_end = fixed + name.size() + 4 * static_cast<size_t>(h.chunk_count);
  std::vector<uint8_t> out(tail_end);
  uint8_t* p = out.data();
  std::memcpy(p, "DVKP", 4);
  store_le32(p + 4, mark ? 2 : 1);
  store_le64(p + 8, original_size);
  store_le64(p + 16, inner_size);
  store_le32(p + 24, h.chunk_size);
  store_le32(p + 28, h.chunk_count);
  store_le32(p + 32, 1);
  store_le32(p + 36, static_cast<uint32_t>(name.size()));
  store_le64(p + 40, static_cast<uint64_t>(mtime));
  if (sha256)
    std::memcpy(p + 48, sha256, 32);
  else
    sha256_of(original, original_size, p + 48);
  if (mark) {
    store_le32(p + 84, mark->index);
    store_le32(p + 88, mark->last ? DVKP_LAST_MEMBER : 0);
    store_le64(p + 92, mark->offset);
    store_le64(p + 100, mark->last ? mark->total_size : 0);
    if (mark->last) std::memcpy(p + 108, mark->total_sha256, 32);
  }
  if (!name.empty()) std::memcpy(p + fixed, name.data(), name.size());
  uint8_t* crcs = p + fixed + name.size();
  for (uint32_t i = 0; i < h.chunk_count; i++)
    store_le32(crcs + 4 * static_cast<size_t>(i),
               chunk_crc(original, original_size, h.chunk_size, i));
  store_le32(p + 80, header_crc(p, tail_end));
  return out;
}

std::vector<uint8_t> build_container(const std::string& name, int64_t mtime,
                                     const uint8_t* original, size_t original_size,
                                     const std::vector<uint8_t>& inner, const InnerHeader& h) {
  std::vector<uint8_t> out =
      build_container_head(name, mtime, original, original_size, inner.size(), h, nullptr);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

size_t container_fixed_size(uint32_t version) {
  return version == 1 ? DVKP_HEADER : version == 2 ? DVKP_HEADER_V2 : 0;
}

uint64_t container_length(const uint8_t* head, size_t avail) {
  if (avail < DVKP_HEADER || std::memcmp(head, "DVKP", 4) != 0) return 0;
  const size_t fixed = container_fixed_size(load_le32(head + 4));
  if (fixed == 0 || avail < fixed) return 0;
  const uint64_t inner_size = load_le64(head + 16);
  const uint32_t chunk_count = load_le32(head + 28);
  const uint32_t name_len = load_le32(head + 36);
  if (name_len > DVKP_NAME_MAX || chunk_count > DVK_COUNT_MAX) return 0;
  const uint64_t tail_end = fixed + uint64_t(name_len) + 4 * uint64_t(chunk_count);
  if (inner_size > UINT64_MAX - tail_end) return 0;
  return tail_end + inner_size;
}

bool read_container(const uint8_t* file, size_t size, Container& c, size_t& inner_offset,
                    std::string& error) {
  c = Container();
  if (size < 4 || std::memcmp(file, "DVKP", 4) != 0) {
    inner_offset = 0;
    return true;
  }
  if (size < DVKP_HEADER) {
    error = "truncated DVKP container header";
    return false;
  }
  c.version = load_le32(file + 4);
  const size_t fixed = container_fixed_size(c.version);
  if (fixed == 0) {
    error = "unsupported DVKP container version";
    return false;
  }
  if (size < fixed) {
    error = "truncated DVKP container header";
    return false;
  }
  c.orig_size = load_le64(file + 8);
  c.inner_size = load_le64(file + 16);
  c.chunk_size = load_le32(file + 24);
  c.chunk_count = load_le32(file + 28);
  c.reserved = load_le32(file + 32);
  uint32_t name_len = load_le32(file + 36);
  c.mtime = static_cast<int64_t>(load_le64(file + 40));
  std::memcpy(c.sha256, file + 48, 32);
  if (name_len > DVKP_NAME_MAX || c.chunk_count > 0x4000000u) {
    error = "corrupt DVKP header";
    return false;
  }
  // No overflow: name and CRC list are bounded, so only inner_size can wrap.
  uint64_t tail_end =
      fixed + static_cast<uint64_t>(name_len) + 4 * static_cast<uint64_t>(c.chunk_count);
  if (c.inner_size > UINT64_MAX - tail_end || tail_end + c.inner_size != size) {
    error = "corrupt DVKP container: size mismatch (truncated or trailing bytes)";
    return false;
  }
  c.name.assign(reinterpret_cast<const char*>(file + fixed), name_len);
  c.chunk_crcs.resize(c.chunk_count);
  const uint8_t* crcs = file + fixed + name_len;
  for (uint32_t i = 0; i < c.chunk_count; i++)
    c.chunk_crcs[i] = load_le32(crcs + 4 * static_cast<size_t>(i));
  if (header_crc(file, static_cast<size_t>(tail_end)) != load_le32(file + 80)) {
    error = "corrupt DVKP header (CRC mismatch)";
    return false;
  }
  if (c.version == 2) {
    MemberMark& m = c.member;
    m.index = load_le32(file + 84);
    const uint32_t flags = load_le32(file + 88);
    m.last = (flags & DVKP_LAST_MEMBER) != 0;
    m.offset = load_le64(file + 92);
    m.total_size = load_le64(file + 100);
    std::memcpy(m.total_sha256, file + 108, 32);
    if ((flags & ~DVKP_LAST_MEMBER) != 0) {
      error = "corrupt DVKP header (unknown member flags)";
      return false;
    }
  }
  c.present = true;
  inner_offset = static_cast<size_t>(tail_end);
  return true;
}

bool verify_container(const Container& c, const uint8_t* data, size_t size, std::string& error) {
  if (size != c.orig_size) {
    error = "corrupt archive: decoded size mismatch";
    return false;
  }
  for (uint32_t i = 0; i < c.chunk_count; i++) {
    if (chunk_crc(data, size, c.chunk_size, i) != c.chunk_crcs[i]) {
      error = "corrupt archive: chunk " + std::to_string(i) +
              " CRC32 mismatch (data corruption detected)";
      return false;
    }
  }
  uint8_t digest[32];
  sha256_of(data, size, digest);
  if (std::memcmp(digest, c.sha256, 32) != 0) {
    error = "corrupt archive: SHA-256 mismatch";
    return false;
  }
  return true;
}
