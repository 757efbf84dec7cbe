// The progress line on a terminal: percent, MiB done, MiB/s and time left, redrawn in
// place through drovik_params.progress.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "drovik.h"

struct ProgressLine {
  std::string name;    // the file shown on the line
  uint64_t total = 0;  // bytes the fraction refers to
  std::chrono::steady_clock::time_point start, last_draw;
  bool drawn = false;
};

// Points p.progress at a line for name over total bytes.
void attach_progress(drovik_params& p, ProgressLine& line, const std::string& name, uint64_t total);
// Clears the line when one was drawn, before anything else is printed.
void finish_progress(ProgressLine& line);
// "  42.0%   12.3 MiB   4.5 MiB/s   0:12 left"
std::string progress_text(double fraction, uint64_t total, double seconds);
