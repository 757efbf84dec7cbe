// Listed chunks coded through the chunk entry on worker threads.
#include <algorithm>
#include <atomic>
#include <memory>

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
  // A chunk in parts is as many items, its parts next to each other in the list's order;
  // the last of its parts to end checks the chunk and raises its flag.
  const size_t K = static_cast<size_t>(std::max(src.parts, 1));
  const size_t N = chunks.list.size();
  const int W = worker_count(run, N * K);
  StopFlag* stop = checks ? checks->stop : nullptr;
  std::vector<StateBuffer> bufs(W);
  std::unique_ptr<std::atomic<int>[]> left(new std::atomic<int>[N]);
  std::unique_ptr<std::atomic<bool>[]> short_of(new std::atomic<bool>[N]);
  std::vector<CoderWatch> watches(N * K);
  for (size_t i = 0; i < N; ++i) {
    left[i].store(static_cast<int>(K));
    short_of[i].store(false);
  }
  parallel_for(N * K, W, [&](int w, size_t j) {
    const size_t i = j / K;
    const int part = static_cast<int>(j % K);
    const int c = chunks.list[i];
    if (c < 0 || static_cast<size_t>(c) >= in.words.size()) return;
    const int64_t position = static_cast<int64_t>(i);
    // Raised on every way out, so that no trainer waits for this chunk: by its last part
    // to end, after that part checked the chunk when all its parts decoded to their end.
    struct Final {
      CompletionFlags* done;
      std::atomic<int>& left;
      std::atomic<bool>& short_of;
      int c;
      bool counted = false, last = false;
      ~Final() {
        if (!counted) {
          short_of.store(true);
          last = left.fetch_sub(1) == 1;
        }
        if (last && done) done->set(static_cast<size_t>(c));
      }
    } final{done, left[i], short_of[i], c};
    if (stop && stop->cancelled()) throw Cancelled();
    if (stop && stop->stops(position)) return;
    const ByteView slot = in.payload(c);
    const ByteSpan chunk{dst + static_cast<uint64_t>(c) * chunks.chunk,
                         chunk_bytes(c, chunks.chunk, chunks.total)};
    const uint32_t word = in.words[c];
    if (!(word & DVK_RAW_FLAG) && !bufs[w].data()) bufs[w] = StateBuffer(sb);
    CoderWatch& watch = watches[j];
    watch.stop = stop;
    watch.position = position;
    if (K == 1)
      coder.decode(src, bufs[w].data(), word, slot, chunk, checks ? &watch : nullptr);
    else
      coder.decode_part(src, bufs[w].data(), word, slot, chunk, part, checks ? &watch : nullptr);
    if (stop && stop->cancelled()) throw Cancelled();
    final.counted = true;
    final.last = left[i].fetch_sub(1) == 1;
    if (!final.last || short_of[i].load() || !checks || !checks->check) return;
    // The chunk's watch: its parts' bytes, and the first part that did not end whole.
    CoderWatch whole = watches[i * K];
    for (size_t q = 1; q < K; ++q) {
      const CoderWatch& pw = watches[i * K + q];
      whole.coded += pw.coded;
      if (whole.end == CoderWatch::End::kWhole) whole.end = pw.end;
    }
    checks->check(position, c, whole);
  });
}

}  // namespace drovik
