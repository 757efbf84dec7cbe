// An owned, zero-filled model-state buffer on 2 MiB boundaries with transparent huge pages
// requested: the bit step reads the state's tables at random, and large pages save most of
// its TLB misses (a fifth of the coding time on the model benchmark).
#pragma once
#include <cstdint>
#include <vector>

namespace drovik {

class StateBuffer {
 public:
  StateBuffer() = default;
  explicit StateBuffer(uint64_t bytes);  // throws std::bad_alloc
  StateBuffer(StateBuffer&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  StateBuffer& operator=(StateBuffer&& o) noexcept;
  StateBuffer(const StateBuffer&) = delete;
  StateBuffer& operator=(const StateBuffer&) = delete;
  ~StateBuffer();

  uint8_t* data() const { return p_; }
  uint64_t size() const { return n_; }

 private:
  void release();
  uint8_t* p_ = nullptr;
  uint64_t n_ = 0;
};

// Makes v exactly `bytes` zero bytes long in new storage, with large pages asked for where
// the system allows: a template trained in place is read at random like any state.
void assign_state_bytes(std::vector<uint8_t>& v, uint64_t bytes);

// Copies n bytes of a template into a chunk state with stores that bypass the caches.
void copy_state_bytes(uint8_t* dst, const uint8_t* src, uint64_t n);

}  // namespace drovik
