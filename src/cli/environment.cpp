/*
 * Fills the tuning fields of drovik_params from text values fetched through a lookup function. The
 * two number parsers stop at the first non-digit and report no error, so malformed text still
 * yields a number.
 */
#include "cli/environment.h"

#include <cstdlib>
#include <cstring>

namespace drovik {

uint64_t parse_wave_budget(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping after each digit also keeps the next multiplication by ten in range; the largest
    // result is 2^40 << 20 = 2^60 bytes.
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

void apply_environment(drovik_params& p, EnvLookup lookup) {
  if (const char* e = lookup("DVK_CPU_WAVE_MB")) {
    p.wave_budget_set = 1;
    p.wave_budget = parse_wave_budget(e);
  }
  if (const char* e = lookup("DVK_TRIAL_N")) {
    p.trial_chunks_set = 1;
    p.trial_chunks = parse_env_int(e);
  }
  // Unlike the two numbers above, early_priming and timing are assigned even when their variable
  // is unset, so a value already in p is overwritten with 0.
  const char* early = lookup("DVK_SPEC_TRAIN");
  p.early_priming = early && std::strcmp(early, "1") == 0 ? 1 : 0;
  p.timing = lookup("DVK_TIMING") != nullptr ? 1 : 0;
}

void apply_environment(drovik_params& p) {
  apply_environment(p, [](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace drovik
