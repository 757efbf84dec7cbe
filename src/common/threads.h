// The threading primitives of every stage: a group of threads joined together, one
// background task, a parallel loop over items handed out one at a time, completion
// flags that a consumer can wait on, and a counting semaphore. Waiting always blocks on
// a condition variable; nothing polls.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace drovik {

// A worker thread the system refused to start (a limit on threads or processes, or no
// memory for its stack): a shortage of resources, not a fault of the codec.
class ThreadStartFailure : public std::runtime_error {
 public:
  explicit ThreadStartFailure(const std::string& reason)
      : std::runtime_error("cannot start a worker thread (" + reason +
                           "); fewer threads may work") {}
};

// Starts a thread running fn; a refusal comes back as ThreadStartFailure.
std::thread start_thread(std::function<void()> fn);

// For tests: the thread start after `after` more successful ones is refused once, as the
// system would refuse it; a negative number clears a pending refusal.
void refuse_thread_start_after(int after);

// Threads joined together; the first exception thrown on any of them is rethrown to the
// caller after every thread has been joined, so a failure on a worker ends the run with
// a message instead of the process.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { wait_all(); }

  template <class Fn>
  void start(Fn fn) {
    try {
      // Room first: a started thread must not be dropped by a failing push_back.
      if (threads_.size() == threads_.capacity())
        threads_.reserve(std::max<size_t>(8, 2 * threads_.size()));
      threads_.push_back(start_thread([this, fn]() mutable {
        try {
          fn();
        } catch (...) {
          std::lock_guard<std::mutex> lk(mu_);
          if (!error_) error_ = std::current_exception();
        }
      }));
    } catch (...) {
      wait_all();  // a thread that cannot start must not leave the others running
      throw;
    }
  }

  // Joins every thread, then rethrows the first failure.
  void join() {
    wait_all();
    std::exception_ptr e;
    {
      std::lock_guard<std::mutex> lk(mu_);
      e = std::exchange(error_, nullptr);
    }
    if (e) std::rethrow_exception(e);
  }

 private:
  void wait_all() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::exception_ptr error_;
};

// One background task of a run: started at most once, joined before its results are
// read; join() rethrows what the task threw.
class BackgroundTask {
 public:
  template <class F>
  void start(F&& f) {
    if (started_) return;
    started_ = true;
    finished_ = false;
    group_.start([this, fn = std::forward<F>(f)]() mutable {
      struct Mark {
        std::atomic<bool>& flag;
        ~Mark() { flag = true; }
      } mark{finished_};
      fn();
    });
  }
  void join() { group_.join(); }
  // Joins, then forgets the task so that it can be started again.
  void reset() {
    join();
    started_ = false;
    finished_ = false;
  }
  // Joins and forgets the task together with any failure it had, for an owner that stops
  // it early or goes away; never throws.
  void abandon() noexcept {
    try {
      group_.join();
    } catch (...) {
    }
    started_ = false;
    finished_ = false;
  }
  bool started() const { return started_; }
  bool finished() const { return finished_.load(); }

 private:
  bool started_ = false;
  std::atomic<bool> finished_{false};
  TaskGroup group_;  // last: joined first on destruction
};

// Calls item(worker, i) for i = 0..n-1 on `workers` threads (at most n) that take items
// from one shared counter in increasing order, so items of different cost balance
// themselves; worker numbers 0..workers-1 let each thread keep its own buffers. The
// calling thread only waits.
void parallel_for(size_t n, int workers, const std::function<void(int, size_t)>& item);

// One flag per item, raised once when the item is final. Consumers read the item's data
// after is_set or wait returns true.
class CompletionFlags {
 public:
  explicit CompletionFlags(size_t n) : n_(n), flags_(new std::atomic<char>[n ? n : 1]) {
    for (size_t i = 0; i < n_; ++i) flags_[i] = 0;
  }
  size_t size() const { return n_; }
  bool is_set(size_t i) const { return flags_[i].load() != 0; }
  void set(size_t i);
  // Raises every flag, so that no consumer waits for an item that will never come.
  void set_all();
  // Blocks until flag i is raised.
  void wait(size_t i) const;

 private:
  size_t n_;
  std::unique_ptr<std::atomic<char>[]> flags_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

// A counting semaphore (C++17 has none).
class Semaphore {
 public:
  explicit Semaphore(int count) : count_(count) {}
  void acquire();
  void release();

 private:
  int count_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace drovik
