// The configuration check of archive parameter words.
#include "model/kernels.h"

#include <cstdio>

namespace drovik {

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
