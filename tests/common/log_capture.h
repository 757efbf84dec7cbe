// Collects the lines a run hands to its log sink. Worker threads of a run may log at the
// same time, so the collector locks.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

#include "common/run_context.h"

using namespace drovik;

class LogCapture {
 public:
  // A sink writing into this collector; it stays valid as long as the collector does.
  drovik::LogSink sink() {
    return [this](const char* line) {
      std::lock_guard<std::mutex> lk(mu_);
      text_ += line;
      ++lines_;
    };
  }
  std::string text() const {
    std::lock_guard<std::mutex> lk(mu_);
    return text_;
  }
  // Calls of the sink so far.
  size_t lines() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }
  bool has(const char* piece) const { return text().find(piece) != std::string::npos; }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    text_.clear();
    lines_ = 0;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
  size_t lines_ = 0;
};
