// Byte-boundary update: next-byte tables, word and column state, rolling hash, match
// continuation and the order-4/order-8 match finder.
#include "model/dict_key.h"
#include "model/gen1/model.h"

namespace drovik {

namespace {

inline uint32_t ring(const State& s, int i) { return i < 0 ? 0u : s.roll_ring[i & 15]; }

// Match-finder key of the n = 4 or 8 bytes ending at pos, from the rolling hash there.
inline uint32_t finder_key(const State& s, uint32_t roll, int pos, int n) {
  return n == 8 ? dict_key8(roll - ring(s, pos - 8) * kPow257To8)
                : dict_key4(roll - ring(s, pos - 4) * kPow257To4);
}

// The byte that followed the order-2 and order-3 contexts of this position.
inline void note_next_byte(State& s, uint8_t c, uint32_t o2, uint32_t o3) {
  s.o2_next[o2 & 0x1FFFF] = c;
  s.o3_next[o3 & 0x1FFFF] = c;
}

// Word hashes (a word is a run of letters, case folded) and the column.
inline void track_words(State& s, uint8_t c) {
  const uint32_t up = c & 0xDFu;
  if (up >= 'A' && up <= 'Z') {
    s.word = hash_fin(s.word * 33 + (c | 0x20u));
    s.col += 1;
    return;
  }
  if (s.word != 0) {
    s.word2 = s.word1;
    s.word1 = s.word;
  }
  s.word = 0;
  s.col = c == '\n' ? 0 : s.col + 1;
}

// Rolling hash of the history, and its value at each of the last 16 positions.
inline void roll_history(State& s, uint8_t c, int pos) {
  s.roll = s.roll * 257u + c + 1u;
  s.roll_ring[pos & 15] = s.roll;
}

// A match whose predicted byte was c moves on by one byte; returns whether it did.
inline bool continue_match(const State& s, MatchSlot& m, uint8_t c, int pos) {
  if (m.len < 1 || m.ptr < 0) return false;
  int predicted = -1;
  if (m.in_dict) {
    if (m.ptr < s.dict_len) predicted = s.dict[m.ptr];
  } else if (m.ptr <= pos) {
    predicted = s.hist[m.ptr];
  }
  if (predicted != c) return false;
  m.ptr++;
  m.len++;
  return true;
}

// When both matches went on and match 1 is at least this long, the finder is not asked
// (0: always asked).
inline int skip_search_length(uint32_t variant) {
  switch (variant) {
    case 221:
    case 234:
    case 238:
    case 239:
      return 8;
    default:
      return 0;
  }
}

struct Candidate {
  int p;     // position of the candidate's last byte
  int dict;  // in the dictionary, not the history
};

// The finder's candidates for key (order 4 or 8 by ord), with the tables moved on to pos:
// the latest entry, then (by option) the previous one, the dictionary's, and the older one.
inline int gather_candidates(State& s, int pos, int ord, uint32_t key, Candidate* cand) {
  const uint32_t k17 = key & 0x1FFFF, k16 = key & 0xFFFF;
  int32_t* latest = s.mf_tab[ord];
  int32_t* prev = s.mf_tab[2 + ord];
  const int A = latest[k17];
  const int B = (s.mf_keep_prev || s.mf_keep_older) ? prev[k17] : -1;
  int C = -1;
  if (s.mf_keep_older) {
    C = s.mf_aux[ord][k16];
    s.mf_aux[ord][k16] = B;
  }
  if (s.mf_keep_prev) prev[k17] = A;
  latest[k17] = pos;

  int nc = 0;
  const bool have_dict = s.dict_len > 0 && s.dict != nullptr;
  auto from_dict = [&](int slot) {
    const int* idx = s.dict_idx[slot + ord];
    if (have_dict && idx) cand[nc++] = Candidate{idx[key & static_cast<uint32_t>(s.dict_param)], 1};
  };
  cand[nc++] = Candidate{A, 0};
  if (s.mf_keep_prev) cand[nc++] = Candidate{B, 0};
  from_dict(0);
  if (s.mf_keep_prev) from_dict(2);
  if (s.mf_keep_older) cand[nc++] = Candidate{C, 0};
  if (s.mf_keep_older) from_dict(4);
  return nc;
}

// The first candidate whose last n bytes equal those at pos, and the longest of them (an
// order-8 match counts up to 16 more equal bytes before those).
struct Found {
  int first_p = -1, first_d = 0;
  int best_p = -1, best_d = 0, best_len = 0;
};

inline Found verify_candidates(const State& s, int pos, int n, const Candidate* cand, int nc) {
  Found f;
  const uint8_t* h = s.hist;
  for (int i = 0; i < nc; i++) {
    const int p = cand[i].p;
    const uint8_t* src;
    if (cand[i].dict) {
      if (!(p >= n - 1 && p + 1 < s.dict_len)) continue;
      src = s.dict;
    } else {
      if (!(p >= n - 1 && p < pos)) continue;
      src = h;
    }
    bool ok = true;
    for (int j = 0; j < n; j++)
      if (src[p - j] != h[pos - j]) {
        ok = false;
        break;
      }
    if (!ok) continue;
    int len = n;
    if (n == 8) {
      for (int j = 0; j < 16; j++) {
        int a = p - 8 - j, b = pos - 8 - j;
        if (a < 0 || b < 0 || src[a] != h[b]) break;
        len++;
      }
    }
    if (f.first_p < 0) {
      f.first_p = p;
      f.first_d = cand[i].dict;
    }
    if (len > f.best_len) {
      f.best_len = len;
      f.best_p = p;
      f.best_d = cand[i].dict;
    }
  }
  return f;
}

// A match that did not go on restarts after the found position p, or ends.
inline void restart_match(MatchSlot& m, int p, int len, int in_dict) {
  if (p >= 0) {
    m.ptr = p + 1;
    m.len = len;
    m.in_dict = in_dict;
  } else {
    m.clear();
  }
}

// The match finder at pos: matches 1 (longest candidate) and 2 (first candidate) that did
// not go on take what it finds.
void find_matches(State& s, int pos, bool ext1, bool ext2) {
  if (pos <= 2) {
    if (!ext2) s.m2.clear();
    if (!ext1) s.m1.clear();
    return;
  }
  const int n = pos >= 7 ? 8 : 4;
  const int ord = n == 8 ? 1 : 0;
  Candidate cand[6];
  const int nc = gather_candidates(s, pos, ord, finder_key(s, s.roll, pos, n), cand);
  const Found f = verify_candidates(s, pos, n, cand, nc);
  if (!ext2) restart_match(s.m2, f.first_p, 4, f.first_d);
  if (!ext1) restart_match(s.m1, f.best_p, f.best_len, f.best_d);
}

}  // namespace

void prefetch_byte_end(const State& s, int pos, uint32_t c) {
  const int n = pos >= 7 ? 8 : (pos >= 3 ? 4 : 0);
  const int ord = n == 8 ? 1 : 0;
  const uint32_t roll = s.roll * 257u + (c & 0xFF) + 1u;
  if (n) {
    const uint32_t key = finder_key(s, roll, pos, n);
    __builtin_prefetch(s.mf_tab[ord] + (key & 0x1FFFF));
    if (s.mf_keep_prev) __builtin_prefetch(s.mf_tab[2 + ord] + (key & 0x1FFFF));
    if (s.mf_keep_older) __builtin_prefetch(s.mf_aux[ord] + (key & 0xFFFF));
  }
  const uint32_t O2 = hash_fin((roll - ring(s, pos - 2) * 66049u) ^ 0x3C6EF362u);
  __builtin_prefetch(s.o2_next + (O2 & 0x1FFFF));
  if (s.order3_next) {
    const uint32_t O3 = hash_fin((roll - ring(s, pos - 3) * 16974593u) ^ 0xDAA66D13u);
    __builtin_prefetch(s.o3_next + (O3 & 0x1FFFF));
  }
}

void byte_done(State& s, uint8_t c, int pos, uint32_t o2, uint32_t o3) {
  note_next_byte(s, c, o2, o3);
  track_words(s, c);
  roll_history(s, c, pos);
  // Match 2 first, then match 1.
  const bool ext2 = continue_match(s, s.m2, c, pos);
  const bool ext1 = continue_match(s, s.m1, c, pos);
  const int skip = skip_search_length(s.variant);
  if (skip > 0 && ext1 && ext2 && s.m1.len >= skip) return;
  find_matches(s, pos, ext1, ext2);
}

}  // namespace drovik
