#include "dvk/progress.h"

#include <cstdio>

namespace {

void on_progress(void* user, double fraction, const char*) {
  ProgressLine& line = *static_cast<ProgressLine*>(user);
  const auto now = std::chrono::steady_clock::now();
  // A few redraws a second are enough; the final one always comes.
  if (line.drawn && fraction < 1.0 && now - line.last_draw < std::chrono::milliseconds(200)) return;
  line.last_draw = now;
  line.drawn = true;
  const double seconds = std::chrono::duration<double>(now - line.start).count();
  std::fprintf(stderr, "\r\033[Kdvk: %s %s", line.name.c_str(),
               progress_text(fraction, line.total, seconds).c_str());
  std::fflush(stderr);
}

}  // namespace

std::string progress_text(double fraction, uint64_t total, double seconds) {
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const double done_mib = fraction * static_cast<double>(total) / 1048576.0;
  const double rate = seconds > 0 ? done_mib / seconds : 0;
  char left[32] = "--:--";
  if (fraction > 0 && seconds > 0) {
    const long rest = static_cast<long>(seconds * (1 - fraction) / fraction + 0.5);
    std::snprintf(left, sizeof left, "%ld:%02ld", rest / 60, rest % 60);
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "%5.1f%%  %8.1f MiB  %6.1f MiB/s  %s left", 100 * fraction,
                done_mib, rate, left);
  return buf;
}

void attach_progress(drovik_params& p, ProgressLine& line, const std::string& name,
                     uint64_t total) {
  line.name = name;
  line.total = total;
  line.start = std::chrono::steady_clock::now();
  line.drawn = false;
  p.progress = on_progress;
  p.user = &line;
}

void finish_progress(ProgressLine& line) {
  if (!line.drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  line.drawn = false;
}
