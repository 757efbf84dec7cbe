// The table of model generations: the first codes "DVKB" archives, the second "DVKC".
#include <algorithm>
#include <cstring>

#include "model/chunk_coder.h"
#include "model/gen1/chunk_state.h"
#include "model/gen1/configs.h"
#include "model/gen1/best_search.h"
#include "model/gen1/params.h"
#include "model/gen1/template.h"
#include "model/gen2/best_search.h"
#include "model/gen2/params.h"
#include "model/gen2/template.h"
#include "model/gen1/coder.h"
#include "model/generation.h"
#include "model/gen1/model.h"
#include "model/gen2/model2.h"
#include "model/gen2/model2_words.h"
#include "model/state_buffer.h"

namespace drovik {

namespace {

uint64_t context_mixing_bytes(const ModelWords& w) { return state_bytes(w); }

// Model 1 takes local templates with the filter: 8, or 16 over a pool of 56 chunks for
// inputs of 8 MiB and more in the automatic 32-chunk pool with 4 cold chunks.
const char* context_mixing_filter_taken(ModelWords& w, int32_t& prime_chunks, int32_t prime1_chunks,
                                        uint64_t size) {
  Model1Words m(w);
  if (prime_chunks != 32 || prime1_chunks != 4 || size < 8 * 1048576ull) {
    m.set_local_exponent(m.local_exponent() | 3);
    w = m;
    return "auto local8 (e8e9 accepted)\n";
  }
  prime_chunks = 56;
  m.set_local_exponent(4);
  w = m;
  return "auto local16/pc56 (e8e9 accepted)\n";
}

// Model 1's words are one of its variants; model 2's have none.
std::string context_mixing_name(const ModelWords& w) {
  return "variant " + std::to_string(Model1Words(w).variant());
}

std::string model2_name(const ModelWords&) { return "model 2"; }

WordsVerdict context_mixing_words(const ModelWords& w, std::string& error) {
  return check_config(w, error) ? WordsVerdict::kSound : WordsVerdict::kUnsupported;
}

WordsVerdict model2_words(const ModelWords& w, std::string& error) {
  return check_model2_words(w, error) ? WordsVerdict::kSound : WordsVerdict::kDamaged;
}

ChosenParams context_mixing_choice(const uint8_t* data, uint64_t S, uint64_t chunk_opt,
                                   int32_t prime_opt, Notes* notes) {
  return auto_params(data, S, chunk_opt, prime_opt, notes);
}

const ModelGeneration kGenerations[] = {
    {"context mixing", "portable float", context_mixing_bytes, open_context_mixing,
     context_mixing_name, context_mixing_words, context_mixing_choice, context_mixing_largest_shape,
     context_mixing_shape_of, context_mixing_best, &CONTEXT_MIXING_TEMPLATES,
     FilterTrial{16, 0, false, false, context_mixing_filter_taken}, PrimeSchedule{true, false},
     DEFAULT_WAVE_BUDGET},
    // Model 2's chunks are slow to code twice: four of them, or their first 512 KiB, tell
    // the filter's worth; its chunk states are large, so its prime chunks never run beside
    // the waves. Its waves hold 15 states of the largest layout (84.5 MiB), so that 15
    // threads all code while chunks wait; the memory bound counts a state per worker.
    {"context mixing 2", "integer", model2_state_bytes, open_model2, model2_name, model2_words,
     model2_params, model2_shape, model2_shape_of, model2_best, &CONTEXT_MIXING_2_TEMPLATES,
     FilterTrial{4, 512 * 1024, true, true, nullptr}, PrimeSchedule{false, true},
     uint64_t(1280) << 20},
};

}  // namespace

const ModelGeneration& model_generation(const ModelWords& w) {
  return model_numbered(w.generation);
}

const ModelGeneration& model_numbered(uint32_t model) {
  return kGenerations[model >= 1 && model <= model_count() ? model - 1 : 0];
}

uint32_t model_count() {
  return static_cast<uint32_t>(sizeof kGenerations / sizeof kGenerations[0]);
}

}  // namespace drovik
