// Context computation: one hash per component slot for the encoder's configurations.
#include "model/gen1/model.h"

namespace drovik {

namespace {

// Entry k is 257 to the power k, modulo 2^32: entry 2 is 66049 (0x00010201), and from entry 4 on
// the high bits are cut off. O(11) in variant 239 uses the last entry, so a longer order needs a
// longer table.
const uint32_t P257[12] = {0x00000001u, 0x00000101u, 0x00010201u, 0x01030301u,
                           0x04060401u, 0x0A0A0501u, 0x140F0601u, 0x23150701u,
                           0x381C0801u, 0x54240901u, 0x782D0A01u, 0xA5370B01u};

// Results stay below 9, which K9 relies on when it multiplies the other byte by 9. Class 0 is also
// what a position before the stream's start gets, as Env reads those bytes as zero.
inline uint32_t cls9(uint32_t c) {
  if (c == 0) return 0;
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= 'A' && c <= 'Z') return 2;
  if (c >= '0' && c <= '9') return 3;
  if (c == ' ') return 4;
  if (c == '\t') return 5;
  if (c == '\n') return 6;
  if (c == '\r') return 7;
  return 8;
}
// Results stay below 4 to match the factor in K4. Byte 127 falls in class 3 together with all
// bytes from 128 up.
inline uint32_t cls4(uint32_t c) {
  if (c == 0) return 0;
  if (c < 32) return 1;
  if (c < 127) return 2;
  return 3;
}

// View of the history just before pos: c[i] is the byte i positions back, so c[1] is the latest
// one and c[0] is only a zero filler. It holds a reference to the state and reads the word and
// column fields as they are when a helper is called.
struct Env {
  const State& s;
  int pos;
  uint32_t c[14];
  uint32_t r1;  // R(pos - 1)
  uint32_t k9, k4, mcol;
  Env(const State& st, int p) : s(st), pos(p) {
    c[0] = 0;
    // From position 13 on all thirteen bytes exist, so the loop needs no bounds test. Earlier
    // positions take zeros instead of reading in front of hist.
    if (pos >= 13) {
#pragma GCC unroll 13
      for (int i = 1; i < 14; i++) c[i] = st.hist[pos - i];
    } else {
      for (int i = 1; i < 14; i++) c[i] = (pos - i >= 0) ? st.hist[pos - i] : 0;
    }
    r1 = R(pos - 1);
    k9 = cls9(c[1]);
    k4 = cls4(c[1]);
    mcol = static_cast<uint32_t>(s.col < 255 ? s.col : 255);
  }
  // The ring keeps 16 positions. The furthest look back is pos - 12, for order 11, so it is still
  // there. A negative position must give 0, the hash of nothing, and not whatever the masked slot
  // holds.
  uint32_t R(int i) const { return i < 0 ? 0u : s.roll_ring[i & 15]; }
  // Subtracting the older prefix, scaled by 257^k, leaves the part of the rolling hash that the
  // last k bytes added. Unsigned wraparound keeps this exact modulo 2^32. Near the start, at pos
  // 1, H(2) is simply r1.
  uint32_t H(int k) const { return r1 - R(pos - 1 - k) * P257[k]; }
  // The order is mixed in because different orders can share one H: at pos 1, H(2) and H(3) are
  // both r1, yet their inputs to hash_fin differ.
  uint32_t O(int k) const { return hash_fin(H(k) ^ (static_cast<uint32_t>(k) * 0x9E3779B1u)); }
  uint32_t S(int i, int j) const { return hash_fin(c[i] << 8 | c[j]); }
  uint32_t S(int i, int j, int k) const { return hash_fin(c[i] << 16 | c[j] << 8 | c[k]); }
  uint32_t WC1() const { return hash_fin(s.word * 257 + c[1]); }
  uint32_t W1C1() const { return hash_fin(s.word1 * 257 + c[1]); }
  uint32_t W2C1() const { return hash_fin(s.word2 * 257 + c[1]); }
  uint32_t COLC1() const { return hash_fin(mcol * 257 + c[1]); }
  uint32_t W1COL() const { return hash_fin(s.word1 * 257 + mcol); }
  uint32_t K9(int i) const { return hash_fin(k9 + c[i] * 9); }
  uint32_t K4(int i) const { return hash_fin(k4 + c[i] * 4); }
  // The shift trades column precision for reach: with sh = 2, column 100 becomes 25 and the cap of
  // 255 is reached at column 1020. COLC1, by contrast, uses mcol, which stops at column 255.
  uint32_t W2K9COL(int sh) const {
    uint32_t cc = static_cast<uint32_t>(s.col >> sh);
    if (cc > 255) cc = 255;
    return hash_fin((s.word2 * 257 + k9) * 257 + cc);
  }
  uint32_t W1K9() const { return hash_fin(s.word1 * 257 + k9); }
  uint32_t W1K9COL() const { return hash_fin((s.word1 * 257 + k9) * 257 + mcol); }
};

}  // namespace

// Fills all twenty slots for the byte at pos from earlier bytes and state alone, so a decoder can
// compute the same values before it knows that byte. The slot assignments are thus part of the
// coded format: changing one changes how existing streams of that variant decode.
void base_contexts(State& s, int pos, uint32_t* ctx, uint32_t& o2) {
  Env e(s, pos);
  uint32_t O2 = e.O(2), O3 = e.O(3);
  o2 = O2;
  s.o3_hash = O3;
  // Joins the order-2 hash with the next-byte table entry found under its low 17 bits. P3 does the
  // same for order 3, but stays 0 when order3_next is off.
  uint32_t P2 = hash_fin(O2 * 257 + s.o2_next[O2 & 0x1FFFF]);
  uint32_t P3 = s.order3_next ? hash_fin(O3 * 257 + s.o3_next[O3 & 0x1FFFF]) : 0u;
  ctx[0] = 0;
  ctx[1] = e.O(1);
  ctx[2] = O2;
  ctx[11] = P2;
  // These slots get a defined value first, since only some variants fill 18 and 19: variant 197,
  // for one, sets 18 and leaves 19 at zero.
  ctx[12] = 0;
  ctx[17] = 0;
  ctx[18] = 0;
  ctx[19] = 0;
  switch (s.variant) {
    case 43:
      ctx[3] = e.WC1();
      ctx[4] = e.COLC1();
      ctx[5] = e.O(8);
      ctx[6] = e.S(1, 2, 6);
      ctx[7] = s.word;
      ctx[8] = e.K9(4);
      ctx[9] = e.S(2, 9, 12);
      ctx[10] = e.S(2, 4, 6);
      ctx[13] = e.K4(5);
      ctx[14] = e.K4(3);
      ctx[15] = e.S(2, 3, 5);
      ctx[16] = e.K9(3);
      break;
    case 57:
      ctx[3] = e.WC1();
      ctx[4] = e.K9(3);
      ctx[5] = e.O(8);
      ctx[6] = e.S(1, 2, 6);
      ctx[7] = s.word;
      ctx[8] = e.K9(4);
      ctx[9] = e.S(2, 9, 12);
      ctx[10] = e.K4(3);
      ctx[13] = e.K4(6);
      ctx[14] = P3;
      ctx[15] = e.S(2, 3, 5);
      ctx[16] = e.O(9);
      break;
    case 131:
      ctx[3] = e.WC1();
      ctx[4] = e.S(3, 6, 9);
      ctx[5] = e.O(8);
      ctx[6] = e.S(1, 2, 6);
      ctx[7] = s.word;
      ctx[8] = e.K9(4);
      ctx[9] = e.S(1, 3);
      ctx[10] = e.K4(3);
      ctx[13] = e.K4(6);
      ctx[14] = P3;
      ctx[15] = e.S(2, 3, 5);
      ctx[16] = e.O(9);
      break;
    case 197:
      ctx[3] = e.S(5, 8, 12);
      ctx[4] = e.S(3, 6, 9);
      ctx[5] = e.S(4, 7, 13);
      ctx[6] = e.S(1, 2, 6);
      ctx[7] = s.word;
      ctx[8] = e.W2K9COL(1);
      ctx[9] = e.S(4, 7, 10);
      ctx[10] = e.S(2, 4, 6);
      ctx[13] = e.W1K9();
      ctx[14] = P3;
      ctx[15] = e.S(2, 5, 8);
      ctx[16] = e.O(7);
      ctx[18] = e.W2C1();
      break;
    case 221:
      ctx[3] = e.WC1();
      ctx[4] = e.COLC1();
      ctx[5] = e.S(2, 9, 12);
      ctx[6] = e.S(1, 4, 7);
      ctx[7] = e.K9(4);
      ctx[8] = e.W2K9COL(2);
      ctx[9] = e.S(5, 8, 11);
      ctx[10] = e.S(2, 4, 6);
      ctx[13] = e.K4(4);
      ctx[14] = P3;
      ctx[15] = e.S(2, 3, 5);
      ctx[16] = e.O(9);
      ctx[18] = e.K9(3);
      ctx[19] = e.W1K9COL();
      break;
    case 234:
      ctx[3] = e.WC1();
      ctx[4] = e.S(3, 6, 9);
      ctx[5] = e.S(3, 7, 12);
      ctx[6] = e.S(1, 2, 6);
      ctx[7] = e.K9(3);
      ctx[8] = e.W2K9COL(2);
      ctx[9] = e.S(2, 9, 12);
      ctx[10] = e.K4(3);
      ctx[13] = e.K4(4);
      ctx[14] = e.S(4, 7, 10);
      ctx[15] = e.S(2, 5, 8);
      ctx[16] = e.S(5, 8, 12);
      ctx[18] = e.S(1, 4, 7);
      ctx[19] = e.K9(4);
      break;
    case 238:
      ctx[3] = e.WC1();
      ctx[4] = e.S(3, 6, 9);
      ctx[5] = e.S(2, 8, 12);
      ctx[6] = e.S(1, 2, 6);
      ctx[7] = s.word;
      ctx[8] = e.W2K9COL(2);
      ctx[9] = e.S(5, 8, 11);
      ctx[10] = e.S(4, 7, 10);
      ctx[13] = e.K4(5);
      ctx[14] = P3;
      ctx[15] = e.K9(4);
      ctx[16] = e.O(9);
      ctx[18] = e.W2C1();
      ctx[19] = e.W1K9();
      break;
    case 239:
      ctx[3] = e.WC1();
      ctx[4] = e.COLC1();
      ctx[5] = e.O(11);
      ctx[6] = e.W1C1();
      ctx[7] = s.word;
      ctx[8] = e.W2K9COL(3);
      ctx[9] = e.S(1, 3);
      ctx[10] = e.K4(3);
      ctx[13] = e.K4(5);
      ctx[14] = P3;
      ctx[15] = e.K9(4);
      ctx[16] = e.O(7);
      break;
    case 42:
      if (s.mixer_select == 246) {  // large input: context parameters 3,0,7 (3,0,0 from 384 MiB on)
        ctx[3] = e.WC1();
        ctx[4] = e.S(3, 6, 9);
        ctx[5] = e.O(8);
        ctx[6] = e.S(1, 2, 6);
        ctx[7] = s.word;
        ctx[8] = e.W2K9COL(2);
        ctx[9] = e.S(1, 3);
        ctx[10] = e.S(2, 4, 6);
        ctx[13] = e.K4(5);
        ctx[14] = 0;
        // Below 384 MiB the chosen row carries 7 here and gives K9(4); the row from 384 MiB on
        // carries 0 and gives S(2, 3, 5).
        ctx[15] = s.context_param2 == 7 ? e.K9(4) : e.S(2, 3, 5);
        ctx[16] = e.O(7);
        break;
      }
      [[fallthrough]];
    default:  // family 25 (variant 25, and 42 with the small-input parameters)
      ctx[3] = e.WC1();
      ctx[4] = e.COLC1();
      ctx[5] = e.O(8);
      ctx[6] = e.S(1, 2, 6);
      ctx[7] = s.word;
      ctx[8] = e.W1COL();
      ctx[9] = e.S(1, 3);
      ctx[10] = e.S(2, 4, 6);
      ctx[13] = e.W1C1();
      ctx[14] = P3;
      ctx[15] = e.S(2, 3, 5);
      ctx[16] = e.O(7);
      break;
  }
}

}  // namespace drovik
