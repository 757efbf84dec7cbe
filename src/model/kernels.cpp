// Chunk kernels and the configuration check of archive parameter words.
#include "model/kernels.h"

#include <cstdio>
#include <cstring>

#include "model/model.h"

namespace drovik {

namespace {

// Common set-up of both kernels (steps 2..6); returns the chunk's length.
uint64_t kernel_setup(drovik::State& s, int slot, int c, uint64_t total, uint64_t chunk,
                      uint8_t* states, uint64_t state_stride, int tcfg,
                      const drovik::Scalars& scalars, int kparam, float lr, const uint8_t* dict,
                      int dict_len, int feat, uint32_t vmask, const int* di0, const int* di1,
                      int dict_param, const int* di2, const int* di3,
                      const drovik::Scalars* per_chunk, int num, int den, const int* di4,
                      const int* di5) {
  const drovik::Scalars* ps = &scalars;
  if (per_chunk)
    ps = (num != 0 && den != 0) ? &per_chunk[(static_cast<int64_t>(num) * c) / den] : &per_chunk[0];
  const int nm = drovik::nm_of_mask(vmask), nmix = drovik::nmix_of_mask(vmask);
  drovik::bind_state(s, states + static_cast<uint64_t>(slot) * state_stride, tcfg, nmix, nm);
  for (int i = 0; i < 128; i++) s.mm1_cnt[i] = s.mm2_cnt[i] = drovik::CountPair{2, 2};
  std::memcpy(s.mm1_cnt, ps->mm1, sizeof ps->mm1);
  std::memcpy(s.mm2_cnt, ps->mm2, sizeof ps->mm2);
  drovik::setup_state(s,
                      drovik::ModelWords{static_cast<uint32_t>(tcfg), static_cast<uint32_t>(kparam),
                                         static_cast<uint32_t>(feat), vmask, lr});
  s.word = ps->word;
  s.word1 = ps->word1;
  s.word2 = ps->word2;
  s.dict = dict;
  s.dict_len = dict_len;
  s.dict_idx[0] = di0;
  s.dict_idx[1] = di1;
  s.dict_idx[2] = di2;
  s.dict_idx[3] = di3;
  s.dict_idx[4] = di4;
  s.dict_idx[5] = di5;
  s.dict_param = dict_param;
  uint64_t start = static_cast<uint64_t>(c) * chunk;
  return start >= total ? 0 : (total - start < chunk ? total - start : chunk);
}

}  // namespace

int compress_kernel_impl(int slot, const uint8_t* src, uint64_t total, uint64_t chunk,
                         uint8_t* states, uint64_t state_stride, int tcfg, drovik::Scalars scalars,
                         int kparam, float lr, drovik::Tabs tabs, uint8_t* out, uint64_t out_cap,
                         uint32_t* sizes, int count, const int* map, const uint8_t* dict,
                         int dict_len, int feat, uint32_t vmask, const int* di0, const int* di1,
                         int dict_param, const int* di2, const int* di3,
                         const drovik::Scalars* per_chunk, int num, int den, const int* di4,
                         const int* di5) {
  if (slot >= count) return 0;
  const int c = map ? map[slot] : slot;
  drovik::State s;
  uint64_t len = kernel_setup(s, slot, c, total, chunk, states, state_stride, tcfg, scalars, kparam,
                              lr, dict, dict_len, feat, vmask, di0, di1, dict_param, di2, di3,
                              per_chunk, num, den, di4, di5);
  s.hist = const_cast<uint8_t*>(src + static_cast<uint64_t>(c) * chunk);
  uint8_t* o = out + static_cast<uint64_t>(slot) * out_cap;
  uint64_t size = drovik::code_stream(s, tabs, 0, len, o, out_cap, nullptr, 0);
  if (size < len) {
    sizes[c] = static_cast<uint32_t>(size);
  } else {
    if (len) std::memcpy(o, s.hist, len);
    sizes[c] = static_cast<uint32_t>(len) | 0x80000000u;
  }
  return 0;
}

void decompress_kernel_impl(int slot, const uint8_t* in, const uint32_t* sizes, uint64_t in_stride,
                            uint8_t* dst, uint64_t total, uint64_t chunk, uint8_t* states,
                            uint64_t state_stride, int tcfg, drovik::Scalars scalars, int kparam,
                            float lr, drovik::Tabs tabs, int count, const int* map,
                            const uint8_t* dict, int dict_len, int feat, uint32_t vmask,
                            const int* di0, const int* di1, int dict_param, const int* di2,
                            const int* di3, const drovik::Scalars* per_chunk, int num, int den,
                            const int* di4, const int* di5) {
  if (slot >= count) return;
  const int c = map ? map[slot] : slot;
  const uint8_t* islot = in + static_cast<uint64_t>(slot) * in_stride;
  uint64_t start = static_cast<uint64_t>(c) * chunk;
  uint64_t len0 = start >= total ? 0 : (total - start < chunk ? total - start : chunk);
  if (sizes[c] & 0x80000000u) {
    if (len0) std::memcpy(dst + start, islot, len0);
    return;
  }
  drovik::State s;
  uint64_t len = kernel_setup(s, slot, c, total, chunk, states, state_stride, tcfg, scalars, kparam,
                              lr, dict, dict_len, feat, vmask, di0, di1, dict_param, di2, di3,
                              per_chunk, num, den, di4, di5);
  s.hist = dst + start;
  drovik::code_stream(s, tabs, 1, len, nullptr, 0, islot, sizes[c]);
}

namespace {

struct Config {
  int variant;
  uint32_t feat_5_15;  // flags bits 5..15 (class in 5..7, count bits in 8..15)
  uint32_t mixsel;
  int cp0, cp1, cp2;
};

// The configurations the automatic parameter choice produces (the encoder's slot tables).
const Config kConfigs[] = {
    {25, 0, 0, 0, 0, 0},
    {42, 0, 0, 0, 0, 0},
    {42, 0x02u << 3, 246, 3, 0, 7},
    {42, 0x02u << 3, 246, 3, 0, 0},  // S >= 384 MiB
    {43, 5u | 0x01u << 3, 0, 5, 3, 2},
    {57, 6u | 0x01u << 3, 0, 7, 4, 2},
    {131, 0, 0, 7, 4, 2},
    {197, 0x20u << 3, 217, 0, 0, 0},
    {221, 2u | 0x02u << 3, 231, 2, 0, 5},
    {234, 1u | 0x03u << 3, 221, 2, 4, 4},
    {238, 0x02u << 3, 219, 3, 0, 7},
    {239, 0x10u << 3, 239, 3, 4, 7},
};

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

bool check_config(uint32_t tbits, uint32_t ext_word, uint32_t flags, uint32_t variant_word,
                  std::string& err) {
  // Table word: base bits 10..20 and at most 14 extension bits keep every table index inside
  // its table and the state size bounded (the parser's limits).
  uint32_t tb = tbits & 31;
  if (tb < 10 || tb > 20 || __builtin_popcount(tbits >> 8) > 14) {
    err = "unsupported model configuration: table word tbits=" + hex(tbits);
    return false;
  }
  const int variant = static_cast<int>(variant_word >> 24);
  const Config* row = nullptr;
  for (const Config& c : kConfigs)
    if (c.variant == variant) {
      row = &c;
      break;
    }
  if (!row) {
    err = "unsupported model configuration: variant " + std::to_string(variant) +
          " in variant_word=" + hex(variant_word);
    return false;
  }
  // The encoder keeps 0, 8 or 16 local templates; more would only multiply the memory a
  // decoder must give to an archive.
  const uint32_t local_exp = (variant_word >> 19) & 7;
  if (local_exp != 0 && local_exp != 3 && local_exp != 4) {
    err = "unsupported model configuration: local templates in variant_word=" + hex(variant_word);
    return false;
  }
  if ((ext_word & 0xFF) > 4) {
    err = "unsupported model configuration: final-estimator weight in ext_word=" + hex(ext_word);
    return false;
  }
  const uint32_t mixsel = (ext_word >> 8) & 0xFF;
  const int cp0 = static_cast<int>((ext_word >> 18) & 7),
            cp1 = static_cast<int>((ext_word >> 21) & 7),
            cp2 = static_cast<int>((ext_word >> 24) & 7);
  const uint32_t f515 = (flags >> 5) & 0x7FF;
  bool ext_ok = false, flags_ok = false;
  for (const Config& c : kConfigs) {
    if (c.variant != variant) continue;
    if (c.mixsel == mixsel && c.cp0 == cp0 && c.cp1 == cp1 && c.cp2 == cp2) {
      ext_ok = true;
      if (c.feat_5_15 == f515) flags_ok = true;
    }
  }
  if (!ext_ok) {
    err = "unsupported model configuration: ext_word=" + hex(ext_word) + " for variant " +
          std::to_string(variant);
    return false;
  }
  if (!flags_ok) {
    err = "unsupported model configuration: flags=" + hex(flags) + " for variant " +
          std::to_string(variant);
    return false;
  }
  (void)row;
  return true;
}

}  // namespace drovik
