// Dictionary index of the match finder: for every 4-byte and 8-byte context of the
// dictionary, the last three positions where it ended, in hashed tables of 2^bits slots.
#include <algorithm>
#include <cstdint>
#include "model/dict_key.h"
#include "prime/prime.h"
#include "common/threads.h"

namespace drovik {

namespace {

// Raw table pointers of one index; null older tables are not maintained.
struct IndexTabs {
  int* head4;
  int* prev4;
  int* older4;
  int* head8;
  int* prev8;
  int* older8;
};

// Runs the rolling value over the dictionary and inserts its positions into the slots in
// [s0, s1), each slot's in the order of the positions.
void index_range(const uint8_t* dict, size_t len, uint32_t mask, uint32_t s0, uint32_t s1,
                 const IndexTabs& t) {
  uint32_t f = 0;
  uint32_t ring[16] = {};
  for (size_t i = 0; i < len; ++i) {
    f = f * 257u + dict[i] + 1u;
    ring[i & 15] = f;
    const int pos = static_cast<int>(i);
    if (i >= 7) {
      const uint32_t s = dict_key8(f - ring[(i - 8) & 15] * kPow257To8) & mask;
      if (s >= s0 && s < s1) {
        if (t.older8) t.older8[s] = t.prev8[s];
        t.prev8[s] = t.head8[s];
        t.head8[s] = pos;
      }
    }
    if (i >= 3) {
      const uint32_t s = dict_key4(i == 3 ? f : f - ring[(i - 4) & 15] * kPow257To4) & mask;
      if (s >= s0 && s < s1) {
        if (t.older4) t.older4[s] = t.prev4[s];
        t.prev4[s] = t.head4[s];
        t.head4[s] = pos;
      }
    }
  }
}

void reset(std::vector<int>& v, size_t slots) { v.assign(slots, -1); }

}  // namespace

void build_dict_index(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                      std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                      std::vector<int>* older4, std::vector<int>* older8) {
  const size_t slots = static_cast<size_t>(1) << bits;
  for (std::vector<int>* v : {&head4, &head8, &prev4, &prev8, older4, older8})
    if (v) reset(*v, slots);
  if (len == 0) return;
  const IndexTabs t{head4.data(), prev4.data(), older4 ? older4->data() : nullptr,
                    head8.data(), prev8.data(), older8 ? older8->data() : nullptr};
  index_range(dict, len, static_cast<uint32_t>(slots - 1), 0, static_cast<uint32_t>(slots), t);
}

void build_dict_index_par(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                          std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                          int threads, std::vector<int>* older4, std::vector<int>* older8) {
  if (len <= 0x3FFFFF || threads <= 1) {
    build_dict_index(dict, len, bits, head4, head8, prev4, prev8, older4, older8);
    return;
  }
  const size_t slots = static_cast<size_t>(1) << bits;
  for (std::vector<int>* v : {&head4, &head8, &prev4, &prev8, older4, older8})
    if (v) reset(*v, slots);
  const IndexTabs t{head4.data(), prev4.data(), older4 ? older4->data() : nullptr,
                    head8.data(), prev8.data(), older8 ? older8->data() : nullptr};
  // Each part owns a range of slots and reads every position, so a slot sees its positions
  // in order as the sequential build does, and no part needs tables of its own.
  const size_t T = static_cast<size_t>(threads);
  TaskGroup parts;
  for (size_t c = 0; c < T; ++c) {
    parts.start([&, c] {
      const uint32_t s0 = static_cast<uint32_t>(c * slots / T);
      const uint32_t s1 = static_cast<uint32_t>((c + 1) * slots / T);
      index_range(dict, len, static_cast<uint32_t>(slots - 1), s0, s1, t);
    });
  }
  parts.join();
}

}  // namespace drovik
