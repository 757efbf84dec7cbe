// The configuration check of archive parameter words.
#pragma once
#include <cstdint>
#include <string>

namespace drovik {

// Accepts exactly the model configurations this build can code; otherwise names the
// offending header word in err and returns false.
bool check_config(uint32_t tbits, uint32_t ext_word, uint32_t flags, uint32_t variant_word,
                  std::string& err);

}  // namespace drovik
