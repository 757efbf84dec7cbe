// The model's words in an archive header (tbits, ext_word, flags, variant_word) and the
// learning rate, with a name for every field. This is the one place that knows where a
// field sits inside its word; everything above reads and writes fields through it.
//
//   tbits         bits 0-4   base table bits (10..20)
//                 bits 5-7   one more bit for components 9, 11 and 16
//                 bits 8-31  extension mask: bits 8-27 one more bit for component k at
//                            bit 8 + k, bits 28-31 one more bit for components 3, 7, 8
//                            and 14 (at most 14 of bits 8-31 may be set)
//   ext_word      bits 0-7   final-estimator weight (0..4 quarters)
//                 bits 8-15  mixer selector
//                 bits 16-17 reduced-table mode of template training
//                 bits 18-26 three 3-bit context parameters
//                 bits 27-31 training-sample cap in units of 512 bytes
//   flags         bit 0      component estimators on
//                 bit 1      prime chunks went through the GPU prime path (the model never
//                            sees it)
//                 bit 2      older-candidate chains in the match finder
//                 bits 3-4   match mode (bit 3: mode 1, else bit 4: mode 2)
//                 bits 5-7   byte class, bits 8-15 class count
//   variant_word  bits 0-17  component mask, bits 18 second match candidate,
//                 bits 19-21 local templates (e: 1 << e, 0 none), bits 22-23 training
//                 passes minus one, bits 24-31 the model variant
#pragma once
#include <cstdint>

namespace drovik {

// The generation-2 flag bits (names as in docs/format-v2-model.md). Which contexts each one
// switches is model 2's context table (model/model2_contexts.h).
constexpr uint32_t MODEL2_WORDS = 1u << 0;    // word contexts
constexpr uint32_t MODEL2_DICT = 1u << 2;     // the match model also searches the dictionary
constexpr uint32_t MODEL2_SPARSE = 1u << 3;   // sparse, aligned and record contexts
constexpr uint32_t MODEL2_STRIDES = 1u << 4;  // column and delta contexts of the stride
constexpr uint32_t MODEL2_TEXT = 1u << 5;     // line-column, line-above and indent contexts
constexpr uint32_t MODEL2_GAPS = 1u << 6;     // gap context
// Both generations: the prime chunks went through the GPU prime path (no model reads it).
constexpr uint32_t GPU_PRIME_PATH_FLAG = 1u << 1;

struct ModelWords {
  uint32_t tbits = 17;
  uint32_t ext_word = 1;
  uint32_t flags = 0;
  uint32_t variant_word = 0x1903FFFF;
  float learning_rate = 0.0024f;
  // The model generation the words belong to: 1 for "DVKB" and older, 2 for "DVKC". It is
  // not a stored word: the reader sets it from the magic, the encoder from its options.
  uint32_t generation = 1;

  bool gpu_prime_path() const { return (flags & GPU_PRIME_PATH_FLAG) != 0; }
  void set_gpu_prime_path(bool on) { set_flag(GPU_PRIME_PATH_FLAG, on); }
  // The flags as the model sees them (without the GPU prime-path bit).
  uint32_t model_flags() const { return flags & ~GPU_PRIME_PATH_FLAG; }
  // These words as the model takes them: the flags without the GPU prime-path bit.
  ModelWords model_copy() const {
    ModelWords m = *this;
    m.set_gpu_prime_path(false);
    return m;
  }

  // Parts each chunk coded from a cold model is cut into, each part coded from a cold
  // model of its own (1: the chunk whole; model 1 always codes it whole).
  int cold_parts() const;

  friend bool operator==(const ModelWords& a, const ModelWords& b) {
    return a.tbits == b.tbits && a.ext_word == b.ext_word && a.flags == b.flags &&
           a.variant_word == b.variant_word && a.learning_rate == b.learning_rate &&
           a.generation == b.generation;
  }

 protected:
  void set_flag(uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }
};

// The words of a model-1 archive ("DVKB" and older), field by field as the table above
// gives them. Each generation's fields have their own record, so one generation's accessor
// never reads another's words.
struct Model1Words : ModelWords {
  constexpr Model1Words() = default;
  constexpr explicit Model1Words(const ModelWords& w) : ModelWords(w) {}
  constexpr Model1Words(uint32_t tbits_, uint32_t ext_word_, uint32_t flags_,
                        uint32_t variant_word_, float learning_rate_)
      : ModelWords{tbits_, ext_word_, flags_, variant_word_, learning_rate_, 1} {}

  // tbits
  int table_bits() const { return static_cast<int>(tbits & 31); }
  void set_table_bits(int b) { tbits = (tbits & ~31u) | (static_cast<uint32_t>(b) & 31); }
  uint32_t wide_bits() const { return (tbits >> 5) & 7; }
  void set_wide_bits(uint32_t v) { tbits = (tbits & ~0xE0u) | ((v & 7) << 5); }
  uint32_t extra_bits() const { return (tbits >> 8) & 0xFFFFF; }
  void set_extra_bits(uint32_t v) { tbits = (tbits & ~0x0FFFFF00u) | ((v & 0xFFFFF) << 8); }
  uint32_t high_bits() const { return tbits >> 28; }
  void set_high_bits(uint32_t v) { tbits = (tbits & 0x0FFFFFFFu) | ((v & 15) << 28); }
  // Bits 8-31 as one 24-bit mask (the extra bits below the high bits).
  uint32_t extension_mask() const { return tbits >> 8; }
  void set_extension_mask(uint32_t m) { tbits = (tbits & 0xFFu) | (m << 8); }
  // Set bits of the extension mask, which the archive limits to 14.
  int extension_count() const { return __builtin_popcount(extension_mask()); }

  // ext_word
  int final_weight() const { return static_cast<int>(ext_word & 0xFF); }
  void set_final_weight(int w) {
    ext_word = (ext_word & ~0xFFu) | (static_cast<uint32_t>(w) & 0xFF);
  }
  uint32_t mixer_select() const { return (ext_word >> 8) & 0xFF; }
  void set_mixer_select(uint32_t v) { ext_word = (ext_word & ~0xFF00u) | ((v & 0xFF) << 8); }
  int reduced_tables() const { return static_cast<int>((ext_word >> 16) & 3); }
  void set_reduced_tables(int r) {
    ext_word = (ext_word & ~0x30000u) | ((static_cast<uint32_t>(r) & 3) << 16);
  }
  int context_param(int i) const { return static_cast<int>((ext_word >> (18 + 3 * i)) & 7); }
  void set_context_param(int i, int v) {
    const int at = 18 + 3 * i;
    ext_word = (ext_word & ~(7u << at)) | ((static_cast<uint32_t>(v) & 7) << at);
  }
  uint32_t sample_cap_units() const { return ext_word >> 27; }
  void set_sample_cap_units(uint32_t u) { ext_word = (ext_word & 0x07FFFFFFu) | ((u & 31) << 27); }
  int sample_cap() const { return static_cast<int>(sample_cap_units() * 512); }

  // flags
  bool component_estimators() const { return (flags & 1) != 0; }
  void set_component_estimators(bool on) { set_flag(1, on); }
  bool older_candidates() const { return (flags & 4) != 0; }
  void set_older_candidates(bool on) { set_flag(4, on); }
  // 0 none, 1 (bit 3), 2 (bit 4 without bit 3).
  int match_mode() const { return (flags & 8) ? 1 : static_cast<int>((flags >> 3) & 2); }
  bool match_mode1_bit() const { return (flags & 8) != 0; }
  void set_match_mode1_bit(bool on) { set_flag(8, on); }
  bool match_mode2_bit() const { return (flags & 16) != 0; }
  void set_match_mode2_bit(bool on) { set_flag(16, on); }
  uint32_t byte_class() const { return (flags >> 5) & 7; }
  void set_byte_class(uint32_t v) { flags = (flags & ~0xE0u) | ((v & 7) << 5); }
  uint32_t class_count() const { return (flags >> 8) & 0xFF; }
  void set_class_count(uint32_t v) { flags = (flags & ~0xFF00u) | ((v & 0xFF) << 8); }

  // variant_word
  uint32_t component_mask() const { return variant_word & 0x3FFFF; }
  void set_component_mask(uint32_t m) { variant_word = (variant_word & ~0x3FFFFu) | (m & 0x3FFFF); }
  bool component_on(int k) const { return ((variant_word >> k) & 1) != 0; }
  void set_component(int k, bool on) {
    const uint32_t bit = (1u << k) & 0x3FFFFu;
    variant_word = on ? variant_word | bit : variant_word & ~bit;
  }
  bool second_candidate() const { return (variant_word & 0x40000) != 0; }
  void set_second_candidate(bool on) {
    variant_word = on ? variant_word | 0x40000u : variant_word & ~0x40000u;
  }
  uint32_t local_exponent() const { return (variant_word >> 19) & 7; }
  void set_local_exponent(uint32_t e) {
    variant_word = (variant_word & ~0x380000u) | ((e & 7) << 19);
  }
  int local_templates() const { return local_exponent() ? 1 << local_exponent() : 0; }
  int training_passes() const { return static_cast<int>((variant_word >> 22) & 3) + 1; }
  void set_training_passes(int n) {
    variant_word = (variant_word & ~0xC00000u) | ((static_cast<uint32_t>(n - 1) & 3) << 22);
  }
  uint32_t variant() const { return variant_word >> 24; }
  void set_variant(uint32_t v) { variant_word = (variant_word & 0xFFFFFFu) | ((v & 0xFF) << 24); }
};

// The words of a model-2 archive ("DVKC"). The same four words mean other fields there;
// learning_rate is 0.
struct Model2Words : ModelWords {
  constexpr Model2Words() : ModelWords{0, 0, 0, 0, 0.0f, 2} {}
  constexpr explicit Model2Words(const ModelWords& w) : ModelWords(w) {}

  //   tbits         bits 0-4   log2 bytes of each hashed context table (16..25)
  //                 bits 5-9   log2 entries of the match model's position table (12..24)
  //                 bits 10-31 zero
  //   ext_word      bits 0-3   mixer learning rate (1..15)
  //                 bits 4-7   adaptation shift of the SSE stages (4..9)
  //                 bits 8-23  record stride (2..65535 with the stride contexts, else 0)
  //                 bits 24-31 zero
  //   flags         the MODEL2_* bits above and GPU_PRIME_PATH_FLAG (not read); a bit
  //                 that no row of model 2's flag table names is zero
  //   variant_word  bits 0-7   model revision (1..2)
  //                 bits 8-9   cold split: each cold chunk is coded as 2^e parts (0..2)
  //                 bits 10-31 zero
  int m2_context_bits() const { return static_cast<int>(tbits & 31); }
  void set_m2_context_bits(int b) { tbits = (tbits & ~31u) | (static_cast<uint32_t>(b) & 31); }
  int m2_match_bits() const { return static_cast<int>((tbits >> 5) & 31); }
  void set_m2_match_bits(int b) {
    tbits = (tbits & ~0x3E0u) | ((static_cast<uint32_t>(b) & 31) << 5);
  }
  uint32_t m2_tbits_reserved() const { return tbits >> 10; }
  int m2_mixer_rate() const { return static_cast<int>(ext_word & 15); }
  void set_m2_mixer_rate(int r) { ext_word = (ext_word & ~15u) | (static_cast<uint32_t>(r) & 15); }
  int m2_sse_shift() const { return static_cast<int>((ext_word >> 4) & 15); }
  void set_m2_sse_shift(int r) {
    ext_word = (ext_word & ~0xF0u) | ((static_cast<uint32_t>(r) & 15) << 4);
  }
  uint32_t m2_stride() const { return (ext_word >> 8) & 0xFFFF; }
  void set_m2_stride(uint32_t s) { ext_word = (ext_word & ~0xFFFF00u) | ((s & 0xFFFF) << 8); }
  uint32_t m2_ext_reserved() const { return ext_word >> 24; }
  bool m2_word_contexts() const { return (flags & MODEL2_WORDS) != 0; }
  void set_m2_word_contexts(bool on) { set_flag(MODEL2_WORDS, on); }
  bool m2_dict_search() const { return (flags & MODEL2_DICT) != 0; }
  void set_m2_dict_search(bool on) { set_flag(MODEL2_DICT, on); }
  bool m2_sparse_contexts() const { return (flags & MODEL2_SPARSE) != 0; }
  void set_m2_sparse_contexts(bool on) { set_flag(MODEL2_SPARSE, on); }
  bool m2_stride_contexts() const { return (flags & MODEL2_STRIDES) != 0; }
  void set_m2_stride_contexts(bool on) { set_flag(MODEL2_STRIDES, on); }
  bool m2_text_contexts() const { return (flags & MODEL2_TEXT) != 0; }
  void set_m2_text_contexts(bool on) { set_flag(MODEL2_TEXT, on); }
  bool m2_gap_contexts() const { return (flags & MODEL2_GAPS) != 0; }
  void set_m2_gap_contexts(bool on) { set_flag(MODEL2_GAPS, on); }
  uint32_t m2_revision() const { return variant_word & 0xFF; }
  void set_m2_revision(uint32_t r) { variant_word = (variant_word & ~0xFFu) | (r & 0xFF); }
  uint32_t m2_cold_split() const { return (variant_word >> 8) & 3; }
  void set_m2_cold_split(uint32_t e) { variant_word = (variant_word & ~0x300u) | ((e & 3) << 8); }
  uint32_t m2_variant_reserved() const { return variant_word >> 10; }
};

inline int ModelWords::cold_parts() const {
  return generation == 2 ? 1 << Model2Words(*this).m2_cold_split() : 1;
}

}  // namespace drovik
