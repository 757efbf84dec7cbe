// The encoder's model configurations: one table of the header words the automatic
// parameter choice writes, which the choice reads its per-variant fields from, the
// best-mode search walks, and the configuration check accepts (and nothing else).
#pragma once
#include <cstdint>
#include <string>

#include "format/model_words.h"

namespace drovik {

struct EncoderConfig {
  const char* name;
  // The family whose context set and start-up rules the variant shares.
  int family;
  // False for a row the check accepts but the choice never picks.
  bool chosen;
  // The row applies to inputs from this size on (the choice takes the last such row).
  uint64_t from_size;
  // The header words the choice writes for a typical input of the row: the variant, the
  // flags' byte class and class count, the mixer selector and the three context
  // parameters are the row's own; the other fields follow the family and the input.
  Model1Words words;
};

// Words as written for inputs below 64 MiB unless the name says otherwise. The rows are in
// the order the best-mode search tries the variants (the automatic choice's usual ones
// first), since its ties keep the earlier.
inline constexpr EncoderConfig ENCODER_CONFIGS[] = {
    {"v239", 53, true, 0, {0x9148DCF1, 0x78CEF01, 0x1000, 0xEF03FFFF, 0.0048f}},
    // A segmented input of the same variant (64 MiB and more).
    {"v239seg", 53, true, 0, {0x11, 0x78CEF01, 0x100C, 0xEF07FFFF, 0.0048f}},
    {"v221", 76, true, 0, {0x98F70F1, 0x508E701, 0x244, 0xDD07BFFA, 0.0048f}},
    {"v197", 72, true, 0, {0x1CE50F1, 0xD901, 0x2000, 0xC507FFFF, 0.0036f}},
    {"v57", 57, true, 0, {0x4088F1, 0x29C0001, 0x1C0, 0x3903FFFF, 0.002f}},
    {"v131", 57, true, 0, {0x31, 0x29C0001, 0x0, 0x8303FFFF, 0.00135f}},
    {"v43", 43, true, 0, {0x11, 0x2740001, 0x1A4, 0x2B07FFFF, 0.0036f}},
    // Variant 42 without its mixer and context fields: the check accepts it, the choice
    // never writes it.
    {"v42small", 42, false, 0, {0x11, 0x1, 0x0, 0x2A03FFFF, 0.0096f}},
    {"v42large", 42, true, 0, {0x80011, 0x070CF601, 0x20C, 0x2A07FFFF, 0.006f}},
    {"v42huge", 42, true, uint64_t{384} << 20, {0x80011, 0x000CF601, 0x20C, 0x2A07FFFF, 0.006f}},
    {"v234", 83, true, 0, {0x48EF4F1, 0x488DD01, 0x32C, 0xEA07FFFF, 0.0096f}},
    {"v238", 81, true, 0, {0x8E8CF1, 0x70CDB01, 0x204, 0xEE07FFFF, 0.0036f}},
    {"v25", 25, true, 0, {0x11, 0x1, 0x0, 0x1903FFFF, 0.0024f}},
};

inline constexpr int ENCODER_CONFIG_COUNT =
    static_cast<int>(sizeof ENCODER_CONFIGS / sizeof ENCODER_CONFIGS[0]);

// The row of the choice for variant v and an input of S bytes; nullptr for a variant
// the encoder does not code.
const EncoderConfig* chosen_config(uint32_t v, uint64_t S);

// Accepts exactly the model configurations this build can code; otherwise names the
// offending header word in err and returns false.
bool check_config(const ModelWords& w, std::string& err);

}  // namespace drovik
