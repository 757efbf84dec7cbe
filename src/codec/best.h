// The best-compression mode: the search of the archive's generation over the encoder's
// freedoms within the archive format, its candidates coded by the pipeline.
#pragma once
#include <cstdint>
#include <vector>

#include "common/run_context.h"
#include "model/best_search.h"

namespace drovik {

// The archive of in[0..S) under choice c into out, from a quiet run of its own on
// `threads` threads (the archive does not depend on their number); false on failure.
bool archive_of(const uint8_t* in, uint64_t S, const EncodeChoice& c,
                const drovik::RunSettings& base, int threads, std::vector<uint8_t>& out);

// The smallest archive's choice for in, by the search of the settings' model on at most
// `workers` threads (the result does not depend on that number).
EncodeChoice choose_best(const uint8_t* in, uint64_t S, const drovik::RunSettings& settings,
                         int workers, drovik::Notes* notes);

}  // namespace drovik
