// The reduced table word of template training: a smaller model is trained, then its tables
// are spread over the full size.
#pragma once
#include <cstdint>

#include "format/model_words.h"

namespace drovik {

// Table word of the smaller model trained in reduced-table mode r (1..3).
// Mode 2 keeps no extension bits.
inline uint32_t reduced_tbits(uint32_t tbits, int r) {
  ModelWords w;
  w.tbits = tbits;
  const int b = w.table_bits() - (r == 3 ? 2 : 1);
  if (r == 2) return static_cast<uint32_t>(b);
  w.set_table_bits(b);
  return w.tbits;
}

}  // namespace drovik
