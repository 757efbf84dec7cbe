// What the encoder learns of an input before choosing model 2's contexts: whether it reads
// as text, and the stride of its records if it has one. Derived from the bytes alone, so
// the same input always gets the same words.
#pragma once
#include <cstdint>
#include <vector>

#include "format/model_words.h"

namespace drovik {

struct Model2Traits {
  bool text = false;
  uint32_t stride = 0;  // 0: no record stride stands out
};

struct ByteRange {
  const uint8_t* data;
  uint64_t len;
};

// The largest stride the detection looks for.
constexpr uint32_t kMaxStride = 512;

// Traits of the bytes of the given ranges (each looked at up to its first 64 KiB): text
// from all of them; a stride from each on its own, the one most of them found.
Model2Traits model2_traits(const std::vector<ByteRange>& ranges);

// The stride of the ranges' records: the distance at which bytes repeat most often, cut to
// its smallest divisor that repeats nearly as often, when it stands well above the others;
// else 0.
uint32_t detect_stride(const std::vector<ByteRange>& ranges);

// The contexts for these traits: text takes the word and text contexts; other data the
// sparse, record and gap contexts (and the word ones, for its strings), and the stride
// contexts when a stride was found.
void apply_model2_traits(ModelWords& w, const Model2Traits& t);

}  // namespace drovik
