// Listed chunks coded through the chunk entry on worker threads.
#include <algorithm>

#include "format/inner.h"
#include "model/state_buffer.h"
#include "prime/chunk_io.h"

namespace drovik {

namespace {

// Never more workers than items, and at least one for a non-empty list even when run.workers is 0
// or negative: 8 workers with 3 chunks give 3. An empty list gives 0.
int worker_count(const CoderRun& run, size_t items) {
  return static_cast<int>(std::min<size_t>(std::max(run.workers, 1), items));
}

}  // namespace

void compress_listed(const CoderRun& run, const ChunkList& chunks, const uint8_t* input,
                     const ChunkSource& src, const ChunkSlots& out) {
  const uint64_t sb = src.state_bytes();
  const ChunkCoder coder(run.tabs);
  const int W = worker_count(run, chunks.list.size());
  std::vector<StateBuffer> bufs(W);
  parallel_for(chunks.list.size(), W, [&](int w, size_t j) {
    const int c = chunks.list[j];
    if (!slot_ok(c, out.words.size(), out.bytes.size(), out.bound)) return;
    if (!bufs[w].data()) bufs[w] = StateBuffer(sb);
    const ByteView chunk{input + static_cast<uint64_t>(c) * chunks.chunk,
                         chunk_bytes(c, chunks.chunk, chunks.total)};
    const ByteSpan slot{out.bytes.data() + static_cast<uint64_t>(c) * out.bound, out.bound};
    // Word and slot are addressed by chunk number c, not list position j, so workers finishing in
    // any order write separate places as long as the list holds no chunk twice.
    out.words[c] = coder.encode(src, bufs[w].data(), chunk, slot);
  });
}

void decompress_listed(const CoderRun& run, const ChunkList& chunks, const StoredSlots& in,
                       const ChunkSource& src, uint8_t* dst, CompletionFlags* done) {
  const uint64_t sb = src.state_bytes();
  const ChunkCoder coder(run.tabs);
  const int W = worker_count(run, chunks.list.size());
  std::vector<StateBuffer> bufs(W);
  parallel_for(chunks.list.size(), W, [&](int w, size_t j) {
    const int c = chunks.list[j];
    if (c < 0 || static_cast<size_t>(c) >= in.words.size()) return;
    // With a bound of 100 and 250 stored bytes, slot 2 has 50 bytes and slot 3 has none, which
    // becomes a null view.
    const size_t avail = slot_bytes(c, in.bytes.size(), in.bound);
    const ByteView slot{avail ? in.bytes.data() + static_cast<uint64_t>(c) * in.bound : nullptr,
                        avail};
    const ByteSpan chunk{dst + static_cast<uint64_t>(c) * chunks.chunk,
                         chunk_bytes(c, chunks.chunk, chunks.total)};
    const uint32_t word = in.words[c];
    // A raw chunk needs no model state, so a worker that meets only raw chunks never allocates
    // one.
    if (!(word & DVK_RAW_FLAG) && !bufs[w].data()) bufs[w] = StateBuffer(sb);
    coder.decode(src, bufs[w].data(), word, slot, chunk);
    // Raised only after decode returns, because a waiting thread may read the chunk's bytes once
    // it sees the flag.
    if (done) done->set(static_cast<size_t>(c));
  });
}

}  // namespace drovik
