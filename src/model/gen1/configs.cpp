// The encoder's configuration table and the check of an archive's model words against it.
#include "model/gen1/configs.h"

#include <cstdio>

namespace drovik {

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

bool same_ext_fields(const Model1Words& a, const Model1Words& b) {
  return a.mixer_select() == b.mixer_select() && a.context_param(0) == b.context_param(0) &&
         a.context_param(1) == b.context_param(1) && a.context_param(2) == b.context_param(2);
}

bool same_flags_fields(const Model1Words& a, const Model1Words& b) {
  return a.byte_class() == b.byte_class() && a.class_count() == b.class_count();
}

}  // namespace

bool check_config(const ModelWords& words, std::string& err) {
  const Model1Words w(words);
  // Table word: base bits 10..20 and at most 14 extension bits keep every table index inside
  // its table and the state size bounded (the parser's limits).
  if (w.table_bits() < 10 || w.table_bits() > 20 || w.extension_count() > 14) {
    err = "unsupported model configuration: table word tbits=" + hex(w.tbits);
    return false;
  }
  bool known = false, ext_ok = false, flags_ok = false;
  for (int i = 0; i < ENCODER_CONFIG_COUNT; i++) {
    const Model1Words& c = ENCODER_CONFIGS[i].words;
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
