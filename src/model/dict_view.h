// A dictionary the match model of a chunk searches through its index.
#pragma once
#include <cstdint>

namespace drovik {

struct DictView {
  const uint8_t* bytes = nullptr;
  int len = 0;
  const int* idx[6] = {};  // head4, head8, prev4, prev8, older4, older8
  int index_mask = 0;
};

}  // namespace drovik
