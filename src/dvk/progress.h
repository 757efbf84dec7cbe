// The progress line on a terminal, redrawn in place through drovik_params.progress (and,
// for a pipe, as its bytes are read): percent, MiB done, MiB/s and time left for an input
// of known length; MiB read, MiB/s and the time elapsed for a pipe.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "drovik.h"

struct ProgressLine {
  std::string name;    // the file shown on the line
  uint64_t total = 0;  // bytes the fraction refers to; 0 when unknown (a pipe)
  // The bytes read so far, shown in place of the library's fraction: over total for a
  // file going a member at a time, alone for a pipe, whose length is unknown.
  const std::atomic<uint64_t>* counted = nullptr;
  std::chrono::steady_clock::time_point start, last_draw;
  // The rate is measured from the first sample with bytes coded on.
  bool measuring = false;
  std::chrono::steady_clock::time_point rate_start;
  uint64_t rate_from = 0;
  bool drawn = false;
  // Compression reads a pipe on a library thread while the calling thread reports.
  std::mutex drawing;
};

// Points p.progress at a line for name over total bytes (a named file, from the
// library's fraction or from counted), or with the bytes counted so far alone (a pipe:
// total 0).
void attach_progress(drovik_params& p, ProgressLine& line, const std::string& name, uint64_t total,
                     const std::atomic<uint64_t>* counted = nullptr);
// Redraws a pipe's line (at most a few times a second) as its bytes are read: the library
// reports nothing while it reads a member, which may take long from a slow pipe.
void progress_read(ProgressLine& line);
// Clears the line when one was drawn, before anything else is printed.
void finish_progress(ProgressLine& line);
// The share of the input coded at the library's fraction: it reports the prime stage's
// end at 0.35 and the other chunks in proportion from there to 0.95.
double coded_share(double fraction);
// "  42.0%   12.3 MiB   4.5 MiB/s   0:12 left"; total 0 (a pipe): "  12.3 MiB read
// 4.5 MiB/s   0:12 elapsed", no percent; rate below 0: not yet known ("--").
std::string progress_text(uint64_t done, uint64_t total, double rate, double elapsed);
