// Model 1's templates (see template.cpp) and the steps its tests take one by one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/gen1/state.h"
#include "model/template_making.h"

namespace drovik {

extern const TemplateMaking CONTEXT_MIXING_TEMPLATES;

// Fills the next-byte tables of s from data (the order-2 and order-3 contexts' next bytes
// and the match finder's tables, emptied first).
void rebuild_tables(State& s, const uint8_t* data, size_t len);
// Spreads a template of src_tbits over one of dst_tbits: slot j of every counter table gets
// source slot j mod the source's size; the other tables are copied.
void expand_template(const uint8_t* src, int src_tbits, uint8_t* dst, int dst_tbits, int nmix,
                     int nm);

// Table word of the smaller model trained in reduced-table mode r (1..3).
// Mode 2 keeps no extension bits.
inline uint32_t reduced_tbits(uint32_t tbits, int r) {
  Model1Words w;
  w.tbits = tbits;
  const int b = w.table_bits() - (r == 3 ? 2 : 1);
  if (r == 2) return static_cast<uint32_t>(b);
  w.set_table_bits(b);
  return w.tbits;
}

}  // namespace drovik
