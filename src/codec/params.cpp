// Automatic parameter choice: a fixed decision tree over byte statistics and the size.
#include "codec/params.h"

#include <algorithm>

namespace drovik {

namespace {

// Tab to carriage return (9 to 13) count as printable. Bytes from 128 up do not, so text with many
// multi-byte UTF-8 characters gets a lower printable share.
bool is_printable(uint8_t b) { return (b >= 9 && b <= 13) || (b >= 32 && b <= 126); }

bool is_code_punct(uint8_t b) {
  switch (b) {
    case '(':
    case ')':
    case ';':
    case '<':
    case '=':
    case '>':
    case '_':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Families of the variants this tree can choose; the model's context set follows the family.
int auto_parent(int v) {
  // A variant not listed is its own parent, which also covers variants forced by the caller:
  // parents such as 39, 41 or 84, tested further down, are reached only that way.
  switch (v) {
    case 239:
      return 53;
    case 197:
      return 72;
    case 221:
      return 76;
    case 131:
      return 57;
    case 234:
      return 83;
    case 238:
      return 81;
    default:
      return v;  // 43, 57, 42 are their own family
  }
}

// Rounds up, so a partial last chunk counts, and empty input still has one chunk. chunk must not
// be 0.
uint64_t chunks_of(uint64_t S, uint64_t chunk) { return S == 0 ? 1 : (S + chunk - 1) / chunk; }

// Row of the extension/flags table: -1 means the field is left as it is.
struct ExtRow {
  int flags_class, flags_count, ext, bcls, second, third;
};

ExtRow ext_row(int variant, uint64_t S) {
  switch (variant) {
    case 239:
      return {-1, 16, 239, 3, 4, 7};
    case 197:
      return {-1, 32, 217, -1, -1, -1};
    case 221:
      return {2, 2, 231, 2, -1, 5};
    case 234:
      return {1, 3, 221, 2, 4, 4};
    case 238:
      return {-1, 2, 219, 3, -1, 7};
    case 57:
      return {6, 1, -1, 7, 4, 2};
    case 131:
      return {-1, -1, -1, 7, 4, 2};
    case 43:
      return {5, 1, -1, 5, 3, 2};
    case 42:
      if (S < 384 * DVK_MIB) return {-1, 2, 246, 3, -1, 7};
      return {-1, 2, 246, 3, -1, -1};
    default:
      return {-1, -1, -1, -1, -1, -1};
  }
}

}  // namespace

// Must agree with byte_stats: from 64 MiB on the sample is spread over the input instead of taken
// from its start.
int stat_windows(uint64_t S) { return S > 0x3FFFFFFull ? 16 : 1; }

// Reads at most 1 MiB in either mode: the head of the input, or 16 windows of 64 KiB starting at i
// * S / 16. Any windows value above 1 means 16. Newlines, digits and punctuation are disjoint
// subsets of printable, so their shares can be added; total is the number of bytes sampled, not S.
ByteStats byte_stats(const uint8_t* data, uint64_t S, int windows) {
  ByteStats st;
  auto count = [&](const uint8_t* p, uint64_t len) {
    for (uint64_t i = 0; i < len; i++) {
      uint8_t b = p[i];
      if (is_printable(b)) {
        st.printable++;
        if (b == 10)
          st.newlines++;
        else if (b >= '0' && b <= '9')
          st.digits++;
        else if (is_code_punct(b))
          st.punct++;
      } else if (b == 0) {
        st.zeros++;
      }
    }
    st.total += len;
  };
  if (windows <= 1) {
    count(data, std::min<uint64_t>(S, DVK_MIB));
  } else {
    for (int i = 0; i < 16; i++) {
      uint64_t start = (static_cast<uint64_t>(i) * S) / 16;
      count(data + start, std::min<uint64_t>(S - start, 65536));
    }
  }
  return st;
}

// The order of the steps matters: the chunk size comes first, the variant fixes the parent, the
// parent selects bits and learning rate, and the prime counts need the final chunk count. Whenever
// a later step changes p.chunk, it must recompute p.n. Empty input skips the whole variant part
// and keeps the defaults of DvkParams there.
DvkParams choose_params(const ByteStats& st, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                        drovik::Notes* notes, int variant_opt) {
  const uint64_t M8 = 8 * DVK_MIB;
  const bool big = S > 0x3FFFFFFull;  // S >= 64 MiB
  DvkParams p;
  p.prime_chunks = prime_opt;

  // Chunk size.
  if (chunk_opt != 0) {
    p.chunk = chunk_opt;
    p.chunk_auto = false;
  } else if (S >= 0xC800000ull) {
    p.chunk = 65536;
  } else if (big) {
    p.chunk = 32768;
  } else if (S >= M8) {
    p.chunk = 16384;
  } else if (S >= 2 * DVK_MIB) {
    p.chunk = 8192;
  } else {
    p.chunk = 4096;
  }

  // The shares stay 0 when nothing was sampled, so a non-empty input with empty statistics is
  // classed as non-text.
  double pr = 0, punct = 0, nl = 0, pudg = 0, dg = 0, zero = 0;
  int parent = 25;
  int variant = 25;
  if (S > 0) {
    double t = static_cast<double>(st.total);
    if (st.total > 0) {
      pr = static_cast<double>(st.printable) / t;
      punct = static_cast<double>(st.punct) / t;
      nl = static_cast<double>(st.newlines) / t;
      pudg = static_cast<double>(st.punct + st.digits) / t;
      dg = static_cast<double>(st.digits) / t;
      zero = static_cast<double>(st.zeros) / t;
    }

    // Variant.
    if (pr >= 0.95 && nl >= 0.005 && pudg < 0.15)
      variant = 239;
    else if (pr >= 0.95 && nl >= 0.005 && dg >= 0.2)
      variant = 197;
    else if (pr >= 0.95 && nl >= 0.005)
      variant = 221;
    else if (pr >= 0.95 && big)
      variant = 43;
    else if (pr >= 0.95 && S < M8)
      variant = 57;
    else if (pr >= 0.95)
      variant = 131;
    else if (pr >= 0.6 && big)
      variant = 42;
    else if (pr >= 0.6)
      variant = 43;
    else if (zero >= 0.25 && zero <= 0.45 && big)
      variant = 42;
    else if (zero >= 0.25 && zero <= 0.45)
      variant = 234;
    else if (big)
      variant = 42;
    else if (pr < 0.35)
      variant = 238;
    else
      variant = 43;
    // A forced variant replaces the tree's choice before the parent is derived, so the table rows,
    // extra bits and learning rate below all follow it. The variant takes the top 8 bits of the
    // word and the low 24 are kept.
    if (variant_opt != 0) variant = variant_opt;
    p.variant_word = (static_cast<uint32_t>(variant) << 24) | (p.variant_word & 0xFFFFFFu);
    parent = auto_parent(variant);

    // Parent adjustments.
    if (parent == 76) {
      p.flags |= 4;
      p.variant_word &= ~((1u << 0) | (1u << 2) | (1u << 14));
      p.variant_word |= 0x40000;
    } else if (parent == 83) {
      p.flags |= 12;
      p.variant_word |= 0x40000;
    } else if (parent == 43 || parent == 72 || parent == 81) {
      p.variant_word |= 0x40000;
      if (parent == 43 || parent == 81) p.flags |= 4;
    }

    // Extra table bits.
    if (variant == 42) {
      // 0x80000 is the noted 0x800 shifted left by 8, the same placement as xbits below.
      p.tbits = (p.tbits & 0xFF) | 0x80000;
      drovik::add_note(notes, "auto xbits=0x800 large-chain\n");
    } else if (!big) {
      uint32_t xbits = 0;
      int xbits2 = 0;
      switch (parent) {
        case 53:
          xbits = 0x9148DC;
          xbits2 = 7;
          break;
        case 57:
          if (S < M8) {
            xbits = 0x4088;
            xbits2 = 7;
          } else
            xbits2 = 1;
          break;
        case 72:
          xbits = 0x1CE50;
          xbits2 = 7;
          break;
        case 76:
          xbits = 0x98F70;
          xbits2 = 7;
          break;
        case 81:
          xbits = 0x8E8C;
          xbits2 = 7;
          break;
        case 83:
          xbits = 0x48EF4;
          xbits2 = 7;
          break;
        default:
          break;
      }
      if (xbits) {
        // xbits replaces everything above the low byte, so this must run before xbits2 is ORed
        // into bits 5 to 7 of that byte.
        p.tbits = (p.tbits & 0xFF) | (xbits << 8);
        drovik::add_note(notes, "auto xbits=0x%x\n", xbits);
      }
      if (xbits2) {
        p.tbits |= static_cast<uint32_t>(xbits2) << 5;
        drovik::add_note(notes, "auto xbits2=%d\n", xbits2);
      }
    }

    // Flags fields of the variant row; the extension fields follow the learning rate.
    ExtRow row = ext_row(variant, S);
    // The class occupies bits 5 to 7 and the count bits 8 to 15, so the parent's flags 4 and 12,
    // set earlier, survive.
    if (row.flags_class >= 0)
      p.flags = (p.flags & ~0xE0u) | (static_cast<uint32_t>(row.flags_class) << 5);
    if (row.flags_count >= 0)
      p.flags = (p.flags & ~0xFF00u) | (static_cast<uint32_t>(row.flags_count) << 8);
    drovik::add_note(notes, "auto variant%u ext=%d bcls=%d/%d nl=%.4f pudg=%.3f dg=%.3f pr=%.3f\n",
                     static_cast<unsigned>(variant), std::max(row.ext, 0), std::max(row.bcls, 0),
                     std::max(row.second, 0), nl, pudg, dg, pr);

    // Applies from 4 MiB on and only to an automatic chunk size; p.n is computed after it.
    if (variant == 234 && p.chunk_auto && S > 0x3FFFFFull) p.chunk = 20480;

    // Learning rate.
    if (parent == 57 && S >= M8)
      p.learning_rate = 0.00135f;
    else if (parent == 39 || parent == 41 || parent == 53 || parent == 54 || parent == 76 ||
             parent == 84)
      p.learning_rate = 0.0048f;
    else if (parent == 40 || parent == 72)
      p.learning_rate = 0.0036f;
    else if (parent == 42 || parent == 56 || parent == 83)
      p.learning_rate = big ? 0.006f : 0.0096f;
    else if (pr >= 0.95)
      p.learning_rate = 0.002f;
    else if (pr >= 0.6)
      p.learning_rate = 0.0024f;
    else
      p.learning_rate = 0.0036f;

    uint32_t& w = p.ext_word;
    // This mask clears bits 18 to 26 as well as the ext byte, so it has to come before the three
    // fields below. After a row with an ext, a field of -1 therefore ends as 0: variant 42 from
    // 384 MiB on gets third = 0, not its former value.
    if (row.ext > 0) w = (static_cast<uint32_t>(row.ext) << 8) | (w & 0xF80300FFu);
    if (row.bcls >= 0) w = (static_cast<uint32_t>(row.bcls) << 18) | (w & 0xFFE3FFFFu);
    if (row.second >= 0) w = (static_cast<uint32_t>(row.second) << 21) | (w & ~0xE00000u);
    if (row.third >= 0) w = (static_cast<uint32_t>(row.third) << 24) | (w & ~0x7000000u);
  }

  // Chunk count and prime counts.
  p.n = chunks_of(S, p.chunk);
  // References into p: the branches below write the result directly. A positive count from the
  // caller turns prime1 off and skips the automatic counts.
  int32_t& P = p.prime_chunks;
  int32_t& T = p.train_chunks;
  int32_t& P1 = p.prime1_chunks;
  bool checks = true;  // code-like and prose checks
  if (P > 0) {
    P1 = 0;
  } else if (S < M8) {
    P = 16;
    P1 = 4;
    T = 32;
    checks = false;
  } else if (!big) {
    // n / 25 meets the fixed values at both ends: 825 chunks give 33, just above 32, and 6399 give
    // 255, just below 256. For example, 40 MiB in 16384-byte chunks is 2560 chunks, so P = 102 and
    // P1 = 8.
    uint64_t n = p.n;
    if (n <= 824) {
      P = 32;
      P1 = 4;
      T = 32;
    } else if (n <= 1624) {
      P = static_cast<int32_t>(n / 25);
      P1 = 4;
      T = 32;
    } else if (n <= 6399) {
      P = static_cast<int32_t>(n / 25);
      P1 = 8;
      T = 32;
    } else {
      P = 256;
      P1 = 8;
      T = 32;
    }
  } else {
    // P covers about 4 MiB and T about 512 KiB, within limits: a 32768-byte chunk gives P = 128
    // and T = 16, a 65536-byte one P = 64 and T = 8.
    uint64_t q = 4194304 / p.chunk;
    P = q <= 32 ? 32 : (q <= 255 ? static_cast<int32_t>(q) : 256);
    P1 = 8;
    T = static_cast<int32_t>(std::max<uint64_t>(4, 524288 / p.chunk));
  }
  bool prose = false;
  if (checks) {
    // A match changes P and T to 24, so the prose and mixed cases below, which require 32 for
    // both, cannot also apply.
    if (S <= 0xC00000ull && pr >= 0.95 && punct >= 0.09 && P == 32 && T == 32) {
      T = 24;
      P = 24;
      P1 = 4;
      drovik::add_note(notes, "auto code-like pc24/train24 printable=%.3f punct=%.3f\n", pr, punct);
    }
    if ((parent == 41 || parent == 53 || parent == 84) && S >= 0x600000ull && S <= 0xC00000ull &&
        P == 32 && T == 32) {
      // A chunk size given by the caller is kept, while the counts below change either way. With
      // an automatic one, 10 MiB goes from 640 chunks of 16384 bytes to 427 of 24576.
      if (p.chunk_auto) {
        p.chunk = 24576;
        p.n = chunks_of(S, p.chunk);
      }
      p.flags |= 12;
      T = 72;
      // Writes 11 into the top five bits and keeps the lower 27, which hold the row's fields; the
      // mixed case writes 16 there.
      p.ext_word = (p.ext_word & 0x7FFFFFFu) | 0x58000000u;
      P = 72;
      P1 = 12;
      drovik::add_note(notes,
                       "auto prose chunk%zu pc72/train72/cap%d/prime1=12 match3+matchdist1\n",
                       static_cast<size_t>(p.chunk), 5632);
      prose = true;
    }
  }
  if (!prose && variant == 238 && S >= 0x800000ull && S <= 0x1000000ull && P == 32 && T == 32 &&
      p.chunk_auto) {
    p.chunk = 24576;
    p.n = chunks_of(S, p.chunk);
    T = 64;
    p.ext_word = (p.ext_word & 0x7FFFFFFu) | 0x80000000u;
    P = 64;
    P1 = 8;
    drovik::add_note(notes, "auto mixed chunk24576 pc64/train64/cap%d/prime1=8\n", 8192);
  }
  // A segment spans 32 MiB of chunks, but at least 256 chunks, and is set only when the input has
  // more than that. At 65536 bytes a chunk, c is 512, so a 200 MiB input of 3200 chunks gets
  // seg_span = 512.
  uint64_t c = std::max<uint64_t>(33554432 / p.chunk, 256);
  if (c < p.n) {
    p.variant_word |= 0x40000;
    p.flags |= 12;
    p.seg_span = static_cast<int32_t>(c);
  }
  P1 = std::max(P1, 0);
  // A still negative T was set by no branch above, as when the caller gave the prime count; it
  // then follows P, up to 16.
  if (T < 0) T = std::min(P, 16);
  return p;
}

DvkParams auto_params(const uint8_t* data, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                      drovik::Notes* notes, int variant_opt) {
  ByteStats st;
  // data is not read when S is 0, and the choice depends only on the sampled bytes, the size and
  // the options.
  if (S > 0) st = byte_stats(data, S, stat_windows(S));
  return choose_params(st, S, chunk_opt, prime_opt, notes, variant_opt);
}

}  // namespace drovik
