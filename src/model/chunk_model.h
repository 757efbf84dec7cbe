// One chunk state of a generation, started on a buffer: the pipeline codes a stream on it or
// lets it learn, and never sees the generation's own descriptor.
#pragma once
#include <cstdint>

#include "model/stream_state.h"

namespace drovik {

struct StreamIo;

class ChunkModel {
 public:
  virtual ~ChunkModel() = default;
  // The stream's bytes, the stop flag and the dictionary, which the caller points.
  virtual StreamState& stream() = 0;
  // Codes one stream of io.len bytes at stream().hist with a fresh coder; returns the coded
  // size when encoding (including the coder's flush, even past io.out_cap).
  virtual uint64_t code(const StreamIo& io) = 0;
  // Update-only steps over positions [from, to) of stream().hist.
  virtual void learn(uint64_t from, uint64_t to) = 0;
  // Puts the per-stream registers back to their start values after a pass; what the model
  // learned and the word hashes stay.
  virtual void end_pass() = 0;
  // One whole pass over positions [0, len) of stream().hist as a template learns it, ended
  // like end_pass. A generation may learn parts of it on up to `threads` threads; what it
  // learns never depends on their number or timing.
  virtual void template_pass(uint64_t len, int threads) {
    (void)threads;
    learn(0, len);
    end_pass();
  }
  // What a chunk state started from this one takes over besides the buffer.
  virtual Scalars scalars() const = 0;
};

}  // namespace drovik
