// Byte-boundary update: next-byte tables, word/column/line state, rolling hash,
// match continuation and the order-4/order-8 match finder.
#include "model/model.h"

namespace drovik {

namespace {

// Rolling hash as it stood after byte i, kept for the last 16 positions; before the input it is 0.
inline uint32_t ring(const State& s, int i) { return i < 0 ? 0u : s.roll_ring[i & 15]; }

struct Cand {
  int p;
  int dict;
};

}  // namespace

// Works out the keys byte_done will use for c at pos, before the state changes, so its hash
// formulas and masks must stay equal to those there.
void prefetch_byte_end(const State& s, int pos, uint32_t c) {
  const int n = pos >= 7 ? 8 : (pos >= 3 ? 4 : 0);
  const int ord = n == 8 ? 1 : 0;
  const uint32_t roll = s.roll * 257u + (c & 0xFF) + 1u;
  if (n) {
    const uint32_t r8 = ring(s, pos - n);
    // 0x381C0801 is 257^8 modulo 2^32; subtracting the hash from eight bytes ago times this leaves
    // a hash of the last eight bytes alone.
    uint32_t key = n == 8 ? hash_fin((roll - r8 * 0x381C0801u) ^ 0x85EBCA6Bu)
                          : hash_fin((roll - r8 * 0x04060401u) ^ 0x27D4EB2Fu);
    __builtin_prefetch(s.mf_tab[ord] + (key & 0x1FFFF));
    if (s.mf_opt_a) __builtin_prefetch(s.mf_tab[2 + ord] + (key & 0x1FFFF));
    if (s.mf_opt_b) __builtin_prefetch(s.mf_aux[ord] + (key & 0xFFFF));
  }
  const uint32_t O2 = hash_fin((roll - ring(s, pos - 2) * 66049u) ^ 0x3C6EF362u);
  __builtin_prefetch(s.o2_next + (O2 & 0x1FFFF));
  if (s.vmask & (1u << 14)) {
    const uint32_t O3 = hash_fin((roll - ring(s, pos - 3) * 16974593u) ^ 0xDAA66D13u);
    __builtin_prefetch(s.o3_next + (O3 & 0x1FFFF));
  }
}

// Expects c to be in hist[pos] already, since the search compares from there. o2 and o3 select the
// slots that learn c as their next byte.
int byte_done(State& s, uint8_t c, int pos, uint32_t o2, uint32_t o3) {
  // Next-byte tables.
  s.o2_next[o2 & 0x1FFFF] = c;
  s.o3_next[o3 & 0x1FFFF] = c;
  // Words, columns, lines.
  uint32_t up = c & 0xDFu;
  // Clearing bit 5 folds case, so 'a' (0x61) tests as 'A' (0x41).
  if (up >= 'A' && up <= 'Z') {
    s.word = hash_fin(s.word * 33 + (c | 0x20u));
    s.col += 1;
  } else {
    // Only the first non-letter after a word shifts the history; further ones find word at 0.
    if (s.word != 0) {
      s.word2 = s.word1;
      s.word1 = s.word;
    }
    s.word = 0;
    if (c == '\n') {
      // The length includes the newline: newlines at 10 and 50 give 40.
      if (s.last_nl >= 0) s.line_len = pos - s.last_nl;
      s.last_nl = pos;
      s.col = 0;
    } else {
      s.col += 1;
    }
  }
  // Rolling hash.
  s.roll = s.roll * 257u + c + 1u;
  s.roll_ring[pos & 15] = s.roll;
  // Match continuation, match 2 then match 1.
  bool ext2 = false, ext1 = false;
  if (s.m2_len >= 1 && s.m2_ptr >= 0) {
    // -1 equals no byte, so a pointer past its source counts as a miss.
    int pb = -1;
    if (s.m2_in_dict) {
      if (s.m2_ptr < s.dict_len) pb = s.dict[s.m2_ptr];
    } else if (s.m2_ptr <= pos) {
      pb = s.hist[s.m2_ptr];
    }
    if (pb == c) {
      s.m2_ptr++;
      s.m2_len++;
      ext2 = true;
    }
  }
  if (s.m1_len >= 1 && s.m1_ptr >= 0) {
    int pb = -1;
    if (s.m1_in_dict) {
      if (s.m1_ptr < s.dict_len) pb = s.dict[s.m1_ptr];
    } else if (s.m1_ptr <= pos) {
      pb = s.hist[s.m1_ptr];
    }
    if (pb == c) {
      s.m1_ptr++;
      s.m1_len++;
      ext1 = true;
    }
  }
  // Skip test.
  int T = 0;
  switch (s.variant) {
    case 221:
    case 230:
    case 234:
    case 238:
    case 239:
      T = 8;
      break;
    case 225:
      T = 4;
      break;
    case 226:
      T = 16;
      break;
    default:
      break;
  }
  // Returning here leaves pos out of the finder tables, but words, columns and the rolling hash
  // are already up to date.
  if (T > 0 && ext1 && ext2 && s.m1_len >= T) return 0;
  // Search by position.
  if (pos <= 2) {
    if (!ext2) {
      s.m2_ptr = -1;
      s.m2_len = 0;
      s.m2_in_dict = 0;
    }
    if (!ext1) {
      s.m1_ptr = -1;
      s.m1_len = 0;
      s.m1_in_dict = 0;
    }
    return 0;
  }
  const int n = pos >= 7 ? 8 : 4;
  const int ord = n == 8 ? 1 : 0;
  uint32_t key = n == 8 ? hash_fin((s.roll - ring(s, pos - 8) * 0x381C0801u) ^ 0x85EBCA6Bu)
                        : hash_fin((s.roll - ring(s, pos - 4) * 0x04060401u) ^ 0x27D4EB2Fu);
  // Finder.
  uint32_t k17 = key & 0x1FFFF, k16 = key & 0xFFFF;
  int32_t* latest = s.mf_tab[ord];
  int32_t* prev = s.mf_tab[2 + ord];
  // With both options on, a key seen at 100, 200 and 300 gives A = 300, B = 200 and C = 100 at
  // 400.
  int A = latest[k17], B = (s.mf_opt_a || s.mf_opt_b) ? prev[k17] : -1, C = -1;
  if (s.mf_opt_b) {
    C = s.mf_aux[ord][k16];
    s.mf_aux[ord][k16] = B;
  }
  if (s.mf_opt_a) prev[k17] = A;
  // Stored after the read above, or A would be pos itself.
  latest[k17] = pos;

  Cand cand[6];
  int nc = 0;
  const bool have_dict = s.dict_len > 0 && s.dict != nullptr;
  auto dict_c = [&](int slot) {
    const int* idx = s.dict_idx[slot + ord];
    if (have_dict && idx) cand[nc++] = Cand{idx[key & static_cast<uint32_t>(s.dict_param)], 1};
  };
  // Order matters: match 2 takes the first candidate that verifies, and match 1 takes the earlier
  // of equal lengths.
  cand[nc++] = Cand{A, 0};
  if (s.mf_opt_a) cand[nc++] = Cand{B, 0};
  dict_c(0);
  if (s.mf_opt_a) dict_c(2);
  if (s.mf_opt_b) cand[nc++] = Cand{C, 0};
  if (s.mf_opt_b) dict_c(4);

  int first_p = -1, first_d = 0;
  int best_p = -1, best_d = 0, best_len = 0;
  const uint8_t* h = s.hist;
  for (int i = 0; i < nc; i++) {
    int p = cand[i].p;
    const uint8_t* src;
    if (cand[i].dict) {
      // The lower bound keeps p - j from going negative; the upper one leaves a byte after the
      // match to predict.
      if (!(p >= n - 1 && p + 1 < s.dict_len)) continue;
      src = s.dict;
    } else {
      if (!(p >= n - 1 && p < pos)) continue;
      src = h;
    }
    bool ok = true;
    // Different contexts can share a slot, so the bytes themselves must agree.
    for (int j = 0; j < n; j++)
      if (src[p - j] != h[pos - j]) {
        ok = false;
        break;
      }
    if (!ok) continue;
    int len = n;
    if (n == 8) {
      // Looks back up to 16 more bytes, so lengths run from 8 to 24.
      for (int j = 0; j < 16; j++) {
        int a = p - 8 - j, b = pos - 8 - j;
        if (a < 0 || b < 0 || src[a] != h[b]) break;
        len++;
      }
    }
    if (first_p < 0) {
      first_p = p;
      first_d = cand[i].dict;
    }
    if (len > best_len) {
      best_len = len;
      best_p = p;
      best_d = cand[i].dict;
    }
  }
  // Results.
  if (!ext2) {
    if (first_p >= 0) {
      // p is the last matched byte, so the prediction starts one after it. The length restarts at
      // 4 even if more bytes agreed.
      s.m2_ptr = first_p + 1;
      s.m2_len = 4;
      s.m2_in_dict = first_d;
    } else {
      s.m2_ptr = -1;
      s.m2_len = 0;
      s.m2_in_dict = 0;
    }
  }
  // A match that just predicted c keeps its source, even when the search found a longer one.
  if (!ext1) {
    if (best_p >= 0) {
      s.m1_ptr = best_p + 1;
      s.m1_len = best_len;
      s.m1_in_dict = best_d;
    } else {
      s.m1_ptr = -1;
      s.m1_len = 0;
      s.m1_in_dict = 0;
    }
  }
  return 0;
}

}  // namespace drovik
