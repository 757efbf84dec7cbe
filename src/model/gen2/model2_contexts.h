// Model 2's flag bits and hashed contexts, one row each. A context is added here (a row of
// kContextRows, and a row of kModel2Flags if it brings a flag of its own) and in
// docs/format-v2-model.md sections 1 and 5; the model, the words' check and --best's search
// all follow these tables. A row's place is part of the format: rows are only appended.
#pragma once
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "format/model_words.h"
#include "model/gen2/model2_registers.h"

namespace drovik {

// How --best searches a flag: switched over from the encoder's choice, or only switched
// off (the stride contexts, which need the stride the encoder found).
enum class FlagSearch { kToggle, kOffOnly };

struct Model2Flag {
  const char* name;  // as in the document
  uint32_t bit;
  FlagSearch search;
};

// In bit order, which is --best's order.
inline constexpr Model2Flag kModel2Flags[] = {
    {"WORDS", MODEL2_WORDS, FlagSearch::kToggle},
    {"DICT", MODEL2_DICT, FlagSearch::kToggle},
    {"SPARSE", MODEL2_SPARSE, FlagSearch::kToggle},
    {"STRIDES", MODEL2_STRIDES, FlagSearch::kOffOnly},
    {"TEXT", MODEL2_TEXT, FlagSearch::kToggle},
    {"GAPS", MODEL2_GAPS, FlagSearch::kToggle},
};

// The flag bits a generation-2 archive may set: the table's and the GPU prime-path note.
constexpr uint32_t model2_known_flags() {
  uint32_t bits = GPU_PRIME_PATH_FLAG;
  for (const Model2Flag& f : kModel2Flags) bits |= f.bit;
  return bits;
}

// Model 2's finaliser: two xor-shift-multiply rounds, so that every bit of x moves about
// half of the result's (the document's fin).
inline uint32_t avalanche32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
// A context's hash from its two parts and its seed (the document's mix).
inline uint32_t mix2(uint32_t a, uint32_t b, uint32_t k) {
  return avalanche32(a * 0x2545F491u + avalanche32(b ^ (k * 0x9E3779B9u)) + k);
}

// The two parts a context hashes.
struct ContextKey {
  uint32_t a, b;
};

// What a context reads for the byte at i (before it is known): the registers, the stream
// before i, and col = record_column(r, i) for a row that wants it (else 0, not to be read).
struct ContextInput {
  const Model2Regs& r;
  const uint8_t* h;
  uint64_t i;
  uint32_t col;

  uint32_t c1() const { return r.c4 & 0xFF; }
  // The byte back bytes before i, 0 where there is none (back 0 is none either).
  uint32_t back(uint64_t back) const { return back && back <= i ? h[i - back] : 0; }
};

using ContextKeyFn = ContextKey (*)(const ContextInput& in);

struct ContextRow {
  const char* name;
  uint32_t flag;  // the flag that switches it; 0: always on
  uint32_t seed;  // mix2's k
  bool column;    // reads the record column
  ContextKeyFn key;
};

// In input order, which is also the order of the context tables and maps. The record rows
// look back by the voted record length rlen, the stride rows by STRIDE. (Order 16 and column
// share seed 16; they hash into tables of their own, so no two collide.)
inline constexpr ContextRow kContextRows[] = {
    {"order 1", 0, 1, false,
     [](const ContextInput& in) {
       return ContextKey{in.c1(), 0};
     }},
    {"order 2", 0, 2, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.c4 & 0xFFFF, 0};
     }},
    {"order 3", 0, 3, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.c4 & 0xFFFFFF, 0};
     }},
    {"order 4", 0, 4, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.c4, 0};
     }},
    {"order 6", 0, 6, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.c4, in.r.c8 & 0xFFFF};
     }},
    {"order 8", 0, 8, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.c4, in.r.c8};
     }},
    {"order 16", 0, 16, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.c4 ^ avalanche32(in.r.c12 + avalanche32(in.r.c16)), in.r.c8};
     }},
    {"word", MODEL2_WORDS, 9, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.word0, in.c1()};
     }},
    {"word pair", MODEL2_WORDS, 10, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.word0, in.r.word1};
     }},
    {"sparse", MODEL2_SPARSE, 11, false,
     [](const ContextInput& in) {
       return ContextKey{(in.r.c4 >> 8) & 0xFFFF, 0};
     }},
    {"aligned", MODEL2_SPARSE, 12, false,
     [](const ContextInput& in) {
       return ContextKey{(in.r.c4 & 0xFFFF) | static_cast<uint32_t>(in.i & 3) << 16, 0};
     }},
    {"record", MODEL2_SPARSE, 13, false,
     [](const ContextInput& in) {
       const uint64_t rl = static_cast<uint64_t>(in.r.rlen);
       return ContextKey{in.back(rl) | in.back(2 * rl) << 8, static_cast<uint32_t>(rl)};
     }},
    {"record-left", MODEL2_SPARSE, 14, false,
     [](const ContextInput& in) {
       const uint64_t rl = static_cast<uint64_t>(in.r.rlen);
       return ContextKey{in.back(rl) | in.c1() << 8, static_cast<uint32_t>(rl)};
     }},
    {"record-next", MODEL2_SPARSE, 15, false,
     [](const ContextInput& in) {
       const uint64_t rl = static_cast<uint64_t>(in.r.rlen);
       const uint32_t next = rl > 1 ? in.back(rl - 1) : 0;
       return ContextKey{in.back(rl) | next << 8 | in.c1() << 16, static_cast<uint32_t>(rl)};
     }},
    {"column", MODEL2_STRIDES, 16, true,
     [](const ContextInput& in) {
       return ContextKey{in.back(in.r.stride) | in.col << 8, 0};
     }},
    {"delta", MODEL2_STRIDES, 17, true,
     [](const ContextInput& in) {
       const uint32_t up = in.back(in.r.stride), up2 = in.back(2 * uint64_t{in.r.stride});
       return ContextKey{((2 * up - up2) & 0xFF) | in.col << 8, 0};
     }},
    {"line column", MODEL2_TEXT, 18, false,
     [](const ContextInput& in) {
       const uint64_t in_line = in.i - static_cast<uint64_t>(in.r.line0);
       return ContextKey{static_cast<uint32_t>(std::min<uint64_t>(in_line, 63)) | in.c1() << 8, 0};
     }},
    {"line above", MODEL2_TEXT, 19, false,
     [](const ContextInput& in) {
       const uint64_t line0 = static_cast<uint64_t>(in.r.line0);
       const uint64_t at = static_cast<uint64_t>(in.r.line1) + (in.i - line0);
       const uint32_t above = at < line0 ? in.h[at] : 0;
       return ContextKey{above | in.c1() << 8, 0};
     }},
    {"indent", MODEL2_TEXT, 20, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.indent | in.r.depth << 8 | in.c1() << 16, 0};
     }},
    {"gap", MODEL2_GAPS, 21, false,
     [](const ContextInput& in) {
       return ContextKey{in.r.c4 & 0xFF00FF, 0};
     }},
};

constexpr int kModel2Contexts = static_cast<int>(sizeof kContextRows / sizeof kContextRows[0]);

// Whether context k takes part under the model's flags.
constexpr bool context_active(int k, uint32_t flags) {
  return kContextRows[k].flag == 0 || (flags & kContextRows[k].flag) != 0;
}

constexpr int active_context_count(uint32_t flags) {
  int n = 0;
  for (int k = 0; k < kModel2Contexts; ++k) n += context_active(k, flags);
  return n;
}

// Every row's flag is one of the table's, so the words' check knows it.
constexpr bool rows_flags_known() {
  for (const ContextRow& row : kContextRows)
    if (row.flag & ~model2_known_flags() || (row.flag & GPU_PRIME_PATH_FLAG)) return false;
  return true;
}
static_assert(rows_flags_known(), "every context's flag is a row of kModel2Flags");

// The hash of row K for the byte at i, its key function inlined.
template <int K>
inline uint32_t row_hash(const Model2Regs& r, const uint8_t* h, uint64_t i, uint32_t col) {
  constexpr ContextKeyFn key = kContextRows[K].key;
  const ContextKey c = key(ContextInput{r, h, i, col});
  return mix2(c.a, c.b, kContextRows[K].seed);
}

// f(std::integral_constant<int, k>): a chain of tests on k, each branch with its row's key
// inlined, so that the model, which hashes every context of every byte, calls no pointer
// (calling the rows' pointers made coding about 5% slower).
template <int K = 0, typename F>
inline decltype(auto) with_context_row(int k, F&& f) {
  if constexpr (K + 1 == kModel2Contexts) {
    return f(std::integral_constant<int, K>{});
  } else {
    if (k == K) return f(std::integral_constant<int, K>{});
    return with_context_row<K + 1>(k, std::forward<F>(f));
  }
}

// The hash of context k for the byte at i; col: record_column(r, i) where the row wants it.
inline uint32_t context_hash(int k, const Model2Regs& r, const uint8_t* h, uint64_t i,
                             uint32_t col) {
  return with_context_row(k, [&](auto row) { return row_hash<row()>(r, h, i, col); });
}

}  // namespace drovik
