#include "common/run_context.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace drovik {

uint64_t parse_wave_budget(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > (static_cast<uint64_t>(1) << 40))
      v = static_cast<uint64_t>(1) << 40;  // keeps the byte count from overflowing
    p++;
  }
  return neg ? 0 : v << 20;
}

int parse_env_int(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  uint32_t v = 0;  // wraps like a 32-bit accumulator, without signed overflow
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  if (neg) v = 0u - v;
  return static_cast<int>(static_cast<int32_t>(v));
}

void read_environment(RunSettings& s) {
  if (const char* e = std::getenv("DVK_CPU_WAVE_MB")) s.wave_budget = parse_wave_budget(e);
  if (const char* e = std::getenv("DVK_TRIAL_N")) {
    s.trial_set = true;
    s.trial_chunks = parse_env_int(e);
  }
  const char* early = std::getenv("DVK_SPEC_TRAIN");
  s.early_priming = early && std::strcmp(early, "1") == 0;
  s.timing = std::getenv("DVK_TIMING") != nullptr;
}

int hardware_threads() {
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) hw = 4;
  return static_cast<int>(std::min(hw, 24u));
}

int RunContext::thread_cap() const {
  return settings.cpu_threads_set ? std::max(settings.cpu_threads, 1) : hardware_threads();
}

int RunContext::primed_cap() const { return std::max(settings.cpu_threads, 1); }

int RunContext::workers(size_t n) const {
  return static_cast<int>(
      std::min<size_t>(static_cast<size_t>(thread_cap()), std::max<size_t>(n, 1)));
}

namespace {
void emit(const LogSink& log, std::mutex& mu, const char* fmt, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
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
  if (!settings.verbose || !settings.log) return;
  va_list ap;
  va_start(ap, fmt);
  emit(settings.log, log_mu_, fmt, ap);
  va_end(ap);
}

void RunContext::timing_line(const char* fmt, ...) const {
  if (!settings.timing || !settings.log) return;
  va_list ap;
  va_start(ap, fmt);
  emit(settings.log, log_mu_, fmt, ap);
  va_end(ap);
}

void RunContext::progress(double fraction, const char* stage) const {
  if (!settings.progress) return;
  std::lock_guard<std::mutex> lk(progress_mu_);
  settings.progress(fraction, stage);
}

bool RunContext::cancelled() const {
  if (!settings.cancel) return false;
  std::lock_guard<std::mutex> lk(cancel_mu_);
  if (!cancelled_) cancelled_ = settings.cancel();
  return cancelled_;
}

void RunContext::check_cancel() const {
  if (cancelled()) throw Cancelled();
}

int RunContext::try_alloc(void** p, size_t size) {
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
    if (it != allocs_.end()) allocs_.erase(it);
  }
  std::free(p);
}

void RunContext::free_all() {
  std::vector<void*> all;
  {
    std::lock_guard<std::mutex> lk(alloc_mu_);
    all.swap(allocs_);
  }
  for (void* b : all) std::free(b);
}

}  // namespace drovik
