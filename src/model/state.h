// Model state: variant dimensions, the state-buffer layout and its descriptor.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/model_words.h"

namespace drovik {

// Two adaptive 16-bit counts (zeros seen, ones seen).
struct CountPair {
  uint16_t n0;
  uint16_t n1;
};

// What a chunk state takes over from priming besides the state buffer.
struct Scalars {
  CountPair mm1[128];
  CountPair mm2[128];
  uint32_t word;
  uint32_t word1;
  uint32_t word2;
};
static_assert(sizeof(Scalars) == 1036, "Scalars is 1036 bytes");

// Descriptor of one model instance; its pointers point into a state buffer or caller buffers.
struct State {
  uint16_t* cm_tab[20] = {};
  uint32_t cm_mask[20] = {};
  int32_t* mf_tab[4] = {};
  int32_t* mf_aux[2] = {};
  uint8_t* o2_next = nullptr;
  uint8_t* o3_next = nullptr;
  float* mix_w = nullptr;
  CountPair* apm_final = nullptr;
  CountPair* apm_comp = nullptr;
  CountPair* mm1_cnt = nullptr;
  CountPair* mm2_cnt = nullptr;
  uint8_t* hist = nullptr;
  const uint8_t* dict = nullptr;
  int dict_len = 0;
  const int* dict_idx[6] = {};
  int dict_param = 0;
  int mf_opt_a = 0, mf_opt_b = 0;
  int match_mode = 0;
  int m1_ptr = -1, m1_len = 0, m1_in_dict = 0;
  int m2_ptr = -1, m2_len = 0, m2_in_dict = 0;
  uint32_t feat = 0;
  uint32_t vmask = 0;
  uint32_t variant = 0;
  uint32_t o3_hash = 0;
  uint32_t word = 0, word1 = 0, word2 = 0;
  int nm = 18;
  int col = 0;
  int last_nl = -1;
  int line_len = 0;
  uint32_t roll = 0;
  uint32_t roll_ring[16] = {};
  int apm_w = 0;
  float lr = 0.0f;
  int nmix = 1024;
  int mixmode = 0;
  uint32_t mixsel = 0;
  int mf_flag = 0;
  int cparam[3] = {};
};

// Variant table lookups (they depend only on the variant id in bits 24..31).
int nm_of_mask(unsigned mask);
int nmix_of_mask(unsigned mask);
int mixmode_of_mask(unsigned mask);
int parent_variant(int id);

// Index bits of component k's counter table for a table-configuration word.
int component_bits(int tcfg, int k);

uint64_t state_bytes(int tcfg, int nmix, int nm);
void bind_state(State& s, uint8_t* buf, int tcfg, int nmix, int nm);
void init_state_buffer(uint8_t* buf, int tcfg, int nmix, int nm);

// The shared parameter set-up of every coding path: apm_w, mixsel, cparam, lr, feat,
// match-finder options, match mode, vmask, variant, mixmode, and the per-stream
// registers at their start values (matches empty, col/newline/roll reset, words 0,
// mf_flag 0). Does not touch the buffer.
void setup_state(State& s, const ModelWords& w);

// Resets the per-stream registers (not the word hashes) after a priming pass.
void reset_stream(State& s);

// Dimensions of the model a set of header words describes.
inline int component_count(const ModelWords& w) { return nm_of_mask(w.variant_word); }
inline int weight_sets(const ModelWords& w) { return nmix_of_mask(w.variant_word); }
// Bytes of a state buffer for w laid out with table word tbits (w.tbits by default).
inline uint64_t state_bytes(const ModelWords& w, uint32_t tbits) {
  return state_bytes(static_cast<int>(tbits), weight_sets(w), component_count(w));
}
inline uint64_t state_bytes(const ModelWords& w) { return state_bytes(w, w.tbits); }

}  // namespace drovik
