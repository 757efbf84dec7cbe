// Model 1's chunk state: a cold buffer or a copy of the template, the scalars and the
// dictionary taken over, then the model's own steps.
#include "model/gen1/chunk_state.h"

#include <algorithm>
#include <cstring>

#include "model/gen1/coder.h"
#include "model/gen1/model.h"
#include "model/state_buffer.h"

namespace drovik {

ContextMixingState::ContextMixingState(uint8_t* buf, const ChunkSource& src, const Tabs& tabs)
    : tabs_(tabs) {
  const ModelWords& w = *src.words;
  const int tbits = static_cast<int>(w.tbits), nmix = weight_sets(w), nm = component_count(w);
  if (!src.tmpl)
    init_state_buffer(buf, tbits, nmix, nm);
  else if (src.tmpl != buf)  // a buffer that already holds its template is not copied again
    copy_state_bytes(buf, src.tmpl, std::min<uint64_t>(state_bytes(w), src.tmpl_bytes));
  bind_state(s_, buf, tbits, nmix, nm);
  setup_state(s_, w);
  if (src.scalars) {
    std::memcpy(s_.mm1_cnt, src.scalars->mm1, sizeof src.scalars->mm1);
    std::memcpy(s_.mm2_cnt, src.scalars->mm2, sizeof src.scalars->mm2);
    s_.word = src.scalars->word;
    s_.word1 = src.scalars->word1;
    s_.word2 = src.scalars->word2;
  } else {
    for (int i = 0; i < 128; ++i) s_.mm1_cnt[i] = s_.mm2_cnt[i] = CountPair{2, 2};
  }
  s_.search_in(src.dict);
}

uint64_t ContextMixingState::code(const StreamIo& io) {
  // The portable arithmetic is DVKB's; the older generations' tables are the others.
  if (io.watch) io.watch->slack = tabs_.arith == 2 ? Coder::SLACK : Coder::LEGACY_SLACK;
  return code_stream(s_, tabs_, io.dir, io.len, io.out, io.out_cap, io.in, io.in_len, io.watch);
}

void ContextMixingState::learn(uint64_t from, uint64_t to) { learn_range(s_, tabs_, from, to); }

void ContextMixingState::end_pass() { reset_stream(s_); }

Scalars ContextMixingState::scalars() const {
  Scalars out;
  for (int i = 0; i < 128; ++i) {
    out.mm1[i] = s_.mm1_cnt[i];
    out.mm2[i] = s_.mm2_cnt[i];
  }
  out.word = s_.word;
  out.word1 = s_.word1;
  out.word2 = s_.word2;
  return out;
}

std::unique_ptr<ChunkModel> open_context_mixing(uint8_t* buf, const ChunkSource& src,
                                                const Tabs& tabs) {
  return std::make_unique<ContextMixingState>(buf, src, tabs);
}

}  // namespace drovik
