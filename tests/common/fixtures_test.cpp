// The generated test inputs: the same bytes on every machine (pinned), prefixes of one
// stream, different per seed, and each of the kind its users rely on.
#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/e8e9.h"
#include "common/digest.h"

using fixtures::Bytes;
using fixtures::Kind;

namespace {

const Kind kAll[] = {Kind::kText, Kind::kCode, Kind::kX86, Kind::kTable};

double share(const Bytes& b, bool (*pick)(uint8_t)) {
  return static_cast<double>(std::count_if(b.begin(), b.end(), pick)) /
         static_cast<double>(b.size());
}

bool printable(uint8_t c) { return (c >= 32 && c <= 126) || (c >= 9 && c <= 13); }

}  // namespace

TEST(Fixtures, PinnedBytes) {
  // A change to the generator changes every digest pinned over its output; it must show
  // here first.
  const struct {
    Kind kind;
    uint64_t seed;
    const char* sha;
  } pins[] = {
      {Kind::kText, 1, "283d69064964469a1b3ca007d6e24c2a404111abb114853d90222a27601a9e5c"},
      {Kind::kCode, 1, "9fddebaf7d77c83531f0f3966071662a64626950bca852c67b21f708944397fa"},
      {Kind::kX86, 1, "ca784dd352a3ea3b6fe644d380e5993c5949ce4f455a26123d177e0bf2f9e719"},
      {Kind::kTable, 1, "8b0f2209ea397439ebe81fd622f4fcf44a09445281bc52c69b085c58702dfb59"},
      {Kind::kText, 2, "6600044074919c261496024ff74ed892d01ff061147cc2c88bc75e011ad55de0"},
  };
  for (const auto& p : pins) {
    const Bytes b = fixtures::generate(p.kind, 65536, p.seed);
    ASSERT_EQ(b.size(), 65536u);
    EXPECT_EQ(sha256_hex(b.data(), b.size()), p.sha)
        << fixtures::kind_name(p.kind) << " seed " << p.seed;
  }
}

TEST(Fixtures, ShorterInputsArePrefixesAndSeedsDiffer) {
  for (Kind k : kAll) {
    const Bytes whole = fixtures::generate(k, 20000);
    for (size_t n : {0u, 1u, 4096u, 12345u})
      EXPECT_TRUE(fixtures::generate(k, n) == Bytes(whole.begin(), whole.begin() + n))
          << fixtures::kind_name(k) << " " << n;
    EXPECT_FALSE(fixtures::generate(k, 20000, 2) == whole) << fixtures::kind_name(k);
  }
}

TEST(Fixtures, EachKindLooksLikeWhatItStandsFor) {
  const Bytes text = fixtures::generate(Kind::kText, 65536);
  const Bytes code = fixtures::generate(Kind::kCode, 65536);
  const Bytes x86 = fixtures::generate(Kind::kX86, 65536);
  const Bytes table = fixtures::generate(Kind::kTable, 65536);
  // Text and source are all printable, with lines; source has the braces and semicolons
  // that text lacks.
  EXPECT_EQ(share(text, printable), 1.0);
  EXPECT_EQ(share(code, printable), 1.0);
  EXPECT_GT(share(text, [](uint8_t c) { return c == '\n'; }), 0.005);
  EXPECT_EQ(share(text, [](uint8_t c) { return c == ';' || c == '{'; }), 0.0);
  EXPECT_GT(share(code, [](uint8_t c) { return c == ';' || c == '{'; }), 0.01);
  // Machine code passes the E8/E9 filter's statistics gate; text does not.
  EXPECT_TRUE(e8e9_gate(x86.data(), x86.size()).pass);
  EXPECT_FALSE(e8e9_gate(text.data(), text.size()).pass);
  EXPECT_GT(share(x86, [](uint8_t c) { return c == 0xE8; }), 0.01);
  // Records of 32 bytes whose first field counts up by one.
  for (size_t at = 32; at + 4 <= table.size(); at += 32) {
    uint32_t a = 0, b = 0;
    for (int i = 0; i < 4; i++) {
      a |= static_cast<uint32_t>(table[at - 32 + i]) << (8 * i);
      b |= static_cast<uint32_t>(table[at + i]) << (8 * i);
    }
    ASSERT_EQ(b, a + 1) << at;
  }
}
