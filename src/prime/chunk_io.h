// Slots and words of listed chunks, shared by the cold and the primed chunk coders.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>
#include "common/threads.h"
#include "model/chunk_coder.h"
#include "prime/prime.h"

namespace drovik {

// Bytes of chunk c inside an input of total bytes (0 past the end).
inline uint64_t chunk_bytes(int c, size_t chunk, size_t total) {
  if (c < 0) return 0;
  const uint64_t start = static_cast<uint64_t>(c) * chunk;
  return start >= total ? 0 : std::min<uint64_t>(chunk, total - start);
}

// True when chunk c has a word and a whole slot in buffers of these sizes.
inline bool slot_ok(int c, size_t words, size_t buf_bytes, size_t bound) {
  return c >= 0 && static_cast<size_t>(c) < words &&
         (static_cast<uint64_t>(c) + 1) * bound <= buf_bytes;
}

// Bytes of slot c that lie inside a buffer of buf_bytes (bound for a whole slot).
inline size_t slot_bytes(int c, size_t buf_bytes, size_t bound) {
  const uint64_t start = static_cast<uint64_t>(c) * bound;
  return start >= buf_bytes ? 0 : static_cast<size_t>(std::min<uint64_t>(bound, buf_bytes - start));
}

// The listed chunks coded from src on at most run.workers threads, each worker on a state
// buffer of its own; a cancellation seen through stop throws Cancelled.
void compress_listed(const CoderRun& run, const ChunkList& chunks, const uint8_t* input,
                     const ChunkSource& src, const ChunkSlots& out, const StopFlag* stop);
// Decodes the listed chunks: a raw chunk is copied from its slot, a coded one decoded from
// src. A short stored buffer, a stop or damage leaves a chunk partly undecoded but still
// final, so that nobody waits for it forever; the completion flag is set either way. A
// cancellation seen through checks' stop flag throws Cancelled.
void decompress_listed(const CoderRun& run, const ChunkList& chunks, const StoredSlots& in,
                       const ChunkSource& src, uint8_t* dst, CompletionFlags* done,
                       const ListedChecks* checks);

}  // namespace drovik
