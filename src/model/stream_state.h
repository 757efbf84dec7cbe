// What every generation's chunk state has for the pipeline: the stream's bytes, the state
// buffer, the run's stop flag and the dictionary its match model searches; and the scalars a
// chunk state may take over from a template besides the buffer.
#pragma once
#include <cstdint>

#include "common/stop_flag.h"
#include "model/dict_view.h"

namespace drovik {

// Two adaptive 16-bit counts (zeros seen, ones seen).
struct CountPair {
  uint16_t n0;
  uint16_t n1;
};

// What a chunk state takes over from priming besides the state buffer (model 1's match
// counters and word hashes; a generation that keeps everything in its buffer hands on none).
struct Scalars {
  CountPair mm1[128];
  CountPair mm2[128];
  uint32_t word;
  uint32_t word1;
  uint32_t word2;
};
static_assert(sizeof(Scalars) == 1036, "Scalars is 1036 bytes");

struct StreamState {
  uint8_t* hist = nullptr;  // the stream's bytes; positions count from here
  uint8_t* base = nullptr;  // the state buffer
  // A learning state's run: learning gives up every few KB once it is raised (the run will
  // not succeed, its template is of no use).
  const StopFlag* stop = nullptr;
  const uint8_t* dict = nullptr;
  int dict_len = 0;
  const int* dict_idx[6] = {};  // head4, head8, prev4, prev8, older4, older8
  int dict_param = 0;           // the index mask

  void search_in(const DictView& d) {
    dict = d.bytes;
    dict_len = d.len;
    for (int i = 0; i < 6; ++i) dict_idx[i] = d.idx[i];
    dict_param = d.index_mask;
  }
};

}  // namespace drovik
