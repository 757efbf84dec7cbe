// The tuning the programs take from their environment and hand to the library in
// drovik_params (the library itself reads no environment): DVK_CPU_WAVE_MB, DVK_TRIAL_N,
// DVK_SPEC_TRAIN and DVK_TIMING.
#pragma once
#include <cstdint>

#include "drovik.h"

namespace drovik {

// The budget text of DVK_CPU_WAVE_MB in bytes: blanks and tabs, an optional sign, decimal
// digits, in MiB; no digits give 0. A negative budget makes no sense and counts as 0.
uint64_t parse_wave_budget(const char* text);

// A signed decimal integer as DVK_TRIAL_N is read: blanks and tabs, an optional sign,
// digits up to the first non-digit (wrapping in 32 bits); no digits (or null) give 0.
int parse_env_int(const char* text);

// Name -> value, or null when unset: std::getenv for the programs, a table in tests.
using EnvLookup = const char* (*)(const char* name);

// Sets the tuning fields of p from the four variables: DVK_CPU_WAVE_MB the wave budget,
// DVK_TRIAL_N the trial size, DVK_SPEC_TRAIN exactly "1" early priming, DVK_TIMING (set,
// whatever its value) the timing lines. Unset variables leave the defaults.
void apply_environment(drovik_params& p, EnvLookup lookup);
// apply_environment over the process environment.
void apply_environment(drovik_params& p);

}  // namespace drovik
