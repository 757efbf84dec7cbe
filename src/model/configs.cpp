// The encoder's configuration table and the check of an archive's model words against it.
#include "model/configs.h"

#include <cstdio>

namespace drovik {

namespace {

constexpr uint64_t MIB = 1048576;

}  // namespace

// Words as written for inputs below 64 MiB unless the name says otherwise. The rows are in
// the order the best-mode search tries the variants (the automatic choice's usual ones
// first), since its ties keep the earlier.
const EncoderConfig ENCODER_CONFIGS[] = {
    {"v239", 53, true, 0, {0x9148DCF1, 0x78CEF01, 0x1000, 0xEF03FFFF, 0.0048f}},
    // A segmented input of the same variant (64 MiB and more).
    {"v239seg", 53, true, 0, {0x11, 0x78CEF01, 0x100C, 0xEF07FFFF, 0.0048f}},
    {"v221", 76, true, 0, {0x98F70F1, 0x508E701, 0x244, 0xDD07BFFA, 0.0048f}},
    {"v197", 72, true, 0, {0x1CE50F1, 0xD901, 0x2000, 0xC507FFFF, 0.0036f}},
    {"v57", 57, true, 0, {0x4088F1, 0x29C0001, 0x1C0, 0x3903FFFF, 0.002f}},
    {"v131", 57, true, 0, {0x31, 0x29C0001, 0x0, 0x8303FFFF, 0.00135f}},
    {"v43", 43, true, 0, {0x11, 0x2740001, 0x1A4, 0x2B07FFFF, 0.0036f}},
    // Variant 42 without its mixer and context fields: the check accepts it, the choice
    // never writes it.
    {"v42small", 42, false, 0, {0x11, 0x1, 0x0, 0x2A03FFFF, 0.0096f}},
    {"v42large", 42, true, 0, {0x80011, 0x070CF601, 0x20C, 0x2A07FFFF, 0.006f}},
    {"v42huge", 42, true, 384 * MIB, {0x80011, 0x000CF601, 0x20C, 0x2A07FFFF, 0.006f}},
    {"v234", 83, true, 0, {0x48EF4F1, 0x488DD01, 0x32C, 0xEA07FFFF, 0.0096f}},
    {"v238", 81, true, 0, {0x8E8CF1, 0x70CDB01, 0x204, 0xEE07FFFF, 0.0036f}},
    {"v25", 25, true, 0, {0x11, 0x1, 0x0, 0x1903FFFF, 0.0024f}},
};

const int ENCODER_CONFIG_COUNT =
    static_cast<int>(sizeof ENCODER_CONFIGS / sizeof ENCODER_CONFIGS[0]);

const EncoderConfig* chosen_config(uint32_t v, uint64_t S) {
  const EncoderConfig* row = nullptr;
  for (int i = 0; i < ENCODER_CONFIG_COUNT; i++) {
    const EncoderConfig& c = ENCODER_CONFIGS[i];
    if (c.chosen && c.words.variant() == v && S >= c.from_size &&
        (!row || c.from_size > row->from_size))
      row = &c;
  }
  return row;
}

namespace {

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

bool same_ext_fields(const ModelWords& a, const ModelWords& b) {
  return a.mixer_select() == b.mixer_select() && a.context_param(0) == b.context_param(0) &&
         a.context_param(1) == b.context_param(1) && a.context_param(2) == b.context_param(2);
}

bool same_flags_fields(const ModelWords& a, const ModelWords& b) {
  return a.byte_class() == b.byte_class() && a.class_count() == b.class_count();
}

}  // namespace

bool check_config(const ModelWords& w, std::string& err) {
  // Table word: base bits 10..20 and at most 14 extension bits keep every table index inside
  // its table and the state size bounded (the parser's limits).
  if (w.table_bits() < 10 || w.table_bits() > 20 || w.extension_count() > 14) {
    err = "unsupported model configuration: table word tbits=" + hex(w.tbits);
    return false;
  }
  bool known = false, ext_ok = false, flags_ok = false;
  for (int i = 0; i < ENCODER_CONFIG_COUNT; i++) {
    const ModelWords& c = ENCODER_CONFIGS[i].words;
    if (c.variant() != w.variant()) continue;
    known = true;
    if (same_ext_fields(c, w)) {
      ext_ok = true;
      if (same_flags_fields(c, w)) flags_ok = true;
    }
  }
  if (!known) {
    err = "unsupported model configuration: variant " + std::to_string(w.variant()) +
          " in variant_word=" + hex(w.variant_word);
    return false;
  }
  // The encoder keeps 0, 8 or 16 local templates; more would only multiply the memory a
  // decoder must give to an archive.
  const uint32_t e = w.local_exponent();
  if (e != 0 && e != 3 && e != 4) {
    err = "unsupported model configuration: local templates in variant_word=" + hex(w.variant_word);
    return false;
  }
  if (w.final_weight() > 4) {
    err = "unsupported model configuration: final-estimator weight in ext_word=" + hex(w.ext_word);
    return false;
  }
  if (!ext_ok) {
    err = "unsupported model configuration: ext_word=" + hex(w.ext_word) + " for variant " +
          std::to_string(w.variant());
    return false;
  }
  if (!flags_ok) {
    err = "unsupported model configuration: flags=" + hex(w.flags) + " for variant " +
          std::to_string(w.variant());
    return false;
  }
  return true;
}

}  // namespace drovik
