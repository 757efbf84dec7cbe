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
  ModelWords words;
};

extern const EncoderConfig ENCODER_CONFIGS[];
extern const int ENCODER_CONFIG_COUNT;

// The row of the choice for variant v and an input of S bytes; nullptr for a variant
// the encoder does not code.
const EncoderConfig* chosen_config(uint32_t v, uint64_t S);

// Accepts exactly the model configurations this build can code; otherwise names the
// offending header word in err and returns false.
bool check_config(const ModelWords& w, std::string& err);

}  // namespace drovik
