// The words of a generation-2 model: their checks and the default choice from the sizes.
#pragma once
#include <cstdint>
#include <string>

#include "format/model_words.h"

namespace drovik {

// The model revision written (2: the template learns its tables in parts); 1 is read too.
constexpr uint32_t kModel2Revision = 2;

// True when every field of w is in range for generation 2 and every reserved bit is zero;
// otherwise false with error set to "bad model word: ...".
bool check_model2_words(const ModelWords& w, std::string& error);

// The default words for an input of input_size bytes cut into chunks of chunk_size bytes:
// tables sized to the chunk (a 1 MiB chunk takes about 70 MiB of state), every context on.
Model2Words model2_words_for(uint64_t input_size, uint32_t chunk_size);

}  // namespace drovik
