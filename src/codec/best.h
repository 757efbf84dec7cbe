// The best-compression mode: a search over the encoder's freedoms within the archive
// format (chunk size, prime pool, segments, variant, learning rate, table bits, E8/E9),
// decided from the input bytes and the options alone, so every machine makes the same
// archive.
#pragma once
#include <cstdint>
#include <vector>

#include "model/gen1/params.h"
#include "model/gen2/params.h"
#include "common/run_context.h"

namespace drovik {

// A complete choice of the encoder's freedoms.
struct EncodeChoice {
  ChosenParams p;
  int e8e9 = -1;  // -1: the trial decides; 0: off; 1: the whole input filtered
  // The inner archive of the whole input under this choice, when the search has coded it
  // already (its last round): the encoder takes it instead of coding the input again.
  std::vector<uint8_t> archive;
};

// The archive of in[0..S) under choice c into out, from a quiet run of its own on
// `threads` threads (the archive does not depend on their number); false on failure.
bool archive_of(const uint8_t* in, uint64_t S, const EncodeChoice& c,
                const drovik::RunSettings& base, int threads, std::vector<uint8_t>& out);

// The chunk size the mode lays an input of S bytes out in (before its last round): one
// chunk below 3 MiB, else the largest power of two from 64 KiB to 4 MiB that keeps at
// least 16 chunks.
uint64_t best_chunk_size(uint64_t S);

// Searches the choice that gives the smallest archive of in, by coding the input (or,
// for large inputs, samples of it) with candidate settings, then codes the whole input
// with the searched choice and with the choices of a run without the search (the
// automatic one, and 256 KiB, 1 MiB and 2 MiB chunks) and keeps the smallest, so it is
// never larger than those. Candidates run on at most `workers` threads; the result does not depend
// on that number.
EncodeChoice choose_best(const uint8_t* in, uint64_t S, const drovik::RunSettings& settings,
                         int workers, drovik::Notes* notes);

// The same mode for model 2: its automatic choice, then single changes of its words (each
// optional context group switched, the mixer's rate, the SSE stages' shift, the filter)
// tried on samples, the winning changes together, and a last round on the whole input of
// the searched and the automatic words, each in the automatic layout and in 4 MiB chunks,
// the smallest kept (the first of equals). Deterministic as choose_best.
EncodeChoice choose_best_model2(const uint8_t* in, uint64_t S, const drovik::RunSettings& settings,
                                int workers, drovik::Notes* notes);

}  // namespace drovik
