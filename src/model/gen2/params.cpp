// Model 2's automatic choice: what the bytes look like, then a layout from the size.
#include "model/gen2/params.h"

#include <algorithm>
#include <vector>

#include "model/gen2/model2.h"
#include "model/gen2/model2_traits.h"
#include "model/gen2/model2_words.h"

namespace drovik {

namespace {

// Where model 2 looks at an input before choosing: four 64 KiB windows spread over it.
std::vector<ByteRange> look_windows(const uint8_t* data, uint64_t S) {
  std::vector<ByteRange> w;
  if (!data || S == 0) return w;
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t at = S / 4 * k;
    w.push_back({data + at, std::min<uint64_t>(S - at, 65536)});
    if (S < 4 * 65536) break;
  }
  return w;
}

}  // namespace

ChosenParams model2_params(const uint8_t* data, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                           drovik::Notes* notes) {
  constexpr uint64_t KIB64 = 65536;
  ChosenParams p;
  // Without the bytes (a memory estimate): the largest choice, binary data with a stride.
  Model2Traits traits{false, 2};
  if (data) traits = model2_traits(look_windows(data, S));
  if (chunk_opt != 0) {
    p.chunk = chunk_opt;
    p.chunk_auto = false;
  } else if (S < DVK_MIB) {
    p.chunk = std::max<uint64_t>((std::max<uint64_t>(S, 1) + KIB64 - 1) / KIB64 * KIB64, KIB64);
  } else if (S < 16 * DVK_MIB) {
    const uint64_t eighth = (S + 7) / 8;
    p.chunk = std::max<uint64_t>(DVK_MIB, (eighth + KIB64 - 1) / KIB64 * KIB64);
  } else {
    // Text gains most from a dictionary of many chunks, other data from long chunks.
    p.chunk = traits.text ? 2 * DVK_MIB : 3 * DVK_MIB;
  }
  p.n = chunk_count_for(S, p.chunk);
  // The pool: one cold chunk up to 8 chunks (half of them, at most 4, from 16 MiB on),
  // else four cold chunks, so the
  // decoder has them in one wave, with the rest taking the template learned on them and all of them
  // as dictionary; from 64 chunks on a pool of 16, 4 of them cold and the others coded from a
  // template learned on those. The template learns at most 4 MiB of whole sampled chunks (the cold
  // ones).
  const uint64_t sample_chunks = std::max<uint64_t>(1, 4 * DVK_MIB / p.chunk);
  if (prime_opt > 0) {
    p.prime_chunks = prime_opt;
    p.prime1_chunks = 0;
    p.train_chunks = static_cast<int32_t>(std::min<uint64_t>(sample_chunks, uint64_t(prime_opt)));
  } else if (p.n <= 1) {
    p.prime_chunks = 0;
    p.prime1_chunks = 0;
    p.train_chunks = 0;
  } else {
    const bool large = S >= 16 * DVK_MIB;
    const int32_t half = static_cast<int32_t>((p.n + 1) / 2);
    const int32_t cold = p.n > 8 ? 4 : large ? std::min(half, 4) : 1;
    p.prime_chunks = p.n < 64 ? cold : 16;
    p.prime1_chunks = p.n < 64 ? cold : 4;
    p.train_chunks =
        static_cast<int32_t>(std::min<uint64_t>(sample_chunks, uint64_t(p.prime1_chunks)));
  }
  const uint64_t span = std::max<uint64_t>(1, 32 * DVK_MIB / p.chunk);
  if (span < p.n) p.seg_span = static_cast<int32_t>(span);
  p.words = model2_words_for(S, static_cast<uint32_t>(p.chunk));
  apply_model2_traits(p.words, traits);
  p.words.generation = 2;
  // Other data than text codes its cold chunks of 1 MiB and more in halves when a template
  // follows them: the decoder's first wave, which the template and every other chunk wait
  // for, takes half a chunk's time, for at most about 1 % more bytes. Text loses several
  // percent that way, and small chunks far more, as a cold model learns most in its first
  // kilobytes.
  if (!traits.text && p.chunk >= DVK_MIB && p.prime_chunks > 0 &&
      p.n > static_cast<uint64_t>(p.prime_chunks)) {
    Model2Words w(p.words);
    w.set_m2_cold_split(1);
    p.words = w;
  }
  drovik::add_note(
      notes,
      "model2 chunk=%zu n=%zu pc%d/prime1=%d/train%d span=%d text=%d stride=%u cold parts %d\n",
      static_cast<size_t>(p.chunk), static_cast<size_t>(p.n), p.prime_chunks, p.prime1_chunks,
      p.train_chunks, p.seg_span, traits.text ? 1 : 0, traits.stride, p.words.cold_parts());
  return p;
}

EncodeShape model2_shape(uint64_t S, uint64_t chunk, int32_t prime_chunks) {
  const ChosenParams p = model2_params(nullptr, S, chunk, prime_chunks);
  EncodeShape e;
  e.S = S;
  e.state = model2_state_bytes(p.words);
  e.slots = p.n * chunk_bound(static_cast<uint32_t>(p.chunk));
  e.pool = std::min<uint64_t>(S, uint64_t(std::max(p.prime_chunks, 0)) * p.chunk);
  e.segments = p.seg_span != 0;
  e.dict = e.pool + (e.segments ? std::min<uint64_t>(uint64_t(p.seg_span) * p.chunk, S) : 0);
  e.bound = chunk_bound(static_cast<uint32_t>(p.chunk));
  return e;
}

EncodeShape model2_shape_of(const uint8_t*, uint64_t S, uint64_t chunk, int32_t prime_chunks,
                            bool) {
  return model2_shape(S, chunk, prime_chunks);
}

}  // namespace drovik
