#include "dvk/progress.h"

#include <cstdio>

namespace {

// The library's fractions at the end of the prime stage and of the chunks.
constexpr double PRIME_DONE = 0.35, CHUNKS_DONE = 0.95;
// A rate needs this much time behind it before it is shown.
constexpr double RATE_MIN_SECONDS = 0.5;

// Draws the line unless one was drawn less than a fifth of a second ago (final: always).
// Called with line.drawing held.
void draw(ProgressLine& line, uint64_t done, bool final) {
  const auto now = std::chrono::steady_clock::now();
  if (!line.measuring && (done > 0 || final)) {
    line.measuring = true;
    line.rate_start = now;
    line.rate_from = done;
  }
  // A few redraws a second are enough; the final one always comes.
  if (line.drawn && !final && now - line.last_draw < std::chrono::milliseconds(200)) return;
  line.last_draw = now;
  line.drawn = true;
  double rate = -1;
  const double all = std::chrono::duration<double>(now - line.start).count();
  const double since = std::chrono::duration<double>(now - line.rate_start).count();
  if (final || line.total == 0) {
    // A pipe is read as it is coded: its rate counts from the start.
    if (all > 0 && (final || all >= RATE_MIN_SECONDS)) rate = static_cast<double>(done) / all;
  } else if (line.measuring && since >= RATE_MIN_SECONDS && done > line.rate_from) {
    rate = static_cast<double>(done - line.rate_from) / since;
  }
  std::fprintf(stderr, "\r\033[Kdvk: %s %s", line.name.c_str(),
               progress_text(done, line.total, rate, all).c_str());
  std::fflush(stderr);
}

void on_progress(void* user, double fraction, const char*) {
  ProgressLine& line = *static_cast<ProgressLine*>(user);
  const std::lock_guard<std::mutex> hold(line.drawing);
  const uint64_t done =
      line.counted ? line.counted->load()
                   : static_cast<uint64_t>(coded_share(fraction) * static_cast<double>(line.total));
  draw(line, done, fraction >= 1.0);
}

}  // namespace

double coded_share(double fraction) {
  if (fraction >= 1.0) return 1.0;
  if (fraction <= PRIME_DONE) return 0.0;
  // A fraction of 0.65 gives 0.30 / 0.60 = 0.5, half of the input.
  const double share = (fraction - PRIME_DONE) / (CHUNKS_DONE - PRIME_DONE);
  return share > 1.0 ? 1.0 : share;
}

std::string progress_text(uint64_t done, uint64_t total, double rate, double elapsed) {
  const double mib = 1048576.0;
  char percent[16] = "";
  char left[64] = "";
  const char* unit = " MiB";
  if (total == 0) {
    unit = " MiB read";
    const long seconds = static_cast<long>(elapsed > 0 ? elapsed : 0);
    std::snprintf(left, sizeof left, "  %ld:%02ld elapsed", seconds / 60, seconds % 60);
  } else {
    const double f = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    std::snprintf(percent, sizeof percent, "%5.1f%%  ", 100 * f);
    std::snprintf(left, sizeof left, "  --:-- left");
    if (rate > 0) {
      const long rest = static_cast<long>(
          static_cast<double>(total - (done < total ? done : total)) / rate + 0.5);
      std::snprintf(left, sizeof left, "  %ld:%02ld left", rest / 60, rest % 60);
    }
  }
  char speed[32] = "      -- MiB/s";
  if (rate >= 0) std::snprintf(speed, sizeof speed, "%8.1f MiB/s", rate / mib);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s%8.1f%s  %s%s", percent, static_cast<double>(done) / mib, unit,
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

void progress_read(ProgressLine& line) {
  if (!line.counted || line.total != 0) return;
  const std::lock_guard<std::mutex> hold(line.drawing);
  draw(line, line.counted->load(), false);
}

void finish_progress(ProgressLine& line) {
  const std::lock_guard<std::mutex> hold(line.drawing);
  if (!line.drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  line.drawn = false;
}
