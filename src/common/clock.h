// The steady clock, in the units the timing lines print.
#pragma once
#include <chrono>
#include <cstdint>

namespace drovik {

inline uint64_t steady_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
inline double steady_ms() { return static_cast<double>(steady_ns()) / 1e6; }

}  // namespace drovik
