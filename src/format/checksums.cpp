// CRC-32 and SHA-256 (see checksums.h).
#include "format/checksums.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define DVK_SHA_NATIVE 1
#include <cpuid.h>
#include <immintrin.h>

namespace drovik {
#endif

namespace {

// CRC tables for eight bytes a step: TAB[0] is the byte table; TAB[k][i] is the CRC of
// byte i followed by k zero bytes.
struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // One shift per bit, lowest bit first, because the polynomial is in reflected form.
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // A further zero byte moves a CRC one step through the byte table, so each table follows from
    // the one before it.
    for (int k = 1; k < 8; k++)
      for (uint32_t i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const CrcTables& crc_tables() {
  static const CrcTables tables;  // built once, on first use (thread-safe)
  return tables;
}

// Putting the word together from bytes gives the same value on any byte order and needs no
// alignment of p.
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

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

// n must stay within 1..31, since a shift by 32 is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Expands the block's 16 big-endian words to 64, runs one round on each and adds the result to the
// state it started from.
void sha256_block_plain(uint32_t h[8], const uint8_t* p) {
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
    uint32_t t1 =
        hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + SHA_K[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

#ifdef DVK_SHA_NATIVE
// The SHA extensions keep the state as two vectors, ABEF and CDGH; each rnds2 runs two
// rounds, and msg1/msg2 extend the message schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_instr(uint32_t h[8],
                                                                     const uint8_t* p,
                                                                     size_t blocks) {
  // Reverses the bytes in each 32-bit lane: the message words are big-endian, while the load is
  // little-endian.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // h holds the words a to h in order, but rnds2 wants a, b, e, f in one vector and c, d, g, h in
  // the other. They are regrouped here once and put back after the last block.
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
  __m128i s0 = _mm_alignr_epi8(t, s1, 8);  // ABEF
  s1 = _mm_blend_epi16(s1, t, 0xF0);       // CDGH
  for (; blocks; blocks--, p += 64) {
    const __m128i abef = s0, cdgh = s1;
    __m128i m[4];
    for (int i = 0; i < 4; i++)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
    // Each pass does four rounds, so 16 passes make 64. m is a ring: m[i & 3] holds words
    // 4i..4i+3, and pass 1 replaces words 4..7 with 20..23, which pass 5 then uses.
    for (int i = 0; i < 16; i++) {
      __m128i wk =
          _mm_add_epi32(m[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA_K + 4 * i)));
      // rnds2 reads its two round inputs from the low half of wk, so the second call moves the
      // high half down. After two rounds the old ABEF is the new CDGH, which is why s0 and s1
      // trade places.
      s1 = _mm_sha256rnds2_epu32(s1, s0, wk);
      s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(wk, 0x0E));
      // Pass 11 makes words 60..63, the last ones needed.
      if (i < 12) {
        // Words 4i+16..4i+19 from 4i..4i+15.
        __m128i x = _mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]);
        // Adds the words seven places back, 4i+9..4i+12, which straddle two vectors of the ring.
        x = _mm_add_epi32(x, _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4));
        m[i & 3] = _mm_sha256msg2_epu32(x, m[(i + 3) & 3]);
      }
    }
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }
  t = _mm_shuffle_epi32(s0, 0x1B);                                                 // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);                                                // DCHG
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(t, s1, 0xF0));   // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(s1, t, 8));  // HGFE
}

// All three features are required because the instruction form is compiled for all three; running
// it without one of them could stop the program on an illegal instruction.
bool cpu_has_sha() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = (c >> 19) & 1, ssse3 = (c >> 9) & 1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse41 && ssse3 && ((b >> 29) & 1);
}
#endif

}  // namespace

namespace checksum_forms {

uint32_t crc32_bytewise(const uint8_t* data, size_t length, uint32_t previous) {
  const uint32_t* t = crc_tables().t[0];
  // The running value is the complement of the returned one, so a result passed back as previous
  // resumes where it stopped, and 0 starts from all ones.
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; i++) c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

bool sha256_native() {
#ifdef DVK_SHA_NATIVE
  static const bool has = cpu_has_sha();
  return has;
#else
  return false;
#endif
}

void sha256_blocks(bool native, uint32_t h[8], const uint8_t* data, size_t blocks) {
#ifdef DVK_SHA_NATIVE
  if (native && sha256_native()) {
    sha256_blocks_instr(h, data, blocks);
    return;
  }
#else
  (void)native;
#endif
  for (size_t i = 0; i < blocks; i++) sha256_block_plain(h, data + 64 * i);
}

}  // namespace checksum_forms

uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t previous) {
  const CrcTables& T = crc_tables();
  uint32_t c = ~previous;
  for (; length >= 8; data += 8, length -= 8) {
    // Only the first four bytes meet the 32-bit running value. Byte 0 has seven bytes after it in
    // the step and so uses t[7]; byte 7 has none and uses t[0].
    const uint32_t lo = load_le32(data) ^ c, hi = load_le32(data + 4);
    c = T.t[7][lo & 0xFF] ^ T.t[6][(lo >> 8) & 0xFF] ^ T.t[5][(lo >> 16) & 0xFF] ^
        T.t[4][lo >> 24] ^ T.t[3][hi & 0xFF] ^ T.t[2][(hi >> 8) & 0xFF] ^
        T.t[1][(hi >> 16) & 0xFF] ^ T.t[0][hi >> 24];
  }
  // c is complemented here because crc32_bytewise complements previous on entry.
  return checksum_forms::crc32_bytewise(data, length, ~c);  // the last bytes
}

Sha256::Sha256()
    : h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      block{} {}

void Sha256::update(const uint8_t* data, size_t n) {
  length += n;
  // held stays below 64 between calls. With 60 bytes held and 10 arriving, 4 complete the block
  // and the other 6 are kept for later.
  if (held) {
    const size_t take = std::min(n, 64 - held);
    std::memcpy(block + held, data, take);
    held += take;
    data += take;
    n -= take;
    // Without this return the assignment to held at the end would set it to 0 and lose the bytes
    // gathered so far.
    if (held < 64) return;
    checksum_forms::sha256_blocks(true, h, block, 1);
    held = 0;
  }
  // Whole blocks are hashed straight from the caller's memory; only the remainder is copied.
  if (n >= 64) {
    checksum_forms::sha256_blocks(true, h, data, n / 64);
    data += n / 64 * 64;
    n %= 64;
  }
  if (n) std::memcpy(block, data, n);
  held = n;
}

// The padding is hashed into h itself, so an object yields its digest once: a second finish or a
// later update would start from an altered state.
void Sha256::finish(uint8_t out[32]) {
  // Tail: remaining bytes, 0x80, zeros, then the bit length big-endian.
  uint8_t tail[128] = {};
  if (held) std::memcpy(tail, block, held);
  tail[held] = 0x80;
  // The 0x80 byte and the 8-byte length must fit behind the held bytes: 55 held make exactly 64
  // and one block, 56 make 65 and need two.
  const size_t tail_len = held + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = length * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  checksum_forms::sha256_blocks(true, h, tail, tail_len / 64);
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++) out[4 * i + k] = static_cast<uint8_t>(h[i] >> (24 - 8 * k));
}

void sha256_of(const uint8_t* data, size_t length, uint8_t out[32]) {
  Sha256 s;
  s.update(data, length);
  s.finish(out);
}

}  // namespace drovik
