// Checks and default choice of the generation-2 model words.
#include "model/gen2/model2_words.h"

#include "model/gen2/model2_contexts.h"

namespace drovik {

namespace {

bool refuse(std::string& error, const char* what) {
  error = std::string("bad model word: ") + what;
  return false;
}

// The smallest b with 2^b >= n (0 for n <= 1).
int ceil_log2(uint64_t n) {
  int b = 0;
  while (b < 63 && (uint64_t{1} << b) < n) ++b;
  return b;
}

}  // namespace

bool check_model2_words(const ModelWords& words, std::string& error) {
  if (words.generation != 2) return refuse(error, "generation is not 2");
  const Model2Words w(words);
  if (w.m2_context_bits() < 16 || w.m2_context_bits() > 25)
    return refuse(error, "context table bits out of 16..25");
  if (w.m2_match_bits() < 12 || w.m2_match_bits() > 24)
    return refuse(error, "match table bits out of 12..24");
  if (w.m2_tbits_reserved()) return refuse(error, "reserved tbits bits set");
  if (w.m2_mixer_rate() < 1) return refuse(error, "mixer rate 0");
  if (w.m2_sse_shift() < 4 || w.m2_sse_shift() > 9) return refuse(error, "SSE shift out of 4..9");
  if (w.m2_ext_reserved()) return refuse(error, "reserved ext_word bits set");
  if (w.m2_stride_contexts() ? w.m2_stride() < 2 : w.m2_stride() != 0)
    return refuse(error, "record stride does not match its contexts");
  if (w.flags & ~model2_known_flags()) return refuse(error, "reserved flag bits set");
  if (w.m2_revision() < 1 || w.m2_revision() > kModel2Revision)
    return refuse(error, "unknown model revision");
  if (w.m2_cold_split() > 2) return refuse(error, "cold split out of 0..2");
  if (w.m2_variant_reserved()) return refuse(error, "reserved variant_word bits set");
  if (!(w.learning_rate == 0.0f)) return refuse(error, "learning rate is not 0");
  return true;
}

Model2Words model2_words_for(uint64_t input_size, uint32_t chunk_size) {
  Model2Words w;  // every word 0
  // Tables of about 4 bytes per input byte of a chunk: a chunk fills them once, the
  // template's sample about as much. Small inputs take small tables (quick to start).
  const uint64_t span = input_size < chunk_size ? input_size : chunk_size;
  int b = ceil_log2(span) + 2;
  b = b < 16 ? 16 : b > 22 ? 22 : b;
  w.set_m2_context_bits(b);
  w.set_m2_match_bits(b - 2 < 12 ? 12 : b - 2);
  w.set_m2_mixer_rate(4);
  w.set_m2_sse_shift(6);
  w.set_m2_word_contexts(true);
  w.set_m2_dict_search(true);
  w.set_m2_sparse_contexts(true);
  w.set_m2_revision(kModel2Revision);
  return w;
}

}  // namespace drovik
