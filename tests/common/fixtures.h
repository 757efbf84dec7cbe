// Seeded test inputs of four kinds: text (words, lines, punctuation), C-like source, x86-64
// machine code (calls and jumps with relative targets, ModRM forms, small immediates) and
// table records (fixed-size records with counting fields). The generator has its own PRNG
// and uses integer arithmetic only, and every draw is sequenced (never two in one
// expression whose operand order the language leaves open), so every compiler, machine and
// standard library makes the same bytes (fixtures_test.cpp pins them). generate(kind, n) is a
// prefix of generate(kind, m) for n < m, so a test can take what it needs of one stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// splitmix64 (not a std:: distribution: those differ between standard libraries).
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0..n-1 by multiply-shift (n > 0).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
  // 0..n-1 with small values far more likely (u^2 of a uniform u), as word frequencies are.
  uint32_t skewed(uint32_t n) {
    const uint64_t u = next() >> 40;  // 24 bits
    return static_cast<uint32_t>((((u * u) >> 24) * n) >> 24);
  }
  bool percent(uint32_t p) { return below(100) < p; }

 private:
  uint64_t s_;
};

enum class Kind { kText, kCode, kX86, kTable };

namespace detail {

// Common words first (the skewed choice picks them most), then words made of syllables.
inline std::vector<std::string> vocabulary(Rng& r, size_t n) {
  std::vector<std::string> v = {
      "the",   "of",   "and",  "to",    "a",     "in",    "that",  "is",    "was",   "he",
      "for",   "it",   "with", "as",    "his",   "on",    "be",    "at",    "by",    "had",
      "not",   "are",  "but",  "from",  "or",    "have",  "an",    "they",  "which", "one",
      "you",   "were", "her",  "all",   "she",   "there", "would", "their", "we",    "him",
      "been",  "has",  "when", "who",   "will",  "more",  "no",    "if",    "out",   "so",
      "said",  "what", "up",   "its",   "about", "into",  "than",  "them",  "can",   "only",
      "other", "new",  "some", "could", "time",  "these", "two",   "may",   "then",  "do"};
  static const char* const onset[] = {"b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",  "n",
                                      "p",  "r",  "s",  "t",  "v",  "w",  "st", "tr", "ch",
                                      "sh", "th", "pl", "gr", "br", "cl", "",   ""};
  static const char* const nucleus[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ie", "oo"};
  static const char* const coda[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "ng", "st", "ck"};
  while (v.size() < n) {
    std::string w;
    const uint32_t syllables = 1 + r.skewed(4);
    for (uint32_t s = 0; s <= syllables; s++) {
      w += onset[r.below(sizeof onset / sizeof *onset)];
      w += nucleus[r.below(sizeof nucleus / sizeof *nucleus)];
      if (s == syllables || r.percent(30)) w += coda[r.below(sizeof coda / sizeof *coda)];
    }
    v.push_back(w);
  }
  return v;
}

inline void put_le(Bytes& b, uint64_t x, int n) {
  for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Prose wrapped at 72 columns: sentences of common and made-up words, commas, paragraphs.
inline Bytes text(size_t n, uint64_t seed) {
  Rng r(seed);
  const std::vector<std::string> words = vocabulary(r, 3000);
  std::string out;
  size_t col = 0;
  auto word = [&](std::string w) {
    if (col > 0 && col + 1 + w.size() > 72) {
      out += '\n';
      col = 0;
    } else if (col > 0) {
      out += ' ';
      col++;
    }
    out += w;
    col += w.size();
  };
  while (out.size() < n) {
    const uint32_t sentences = 2 + r.below(7);
    for (uint32_t s = 0; s < sentences; s++) {
      const uint32_t len = 3 + r.below(16);
      for (uint32_t i = 0; i < len; i++) {
        std::string w = words[r.skewed(static_cast<uint32_t>(words.size()))];
        if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        if (i + 1 == len)
          w += r.percent(85) ? "." : (r.percent(50) ? "?" : "!");
        else if (r.percent(10))
          w += ",";
        word(w);
      }
    }
    out += "\n\n";
    col = 0;
  }
  out.resize(n);
  return Bytes(out.begin(), out.end());
}

// C-like source: includes, defines, functions of nested loops, conditions and calls.
inline Bytes code(size_t n, uint64_t seed) {
  Rng r(seed);
  const std::vector<std::string> words = vocabulary(r, 600);
  static const char* const types[] = {"int",    "unsigned", "size_t",        "long",
                                      "double", "uint32_t", "const char *",  "char *",
                                      "void *", "uint8_t",  "struct node *", "bool"};
  static const char* const headers[] = {"stdio.h",  "stdlib.h", "string.h", "stdint.h",
                                        "assert.h", "errno.h",  "math.h"};
  auto word = [&] { return words[8 + r.skewed(static_cast<uint32_t>(words.size() - 8))]; };
  // Each draw in a statement of its own: the order of operands of + is unspecified.
  auto words_joined = [&](int count, const char* sep) {
    std::string w = word();
    for (int i = 1; i < count; i++) {
      w += sep;
      w += word();
    }
    return w;
  };
  auto name = [&] { return words_joined(r.percent(60) ? 2 : 1, "_"); };
  auto type = [&] { return std::string(types[r.skewed(sizeof types / sizeof *types)]); };
  std::string out;
  for (const char* h : headers) out += std::string("#include <") + h + ">\n";
  out += "\n";
  std::vector<std::string> funcs = {"malloc", "free", "memcpy", "strlen", "printf"};
  while (out.size() < n) {
    if (r.percent(20)) {
      std::string m = name();
      for (char& c : m) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      out += "#define " + m + " " + std::to_string(r.below(1u << (1 + r.below(16)))) + "\n\n";
    }
    const std::string fname = name();
    std::vector<std::string> vars;
    const uint32_t nargs = 1 + r.below(4);
    out += "/* " + words_joined(3, " ") + ". */\n";
    out += r.percent(50) ? "static " : "";
    out += type() + " " + fname + "(";
    for (uint32_t a = 0; a < nargs; a++) {
      vars.push_back(word());
      out += (a ? ", " : "") + type() + " " + vars.back();
    }
    out += ") {\n";
    const std::string total = word();
    vars.push_back(total);
    out += "  " + type() + " " + total + " = 0;\n";
    int depth = 1;
    const uint32_t stmts = 3 + r.below(20);
    for (uint32_t s = 0; s < stmts; s++) {
      const std::string ind(2 * static_cast<size_t>(depth), ' ');
      const std::string& v = vars[r.below(static_cast<uint32_t>(vars.size()))];
      const std::string f = word();
      switch (r.below(depth < 4 ? 8 : 6)) {
        case 0:
          out += ind + total + " += " + v + "->" + f + " * " + std::to_string(r.below(10)) + ";\n";
          break;
        case 1: {
          const std::string& callee = funcs[r.skewed(static_cast<uint32_t>(funcs.size()))];
          out += ind + v + "->" + f + " = " + callee + "(" + v + ", " +
                 std::to_string(r.below(256)) + ");\n";
        } break;
        case 2:
          out += ind + "if (" + v + " == NULL) return -" + std::to_string(1 + r.below(9)) + ";\n";
          break;
        case 3:
          out += ind + "memset(" + v + ", 0, sizeof(*" + v + "));\n";
          break;
        case 4:
          if (depth > 1) {
            out += std::string(2 * static_cast<size_t>(depth - 1), ' ') + "}\n";
            depth--;
          }
          break;
        case 5:
          out += ind + "// " + words_joined(2, " ") + "\n";
          break;
        case 6:
          out += ind + "for (int i = 0; i < " + v + "->" + f + "; i++) {\n";
          depth++;
          break;
        default:
          out += ind + "if (" + v + "->" + f + " > " + std::to_string(r.below(100)) + ") {\n";
          depth++;
          break;
      }
    }
    for (; depth > 1; depth--) out += std::string(2 * static_cast<size_t>(depth - 1), ' ') + "}\n";
    out += "  return " + total + ";\n}\n\n";
    funcs.push_back(fname);
  }
  out.resize(n);
  return Bytes(out.begin(), out.end());
}

// x86-64 code: a table of jump stubs, then functions with prologue and epilogue whose
// bodies move, load, compare and branch, and call stubs and earlier functions through E8
// with relative targets (the same callee from different places: what the E8/E9 filter
// turns into repeated absolute addresses). Small immediates give the zero bytes of real
// code; functions are aligned to 16 bytes with nops.
inline Bytes x86(size_t n, uint64_t seed) {
  Rng r(seed);
  Bytes b;
  b.reserve(n + 256);
  std::vector<uint32_t> targets;
  auto rel32 = [&](uint32_t target) {
    put_le(b, static_cast<uint32_t>(target - static_cast<uint32_t>(b.size() + 4)), 4);
  };
  const uint32_t data_base = 0x400000;  // a data section after the code
  for (int k = 0; k < 96; k++) {        // jump stubs: jmp [rip+x]; push k; jmp stub 0
    targets.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), {0xFF, 0x25});
    rel32(data_base + 8 * static_cast<uint32_t>(k));
    b.push_back(0x68);
    put_le(b, static_cast<uint32_t>(k), 4);
    b.push_back(0xE9);
    rel32(0);
  }
  auto reg = [&] { return static_cast<uint8_t>(r.skewed(8)); };
  while (b.size() < n) {
    targets.push_back(static_cast<uint32_t>(b.size()));
    b.push_back(0x55);  // push rbp; mov rbp, rsp
    b.insert(b.end(), {0x48, 0x89, 0xE5});
    const uint32_t saved = r.below(4);
    for (uint32_t i = 0; i < saved; i++) b.insert(b.end(), {0x41, static_cast<uint8_t>(0x57 - i)});
    const uint8_t frame = static_cast<uint8_t>(16 * (1 + r.below(6)));
    b.insert(b.end(), {0x48, 0x83, 0xEC, frame});
    const uint32_t body = 4 + r.skewed(60);
    for (uint32_t i = 0; i < body; i++) {
      const uint8_t a = reg(), c = reg();
      const uint8_t disp = static_cast<uint8_t>(0x100 - 8 * (1 + r.below(frame / 8)));
      switch (r.below(17)) {
        case 0:  // mov r64, r64
          b.insert(b.end(), {0x48, 0x89, static_cast<uint8_t>(0xC0 | a << 3 | c)});
          break;
        case 1:  // mov r32, [rbp-d8]
          b.insert(b.end(), {0x8B, static_cast<uint8_t>(0x45 | a << 3), disp});
          break;
        case 2:  // mov [rbp-d8], r64
          b.insert(b.end(), {0x48, 0x89, static_cast<uint8_t>(0x45 | a << 3), disp});
          break;
        case 3:               // mov r64, [r+d8]
          if (c == 4) break;  // rsp would need a SIB byte
          b.insert(b.end(), {0x48, 0x8B, static_cast<uint8_t>(0x40 | a << 3 | c),
                             static_cast<uint8_t>(8 * r.below(8))});
          break;
        case 4:  // lea r64, [rip+rel32] into the data section
          b.insert(b.end(), {0x48, 0x8D, static_cast<uint8_t>(0x05 | a << 3)});
          rel32(data_base + 16 * r.skewed(4096));
          break;
        case 5:  // mov r32, imm32 (small)
          b.push_back(static_cast<uint8_t>(0xB8 + a));
          put_le(b, r.skewed(300), 4);
          break;
        case 6:
        case 7:  // call a stub or an earlier function
        {
          const uint32_t k =
              r.percent(70) ? r.skewed(96) : r.skewed(static_cast<uint32_t>(targets.size()));
          b.push_back(0xE8);
          rel32(targets[k]);
          break;
        }
        case 8:  // test eax, eax; jcc short
          b.insert(b.end(), {0x85, 0xC0, static_cast<uint8_t>(0x74 + r.below(4)),
                             static_cast<uint8_t>(4 + r.below(40))});
          break;
        case 9:  // cmp r64, imm8
          b.insert(b.end(), {0x48, 0x83, static_cast<uint8_t>(0xF8 | c),
                             static_cast<uint8_t>(r.skewed(64))});
          break;
        case 10:  // add or sub r64, imm8
          b.insert(b.end(), {0x48, 0x83, static_cast<uint8_t>((r.percent(50) ? 0xC0 : 0xE8) | c),
                             static_cast<uint8_t>(8 * (1 + r.below(8)))});
          break;
        case 11:  // xor r32, r32
          b.insert(b.end(), {0x31, static_cast<uint8_t>(0xC0 | a << 3 | a)});
          break;
        case 12:  // movzx r32, byte [r]
          if (c == 4 || c == 5) break;
          b.insert(b.end(), {0x0F, 0xB6, static_cast<uint8_t>(a << 3 | c)});
          break;
        case 13:  // mov dword [rbp-d8], imm32 (small)
          b.insert(b.end(), {0xC7, 0x45, disp});
          put_le(b, r.skewed(1000), 4);
          break;
        case 14:  // test r8, r8; jcc rel32 (short forward)
          b.insert(b.end(), {0x84, static_cast<uint8_t>(0xC0 | a << 3 | a), 0x0F,
                             static_cast<uint8_t>(0x84 + r.below(2))});
          put_le(b, 8 + r.skewed(2000), 4);
          break;
        case 15:  // cmp byte [r], imm8
          if (c == 4 || c == 5) break;
          b.insert(b.end(),
                   {0x80, static_cast<uint8_t>(0x38 | c), static_cast<uint8_t>(r.skewed(4))});
          break;
        default:  // jmp rel32 a little ahead (now and then)
          if (r.percent(70)) break;
          b.push_back(0xE9);
          put_le(b, 16 + r.below(400), 4);
          break;
      }
    }
    b.insert(b.end(), {0x48, 0x83, 0xC4, frame});
    for (uint32_t i = saved; i-- > 0;) b.insert(b.end(), {0x41, static_cast<uint8_t>(0x5F - i)});
    b.insert(b.end(), {0x5D, 0xC3});
    while (b.size() % 16) {  // the multi-byte nops compilers align with
      static const std::vector<uint8_t> nops[] = {{0x90},
                                                  {0x66, 0x90},
                                                  {0x0F, 0x1F, 0x00},
                                                  {0x0F, 0x1F, 0x40, 0x00},
                                                  {0x0F, 0x1F, 0x44, 0x00, 0x00},
                                                  {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                                  {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00}};
      const size_t gap = 16 - b.size() % 16;
      const std::vector<uint8_t>& nop = nops[(gap < 7 ? gap : 7) - 1];
      b.insert(b.end(), nop.begin(), nop.end());
    }
  }
  b.resize(n);
  return b;
}

// 32-byte records: a counting id, a rising time, a category, a slowly moving count, a
// zero-padded name, a random-walk value and a few flag bits.
inline Bytes table(size_t n, uint64_t seed) {
  Rng r(seed);
  const std::vector<std::string> words = vocabulary(r, 400);
  Bytes b;
  b.reserve(n + 32);
  uint32_t id = 1000, time = 1700000000, count = 50;
  int32_t value = 0;
  while (b.size() < n) {
    put_le(b, id++, 4);
    time += 1 + r.skewed(60);
    put_le(b, time, 4);
    put_le(b, r.skewed(12), 2);
    count =
        static_cast<uint32_t>(static_cast<int32_t>(count) + static_cast<int32_t>(r.below(5)) - 2) &
        0xFFFF;
    put_le(b, count, 2);
    std::string w = words[r.skewed(static_cast<uint32_t>(words.size()))];
    w.resize(12, '\0');
    b.insert(b.end(), w.begin(), w.end());
    value += static_cast<int32_t>(r.below(201)) - 100;
    put_le(b, static_cast<uint32_t>(value), 4);
    uint32_t flags = r.percent(10) ? 1u : 0u;
    flags |= r.percent(3) ? 4u : 0u;
    put_le(b, flags | (id % 7 == 0 ? 16u : 0u), 4);
  }
  b.resize(n);
  return b;
}

}  // namespace detail

inline Bytes generate(Kind kind, size_t n, uint64_t seed = 1) {
  switch (kind) {
    case Kind::kText:
      return detail::text(n, seed);
    case Kind::kCode:
      return detail::code(n, seed);
    case Kind::kX86:
      return detail::x86(n, seed);
    default:
      return detail::table(n, seed);
  }
}

inline const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "text";
    case Kind::kCode:
      return "code";
    case Kind::kX86:
      return "x86";
    default:
      return "table";
  }
}

}  // namespace fixtures
