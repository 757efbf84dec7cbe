// Prime chunks: listed chunks coded from a cold model, each on its own, on worker threads.
#include "prime/chunk_io.h"
#include "model/state_buffer.h"
#include "prime/model_setup.h"
#include "prime/prime.h"

namespace drovik {

void cpu_prime_compress(const std::vector<int>& list, size_t chunk, const uint8_t* input,
                        size_t total, const drovik::ModelWords& p, const drovik::Tabs& tabs,
                        int workers, std::vector<uint8_t>& out, size_t bound,
                        std::vector<uint32_t>& words) {
  const uint64_t sb = state_bytes(p);
  const int W = static_cast<int>(std::min<size_t>(std::max(workers, 1), list.size()));
  std::vector<drovik::StateBuffer> bufs(W);
  drovik::parallel_for(list.size(), W, [&](int w, size_t j) {
    const int c = list[j];
    // A chunk without a word or a whole slot is skipped and its word keeps the caller's value.
    // With a bound of 100, chunk 5 needs 600 output bytes and a sixth word.
    if (!drovik::slot_ok(c, words.size(), out.size(), bound)) return;
    if (!bufs[w].data()) bufs[w] = drovik::StateBuffer(sb);
    drovik::State s;
    // The worker's buffer is reused, so it is made cold again for each chunk. Without this, what
    // the previous chunk taught the model would carry over and the output would depend on how
    // chunks fall to threads.
    drovik::cold_start(s, bufs[w].data(), p.tbits, p);
    s.hist = const_cast<uint8_t*>(input) + static_cast<uint64_t>(c) * chunk;
    // The last chunk may be short: 2500 bytes in chunks of 1000 give chunk 2 a length of 500.
    const uint64_t len = drovik::chunk_bytes(c, chunk, total);
    words[c] =
        drovik::encode_chunk(s, tabs, len, out.data() + static_cast<uint64_t>(c) * bound, bound);
  });
}

void cpu_prime_decompress(const std::vector<int>& list, size_t chunk,
                          const std::vector<uint8_t>& in, size_t bound,
                          const std::vector<uint32_t>& words, uint8_t* dst, size_t total,
                          const drovik::ModelWords& p, const drovik::Tabs& tabs, int workers,
                          drovik::CompletionFlags* done) {
  const uint64_t sb = state_bytes(p);
  const int W = static_cast<int>(std::min<size_t>(std::max(workers, 1), list.size()));
  std::vector<drovik::StateBuffer> bufs(W);
  drovik::parallel_for(list.size(), W, [&](int w, size_t j) {
    // The state set-up goes in as a callback, so a worker's buffer is allocated only once a chunk
    // asks for a state.
    drovik::decode_listed_chunk(list[j], chunk, total, in, bound, words, dst, tabs, done,
                                [&](drovik::State& s, uint8_t* hist) {
                                  if (!bufs[w].data()) bufs[w] = drovik::StateBuffer(sb);
                                  // Must start from the same words and table layout as the
                                  // encoder, or the predictions differ and the coded bytes no
                                  // longer decode.
                                  drovik::cold_start(s, bufs[w].data(), p.tbits, p);
                                  s.hist = hist;
                                });
  });
}

}  // namespace drovik
