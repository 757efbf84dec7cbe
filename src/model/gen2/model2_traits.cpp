// The encoder's look at an input before model 2 codes it: text or not, and a record stride.
#include "model/gen2/model2_traits.h"

#include <algorithm>

namespace drovik {

namespace {

constexpr uint64_t kLookBytes = 65536;

uint64_t looked_at(const ByteRange& r) { return std::min(r.len, kLookBytes); }

// Control bytes other than blanks and NUL (which archives of text hold in their headers).
bool control_byte(uint8_t c) {
  return (c < 32 && c != 0 && c != '\t' && c != '\n' && c != '\r') || c == 127;
}

}  // namespace

uint32_t detect_stride(const std::vector<ByteRange>& ranges) {
  // count[d]: positions whose byte equals the one d before, over every range.
  std::vector<uint64_t> count(kMaxStride + 1, 0);
  uint64_t positions = 0;
  for (const ByteRange& r : ranges) {
    const uint64_t n = looked_at(r);
    if (n <= kMaxStride) continue;
    positions += n - kMaxStride;
    for (uint32_t d = 1; d <= kMaxStride; ++d) {
      uint64_t same = 0;
      for (uint64_t i = kMaxStride; i < n; ++i) same += r.data[i] == r.data[i - d];
      count[d] += same;
    }
  }
  if (positions == 0) return 0;
  uint32_t best = 2;
  uint64_t sum = 0;
  for (uint32_t d = 2; d <= kMaxStride; ++d) {
    sum += count[d];
    if (count[d] > count[best]) best = d;
  }
  // A multiple of the record repeats about as often as the record itself.
  for (uint32_t q = 2; q < best; ++q)
    if (best % q == 0 && count[q] * 8 >= count[best] * 7) {
      best = q;
      break;
    }
  const uint64_t mean = sum / (kMaxStride - 1);
  const uint64_t excess = count[best] > mean ? count[best] - mean : 0;
  // It stands out: twice the mean distance's repeats, or a third of the mismatches gone
  // (where most distances repeat, zeros say); and it repeats at one position in eight and
  // at one in 64 more than the mean.
  const bool stands = count[best] >= 2 * mean + 1 || excess * 3 >= positions - mean;
  if (!stands || count[best] * 8 < positions || excess * 64 < positions) return 0;
  return best;
}

Model2Traits model2_traits(const std::vector<ByteRange>& ranges) {
  Model2Traits t;
  uint64_t n = 0, control = 0, zeros = 0;
  for (const ByteRange& r : ranges) {
    const uint64_t m = looked_at(r);
    n += m;
    for (uint64_t i = 0; i < m; ++i) {
      control += control_byte(r.data[i]);
      zeros += r.data[i] == 0;
    }
  }
  // Text: hardly a control byte, and NULs only as padding (of an archive's headers, say).
  t.text = n > 0 && control * 100 < n && zeros * 10 < n;
  // Records often fill only part of a file: each range votes on its own, and the stride
  // most ranges found wins (the earliest of equal votes).
  if (!t.text) {
    std::vector<uint32_t> found;
    for (const ByteRange& r : ranges) found.push_back(detect_stride({r}));
    int votes = 0;
    for (uint32_t s : found) {
      const int v = static_cast<int>(std::count(found.begin(), found.end(), s));
      if (s != 0 && v > votes) {
        votes = v;
        t.stride = s;
      }
    }
  }
  return t;
}

void apply_model2_traits(ModelWords& words, const Model2Traits& t) {
  Model2Words w(words);
  w.set_m2_word_contexts(true);
  w.set_m2_text_contexts(t.text);
  w.set_m2_sparse_contexts(!t.text);
  w.set_m2_gap_contexts(!t.text);
  w.set_m2_stride_contexts(t.stride != 0);
  w.set_m2_stride(t.stride);
  words = w;
}

}  // namespace drovik
