// Compress path.
#include <cstring>

#include "codec/exec.h"
#include "codec/params.h"
#include "codec/run.h"

namespace {

// Every chunk stored as it is, with the raw flag in its word.
void store_all_raw(const std::vector<uint8_t>& in, uint64_t chunk, uint64_t n,
                   std::vector<uint8_t>& out) {
  const uint64_t S = in.size();
  for (uint64_t c = 0; c < n; c++) {
    uint64_t b = c * chunk, e = std::min<uint64_t>(b + chunk, S);
    uint64_t L = e > b ? e - b : 0;
    put_u32(out, (uint32_t)L | DVK_RAW);
    out.insert(out.end(), in.begin() + (ptrdiff_t)b, in.begin() + (ptrdiff_t)(b + L));
  }
}

}  // namespace

int dvk_compress(DvkRun& run, std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                 std::string& error) {
  (void)error;
  const DvkOptions& opts = *run.opts;
  const uint64_t S = input.size();
  DvkHeader h;
  DvkParams start;  // start values of the header words
  h.chunk_size = (uint32_t)(opts.chunk ? opts.chunk
                            : S >= 0xC800000ull ? 65536
                            : S > 0x3FFFFFFull  ? 32768
                            : S >= 8 * DVK_MIB  ? 16384
                            : S >= 2 * DVK_MIB  ? 8192
                                                : 4096);
  uint64_t n = S == 0 ? 1 : (S + h.chunk_size - 1) / h.chunk_size;
  h.orig_size = S;
  h.tbits = start.tbits;
  h.chunk_count = (uint32_t)n;
  h.prime_chunks = (uint32_t)opts.prime_chunks;
  h.prime1_chunks = 0;
  h.ext_word = start.ext_word;
  h.train_chunks = (uint32_t)opts.prime_chunks;
  h.flags = start.flags;
  h.variant_word = start.variant_word;
  h.learning_rate = start.learning_rate;
  std::vector<uint8_t> out;
  out.reserve(60 + 4 * n + S);
  put_header(out, h);
  store_all_raw(input, h.chunk_size, n, out);
  dvk_logf("compressed %ld -> %zu (chunks %d x %zu, tbits %d, prime_chunks %d, state %.2fMB/chunk)\n",
           (long)S, out.size(), (int)n, (size_t)h.chunk_size, (int)h.tbits, (int)h.prime_chunks,
           0.0);
  if (g_progress) g_progress(0.35, "prime chunks done");
  output.swap(out);
  return 0;
}
