/*
 * Asks the caller's poll from a background thread, with the mutex released around each poll so
 * that stop() can raise quit_ while one is under way.
 */
#include "common/cancel_poller.h"

#include <chrono>

#include "common/threads.h"

namespace drovik {

void CancelPoller::start() {
  std::lock_guard<std::mutex> lk(mu_);
  if (thread_.joinable() || cancelled_.load()) return;
  quit_ = false;
  thread_ = start_thread([this] { run(); });
}

void CancelPoller::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
    // The handle is moved out so the join happens without the lock, which run() must retake before
    // it can see quit_ and end.
    t.swap(thread_);
  }
  cv_.notify_all();
  if (t.joinable()) t.join();
}

void CancelPoller::run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!quit_) {
    lk.unlock();
    const bool stop = poll_();
    lk.lock();
    if (stop) {
      // Once it said stop, the poll is not asked again.
      cancelled_.store(true);
      return;
    }
    cv_.wait_for(lk, std::chrono::milliseconds(INTERVAL_MS), [&] { return quit_; });
  }
}

}  // namespace drovik
