// Listed chunks coded through the chunk entry on worker threads.
#include <algorithm>

#include "format/inner.h"
#include "model/state_buffer.h"
#include "prime/chunk_io.h"

namespace drovik {

namespace {

int worker_count(const CoderRun& run, size_t items) {
  return static_cast<int>(std::min<size_t>(std::max(run.workers, 1), items));
}

}  // namespace

ByteView StoredSlots::payload(int c) const {
  if (!at) {
    const size_t avail = slot_bytes(c, bytes.size, bound);
    return ByteView{avail ? bytes.data + static_cast<uint64_t>(c) * bound : nullptr, avail};
  }
  const uint64_t from = at[c];
  if (from >= bytes.size) return ByteView{};
  return ByteView{
      bytes.data + from,
      std::min<uint64_t>(words[static_cast<size_t>(c)] & DVK_LEN_MASK, bytes.size - from)};
}

void compress_listed(const CoderRun& run, const ChunkList& chunks, const uint8_t* input,
                     const ChunkSource& src, const ChunkSlots& out, const StopFlag* stop) {
  const uint64_t sb = src.state_bytes();
  const ChunkCoder coder(run.tabs);
  const int W = worker_count(run, chunks.list.size());
  std::vector<StateBuffer> bufs(W);
  parallel_for(chunks.list.size(), W, [&](int w, size_t j) {
    const int c = chunks.list[j];
    if (!slot_ok(c, out.words.size(), out.bytes.size(), out.bound)) return;
    if (stop && stop->cancelled()) throw Cancelled();
    if (!bufs[w].data()) bufs[w] = StateBuffer(sb);
    const ByteView chunk{input + static_cast<uint64_t>(c) * chunks.chunk,
                         chunk_bytes(c, chunks.chunk, chunks.total)};
    const ByteSpan slot{out.bytes.data() + static_cast<uint64_t>(c) * out.bound, out.bound};
    CoderWatch watch;
    watch.stop = stop;
    out.words[c] = coder.encode(src, bufs[w].data(), chunk, slot, stop ? &watch : nullptr);
    if (watch.end != CoderWatch::End::kWhole) throw Cancelled();
  });
}

void decompress_listed(const CoderRun& run, const ChunkList& chunks, const StoredSlots& in,
                       const ChunkSource& src, uint8_t* dst, CompletionFlags* done,
                       const ListedChecks* checks) {
  const uint64_t sb = src.state_bytes();
  const ChunkCoder coder(run.tabs);
  const int W = worker_count(run, chunks.list.size());
  StopFlag* stop = checks ? checks->stop : nullptr;
  std::vector<StateBuffer> bufs(W);
  parallel_for(chunks.list.size(), W, [&](int w, size_t j) {
    const int c = chunks.list[j];
    if (c < 0 || static_cast<size_t>(c) >= in.words.size()) return;
    const int64_t position = static_cast<int64_t>(j);
    // Raised on every way out, so that no trainer waits for this chunk.
    struct Final {
      CompletionFlags* done;
      int c;
      ~Final() {
        if (done) done->set(static_cast<size_t>(c));
      }
    } final{done, c};
    if (stop && stop->cancelled()) throw Cancelled();
    if (stop && stop->stops(position)) return;
    const ByteView slot = in.payload(c);
    const ByteSpan chunk{dst + static_cast<uint64_t>(c) * chunks.chunk,
                         chunk_bytes(c, chunks.chunk, chunks.total)};
    const uint32_t word = in.words[c];
    if (!(word & DVK_RAW_FLAG) && !bufs[w].data()) bufs[w] = StateBuffer(sb);
    CoderWatch watch;
    watch.stop = stop;
    watch.position = position;
    coder.decode(src, bufs[w].data(), word, slot, chunk, checks ? &watch : nullptr);
    if (stop && stop->cancelled()) throw Cancelled();
    if (checks && checks->check) checks->check(position, c, watch);
  });
}

}  // namespace drovik
