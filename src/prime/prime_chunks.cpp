// Prime chunks: listed chunks coded from a cold model, each on its own, on worker threads.
#include "prime/chunk_io.h"
#include "prime/prime.h"

namespace drovik {

void cpu_prime_compress(const CoderRun& run, const ChunkList& chunks, const uint8_t* input,
                        const ChunkSlots& out, const StopFlag* stop) {
  compress_listed(run, chunks, input, ChunkSource::cold(run.words), out, stop);
}

void cpu_prime_decompress(const CoderRun& run, const ChunkList& chunks, const StoredSlots& in,
                          uint8_t* dst, CompletionFlags* done, const ListedChecks* checks) {
  decompress_listed(run, chunks, in, ChunkSource::cold(run.words), dst, done, checks);
}

}  // namespace drovik
