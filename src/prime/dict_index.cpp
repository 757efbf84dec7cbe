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

// Runs the rolling value over dict[from..end) and inserts the positions in [lo, end).
// The rolling value is only used through differences over the last 4 or 8 bytes, so a
// start 16 bytes ahead of lo gives the same contexts as a start at 0.
void index_range(const uint8_t* dict, size_t from, size_t lo, size_t end, uint32_t mask,
                 const IndexTabs& t) {
  uint32_t f = 0;
  uint32_t ring[16] = {};
  for (size_t i = from; i < end; ++i) {
    f = f * 257u + dict[i] + 1u;
    ring[i & 15] = f;
    if (i < lo) continue;
    const int pos = static_cast<int>(i);
    if (i >= 7) {
      const uint32_t s = dict_key8(f - ring[(i - 8) & 15] * kPow257To8) & mask;
      if (t.older8) t.older8[s] = t.prev8[s];
      t.prev8[s] = t.head8[s];
      t.head8[s] = pos;
    }
    if (i >= 3) {
      const uint32_t s = dict_key4(i == 3 ? f : f - ring[(i - 4) & 15] * kPow257To4) & mask;
      if (t.older4) t.older4[s] = t.prev4[s];
      t.prev4[s] = t.head4[s];
      t.head4[s] = pos;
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
  index_range(dict, 0, 0, len, static_cast<uint32_t>(slots - 1), t);
}

void build_dict_index_par(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                          std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                          int threads, std::vector<int>* older4, std::vector<int>* older8) {
  if (len <= 0x3FFFFF || threads <= 1) {
    build_dict_index(dict, len, bits, head4, head8, prev4, prev8, older4, older8);
    return;
  }
  const size_t slots = static_cast<size_t>(1) << bits;
  const uint32_t mask = static_cast<uint32_t>(slots - 1);
  const size_t T = static_cast<size_t>(threads);
  // Older positions of a part only matter when the caller wants the older tables: the
  // two latest overall are always among the parts' heads and prevs.
  const bool want4 = older4 != nullptr, want8 = older8 != nullptr;

  // Phase 1: every part indexes its own position range into its own tables.
  std::vector<std::vector<int>> pt(T * 6);
  TaskGroup parts;
  for (size_t c = 0; c < T; ++c) {
    parts.start([&, c] {
      for (size_t g = 0; g < 6; ++g)
        if ((g != 2 || want4) && (g != 5 || want8)) reset(pt[c * 6 + g], slots);
      const uint64_t lo = static_cast<uint64_t>(c) * len / T;
      const uint64_t hi = static_cast<uint64_t>(c + 1) * len / T;
      std::vector<int>* p = &pt[c * 6];
      const IndexTabs t{p[0].data(), p[1].data(), want4 ? p[2].data() : nullptr,
                        p[3].data(), p[4].data(), want8 ? p[5].data() : nullptr};
      index_range(dict, lo >= 16 ? lo - 16 : 0, lo, hi, mask, t);
    });
  }
  parts.join();

  // Phase 2: per slot, the three largest positions over all parts, in descending order.
  for (std::vector<int>* v : {&head4, &head8, &prev4, &prev8, older4, older8})
    if (v) reset(*v, slots);
  TaskGroup merge;
  for (size_t c = 0; c < T; ++c) {
    merge.start([&, c] {
      const size_t s0 = c * slots / T, s1 = (c + 1) * slots / T;
      for (int grp = 0; grp < 2; ++grp) {
        const size_t base = grp == 0 ? 0 : 3;
        int* oh = grp == 0 ? head4.data() : head8.data();
        int* op = grp == 0 ? prev4.data() : prev8.data();
        std::vector<int>* ovec = grp == 0 ? older4 : older8;
        int* oo = ovec ? ovec->data() : nullptr;
        std::vector<const int*> src;
        for (size_t part = 0; part < T; ++part)
          for (size_t g = 0; g < 3; ++g)
            if (!pt[part * 6 + base + g].empty()) src.push_back(pt[part * 6 + base + g].data());
        for (size_t s = s0; s < s1; ++s) {
          int top[3] = {-1, -1, -1};
          for (const int* tab : src) {
            const int v = tab[s];
            if (v < 0 || v == top[0] || v == top[1] || v == top[2]) continue;
            if (v > top[0]) {
              top[2] = top[1];
              top[1] = top[0];
              top[0] = v;
            } else if (v > top[1]) {
              top[2] = top[1];
              top[1] = v;
            } else if (v > top[2]) {
              top[2] = v;
            }
          }
          oh[s] = top[0];
          op[s] = top[1];
          if (oo) oo[s] = top[2];
        }
      }
    });
  }
  merge.join();
}

}  // namespace drovik
