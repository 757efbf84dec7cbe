// The generation-2 model: its buffer layout, the per-byte contexts and match model, the bit
// step (predict, code, update) and the row functions. docs/format-v2-model.md describes
// every rule here; a change to one changes the coded bytes.
#include "model/gen2/model2.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/threads.h"
#include "model/chunk_coder.h"
#include "model/gen2/model2_coder.h"
#include "model/gen2/model2_contexts.h"
#include "model/dict_key.h"
#include "model/gen2/model2_tables.h"

namespace drovik {

namespace {

// Order 0, the contexts, match (2), bias; rounded up to whole vectors of 8. Inputs a
// model's flags leave out are 0, so more slots would code the same bits, only slower.
constexpr int kMaxInputs = (1 + kModel2Contexts + 2 + 1 + 7) & ~7;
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
  l.ctx = take(static_cast<uint64_t>(active_context_count(flags)) << ctx_bits);
  l.sm = take(uint64_t{kModel2Contexts} * 256 * 4);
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

// After byte i was c: the record length vote, the last bytes and the word hashes.
inline void advance_registers(Model2Regs& r, uint8_t c, uint64_t i) {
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

inline uint32_t nibble_key(uint32_t h, uint32_t c0) { return avalanche32(h + c0 * 0x6F4F2A35u); }

// One bound instance over a buffer: pointers into it and a working copy of its registers.
class Model2 {
 public:
  // Binds to s with its registers; write_back: they go back to s when done.
  explicit Model2(Model2State& s) : Model2(s, registers_of(s), true) {}
  Model2(Model2State& s, const Model2Regs& start, bool write_back)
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
    column_sets_ = (r_.flags & MODEL2_STRIDES) && r_.stride <= kColumnSetsMax;
    n_ctx_ = 0;
    for (int k = 0; k < kModel2Contexts; ++k) {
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

  static Model2Regs registers_of(const Model2State& s) {
    Model2Regs r;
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
    uint32_t hs[kBlock];
    for (uint64_t b = from; b < to; b += kBlock) {
      if (learning_stops(s_.stop, b + kBlock - 1)) return;
      const uint64_t n = std::min(kBlock, to - b);
      with_context_row(k, [&](auto row) {
        for (uint64_t q = 0; q < n; ++q) {
          const uint32_t col = kContextRows[row()].column ? record_column(r_, b + q) : 0;
          hs[q] = row_hash<row()>(r_, h, b + q, col);
          advance_registers(r_, h[b + q], b + q);
        }
      });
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
    for (int j = 0; j < n_ctx_; ++j) h_[j] = context_hash(active_[j], r_, h, i, col);
    // Short records: the third mixer set by the column, so that each field keeps weights
    // of its own; else by the last byte.
    sel2_ = column_sets_ ? col : r_.c4 & 0xFF;
    apm2_row_ = (avalanche32((r_.c4 & 0xFFFF) + 0x3C6EF372u) >> (32 - (kApm2Bits - 8))) << 8;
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
          avalanche32((r_.c4 * 0x2545F491u) ^ ((r_.c8 & 0xFFFF) * 0x9E3779B1u) ^ 0x5BD1E995u) >>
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
    if (r_.mlen < 16 && (r_.flags & MODEL2_DICT) && s_.dict && s_.dict_len > 0 && s_.dict_idx[1] &&
        pos >= kDictMin) {
      const uint32_t slot =
          dict_key8(dict_window<8>(h + pos - 1)) & static_cast<uint32_t>(s_.dict_param);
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
        avalanche32((c4 * 0x2545F491u) ^ ((c8 & 0xFFFF) * 0x9E3779B1u) ^ 0x5BD1E995u) >>
        (32 - r_.match_bits);
    __builtin_prefetch(mt_ + key);
    if ((r_.flags & MODEL2_DICT) && s_.dict && s_.dict_len > 0 && s_.dict_idx[1] &&
        i + 1 >= kDictMin) {
      uint8_t last8[8];
      std::memcpy(last8, h + i - 7, 7);
      last8[7] = static_cast<uint8_t>(c);
      const uint32_t slot =
          dict_key8(dict_window<8>(last8 + 7)) & static_cast<uint32_t>(s_.dict_param);
      __builtin_prefetch(s_.dict_idx[1] + slot);
      if (s_.dict_idx[3]) __builtin_prefetch(s_.dict_idx[3] + slot);
    }
  }

  void find_slots(uint32_t c0) {
    // All buckets are asked for first, so their cache misses overlap.
    uint32_t keys[kModel2Contexts];
    uint8_t* buckets[kModel2Contexts];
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

  Model2State& s_;
  const Model2Tables& t_;
  bool write_back_ = true;
  Model2Regs r_;
  uint8_t* ctx_;
  uint32_t *sm_, *sm0_, *smm_;
  int32_t* mt_;
  int32_t *mix_, *mixf_;
  uint16_t *apm1_, *apm2_;
  int bucket_shift_ = 0, n_ctx_ = 0;
  int active_[kModel2Contexts] = {};  // each active context's row
  uint32_t h_[kModel2Contexts] = {};
  uint8_t* slot_[kModel2Contexts] = {};
  uint32_t* map_[kModel2Contexts] = {};
  uint32_t* sm_row_[kModel2Contexts] = {};  // each active context's state map
  uint8_t* table_[kModel2Contexts] = {};    // each active context's table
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
void reset_registers(uint8_t* base, const Model2Words* w) {
  Model2Regs r;
  std::memcpy(&r, base, sizeof r);
  const Model2Regs old = r;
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
void init_cold(uint8_t* base, const Model2Words& w) {
  const Model2Tables& t = model2_tables();
  const Layout l = layout_of(w.m2_context_bits(), w.m2_match_bits(), w.model_flags());
  std::memset(base, 0, l.total);
  uint32_t* sm = reinterpret_cast<uint32_t*>(base + l.sm);
  for (int k = 0; k < kModel2Contexts; ++k)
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
[[gnu::flatten, gnu::optimize("O3")]] void run_portable(Model2State& s, uint64_t from, uint64_t to,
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
[[gnu::target("avx2"), gnu::flatten, gnu::optimize("O3")]] void run_avx2(Model2State& s,
                                                                         uint64_t from, uint64_t to,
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
[[gnu::flatten, gnu::optimize("O3")]] void learn_match_part(Model2State& s, const Model2Regs& start,
                                                            uint64_t to) {
  Model2 m(s, start, true);
  m.learn_match(s.hist, 0, to);
}
[[gnu::flatten, gnu::optimize("O3")]] void learn_context_part(Model2State& s,
                                                              const Model2Regs& start, uint64_t to,
                                                              int j) {
  Model2 m(s, start, false);
  m.learn_context(s.hist, 0, to, j);
}

template <int DIR>
void run(Model2State& s, uint64_t from, uint64_t to, Model2Coder& coder) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !g_portable_only.load(std::memory_order_relaxed))
    run_avx2<DIR>(s, from, to, coder);
  else
    run_portable<DIR>(s, from, to, coder);
}

}  // namespace

void model2_portable_only(bool on) { g_portable_only = on; }

uint64_t model2_state_bytes(const ModelWords& words) {
  const Model2Words w(words);
  return layout_of(w.m2_context_bits(), w.m2_match_bits(), w.model_flags()).total;
}

void model2_start(Model2State& s, uint8_t* buf, const ChunkSource& src) {
  const Model2Words w(*src.words);
  if (!src.tmpl)
    init_cold(buf, w);
  else if (src.tmpl != buf)
    std::memcpy(buf, src.tmpl, std::min<uint64_t>(model2_state_bytes(w), src.tmpl_bytes));
  reset_registers(buf, &w);
  s.base = buf;
  s.revision = w.m2_revision();
  s.search_in(src.dict);
}

uint64_t model2_code(Model2State& s, const StreamIo& io) {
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

void model2_learn(Model2State& s, uint64_t from, uint64_t to) {
  Model2Coder none;
  run<2>(s, from, to, none);
}

uint64_t model2_learn_tail(uint64_t len) { return std::min<uint64_t>(len, kLearnTail); }

void model2_template_pass(Model2State& s, uint64_t len, int threads) {
  if (s.revision < 2) {
    model2_learn(s, 0, len);
    return model2_end_pass(s);
  }
  const uint64_t split = len - model2_learn_tail(len);
  {
    // Every part starts from the same registers; part 0 alone hands them on.
    const Model2Regs start = Model2::registers_of(s);
    const int parts = 1 + Model2(s, start, false).active_contexts();
    parallel_for(static_cast<size_t>(parts), std::max(threads, 1), [&](int, size_t p) {
      if (p == 0)
        learn_match_part(s, start, split);
      else
        learn_context_part(s, start, split, static_cast<int>(p) - 1);
    });
  }
  model2_learn(s, split, len);
  model2_end_pass(s);
}

void model2_end_pass(Model2State& s) {
  reset_registers(s.base, nullptr);
  Model2Regs r;
  std::memcpy(&r, s.base, sizeof r);
  const Layout l = layout_of(static_cast<int>(r.ctx_bits), static_cast<int>(r.match_bits), r.flags);
  std::memset(s.base + l.mt, 0, uint64_t{4} << r.match_bits);
}

namespace {

class Model2Chunk final : public ChunkModel {
 public:
  Model2Chunk(uint8_t* buf, const ChunkSource& src) { model2_start(s_, buf, src); }
  StreamState& stream() override { return s_; }
  uint64_t code(const StreamIo& io) override { return model2_code(s_, io); }
  void learn(uint64_t from, uint64_t to) override { model2_learn(s_, from, to); }
  void end_pass() override { model2_end_pass(s_); }
  void template_pass(uint64_t len, int threads) override { model2_template_pass(s_, len, threads); }
  // Everything lives in the buffer: a chunk state takes over nothing else.
  Scalars scalars() const override { return Scalars{}; }

 private:
  Model2State s_;
};

}  // namespace

std::unique_ptr<ChunkModel> open_model2(uint8_t* buf, const ChunkSource& src, const Tabs&) {
  return std::make_unique<Model2Chunk>(buf, src);
}

}  // namespace drovik
