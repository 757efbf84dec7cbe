// Model 1's state: variant dimensions, the state-buffer layout and its descriptor.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/model_words.h"
#include "model/stream_state.h"

namespace drovik {

// One match model's register: where its predicted byte lies and how long the match is.
struct MatchSlot {
  int ptr = -1;     // position of the predicted byte (-1: no match)
  int len = 0;      // bytes matched so far
  int in_dict = 0;  // ptr indexes the dictionary, not the history
  void clear() {
    ptr = -1;
    len = 0;
    in_dict = 0;
  }
};

// Descriptor of one model-1 instance; its pointers point into a state buffer or caller
// buffers.
struct State : StreamState {
  uint16_t* cm_tab[20] = {};
  uint32_t cm_mask[20] = {};
  int32_t* mf_tab[4] = {};  // match finder: latest (0, 1) and previous (2, 3) per order 4, 8
  int32_t* mf_aux[2] = {};  // match finder: the older candidate per order 4, 8
  uint8_t* o2_next = nullptr;
  uint8_t* o3_next = nullptr;
  float* mix_w = nullptr;
  CountPair* apm_final = nullptr;
  CountPair* apm_comp = nullptr;
  CountPair* mm1_cnt = nullptr;
  CountPair* mm2_cnt = nullptr;
  int mf_keep_prev = 0;   // the finder keeps the previous entry of a key (mf_tab[2, 3])
  int mf_keep_older = 0;  // the finder also keeps the one before it (mf_aux)
  int match_mode = 0;
  MatchSlot m1;                       // match model 1 (component 12): the longest candidate
  MatchSlot m2;                       // match model 2 (component 17): the first candidate found
  uint32_t component_mask = 0;        // variant_word: the components that take part
  bool component_estimators = false;  // flags: estimators between components and mixer
  bool order3_next = false;           // component 14's order-3 next-byte table is kept
  uint32_t variant = 0;               // the model variant
  uint32_t o3_hash = 0;               // order-3 hash of this position (base_contexts sets it)
  uint32_t word = 0, word1 = 0, word2 = 0;  // hashes of the word so far and the two before
  int nm = 18;                              // components
  int col = 0;                              // bytes since the last newline
  uint32_t roll = 0;                        // rolling hash of the history
  uint32_t roll_ring[16] = {};              // its value after each of the last 16 positions
  int final_weight = 0;  // quarters of the final estimator in the probability (0..4)
  float learning_rate = 0.0f;
  int nmix = 1024;  // mixer weight sets
  int mixer_mode = 0;
  uint32_t mixer_select = 0;
  int context_param2 = 0;  // the third context parameter (variant 42's choice for slot 15)
};

// Variant table lookups (they depend only on the variant id in bits 24..31).
int nm_of_mask(unsigned mask);
int nmix_of_mask(unsigned mask);
int mixmode_of_mask(unsigned mask);
int parent_variant(int id);

// Index bits of component k's counter table for a table-configuration word.
int component_bits(int tbits, int k);

uint64_t state_bytes(int tbits, int nmix, int nm);
void bind_state(State& s, uint8_t* buf, int tbits, int nmix, int nm);
void init_state_buffer(uint8_t* buf, int tbits, int nmix, int nm);

// The shared parameter set-up of every coding path: final weight, mixer selector and mode,
// context parameter, learning rate, flags, match-finder options, match mode, variant word
// and variant, and the per-stream registers at their start values (matches empty, column
// and rolling hash reset, words 0). Does not touch the buffer.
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
