// The generation-2 model: its buffer layout, the per-byte contexts and match model, the bit
// step (predict, code, update) and the row functions. docs/format-v2-model.md describes
// every rule here; a change to one changes the coded bytes.
#include "model/model2.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/threads.h"
#include "model/chunk_coder.h"
#include "model/model2_coder.h"
#include "model/model2_tables.h"

namespace drovik {

namespace {

// The hashed contexts, in input order.
enum Ctx {
  kO1,
  kO2,
  kO3,
  kO4,
  kO6,
  kO8,
  kO16,
  kWord,
  kWordPair,
  kSparse,
  kAlign,
  kRecord,
  kRecordLeft,
  kRecordNext,
  kColumn,
  kDelta,
  kLineColumn,
  kLineAbove,
  kIndent,
  kGap,
  kContexts
};
// Order 0, the contexts, match (2), bias; rounded up to whole vectors of 8. Inputs a
// model's flags leave out are 0, so more slots would code the same bits, only slower.
constexpr int kMaxInputs = (1 + kContexts + 2 + 1 + 7) & ~7;
static_assert(kMaxInputs == 24, "every context fits the 24 mixer inputs");
constexpr uint64_t kRegsBytes = 4096;
constexpr int kApm2Bits = 17;
constexpr int kApmBins = 33;
constexpr int kMapLimit = 255;
constexpr int kMatchMin = 6;    // bytes the stream's own match table hashes
constexpr int kDictMin = 8;     // bytes the dictionary's index hashes
constexpr int kVerifyMax = 64;  // bytes a candidate is compared backwards at most
constexpr int kMixSets = 4;
// Strides up to this one choose a mixer set by the column (a set per column).
constexpr uint32_t kColumnSetsMax = 64;
constexpr int kFinalInputs = kMixSets + 1;
// Weights stay within +-2^20 (16 fraction bits), so a product with an input (+-2047) fits
// 32 bits; inputs that a model's flags leave out are 0.
constexpr int kWeightLimit = (1 << 20) - 1;
// The bytes at the end of a template's learning (revision 2) that whole steps learn, so the
// mixers and SSE stages start from what they learned there.
constexpr uint64_t kLearnTail = 256 * 1024;

// The per-stream registers and the layout fields, at offset 0 of the buffer.
struct Regs {
  uint32_t ctx_bits, match_bits, mixer_rate, sse_shift, flags, stride;
  uint32_t c4, c8, c12, c16;   // the last 16 bytes, newest in the low byte of c4
  uint32_t word0, word1;       // hashes of the current and the previous word
  int32_t line0, line1;        // where the current and the previous line start
  uint32_t indent, past_lead;  // leading blanks of this line; 1 once a non-blank came
  uint32_t depth;              // brackets open, 0..15
  int32_t mptr, mlen, mdict;   // match: predicted byte's position, length, in dictionary
  int32_t rlen, rconf;         // record length and its confidence (0..15)
  int32_t last_pos[256];       // per byte value: position of its last occurrence + 1
  int32_t last_dist[256];      // per byte value: the distance between its last two
};
static_assert(sizeof(Regs) <= kRegsBytes, "registers fit their page");

// Whether context k takes part under the model's flags.
constexpr bool context_active(int k, uint32_t flags) {
  switch (k) {
    case kWord:
    case kWordPair:
      return (flags & 1) != 0;
    case kSparse:
    case kAlign:
    case kRecord:
    case kRecordLeft:
    case kRecordNext:
      return (flags & 8) != 0;
    case kColumn:
    case kDelta:
      return (flags & 16) != 0;
    case kLineColumn:
    case kLineAbove:
    case kIndent:
      return (flags & 32) != 0;
    case kGap:
      return (flags & 64) != 0;
    default:
      return true;
  }
}

int active_count(uint32_t flags) {
  int n = 0;
  for (int k = 0; k < kContexts; ++k) n += context_active(k, flags);
  return n;
}

struct Layout {
  uint64_t ctx, sm, sm0, smm, mt, mix, mixf, apm1, apm2, total;
};

// One context table for each active context, in context order.
Layout layout_of(int ctx_bits, int match_bits, uint32_t flags) {
  Layout l;
  uint64_t at = kRegsBytes;
  auto take = [&](uint64_t bytes) {
    const uint64_t here = at;
    at += (bytes + 63) & ~uint64_t{63};
    return here;
  };
  l.ctx = take(static_cast<uint64_t>(active_count(flags)) << ctx_bits);
  l.sm = take(uint64_t{kContexts} * 256 * 4);
  l.sm0 = take(256 * 4);
  l.smm = take(64 * 4);
  l.mt = take(uint64_t{4} << match_bits);
  l.mix = take(uint64_t{kMixSets} * 256 * kMaxInputs * 4);
  l.mixf = take(256 * kFinalInputs * 4);
  l.apm1 = take(uint64_t{65536} * kApmBins * 2);
  l.apm2 = take((uint64_t{1} << kApm2Bits) * kApmBins * 2);
  l.total = at;
  return l;
}

inline uint32_t hash_fin(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
inline uint32_t mix2(uint32_t a, uint32_t b, uint32_t k) {
  return hash_fin(a * 0x2545F491u + hash_fin(b ^ (k * 0x9E3779B9u)) + k);
}

// The dictionary index's hash of the 8 bytes ending at p (prime/dict_index.cpp).
inline uint32_t dict_key8(const uint8_t* p) {
  uint32_t x = 0, m = 1;
  for (int k = 0; k < 8; ++k) {
    x += (static_cast<uint32_t>(p[-k]) + 1u) * m;
    m *= 257u;
  }
  x ^= 0x85EBCA6Bu;
  x *= 0x9E3779B1u;
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  return x;
}

inline int match_bucket(int len) {
  if (len < 12) return len;
  if (len < 16) return 12;
  if (len < 24) return 13;
  if (len < 32) return 14;
  return 15;
}

inline bool is_letter(uint32_t c) { return (c | 32) - 'a' < 26u || c >= 128; }

inline void map_update(uint32_t& e, uint32_t y, const Model2Tables& t) {
  const uint32_t n = e & 1023;
  const int32_t p = static_cast<int32_t>(e >> 10);
  const int32_t target = y ? (1 << 22) - 1 : 0;
  const int32_t np = p + static_cast<int32_t>((static_cast<int64_t>(target - p) * t.rate[n]) >> 16);
  e = (static_cast<uint32_t>(np) << 10) | (n < kMapLimit ? n + 1 : n);
}

inline int apm_predict(const uint16_t* a, int st, int& at) {
  const int pos = (st + 2048) * 32;
  const int j = pos >> 12, w = pos & 4095;
  at = j + (w >> 11);
  return (a[j] * (4096 - w) + a[j + 1] * w) >> 12;
}
inline void apm_update(uint16_t* a, int at, uint32_t y, int shift) {
  const int target = y ? 65535 : 0;
  a[at] = static_cast<uint16_t>(a[at] + ((target - a[at]) >> shift));
}

inline int clamp2047(int64_t x) {
  return x < -2047 ? -2047 : x > 2047 ? 2047 : static_cast<int>(x);
}

// The column of the byte at i in records of the detected stride (0 without one).
inline uint32_t record_column(const Regs& r, uint64_t i) {
  return r.stride ? static_cast<uint32_t>(i % r.stride) : 0;
}

inline bool wants_column(int k) { return k == kColumn || k == kDelta; }

// The hash of context k for the byte at i (before it is known); col: record_column(r, i)
// where wants_column(k), else not read.
inline uint32_t context_hash(const Regs& r, const uint8_t* h, uint64_t i, uint32_t col, int k) {
  const uint32_t c1 = r.c4 & 0xFF;
  const uint64_t rl = static_cast<uint64_t>(r.rlen);
  switch (k) {
    case kO1:
      return mix2(r.c4 & 0xFF, 0, 1);
    case kO2:
      return mix2(r.c4 & 0xFFFF, 0, 2);
    case kO3:
      return mix2(r.c4 & 0xFFFFFF, 0, 3);
    case kO4:
      return mix2(r.c4, 0, 4);
    case kO6:
      return mix2(r.c4, r.c8 & 0xFFFF, 6);
    case kO8:
      return mix2(r.c4, r.c8, 8);
    case kO16:
      return mix2(r.c4 ^ hash_fin(r.c12 + hash_fin(r.c16)), r.c8, 16);
    case kWord:
      return mix2(r.word0, c1, 9);
    case kWordPair:
      return mix2(r.word0, r.word1, 10);
    case kSparse:
      return mix2((r.c4 >> 8) & 0xFFFF, 0, 11);
    case kAlign:
      return mix2((r.c4 & 0xFFFF) | static_cast<uint32_t>(i & 3) << 16, 0, 12);
    case kColumn:
    case kDelta: {
      // The stride detected over the pool (its words), not the voted one.
      const uint64_t sl = r.stride;
      const uint32_t up = sl <= i ? h[i - sl] : 0;
      if (k == kColumn) return mix2(up | col << 8, 0, 16);
      const uint32_t up2 = 2 * sl <= i ? h[i - 2 * sl] : 0;
      return mix2(((2 * up - up2) & 0xFF) | col << 8, 0, 17);
    }
    case kLineColumn:
      return mix2(static_cast<uint32_t>(std::min<uint64_t>(i - r.line0, 63)) | c1 << 8, 0, 18);
    case kLineAbove: {
      const uint64_t in_line = i - static_cast<uint64_t>(r.line0);
      const uint64_t at = static_cast<uint64_t>(r.line1) + in_line;
      const uint32_t above = at < static_cast<uint64_t>(r.line0) ? h[at] : 0;
      return mix2(above | c1 << 8, 0, 19);
    }
    case kIndent:
      return mix2(r.indent | r.depth << 8 | c1 << 16, 0, 20);
    case kGap:
      return mix2(r.c4 & 0xFF00FF, 0, 21);
    default:
      break;
  }
  const uint32_t above = rl && rl <= i ? h[i - rl] : 0;
  if (k == kRecord) {
    const uint32_t above2 = rl && 2 * rl <= i ? h[i - 2 * rl] : 0;
    return mix2(above | above2 << 8, static_cast<uint32_t>(rl), 13);
  }
  if (k == kRecordLeft) return mix2(above | c1 << 8, static_cast<uint32_t>(rl), 14);

  const uint32_t next = rl > 1 && rl - 1 <= i ? h[i - rl + 1] : 0;
  return mix2(above | next << 8 | c1 << 16, static_cast<uint32_t>(rl), 15);
}

// After byte i was c: the record length vote, the last bytes and the word hashes.
inline void advance_registers(Regs& r, uint8_t c, uint64_t i) {
  // Record length: a distance that one byte value repeats twice in a row votes for itself.
  const int32_t pos = static_cast<int32_t>(i) + 1;
  const int32_t d = pos - r.last_pos[c];
  if (r.last_pos[c] && d == r.last_dist[c] && d > 1 && d < 65536) {
    if (d == r.rlen) {
      if (r.rconf < 15) ++r.rconf;
    } else if (r.rconf > 0) {
      --r.rconf;
    } else {
      r.rlen = d;
      r.rconf = 1;
    }
  }
  r.last_dist[c] = d;
  r.last_pos[c] = pos;
  r.c16 = (r.c16 << 8) | (r.c12 >> 24);
  r.c12 = (r.c12 << 8) | (r.c8 >> 24);
  r.c8 = (r.c8 << 8) | (r.c4 >> 24);
  r.c4 = (r.c4 << 8) | c;
  if (is_letter(c)) {
    const uint32_t lower = c < 128 ? (c | 32u) : c;
    r.word0 = (r.word0 + lower + 1) * 0x2F0F3D1Bu;
  } else if (r.word0) {
    r.word1 = r.word0;
    r.word0 = 0;
  }
  if (c == '\n') {
    r.line1 = r.line0;
    r.line0 = pos;
    r.indent = 0;
    r.past_lead = 0;
  } else if (!r.past_lead && (c == ' ' || c == '\t')) {
    if (r.indent < 255) ++r.indent;
  } else {
    r.past_lead = 1;
  }
  if (c == '(' || c == '[' || c == '{') {
    if (r.depth < 15) ++r.depth;
  } else if ((c == ')' || c == ']' || c == '}') && r.depth > 0) {
    --r.depth;
  }
}

// The slot of a nibble in a context's bucket: the one with the key's check byte, else the
// one of lowest priority, cleared. Counts into known a found slot that has seen a bit.
inline uint8_t* nibble_slot(uint8_t* bucket, uint32_t key, const Model2Tables& t, int& known) {
  const uint8_t chk = static_cast<uint8_t>(key);
  for (int k = 0; k < 4; ++k)
    if (bucket[16 * k] == chk) {
      known += bucket[16 * k + 1] != 0;
      return bucket + 16 * k;
    }
  int lowest = 0;
  for (int k = 1; k < 4; ++k)
    if (t.priority[bucket[16 * k + 1]] < t.priority[bucket[16 * lowest + 1]]) lowest = k;
  uint8_t* hit = bucket + 16 * lowest;
  std::memset(hit, 0, 16);
  hit[0] = chk;
  return hit;
}

inline uint32_t nibble_key(uint32_t h, uint32_t c0) { return hash_fin(h + c0 * 0x6F4F2A35u); }

// One bound instance over a buffer: pointers into it and a working copy of its registers.
class Model2 {
 public:
  // Binds to s with its registers; write_back: they go back to s when done.
  explicit Model2(State& s) : Model2(s, registers_of(s), true) {}
  Model2(State& s, const Regs& start, bool write_back)
      : s_(s), t_(model2_tables()), write_back_(write_back) {
    r_ = start;
    const Layout l =
        layout_of(static_cast<int>(r_.ctx_bits), static_cast<int>(r_.match_bits), r_.flags);
    uint8_t* b = s.base;
    ctx_ = b + l.ctx;
    sm_ = reinterpret_cast<uint32_t*>(b + l.sm);
    sm0_ = reinterpret_cast<uint32_t*>(b + l.sm0);
    smm_ = reinterpret_cast<uint32_t*>(b + l.smm);
    mt_ = reinterpret_cast<int32_t*>(b + l.mt);
    mix_ = reinterpret_cast<int32_t*>(b + l.mix);
    mixf_ = reinterpret_cast<int32_t*>(b + l.mixf);
    apm1_ = reinterpret_cast<uint16_t*>(b + l.apm1);
    apm2_ = reinterpret_cast<uint16_t*>(b + l.apm2);
    bucket_shift_ = 32 - (static_cast<int>(r_.ctx_bits) - 6);
    column_sets_ = (r_.flags & 16) && r_.stride <= kColumnSetsMax;
    n_ctx_ = 0;
    for (int k = 0; k < kContexts; ++k) {
      if (!context_active(k, r_.flags)) continue;
      sm_row_[n_ctx_] = sm_ + k * 256;
      table_[n_ctx_] = ctx_ + (static_cast<uint64_t>(n_ctx_) << r_.ctx_bits);
      active_[n_ctx_++] = k;
    }
  }
  ~Model2() {
    if (write_back_) std::memcpy(s_.base, &r_, sizeof r_);
  }
  Model2(const Model2&) = delete;
  Model2& operator=(const Model2&) = delete;

  static Regs registers_of(const State& s) {
    Regs r;
    std::memcpy(&r, s.base, sizeof r);
    return r;
  }
  int active_contexts() const { return n_ctx_; }

  // Learning part 1 + j: the j-th active context's table and state map over [from, to),
  // as the whole step would learn them. Hashes are taken a block ahead, so the buckets of
  // later bytes can be fetched while earlier ones update.
  void learn_context(const uint8_t* h, uint64_t from, uint64_t to, int j) {
    constexpr uint64_t kBlock = 4096;
    constexpr uint64_t kAhead = 8;
    const int k = active_[j];
    uint32_t* sm = sm_row_[j];
    const bool col = wants_column(k);
    uint32_t hs[kBlock];
    for (uint64_t b = from; b < to; b += kBlock) {
      if (learning_stops(s_.stop, b + kBlock - 1)) return;
      const uint64_t n = std::min(kBlock, to - b);
      for (uint64_t q = 0; q < n; ++q) {
        hs[q] = context_hash(r_, h, b + q, col ? record_column(r_, b + q) : 0, k);
        advance_registers(r_, h[b + q], b + q);
      }
      for (uint64_t q = 0; q < n; ++q) {
        if (q + kAhead < n) {
          const uint32_t ha = hs[q + kAhead], ca = h[b + q + kAhead];
          __builtin_prefetch(bucket_of(j, nibble_key(ha, 1)));
          __builtin_prefetch(bucket_of(j, nibble_key(ha, 16 | (ca >> 4))));
        }
        const uint32_t c = h[b + q];
        uint32_t c0 = 1;
        uint8_t* slot = nullptr;
        int known = 0;
        for (int bit = 0; bit < 8; ++bit) {
          if (bit == 0 || bit == 4) {
            const uint32_t key = nibble_key(hs[q], c0);
            slot = nibble_slot(bucket_of(j, key), key, t_, known);
          }
          const int nb = bit & 3;
          const int node = static_cast<int>((1u << nb) | (c0 & ((1u << nb) - 1)));
          const uint32_t y = (c >> (7 - bit)) & 1;
          uint8_t& st = slot[node];
          map_update(sm[st], y, t_);
          st = t_.next[st][y];
          c0 = (c0 << 1) | y;
        }
      }
    }
  }

  // Learning part 0: the order-0 and match state maps, the match table and the registers
  // over [from, to), as the whole step would learn them.
  void learn_match(const uint8_t* h, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) {
      if (learning_stops(s_.stop, i)) return;
      match_start(h, i);
      const uint32_t c = h[i];
      uint32_t c0 = 1;
      for (int bit = 0; bit < 8; ++bit) {
        const bool predicting = r_.mlen > 0 && ((pb_ | 0x100u) >> (8 - bit)) == c0;
        const uint32_t eb = (pb_ >> (7 - bit)) & 1;
        const uint32_t mctx = predicting ? static_cast<uint32_t>(lq_ * 2) + eb : 0;
        const uint32_t y = (c >> (7 - bit)) & 1;
        map_update(sm0_[c0], y, t_);
        map_update(smm_[mctx], y, t_);
        c0 = (c0 << 1) | y;
      }
      advance_registers(r_, static_cast<uint8_t>(c), i);
    }
  }

  template <int DIR>
  void byte(const uint8_t* h, uint64_t i, Model2Coder& coder) {
    byte_start(h, i);
    uint32_t c0 = 1;
    const uint32_t c = DIR == 1 ? 0 : h[i];
    for (int bit = 0; bit < 8; ++bit) {
      if (bit == 0 || bit == 4) find_slots(c0);
      // Fetch ahead what the next nibble and the next byte will read, for both values of
      // the bit about to be coded (their addresses are known a bit early).
      if (bit == 3) {
        prefetch_slots(c0 << 1);
        prefetch_slots((c0 << 1) | 1);
      } else if (bit == 7) {
        prefetch_next_byte(h, i, (c0 << 1) & 0xFF);
        prefetch_next_byte(h, i, ((c0 << 1) | 1) & 0xFF);
      }
      // The state of this bit in the nibble's slot: 1, 2-3, 4-7, 8-15 by the bits before.
      const int nb = bit & 3;
      const int node_at = static_cast<int>((1u << nb) | (c0 & ((1u << nb) - 1)));
      const uint32_t p = predict(c0, bit, node_at);
      uint32_t y = (c >> (7 - bit)) & 1;
      if (DIR != 2) y = coder.code<DIR>(p, y);
      update(y, c0, bit, node_at);
      c0 = (c0 << 1) | y;
    }
    byte_end(static_cast<uint8_t>(c0 & 0xFF), i);
    if (DIR == 1) const_cast<uint8_t*>(h)[i] = static_cast<uint8_t>(c0 & 0xFF);
  }

 private:
  void byte_start(const uint8_t* h, uint64_t i) {
    const uint32_t col = record_column(r_, i);
    for (int j = 0; j < n_ctx_; ++j) h_[j] = context_hash(r_, h, i, col, active_[j]);
    // Short records: the third mixer set by the column, so that each field keeps weights
    // of its own; else by the last byte.
    sel2_ = column_sets_ ? col : r_.c4 & 0xFF;
    apm2_row_ = (hash_fin((r_.c4 & 0xFFFF) + 0x3C6EF372u) >> (32 - (kApm2Bits - 8))) << 8;
    match_start(h, i);
  }

  void match_start(const uint8_t* h, uint64_t i) {
    const int pos = static_cast<int>(i);
    if (r_.mlen > 0) {
      const uint8_t* src = r_.mdict ? s_.dict : h;
      if (src[r_.mptr] == (r_.c4 & 0xFF)) {
        ++r_.mptr;
        if (r_.mlen < 65535) ++r_.mlen;
        if (r_.mdict && r_.mptr >= s_.dict_len) r_.mlen = 0;
      } else {
        r_.mlen = 0;
      }
    }
    if (pos >= kMatchMin) {
      const uint32_t key =
          hash_fin((r_.c4 * 0x2545F491u) ^ ((r_.c8 & 0xFFFF) * 0x9E3779B1u) ^ 0x5BD1E995u) >>
          (32 - r_.match_bits);
      if (r_.mlen < 16) {
        const int cand = mt_[key];
        if (cand > 0 && cand < pos) {
          int l = 0;
          while (l < kVerifyMax && cand - 1 - l >= 0 && h[cand - 1 - l] == h[pos - 1 - l]) ++l;
          if (l >= kMatchMin && l > r_.mlen) {
            r_.mptr = cand;
            r_.mlen = l;
            r_.mdict = 0;
          }
        }
      }
      mt_[key] = pos;
    }
    // The dictionary's latest and previous entries of the 8-byte context, while the match
    // is short: the longest verified one wins over a shorter match.
    if (r_.mlen < 16 && (r_.flags & 4) && s_.dict && s_.dict_len > 0 && s_.dict_idx[1] &&
        pos >= kDictMin) {
      const uint32_t slot = dict_key8(h + pos - 1) & static_cast<uint32_t>(s_.dict_param);
      for (int which : {1, 3}) {
        if (!s_.dict_idx[which]) continue;  // an index without previous entries
        const int d = s_.dict_idx[which][slot];
        if (d < kDictMin - 1 || d + 1 >= s_.dict_len) continue;
        int l = 0;
        while (l < kVerifyMax && d - l >= 0 && l < pos && s_.dict[d - l] == h[pos - 1 - l]) ++l;
        if (l >= kDictMin && l > r_.mlen) {
          r_.mptr = d + 1;
          r_.mlen = l;
          r_.mdict = 1;
        }
      }
    }
    pb_ = r_.mlen > 0 ? (r_.mdict ? s_.dict[r_.mptr] : h[r_.mptr]) : 0;
    lq_ = match_bucket(r_.mlen);
  }

  // Only a hint: the buckets that find_slots(c0) will search.
  void prefetch_slots(uint32_t c0) const {
    for (int j = 0; j < n_ctx_; ++j) {
      __builtin_prefetch(bucket_of(j, nibble_key(h_[j], c0)));
    }
  }

  // Only a hint: the match table entry and the dictionary index slots that match_start
  // will read if the byte at i is c.
  void prefetch_next_byte(const uint8_t* h, uint64_t i, uint32_t c) const {
    const uint32_t c4 = (r_.c4 << 8) | c, c8 = (r_.c8 << 8) | (r_.c4 >> 24);
    const uint32_t key =
        hash_fin((c4 * 0x2545F491u) ^ ((c8 & 0xFFFF) * 0x9E3779B1u) ^ 0x5BD1E995u) >>
        (32 - r_.match_bits);
    __builtin_prefetch(mt_ + key);
    if ((r_.flags & 4) && s_.dict && s_.dict_len > 0 && s_.dict_idx[1] && i + 1 >= kDictMin) {
      uint8_t last8[8];
      std::memcpy(last8, h + i - 7, 7);
      last8[7] = static_cast<uint8_t>(c);
      const uint32_t slot = dict_key8(last8 + 7) & static_cast<uint32_t>(s_.dict_param);
      __builtin_prefetch(s_.dict_idx[1] + slot);
      if (s_.dict_idx[3]) __builtin_prefetch(s_.dict_idx[3] + slot);
    }
  }

  void find_slots(uint32_t c0) {
    // All buckets are asked for first, so their cache misses overlap.
    uint32_t keys[kContexts];
    uint8_t* buckets[kContexts];
    for (int j = 0; j < n_ctx_; ++j) {
      keys[j] = nibble_key(h_[j], c0);
      buckets[j] = bucket_of(j, keys[j]);
      __builtin_prefetch(buckets[j]);
    }
    known_ = 0;
    for (int j = 0; j < n_ctx_; ++j) slot_[j] = nibble_slot(buckets[j], keys[j], t_, known_);
  }

  // The bucket of the j-th active context's table.
  uint8_t* bucket_of(int j, uint32_t key) const {
    return table_[j] + (static_cast<uint64_t>(key >> bucket_shift_) << 6);
  }

  uint32_t predict(uint32_t c0, int bit, int node) {
    int n = 0;
    x_[n++] = t_.stretch12[sm0_[c0] >> 20];
    for (int j = 0; j < n_ctx_; ++j) {
      const uint32_t st = slot_[j][node];
      map_[j] = sm_row_[j] + st;
      x_[n++] = t_.stretch12[*map_[j] >> 20];
    }
    predicting_ = r_.mlen > 0 && ((pb_ | 0x100u) >> (8 - bit)) == c0;
    const uint32_t eb = (pb_ >> (7 - bit)) & 1;
    mctx_ = predicting_ ? static_cast<uint32_t>(lq_ * 2) + eb : 0;
    x_[n++] = t_.stretch12[smm_[mctx_] >> 20];
    x_[n++] = predicting_ ? (eb ? 1 : -1) * lq_ * 128 : 0;
    x_[n++] = 256;
    // Four first-layer mixers: by partial byte, by match state and bit, by last byte (or
    // record column), by the count of contexts seen before and bit.
    sel_[0] = c0;
    sel_[1] = mctx_ * 8 + static_cast<uint32_t>(bit);
    sel_[2] = sel2_;
    sel_[3] = static_cast<uint32_t>(known_ * 8 + bit);
    for (int m = 0; m < kMixSets; ++m) {
      const int32_t* w = mix_ + (static_cast<uint64_t>(m) * 256 + sel_[m]) * kMaxInputs;
      int32_t dot = 0;
      for (int k = 0; k < kMaxInputs; ++k) dot += (x_[k] * w[k]) >> 8;
      d_[m] = clamp2047(dot >> 8);
    }
    d_[kMixSets] = 256;
    const int32_t* wf = mixf_ + c0 * kFinalInputs;
    int32_t dot = 0;
    for (int k = 0; k < kFinalInputs; ++k) dot += (d_[k] * wf[k]) >> 8;
    df_ = clamp2047(dot >> 8);
    const int pf = m2_squash(t_, df_);
    // Two SSE stages, on order 1 and on a hashed order 2 (each with the partial byte),
    // averaged.
    const int st = t_.stretch12[pf >> 4];
    a1_ = apm1_ + ((r_.c4 & 0xFF) << 8 | c0) * kApmBins;
    a2_ = apm2_ + (apm2_row_ | c0) * kApmBins;
    const uint32_t next0 = (c0 << 1) & 0xFF;
    if (bit < 7) {
      __builtin_prefetch(a1_ + (next0 - c0) * kApmBins);
      __builtin_prefetch(a1_ + (next0 - c0) * kApmBins + 32);
      __builtin_prefetch(a2_ + (next0 - c0) * kApmBins);
      __builtin_prefetch(a2_ + (next0 - c0) * kApmBins + 32);
      __builtin_prefetch(a1_ + (next0 - c0) * kApmBins + 64);
      __builtin_prefetch(a2_ + (next0 - c0) * kApmBins + 64);
    }
    const int p1 = apm_predict(a1_, st, at1_);
    const int p2 = apm_predict(a2_, st, at2_);
    int p = (p1 + p2 + 1) >> 1;
    p = p < 16 ? 16 : p > 65520 ? 65520 : p;
    return static_cast<uint32_t>(p);
  }

  // The inputs are never the weights, which lets the loop be vector code without checks.
  template <int N>
  void train(const int* __restrict x, int32_t* __restrict w, int dot, uint32_t y, int rate) {
    const int err = ((static_cast<int>(y) << 12) - (m2_squash(t_, dot) >> 4)) * rate;
    for (int k = 0; k < N; ++k) {
      const int v = w[k] + ((x[k] * err + 8192) >> 14);
      w[k] = v < -kWeightLimit ? -kWeightLimit : v > kWeightLimit ? kWeightLimit : v;
    }
  }

  void update(uint32_t y, uint32_t c0, int bit, int node) {
    (void)bit;
    const int rate = static_cast<int>(r_.mixer_rate);
    for (int m = 0; m < kMixSets; ++m)
      train<kMaxInputs>(x_, mix_ + (static_cast<uint64_t>(m) * 256 + sel_[m]) * kMaxInputs, d_[m],
                        y, rate);
    train<kFinalInputs>(d_, mixf_ + c0 * kFinalInputs, df_, y, rate);
    apm_update(a1_, at1_, y, static_cast<int>(r_.sse_shift));
    apm_update(a2_, at2_, y, static_cast<int>(r_.sse_shift));
    map_update(sm0_[c0], y, t_);
    for (int j = 0; j < n_ctx_; ++j) {
      map_update(*map_[j], y, t_);
      uint8_t& st = slot_[j][node];
      st = t_.next[st][y];
    }
    map_update(smm_[mctx_], y, t_);
  }

  void byte_end(uint8_t c, uint64_t i) { advance_registers(r_, c, i); }

  State& s_;
  const Model2Tables& t_;
  bool write_back_ = true;
  Regs r_;
  uint8_t* ctx_;
  uint32_t *sm_, *sm0_, *smm_;
  int32_t* mt_;
  int32_t *mix_, *mixf_;
  uint16_t *apm1_, *apm2_;
  int bucket_shift_ = 0, n_ctx_ = 0;
  int active_[kContexts] = {};
  uint32_t h_[kContexts] = {};
  uint8_t* slot_[kContexts] = {};
  uint32_t* map_[kContexts] = {};
  uint32_t* sm_row_[kContexts] = {};  // each active context's state map
  uint8_t* table_[kContexts] = {};    // each active context's table
  int x_[kMaxInputs] = {};
  int d_[kFinalInputs] = {};
  int df_ = 0;
  uint32_t sel_[kMixSets] = {};
  uint32_t sel2_ = 0;
  bool column_sets_ = false;  // the third mixer set chosen by the record column
  uint32_t pb_ = 0, mctx_ = 0;
  int lq_ = 0;
  int known_ = 0;  // contexts whose slot of this nibble was there and had seen a bit
  bool predicting_ = false;
  uint32_t apm2_row_ = 0;  // the second SSE stage's rows of this byte (hashed order 2)
  uint16_t *a1_ = nullptr, *a2_ = nullptr;
  int at1_ = 0, at2_ = 0;
};

// The per-stream registers at their start values; the layout fields from the words.
void reset_registers(uint8_t* base, const ModelWords* w) {
  Regs r;
  std::memcpy(&r, base, sizeof r);
  const Regs old = r;
  std::memset(&r, 0, sizeof r);
  if (w) {
    r.ctx_bits = static_cast<uint32_t>(w->m2_context_bits());
    r.match_bits = static_cast<uint32_t>(w->m2_match_bits());
    r.mixer_rate = static_cast<uint32_t>(w->m2_mixer_rate());
    r.sse_shift = static_cast<uint32_t>(w->m2_sse_shift());
    r.flags = w->model_flags();
    r.stride = w->m2_stride();
  } else {
    r.ctx_bits = old.ctx_bits;
    r.match_bits = old.match_bits;
    r.mixer_rate = old.mixer_rate;
    r.sse_shift = old.sse_shift;
    r.flags = old.flags;
    r.stride = old.stride;
  }
  std::memcpy(base, &r, sizeof r);
}

// A cold model: empty histories, state maps at their states' start probabilities, mixers
// at equal weights, SSE stages at the identity.
void init_cold(uint8_t* base, const ModelWords& w) {
  const Model2Tables& t = model2_tables();
  const Layout l = layout_of(w.m2_context_bits(), w.m2_match_bits(), w.model_flags());
  std::memset(base, 0, l.total);
  uint32_t* sm = reinterpret_cast<uint32_t*>(base + l.sm);
  for (int k = 0; k < kContexts; ++k)
    for (int s = 0; s < 256; ++s) sm[k * 256 + s] = (t.start_p22[s < t.states ? s : 0]) << 10;
  uint32_t* sm0 = reinterpret_cast<uint32_t*>(base + l.sm0);
  for (int i = 0; i < 256; ++i) sm0[i] = (1u << 21) << 10;
  uint32_t* smm = reinterpret_cast<uint32_t*>(base + l.smm);
  for (int i = 0; i < 64; ++i) smm[i] = (1u << 21) << 10;
  int32_t* mix = reinterpret_cast<int32_t*>(base + l.mix);
  for (uint64_t i = 0; i < uint64_t{kMixSets} * 256 * kMaxInputs; ++i) mix[i] = 22000;
  int32_t* mixf = reinterpret_cast<int32_t*>(base + l.mixf);
  for (int i = 0; i < 256 * kFinalInputs; ++i)
    mixf[i] = i % kFinalInputs < kMixSets ? 65536 / kMixSets : 0;
  uint16_t ident[kApmBins];
  for (int j = 0; j < kApmBins; ++j) {
    const int v = m2_squash(t, (j - 16) * 128);
    ident[j] = static_cast<uint16_t>(v);
  }
  uint16_t* a1 = reinterpret_cast<uint16_t*>(base + l.apm1);
  for (uint64_t c = 0; c < 65536; ++c) std::memcpy(a1 + c * kApmBins, ident, sizeof ident);
  uint16_t* a2 = reinterpret_cast<uint16_t*>(base + l.apm2);
  for (uint64_t c = 0; c < (uint64_t{1} << kApm2Bits); ++c)
    std::memcpy(a2 + c * kApmBins, ident, sizeof ident);
}

// Integer arithmetic only, so the optimisation level changes no bit; O3 unrolls the mixers'
// short loops.
template <int DIR>
[[gnu::flatten, gnu::optimize("O3")]] void run_portable(State& s, uint64_t from, uint64_t to,
                                                        Model2Coder& coder) {
  Model2 m(s);
  for (uint64_t i = from; i < to; ++i) {
    m.byte<DIR>(s.hist, i, coder);
    if (stream_ends_after<DIR>(coder, s.stop, i)) return;
  }
}

// The same steps compiled for AVX2 where the processor has it: integer arithmetic only,
// so both give the same bits; the mixers' loops become vector code.
template <int DIR>
[[gnu::target("avx2"), gnu::flatten, gnu::optimize("O3")]] void run_avx2(State& s, uint64_t from,
                                                                         uint64_t to,
                                                                         Model2Coder& coder) {
  Model2 m(s);
  for (uint64_t i = from; i < to; ++i) {
    m.byte<DIR>(s.hist, i, coder);
    if (stream_ends_after<DIR>(coder, s.stop, i)) return;
  }
}

std::atomic<bool> g_portable_only{false};

// The template's learning parts (model2_template_pass), with the fetches and loops of the
// steps compiled like them.
[[gnu::flatten, gnu::optimize("O3")]] void learn_match_part(State& s, const Regs& start,
                                                            uint64_t to) {
  Model2 m(s, start, true);
  m.learn_match(s.hist, 0, to);
}
[[gnu::flatten, gnu::optimize("O3")]] void learn_context_part(State& s, const Regs& start,
                                                              uint64_t to, int j) {
  Model2 m(s, start, false);
  m.learn_context(s.hist, 0, to, j);
}

template <int DIR>
void run(State& s, uint64_t from, uint64_t to, Model2Coder& coder) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !g_portable_only.load(std::memory_order_relaxed))
    run_avx2<DIR>(s, from, to, coder);
  else
    run_portable<DIR>(s, from, to, coder);
}

}  // namespace

void model2_portable_only(bool on) { g_portable_only = on; }

uint64_t model2_state_bytes(const ModelWords& w) {
  return layout_of(w.m2_context_bits(), w.m2_match_bits(), w.model_flags()).total;
}

void model2_start(State& s, uint8_t* buf, const ChunkSource& src) {
  const ModelWords& w = *src.words;
  if (!src.tmpl)
    init_cold(buf, w);
  else if (src.tmpl != buf)
    std::memcpy(buf, src.tmpl, std::min<uint64_t>(model2_state_bytes(w), src.tmpl_bytes));
  reset_registers(buf, &w);
  s.base = buf;
  s.dict = src.dict.bytes;
  s.dict_len = src.dict.len;
  for (int i = 0; i < 6; ++i) s.dict_idx[i] = src.dict.idx[i];
  s.dict_param = src.dict.index_mask;
}

uint64_t model2_code(State& s, const Tabs&, const StreamIo& io) {
  Model2Coder coder;
  coder.watch = io.watch;
  if (io.watch) io.watch->slack = Model2Coder::SLACK;
  if (io.dir == 0) {
    coder.start_encode(io.out, io.out_cap);
    run<0>(s, 0, io.len, coder);
    return coder.finish_encode();
  }
  if (io.dir == 1) {
    coder.start_decode(io.in, io.in_len);
    run<1>(s, 0, io.len, coder);
    if (io.watch) io.watch->finish(coder.overread, io.len);
    return 0;
  }
  run<2>(s, 0, io.len, coder);
  return 0;
}

void model2_learn(State& s, const Tabs&, uint64_t from, uint64_t to) {
  Model2Coder none;
  run<2>(s, from, to, none);
}

uint64_t model2_learn_tail(uint64_t len) { return std::min<uint64_t>(len, kLearnTail); }

void model2_template_pass(State& s, const Tabs& t, const ModelWords& w, uint64_t len, int threads) {
  if (w.m2_revision() < 2) {
    model2_learn(s, t, 0, len);
    return model2_end_pass(s);
  }
  const uint64_t split = len - model2_learn_tail(len);
  {
    // Every part starts from the same registers; part 0 alone hands them on.
    const Regs start = Model2::registers_of(s);
    const int parts = 1 + Model2(s, start, false).active_contexts();
    parallel_for(static_cast<size_t>(parts), std::max(threads, 1), [&](int, size_t p) {
      if (p == 0)
        learn_match_part(s, start, split);
      else
        learn_context_part(s, start, split, static_cast<int>(p) - 1);
    });
  }
  model2_learn(s, t, split, len);
  model2_end_pass(s);
}

void model2_end_pass(State& s) {
  reset_registers(s.base, nullptr);
  Regs r;
  std::memcpy(&r, s.base, sizeof r);
  const Layout l = layout_of(static_cast<int>(r.ctx_bits), static_cast<int>(r.match_bits), r.flags);
  std::memset(s.base + l.mt, 0, uint64_t{4} << r.match_bits);
}

}  // namespace drovik
