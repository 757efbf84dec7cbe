// A background thread of a codec run: started at most once, joined before its results
// are read. An exception on the thread is kept and thrown again by join(), so that a
// failed allocation there ends the run with a message instead of the process.
#pragma once
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

class Task {
 public:
  template <class F>
  void start(F&& f) {
    if (started_) return;
    started_ = true;
    finished_ = false;
    err_ = nullptr;
    th_ = std::thread([this, f = std::forward<F>(f)]() mutable {
      try {
        f();
      } catch (...) {
        err_ = std::current_exception();
      }
      finished_ = true;
    });
  }
  // Waits for the thread; rethrows what it threw.
  void join() {
    if (th_.joinable()) th_.join();
    if (err_) {
      std::exception_ptr e = err_;
      err_ = nullptr;
      std::rethrow_exception(e);
    }
  }
  // Forgets a joined task so that it can be started again.
  void reset() {
    join();
    started_ = false;
    finished_ = false;
  }
  bool started() const { return started_; }
  bool finished() const { return finished_.load(); }
  ~Task() {
    if (th_.joinable()) th_.join();
  }

 private:
  std::thread th_;
  bool started_ = false;
  std::atomic<bool> finished_{false};
  std::exception_ptr err_;
};
