/*
 * Draws a one-line progress display on standard error, driven by the library's progress callback.
 * attach_progress resets a ProgressLine and stores its address in the params, so the line must
 * outlive the coding run that uses them. Each callback then turns the fraction, or the byte
 * counter when there is one, into bytes done, derives a rate and redraws in place. finish_progress
 * erases what was drawn.
 */
#include "dvk/progress.h"

#include <cstdio>

namespace {

// The library's fractions at the end of the prime stage and of the chunks.
constexpr double PRIME_DONE = 0.35, CHUNKS_DONE = 0.95;
// A rate needs this much time behind it before it is shown.
constexpr double RATE_MIN_SECONDS = 0.5;

void on_progress(void* user, double fraction, const char*) {
  ProgressLine& line = *static_cast<ProgressLine*>(user);
  const auto now = std::chrono::steady_clock::now();
  const uint64_t done =
      line.counted ? line.counted->load()
                   : static_cast<uint64_t>(coded_share(fraction) * static_cast<double>(line.total));
  // Starting the clock at the first sample with bytes done keeps the prime stage, when the share
  // is still 0, from dragging the running rate down.
  if (!line.measuring && (done > 0 || fraction >= 1.0)) {
    line.measuring = true;
    line.rate_start = now;
    line.rate_from = done;
  }
  // A few redraws a second are enough; the final one always comes.
  if (line.drawn && fraction < 1.0 && now - line.last_draw < std::chrono::milliseconds(200)) return;
  line.last_draw = now;
  line.drawn = true;
  double rate = -1;
  const double since = std::chrono::duration<double>(now - line.rate_start).count();
  // The closing figure is the average since attach_progress, prime stage included.
  if (fraction >= 1.0) {
    const double all = std::chrono::duration<double>(now - line.start).count();
    if (all > 0) rate = static_cast<double>(done) / all;
  } else if (line.measuring && since >= RATE_MIN_SECONDS && done > line.rate_from) {
    rate = static_cast<double>(done - line.rate_from) / since;
  }
  std::fprintf(stderr, "\r\033[Kdvk: %s %s", line.name.c_str(),
               progress_text(done, line.total, rate).c_str());
  std::fflush(stderr);
}

}  // namespace

double coded_share(double fraction) {
  if (fraction >= 1.0) return 1.0;
  if (fraction <= PRIME_DONE) return 0.0;
  // A fraction of 0.65 gives 0.30 / 0.60 = 0.5, half of the input.
  const double share = (fraction - PRIME_DONE) / (CHUNKS_DONE - PRIME_DONE);
  return share > 1.0 ? 1.0 : share;
}

std::string progress_text(uint64_t done, uint64_t total, double rate) {
  const double mib = 1048576.0;
  char percent[16] = "";
  char left[32] = "";
  if (total > 0) {
    const double f = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    std::snprintf(percent, sizeof percent, "%5.1f%%  ", 100 * f);
    std::snprintf(left, sizeof left, "  --:-- left");
    if (rate > 0) {
      // Adding 0.5 rounds to whole seconds: 90 MiB left at 4 MiB/s is 22.5 s, shown as 0:23.
      // Capping done at total keeps the unsigned subtraction from wrapping.
      const long rest = static_cast<long>(
          static_cast<double>(total - (done < total ? done : total)) / rate + 0.5);
      std::snprintf(left, sizeof left, "  %ld:%02ld left", rest / 60, rest % 60);
    }
  }
  char speed[32] = "      -- MiB/s";
  if (rate >= 0) std::snprintf(speed, sizeof speed, "%8.1f MiB/s", rate / mib);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s%8.1f MiB  %s%s", percent, static_cast<double>(done) / mib,
                speed, left);
  return buf;
}

void attach_progress(drovik_params& p, ProgressLine& line, const std::string& name, uint64_t total,
                     const std::atomic<uint64_t>* counted) {
  line.name = name;
  line.total = total;
  line.counted = counted;
  line.start = std::chrono::steady_clock::now();
  line.measuring = false;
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
