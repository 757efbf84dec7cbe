// The caller's cancellation poll for one call: asked on one thread of its own at least
// every 10 ms while the call codes, never twice at once, until it says stop. Its answer is
// a flag that every stage and chunk coder of the call reads, so a stop takes effect within
// a few KB of coding instead of at the next stage.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace drovik {

class CancelPoller {
 public:
  static constexpr int INTERVAL_MS = 5;

  explicit CancelPoller(std::function<bool()> poll) : poll_(std::move(poll)) {}
  CancelPoller(const CancelPoller&) = delete;
  CancelPoller& operator=(const CancelPoller&) = delete;
  ~CancelPoller() { stop(); }

  // Starts the polling thread, whose first poll comes at once; a poller that runs already
  // (a nested run of the same call) goes on as it is. Throws ThreadStartFailure.
  void start();
  // Ends the polling thread (after its current poll) and joins it; the flag keeps its value.
  void stop();
  bool cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>* flag() const { return &cancelled_; }

 private:
  void run();
  std::function<bool()> poll_;
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace drovik
