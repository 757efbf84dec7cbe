// What model 2 learns of an input before choosing its contexts: the record stride, found
// on tables with a known stride and not found where there is none, and text told apart
// from other data, and the words each choice gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "model/gen2/model2_traits.h"
#include "model/gen2/model2_words.h"

using namespace drovik;

namespace {

using Bytes = std::vector<uint8_t>;

void put_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Relocation records as a linker writes them: 24 bytes of a rising offset, a type with a
// symbol index and an addend.
Bytes relocations(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b;
  uint64_t offset = 0x201000;
  while (b.size() < n) {
    offset += 8 * (1 + g() % 4);
    put_le(b, offset, 8);
    put_le(b, (uint64_t{g() % 300} << 32) | (g() % 3 ? 7 : 8), 8);
    put_le(b, g() % 5 ? 0 : g() % 4096, 8);
  }
  b.resize(n);
  return b;
}

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(g());
  return b;
}

// A tar of text: 512-byte headers padded with NULs, and the files' text, each padded with
// NULs to a block.
Bytes tar_of_text() {
  Bytes b;
  for (uint64_t f = 0; f < 8; ++f) {
    std::string name = "dir/file" + std::to_string(f) + ".txt";
    b.insert(b.end(), name.begin(), name.end());
    b.resize(b.size() + 512 - name.size(), 0);
    const Bytes text = fixtures::generate(fixtures::Kind::kText, 20000 + 1000 * f, f + 1);
    b.insert(b.end(), text.begin(), text.end());
    b.resize((b.size() + 511) / 512 * 512, 0);
  }
  return b;
}

std::vector<ByteRange> whole(const Bytes& b) { return {{b.data(), b.size()}}; }

}  // namespace

TEST(Model2Traits, StrideOfTablesWithAKnownStride) {
  const Bytes rel = relocations(64 * 1024, 1);
  const Bytes table = fixtures::generate(fixtures::Kind::kTable, 64 * 1024, 2);  // 32 bytes
  EXPECT_EQ(detect_stride(whole(rel)), 24u);
  EXPECT_EQ(detect_stride(whole(table)), 32u);
  // Records that fill only part of the input: the windows with them outvote the others.
  const Bytes other = noise(64 * 1024, 4);
  const Model2Traits t = model2_traits({{rel.data(), rel.size()},
                                        {other.data(), other.size()},
                                        {table.data(), table.size()},
                                        {rel.data() + 100, rel.size() - 100}});
  EXPECT_EQ(detect_stride({{rel.data() + 100, rel.size() - 100}}), 24u);
  EXPECT_EQ(detect_stride({{other.data(), other.size()}}), 0u);
  EXPECT_FALSE(t.text);
  EXPECT_EQ(t.stride, 24u);
}

TEST(Model2Traits, NoStrideWhereThereIsNone) {
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"noise", noise(64 * 1024, 5)},
      {"text", fixtures::generate(fixtures::Kind::kText, 64 * 1024, 6)},
      {"code", fixtures::generate(fixtures::Kind::kCode, 64 * 1024, 7)},
      {"zeros", Bytes(64 * 1024, 0)},
      {"shorter than the longest stride", relocations(500, 8)},
      {"empty", Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detect_stride(whole(c.bytes)), 0u);
  }
}

TEST(Model2Traits, TextToldFromOtherData) {
  const struct {
    const char* what;
    Bytes bytes;
    bool text;
  } cases[] = {
      {"prose", fixtures::generate(fixtures::Kind::kText, 64 * 1024, 1), true},
      {"source code", fixtures::generate(fixtures::Kind::kCode, 64 * 1024, 2), true},
      {"a tar of text", tar_of_text(), true},
      {"x86 code", fixtures::generate(fixtures::Kind::kX86, 64 * 1024, 3), false},
      {"a table", fixtures::generate(fixtures::Kind::kTable, 64 * 1024, 4), false},
      {"noise", noise(64 * 1024, 5), false},
      {"mostly zeros", Bytes(64 * 1024, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(model2_traits(whole(c.bytes)).text, c.text);
  }
}

// The words the traits give pass the words' own check and switch the contexts they name.
TEST(Model2Traits, WordsForEachChoice) {
  const struct {
    const char* what;
    Model2Traits t;
    bool text, sparse, stride;
  } cases[] = {
      {"text", {true, 0}, true, false, false},
      {"binary", {false, 0}, false, true, false},
      {"records", {false, 24}, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model2Words w = model2_words_for(1 << 20, 1 << 20);
    apply_model2_traits(w, c.t);
    std::string error;
    EXPECT_TRUE(check_model2_words(w, error)) << error;
    EXPECT_TRUE(w.m2_word_contexts());
    EXPECT_EQ(w.m2_text_contexts(), c.text);
    EXPECT_EQ(w.m2_sparse_contexts(), c.sparse);
    EXPECT_EQ(w.m2_gap_contexts(), c.sparse);
    EXPECT_EQ(w.m2_stride_contexts(), c.stride);
    EXPECT_EQ(w.m2_stride(), c.t.stride);
  }
}
