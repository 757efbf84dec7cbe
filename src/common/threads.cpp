#include "common/threads.h"

#include <system_error>

namespace drovik {

namespace {

// Starts left before a refusal for tests; negative: none pending.
std::atomic<int> starts_before_refusal{-1};

}  // namespace

void refuse_thread_start_after(int after) { starts_before_refusal.store(after); }

std::thread start_thread(std::function<void()> fn) {
  try {
    // fetch_sub on a pending count: the one that reads 0 is refused, later ones see it
    // negative.
    if (starts_before_refusal.load() >= 0 && starts_before_refusal.fetch_sub(1) == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    throw ThreadStartFailure(e.code().message());
  }
}

void parallel_for(size_t n, int workers, const std::function<void(int, size_t)>& item) {
  if (n == 0) return;
  const int w = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(workers, 1)), n));
  std::atomic<uint64_t> next{0};
  TaskGroup g;
  for (int k = 0; k < w; ++k)
    g.start([&, k] {
      for (uint64_t j; (j = next.fetch_add(1)) < n;) item(k, static_cast<size_t>(j));
    });
  g.join();
}

void CompletionFlags::set(size_t i) {
  {
    // Under the lock, so that a waiter between its check and its sleep cannot miss it.
    std::lock_guard<std::mutex> lk(mu_);
    flags_[i].store(1);
  }
  cv_.notify_all();
}

void CompletionFlags::set_all() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (size_t i = 0; i < n_; ++i) flags_[i].store(1);
  }
  cv_.notify_all();
}

void CompletionFlags::wait(size_t i) const {
  if (is_set(i)) return;
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return is_set(i); });
}

void Semaphore::acquire() {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return count_ > 0; });
  --count_;
}

void Semaphore::release() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++count_;
  }
  cv_.notify_one();
}

}  // namespace drovik
