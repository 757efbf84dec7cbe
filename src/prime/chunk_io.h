// Slot-and-word coding of one chunk, shared by the cold and the primed chunk coders.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>
#include "format/inner.h"
#include "model/model.h"
#include "common/threads.h"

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

// Codes len bytes at s.hist into slot (bound bytes); stores the chunk raw when coding
// does not make it strictly smaller. Returns the chunk word.
inline uint32_t encode_chunk(State& s, const Tabs& t, uint64_t len, uint8_t* slot, size_t bound) {
  const uint64_t size = code_stream(s, t, 0, len, slot, bound, nullptr, 0);
  if (size < len) return static_cast<uint32_t>(size);
  std::memcpy(slot, s.hist, len);
  return DVK_RAW_FLAG | static_cast<uint32_t>(len);
}

// Decodes one coded chunk of len bytes into s.hist from the avail bytes of its slot. A
// stored length beyond the slot is cut to the slot, so damaged words never make the
// decoder read another chunk's bytes; missing bytes read as zeros.
inline void decode_chunk(State& s, const Tabs& t, uint64_t len, const uint8_t* slot, size_t avail,
                         uint32_t word) {
  const uint64_t stored = std::min<uint64_t>(word, avail);
  code_stream(s, t, 1, len, nullptr, 0, slot, stored);
}

// Decodes listed chunk c into dst: a raw chunk is copied from its slot; a coded one is
// decoded by the state that start(state, hist) prepares. A short stored buffer leaves the
// chunk partly undecoded but still final, so that nobody waits for it forever; the
// completion flag is set either way.
template <class Start>
inline void decode_listed_chunk(int c, size_t chunk, size_t total, const std::vector<uint8_t>& in,
                                size_t bound, const std::vector<uint32_t>& words, uint8_t* dst,
                                const Tabs& tabs, CompletionFlags* done, Start&& start) {
  if (c < 0 || static_cast<size_t>(c) >= words.size()) return;
  const size_t avail = slot_bytes(c, in.size(), bound);
  const uint64_t len = chunk_bytes(c, chunk, total);
  const uint8_t* slot = avail ? in.data() + static_cast<uint64_t>(c) * bound : nullptr;
  uint8_t* hist = dst + static_cast<uint64_t>(c) * chunk;
  if (words[c] & DVK_RAW_FLAG) {
    if (avail) std::memcpy(hist, slot, std::min<uint64_t>(len, avail));
  } else {
    State s;
    start(s, hist);
    decode_chunk(s, tabs, len, slot, avail, words[c]);
  }
  if (done) done->set(static_cast<size_t>(c));
}

}  // namespace drovik
