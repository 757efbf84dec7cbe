// Primed chunks: listed chunks coded from a copy of a template, with a dictionary the
// match model can search through its index, on worker threads.
#include <cstring>
#include "prime/chunk_io.h"
#include "model/state_buffer.h"
#include "prime/model_setup.h"
#include "prime/prime.h"

namespace drovik {

namespace {

// Everything a primed chunk state takes over besides the template bytes.
struct PrimedSource {
  // These are references shared by all workers, so the caller's template, scalars and dictionary
  // must stay alive and unchanged until the parallel loop has ended.
  const drovik::ModelWords& p;
  const std::vector<uint8_t>& tmpl;
  const drovik::Scalars& sc;
  const drovik::DictView& dict;
};

// Copies the template into buf and sets the chunk state up on it, history at hist.
void primed_start(drovik::State& s, uint8_t* buf, uint64_t sb, const PrimedSource& src,
                  uint8_t* hist) {
  // Stands in for the cold initialisation of the buffer. The copy is limited by both sizes, so it
  // neither overruns the state nor reads past the template. Repeating it for each chunk removes
  // what the previous chunk on this worker changed.
  std::memcpy(buf, src.tmpl.data(), std::min<uint64_t>(sb, src.tmpl.size()));
  drovik::bind_state(s, buf, src.p.tbits, weight_sets(src.p), component_count(src.p));
  drovik::setup_state(s, src.p);
  // The match counters and word hashes are fields of the State, not part of the copied bytes, so
  // they are restored separately. Here the counters take the template's trained values instead of
  // the 2, 2 that setup_bound gives a cold model.
  for (int i = 0; i < 128; ++i) {
    s.mm1_cnt[i] = src.sc.mm1[i];
    s.mm2_cnt[i] = src.sc.mm2[i];
  }
  s.word = src.sc.word;
  s.word1 = src.sc.word1;
  s.word2 = src.sc.word2;
  // Only the dictionary's location and index tables are handed to the state; its contents are not
  // copied per chunk.
  s.dict = src.dict.bytes;
  s.dict_len = src.dict.len;
  for (int i = 0; i < 6; ++i) s.dict_idx[i] = src.dict.idx[i];
  s.dict_param = src.dict.index_mask;
  s.hist = hist;
}

}  // namespace

void cpu_primed_compress(const std::vector<int>& list, size_t chunk, const uint8_t* input,
                         size_t total, const drovik::ModelWords& p, const drovik::Tabs& tabs,
                         int workers, const std::vector<uint8_t>& tmpl, const drovik::Scalars& sc,
                         const drovik::DictView& dict, std::vector<uint8_t>& out, size_t bound,
                         std::vector<uint32_t>& words) {
  const PrimedSource src{p, tmpl, sc, dict};
  const uint64_t sb = state_bytes(p);
  const int W = static_cast<int>(std::min<size_t>(std::max(workers, 1), list.size()));
  std::vector<drovik::StateBuffer> bufs(W);
  drovik::parallel_for(list.size(), W, [&](int w, size_t j) {
    const int c = list[j];
    if (!drovik::slot_ok(c, words.size(), out.size(), bound)) return;
    if (!bufs[w].data()) bufs[w] = drovik::StateBuffer(sb);
    drovik::State s;
    // History begins at the chunk's own first byte, so earlier input is not part of it. The cast
    // only drops const to fit the State field.
    primed_start(s, bufs[w].data(), sb, src,
                 const_cast<uint8_t*>(input) + static_cast<uint64_t>(c) * chunk);
    const uint64_t len = drovik::chunk_bytes(c, chunk, total);
    words[c] =
        drovik::encode_chunk(s, tabs, len, out.data() + static_cast<uint64_t>(c) * bound, bound);
  });
}

void cpu_primed_decompress(const std::vector<int>& list, size_t chunk,
                           const std::vector<uint8_t>& in, size_t bound,
                           const std::vector<uint32_t>& words, uint8_t* dst, size_t total,
                           const drovik::ModelWords& p, const drovik::Tabs& tabs, int workers,
                           const std::vector<uint8_t>& tmpl, const drovik::Scalars& sc,
                           const drovik::DictView& dict, drovik::CompletionFlags* done) {
  const PrimedSource src{p, tmpl, sc, dict};
  const uint64_t sb = state_bytes(p);
  const int W = static_cast<int>(std::min<size_t>(std::max(workers, 1), list.size()));
  std::vector<drovik::StateBuffer> bufs(W);
  drovik::parallel_for(list.size(), W, [&](int w, size_t j) {
    drovik::decode_listed_chunk(list[j], chunk, total, in, bound, words, dst, tabs, done,
                                [&](drovik::State& s, uint8_t* hist) {
                                  if (!bufs[w].data()) bufs[w] = drovik::StateBuffer(sb);
                                  // Repeats the encoder's start exactly: the same template,
                                  // scalars, dictionary and index must be supplied here, since
                                  // both sides have to predict from equal states. History is the
                                  // pointer passed in by the chunk decoder, not the stored input.
                                  primed_start(s, bufs[w].data(), sb, src, hist);
                                });
  });
}

}  // namespace drovik
