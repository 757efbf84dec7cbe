// The generation-2 model: indirect context models (context hash -> bit history -> adaptive
// probability), a match model over the stream and the dictionary, four mixers selected by
// small contexts, a second mixing layer and two SSE stages, coded by Model2Coder. All of
// its state lives in one position-independent buffer (docs/format-v2-model.md).
#pragma once
#include <cstdint>

#include "format/model_words.h"
#include "model/state.h"
#include "model/tables.h"

namespace drovik {

struct ChunkSource;
struct StreamIo;

uint64_t model2_state_bytes(const ModelWords& w);
void model2_start(State& s, uint8_t* buf, const ChunkSource& src);
uint64_t model2_code(State& s, const Tabs& t, const StreamIo& io);
void model2_learn(State& s, const Tabs& t, uint64_t from, uint64_t to);
void model2_end_pass(State& s);
// Revision 1: one whole learning pass. Revision 2: the context tables, the order-0 and match
// state maps and the registers learn [0, len - tail) in independent parts on threads, then
// whole steps learn the tail (model2_learn_tail), where the mixers and SSE stages learn.
void model2_template_pass(State& s, const Tabs& t, const ModelWords& w, uint64_t len, int threads);
uint64_t model2_learn_tail(uint64_t len);

// Makes every later call take the portable steps even where the AVX2 ones could run (the
// tests compare the two; both must give the same bits).
void model2_portable_only(bool on);

}  // namespace drovik
