// A group of threads joined together; the first exception thrown on any of them is
// rethrown to the caller after every thread has been joined.
#pragma once
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dvk {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { wait_all(); }

  template <class Fn>
  void start(Fn fn) {
    try {
      threads_.emplace_back([this, fn]() mutable {
        try {
          fn();
        } catch (...) {
          std::lock_guard<std::mutex> lk(mu_);
          if (!error_) error_ = std::current_exception();
        }
      });
    } catch (...) {
      wait_all();  // a thread that cannot start must not leave the others running
      throw;
    }
  }

  // Joins every thread, then rethrows the first failure.
  void join() {
    wait_all();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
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

}  // namespace dvk
