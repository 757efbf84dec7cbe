// Model 1's best-compression search.
#pragma once
#include <cstdint>

#include "model/best_search.h"

namespace drovik {

// The chunk size the mode lays an input of S bytes out in (before its last round): one
// chunk below 3 MiB, else the largest power of two from 64 KiB to 4 MiB that keeps at
// least 16 chunks.
uint64_t best_chunk_size(uint64_t S);

// Searches the choice that gives the smallest archive of in, by coding the input (or,
// for large inputs, samples of it) with candidate settings, then codes the whole input
// with the searched choice and with the choices of a run without the search (the
// automatic one, and 256 KiB, 1 MiB and 2 MiB chunks) and keeps the smallest, so it is
// never larger than those. Candidates run on at most search.workers threads; the result does not
// depend on that number.
EncodeChoice context_mixing_best(const uint8_t* in, uint64_t S, const BestSearch& search);

}  // namespace drovik
