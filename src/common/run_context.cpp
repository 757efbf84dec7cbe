/*
 * Does the bookkeeping of one codec run: settles its worker counts, passes formatted lines and
 * progress to the caller's sinks, and tracks raw allocations. Worker counts follow the cap when
 * there is one and the hardware default otherwise. Log lines, progress calls and the allocation
 * list each have their own mutex, so worker threads can use them at the same time.
 */
#include "common/run_context.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/machine.h"

namespace drovik {

int hardware_threads() { return std::min(machine_processors(), 24); }

int RunContext::thread_cap() const { return cap_ ? std::max(*cap_, 1) : default_threads_; }

int RunContext::primed_cap() const {
  // Without a cap of the caller's, no more primed coders than the processors at hand.
  return cap_ ? std::max(*cap_, 1) : std::min(std::max(primed_default_, 1), default_threads_);
}

void RunContext::lower_thread_cap(int cap) {
  const int now = thread_cap();
  // A cap that lowers nothing is not stored, so cap_ can stay unset and primed_cap() keeps using
  // its own default.
  if (cap < 1 || cap >= now) return;
  cap_ = cap;
}

void RunContext::lower_primed_default(int cap) {
  if (!cap_) primed_default_ = std::min(primed_default_, cap);
}

int RunContext::workers(size_t n) const {
  return static_cast<int>(
      std::min<size_t>(static_cast<size_t>(thread_cap()), std::max<size_t>(n, 1)));
}

namespace {
void emit(const LogSink& log, std::mutex& mu, const char* fmt, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // The sink runs with this non-recursive lock held, so it must not log back into the same run.
  // Lines over 1023 characters were already cut by vsnprintf.
  std::lock_guard<std::mutex> lk(mu);
  log(buf);
}
}  // namespace

void add_note(Notes* notes, const char* fmt, ...) {
  if (!notes) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  notes->push_back(buf);
}

void RunContext::logf(const char* fmt, ...) const {
  if (!settings.sinks.verbose || !settings.sinks.log) return;
  va_list ap;
  va_start(ap, fmt);
  emit(settings.sinks.log, log_mu_, fmt, ap);
  va_end(ap);
}

void RunContext::timing_line(const char* fmt, ...) const {
  if (!settings.tuning.timing || !settings.sinks.log) return;
  va_list ap;
  va_start(ap, fmt);
  emit(settings.sinks.log, log_mu_, fmt, ap);
  va_end(ap);
}

void RunContext::progress(double fraction, const char* stage) const {
  if (!settings.sinks.progress) return;
  std::lock_guard<std::mutex> lk(progress_mu_);
  settings.sinks.progress(fraction, stage);
}

void RunContext::check_cancel() const {
  if (cancelled()) throw Cancelled();
}

int RunContext::try_alloc(void** p, size_t size) {
  // malloc(0) may return null, which would look like a failure, so at least one byte is requested.
  void* b = std::malloc(std::max<size_t>(size, 1));
  if (!b) {
    *p = nullptr;
    return 1;
  }
  {
    std::lock_guard<std::mutex> lk(alloc_mu_);
    allocs_.push_back(b);
  }
  *p = b;
  return 0;
}

void* RunContext::alloc(size_t size, int site) {
  void* p = nullptr;
  if (try_alloc(&p, size) != 0) throw BackendFailure(site);
  return p;
}

void RunContext::free(void* p) {
  {
    std::lock_guard<std::mutex> lk(alloc_mu_);
    auto it = std::find(allocs_.begin(), allocs_.end(), p);
    // An entry left here would be freed a second time by free_all.
    if (it != allocs_.end()) allocs_.erase(it);
  }
  std::free(p);
}

void RunContext::free_all() {
  std::vector<void*> all;
  {
    std::lock_guard<std::mutex> lk(alloc_mu_);
    // The swap leaves the list empty, so the destructor's call after an explicit free_all finds
    // nothing to free.
    all.swap(allocs_);
  }
  for (void* b : all) std::free(b);
}

}  // namespace drovik
