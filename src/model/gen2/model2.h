// The generation-2 model: indirect context models (context hash -> bit history -> adaptive
// probability), a match model over the stream and the dictionary, four mixers selected by
// small contexts, a second mixing layer and two SSE stages, coded by Model2Coder. All of
// its state lives in one position-independent buffer (docs/format-v2-model.md).
#pragma once
#include <cstdint>
#include <memory>

#include "format/model_words.h"
#include "model/chunk_model.h"
#include "model/tables.h"

namespace drovik {

struct ChunkSource;
struct StreamIo;

// Model 2's descriptor: its registers and tables live in the state buffer (base), so it
// holds no more than what every generation's state holds.
struct Model2State : StreamState {
  uint32_t revision = 0;  // the words' model revision
};

uint64_t model2_state_bytes(const ModelWords& w);
void model2_start(Model2State& s, uint8_t* buf, const ChunkSource& src);
uint64_t model2_code(Model2State& s, const StreamIo& io);
void model2_learn(Model2State& s, uint64_t from, uint64_t to);
void model2_end_pass(Model2State& s);
// Revision 1: one whole learning pass. Revision 2: the context tables, the order-0 and match
// state maps and the registers learn [0, len - tail) in independent parts on threads, then
// whole steps learn the tail (model2_learn_tail), where the mixers and SSE stages learn.
void model2_template_pass(Model2State& s, uint64_t len, int threads);
uint64_t model2_learn_tail(uint64_t len);

// A model-2 chunk state for the pipeline (it reads none of the run's tables).
std::unique_ptr<ChunkModel> open_model2(uint8_t* buf, const ChunkSource& src, const Tabs&);

// Makes every later call take the portable steps even where the AVX2 ones could run (the
// tests compare the two; both must give the same bits).
void model2_portable_only(bool on);

}  // namespace drovik
