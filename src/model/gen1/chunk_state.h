// Model 1's chunk state: its descriptor bound to a state buffer, started from a chunk
// source, with the run's tables, which every model-1 step reads.
#pragma once
#include <cstdint>
#include <memory>

#include "model/chunk_coder.h"
#include "model/chunk_model.h"
#include "model/gen1/state.h"
#include "model/tables.h"

namespace drovik {

class ContextMixingState final : public ChunkModel {
 public:
  ContextMixingState(uint8_t* buf, const ChunkSource& src, const Tabs& tabs);
  State& state() { return s_; }
  StreamState& stream() override { return s_; }
  uint64_t code(const StreamIo& io) override;
  void learn(uint64_t from, uint64_t to) override;
  void end_pass() override;
  Scalars scalars() const override;

  // The template's passes over whole data (positions count from d).
  void stop_on(const StopFlag* stop) { s_.stop = stop; }
  void learn(const uint8_t* d, uint64_t from, uint64_t to) {
    s_.hist = const_cast<uint8_t*>(d);
    learn(from, to);
  }
  void pass(const uint8_t* d, uint64_t n) {
    learn(d, 0, n);
    end_pass();
  }

 private:
  State s_;
  const Tabs& tabs_;
};

std::unique_ptr<ChunkModel> open_context_mixing(uint8_t* buf, const ChunkSource& src,
                                                const Tabs& tabs);

}  // namespace drovik
