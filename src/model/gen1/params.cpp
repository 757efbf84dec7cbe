// Model 1's automatic choice: a fixed decision tree over byte statistics and the size.
#include "model/gen1/params.h"

#include <algorithm>

#include "model/gen1/configs.h"
#include "model/gen1/state.h"

namespace drovik {

namespace {

bool is_printable(uint8_t b) { return (b >= 9 && b <= 13) || (b >= 32 && b <= 126); }

// Together with digits these bytes separate prose from code and tables in choose_params.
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

// Older-candidate chains and match mode 1 in the match finder, which segmented and
// long inputs take.
void set_long_matches(Model1Words& w) {
  // Both switches go together here; the family 83, prose and segment rules in choose_params call
  // this.
  w.set_older_candidates(true);
  w.set_match_mode1_bit(true);
}

}  // namespace

// 0x3FFFFFF is 64 MiB less one byte, so sampling changes at the same size at which choose_params
// sets big.
int stat_windows(uint64_t S) { return S > 0x3FFFFFFull ? 16 : 1; }

// Newlines, digits and punctuation are disjoint subsets of printable; zeros lie outside it. Other
// bytes, such as those from 128 up, show only in total. Of windows, only whether it exceeds 1
// matters: any larger value gives sixteen windows.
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
    // The total is the number of bytes sampled, not the input size, so the shares taken from it
    // stay right when only part of the input is read.
    st.total += len;
  };
  if (windows <= 1) {
    count(data, std::min<uint64_t>(S, DVK_MIB));
  } else {
    // Sixteen evenly spaced windows of 64 KiB, 1 MiB in all. For 64 MiB they start 4 MiB apart,
    // the last at 60 MiB. The minimum keeps a window from running past the end.
    for (int i = 0; i < 16; i++) {
      uint64_t start = (static_cast<uint64_t>(i) * S) / 16;
      count(data + start, std::min<uint64_t>(S - start, 65536));
    }
  }
  return st;
}

// Works from the statistics and the size alone and never sees the data. The order matters: the
// chunk size and variant come first, the chunk count and prime counts build on them, and the
// segment rule comes last because it needs the final chunk size and count.
ChosenParams choose_params(const ByteStats& st, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                           drovik::Notes* notes, int variant_opt) {
  const uint64_t M8 = 8 * DVK_MIB;
  const bool big = S > 0x3FFFFFFull;  // S >= 64 MiB
  ChosenParams p;
  p.prime_chunks = prime_opt;
  Model1Words w(p.words);  // written back to p.words at the end

  // Chunk size.
  if (chunk_opt != 0) {
    p.chunk = chunk_opt;
    // Clearing chunk_auto keeps the later rules from replacing the caller's size with 20480 or
    // 24576.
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

  double pr = 0, punct = 0, nl = 0, pudg = 0, dg = 0, zero = 0;
  int parent = 25;
  int variant = 25;
  // An empty input skips this block and keeps the default words. Otherwise the first matching test
  // below decides: with pr 0.97 and nl 0.02, a pudg of 0.10 gives 239; a pudg of 0.30 gives 197 if
  // dg is 0.25, but 221 if dg is 0.10.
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

    // Variant, and the configuration row it comes with.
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
    // A requested variant counts only if the table has a chosen row for it at this size; otherwise
    // the choice above stands without an error. Zero means no request.
    if (variant_opt != 0 && chosen_config(static_cast<uint32_t>(variant_opt), S))
      variant = variant_opt;
    // The dereference needs a chosen row with from_size 0 for each variant the tests above can
    // give. A new outcome there must come with such a row.
    const EncoderConfig& row = *chosen_config(static_cast<uint32_t>(variant), S);
    w.set_variant(static_cast<uint32_t>(variant));
    // From here on some rules test the family and others the variant: 131, for example, follows
    // the rules of family 57.
    parent = row.family;

    // Family adjustments.
    if (parent == 76) {
      w.set_older_candidates(true);
      for (int k : {0, 2, 14}) w.set_component(k, false);
      w.set_second_candidate(true);
    } else if (parent == 83) {
      set_long_matches(w);
      w.set_second_candidate(true);
    } else if (parent == 43 || parent == 72 || parent == 81) {
      w.set_second_candidate(true);
      if (parent == 43 || parent == 81) w.set_older_candidates(true);
    }

    // Extra table bits: the extension mask and one more bit for components 9, 11, 16.
    if (variant == 42) {
      w.set_extension_mask(0x800);
      drovik::add_note(notes, "auto xbits=0x800 large-chain\n");
    } else if (!big) {
      // Inputs from 64 MiB on get neither setting unless the variant is 42. Below that, xbits2
      // starts at 7, all three extra bits, and a family that wants fewer lowers it.
      uint32_t xbits = 0;
      uint32_t xbits2 = 7;
      switch (parent) {
        case 53:
          xbits = 0x9148DC;
          break;
        // From 8 MiB on this family gets no extension mask, only the lowest of the three extra
        // bits.
        case 57:
          if (S < M8)
            xbits = 0x4088;
          else
            xbits2 = 1;
          break;
        case 72:
          xbits = 0x1CE50;
          break;
        case 76:
          xbits = 0x98F70;
          break;
        case 81:
          xbits = 0x8E8C;
          break;
        case 83:
          xbits = 0x48EF4;
          break;
        default:
          xbits2 = 0;
          break;
      }
      if (xbits) {
        w.set_extension_mask(xbits);
        drovik::add_note(notes, "auto xbits=0x%x\n", xbits);
      }
      if (xbits2) {
        w.set_wide_bits(xbits2);
        drovik::add_note(notes, "auto xbits2=%d\n", static_cast<int>(xbits2));
      }
    }

    // The row's own fields: the flags' byte class and count, the mixer selector and the
    // context parameters.
    w.set_byte_class(row.words.byte_class());
    w.set_class_count(row.words.class_count());
    w.set_mixer_select(row.words.mixer_select());
    for (int i = 0; i < 3; i++) w.set_context_param(i, row.words.context_param(i));
    drovik::add_note(notes, "auto variant%u ext=%d bcls=%d/%d nl=%.4f pudg=%.3f dg=%.3f pr=%.3f\n",
                     static_cast<unsigned>(variant), static_cast<int>(w.mixer_select()),
                     w.context_param(0), w.context_param(1), nl, pudg, dg, pr);

    // Applies from 4 MiB on. It comes before the chunk count is taken, so unlike the later chunk
    // changes it needs no recount.
    if (variant == 234 && p.chunk_auto && S > 0x3FFFFFull) p.chunk = 20480;

    // Learning rate.
    if (parent == 57 && S >= M8)
      w.learning_rate = 0.00135f;
    else if (parent == 53 || parent == 76)
      w.learning_rate = 0.0048f;
    else if (parent == 72)
      w.learning_rate = 0.0036f;
    else if (parent == 42 || parent == 83)
      w.learning_rate = big ? 0.006f : 0.0096f;
    else if (pr >= 0.95)
      w.learning_rate = 0.002f;
    else if (pr >= 0.6)
      w.learning_rate = 0.0024f;
    else
      w.learning_rate = 0.0036f;
  }

  // Chunk count and prime counts.
  p.n = chunk_count_for(S, p.chunk);
  // These are references into p, so each assignment below changes the result directly. P holds the
  // caller's prime_opt at this point; a positive value skips the size rules, sets P1 to 0 and
  // leaves T at its default.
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
    // The pool grows without a jump: n / 25 gives 33 at 825 chunks, 64 at 1624 and 255 at 6399,
    // after which it stays at 256. P1 doubles to 8 past 1624 chunks.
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
    // Aims at 4 MiB of pool, held between 32 and 256 chunks, and 512 KiB for T, at least 4 chunks.
    // Chunks of 32768 bytes give P = 128 and T = 16; chunks of 65536 give 64 and 8.
    uint64_t q = 4194304 / p.chunk;
    P = q <= 32 ? 32 : (q <= 255 ? static_cast<int32_t>(q) : 256);
    P1 = 8;
    T = static_cast<int32_t>(std::max<uint64_t>(4, 524288 / p.chunk));
  }
  bool prose = false;
  if (checks) {
    // P and T both at 32 mean that no other rule has resized them. Setting them to 24 also shuts
    // out the prose rule, which makes the same test.
    if (S <= 0xC00000ull && pr >= 0.95 && punct >= 0.09 && P == 32 && T == 32) {
      T = 24;
      P = 24;
      P1 = 4;
      drovik::add_note(notes, "auto code-like pc24/train24 printable=%.3f punct=%.3f\n", pr, punct);
    }
    if (parent == 53 && S >= 0x600000ull && S <= 0xC00000ull && P == 32 && T == 32) {
      if (p.chunk_auto) {
        p.chunk = 24576;
        // The count must follow the new chunk size, since the segment rule below and the slot
        // sizes use p.n.
        p.n = chunk_count_for(S, p.chunk);
      }
      set_long_matches(w);
      T = 72;
      // The unit is 512: 11 units are the 5632 printed in the note, and the 16 units of the mixed
      // rule are 8192.
      w.set_sample_cap_units(11);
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
    p.n = chunk_count_for(S, p.chunk);
    T = 64;
    w.set_sample_cap_units(16);
    P = 64;
    P1 = 8;
    drovik::add_note(notes, "auto mixed chunk24576 pc64/train64/cap%d/prime1=8\n", 8192);
  }
  // A segment spans 32 MiB of chunks but at least 256 of them: 1024 chunks at 32768 bytes, and 256
  // rather than 128 at 256 KiB. Only an input with more chunks than that is segmented; otherwise
  // seg_span is not set here.
  uint64_t c = std::max<uint64_t>(33554432 / p.chunk, 256);
  if (c < p.n) {
    w.set_second_candidate(true);
    set_long_matches(w);
    p.seg_span = static_cast<int32_t>(c);
  }
  P1 = std::max(P1, 0);
  // A negative T means that no rule has set it; it then follows the pool, up to 16 chunks. P is
  // positive on every path by now.
  if (T < 0) T = std::min(P, 16);
  p.words = w;
  return p;
}

// With S = 0 the data pointer is never read and the choice runs on empty statistics.
ChosenParams auto_params(const uint8_t* data, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                         drovik::Notes* notes, int variant_opt) {
  ByteStats st;
  if (S > 0) st = byte_stats(data, S, stat_windows(S));
  return choose_params(st, S, chunk_opt, prime_opt, notes, variant_opt);
}

namespace {

constexpr uint64_t MIB = uint64_t(1) << 20;
// Largest automatic prime pool, in chunks (the prose rule takes 72).
constexpr uint64_t AUTO_POOL_CHUNKS = 128;
// Most data one dictionary segment spans (the segment rule: 32 MiB, at least 256 chunks).
uint64_t segment_bytes(uint64_t chunk) { return std::max<uint64_t>(32 * MIB, 256 * chunk); }

// Slots of n chunks of chunk bytes, each of the encoder's bound.
uint64_t slot_bytes(uint64_t S, uint64_t chunk) {
  // A short last chunk is counted with a full-size slot too.
  const uint64_t n = chunk_count_for(S, chunk);
  return n * chunk_bound(static_cast<uint32_t>(chunk));
}

}  // namespace

// Sizes are estimated from S and the options without reading the data, so each field takes its own
// worst case. The fields need not belong to one configuration: slots assume the smallest chunk,
// pool and bound the largest.
EncodeShape context_mixing_largest_shape(uint64_t S, uint64_t chunk, int32_t prime_chunks) {
  // The largest state any row of the choice codes with, and the most local templates an
  // accepted filter trial gives (8 or 16).
  EncodeShape e;
  e.S = S;
  e.L = 16;
  for (const EncoderConfig& c : ENCODER_CONFIGS)
    if (c.chosen) e.state = std::max(e.state, state_bytes(c.words));
  // An automatic chunk is 4 KiB .. 64 KiB: the smallest gives the most slot overhead, the
  // largest the largest pool.
  const uint64_t small = chunk ? chunk : 4096, large = chunk ? chunk : 65536;
  e.slots = slot_bytes(S, small);
  const uint64_t pool_chunks = prime_chunks > 0 ? uint64_t(prime_chunks) : AUTO_POOL_CHUNKS;
  // With automatic chunk and pool this is 128 * 65536 bytes, 8 MiB, or the whole input if that is
  // smaller.
  e.pool = std::min<uint64_t>(S, pool_chunks * large);
  // Segments start past one segment's worth of chunks of the smallest chunk size.
  e.segments = S > std::min(segment_bytes(small), segment_bytes(4096));
  // For a 64 MiB input with automatic settings this is 8 MiB of pool plus a 32 MiB segment, 40
  // MiB.
  e.dict = e.pool + (e.segments ? std::min<uint64_t>(segment_bytes(large), S) : 0);
  e.bound = chunk_bound(static_cast<uint32_t>(large));
  return e;
}

// Runs the automatic choice on the data, with no notes, and sizes each buffer from its result. It
// therefore reads the sampled bytes, unlike the estimate above.
EncodeShape context_mixing_shape_of(const uint8_t* data, uint64_t S, uint64_t chunk,
                                    int32_t prime_chunks, bool trial) {
  const ChosenParams p = auto_params(data, S, chunk, prime_chunks, nullptr);
  EncodeShape e;
  e.S = S;
  e.state = state_bytes(p.words);
  // An accepted trial takes 8 or 16 local templates, and a pool of up to 56 chunks.
  e.L = trial ? 16 : static_cast<uint64_t>(Model1Words(p.words).local_templates());
  e.slots = p.n * chunk_bound(static_cast<uint32_t>(p.chunk));
  // A trial raises the pool to at least 56 chunks: a choice of 32 becomes 56, while 72 stays.
  const uint64_t pool_chunks =
      std::max<uint64_t>(uint64_t(std::max(p.prime_chunks, 0)), trial ? 56 : 0);
  e.pool = std::min<uint64_t>(S, pool_chunks * p.chunk);
  e.segments = p.seg_span != 0;
  // Without segments the dictionary is the pool alone. For 64 MiB in chunks of 32768, the span of
  // 1024 chunks adds 32 MiB to a 4 MiB pool.
  const uint64_t seg = e.segments ? uint64_t(p.seg_span) * p.chunk : 0;
  e.dict = e.pool + std::min<uint64_t>(seg, S);
  e.bound = chunk_bound(static_cast<uint32_t>(p.chunk));
  return e;
}

}  // namespace drovik
