// The flag that stops a run's chunk coders early; they read it every few KB. The caller's
// cancellation raises it whole; a damaged chunk raises it from its position in the list
// being decoded on, so the chunks handed out before it still finish and the damage a run
// reports is the first of its list, whichever thread found it first.
#pragma once
#include <atomic>
#include <cstdint>
#include <limits>

namespace drovik {

class StopFlag {
 public:
  // cancelled, when given, is the call's cancellation flag (shared by all its runs).
  explicit StopFlag(const std::atomic<bool>* cancelled = nullptr) : cancelled_(cancelled) {}
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  // Stops the chunks at list positions from `position` on.
  void stop_from(int64_t position) {
    int64_t seen = from_.load();
    while (position < seen && !from_.compare_exchange_weak(seen, position)) {
    }
  }
  // True when the chunk at this list position is to stop.
  bool stops(int64_t position) const {
    return position >= from_.load(std::memory_order_relaxed) || cancelled();
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }
  // True once anything stopped: the run will not succeed.
  bool raised() const {
    return from_.load(std::memory_order_relaxed) != std::numeric_limits<int64_t>::max() ||
           cancelled();
  }

 private:
  const std::atomic<bool>* cancelled_;
  std::atomic<int64_t> from_{std::numeric_limits<int64_t>::max()};
};

}  // namespace drovik
