// Automatic parameter choice on crafted statistics and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/gen1/params.h"
#include "model/gen2/params.h"
#include "model/gen1/configs.h"

using namespace drovik;

namespace {

constexpr uint64_t MiB = 1048576;

// Statistics of a sample of `total` bytes with the given fractions (of total).
ByteStats stats(double printable, double nl, double punct, double digits, double zeros,
                uint64_t total = 1048576) {
  ByteStats s;
  s.total = total;
  s.printable = static_cast<uint64_t>(printable * total);
  s.newlines = static_cast<uint64_t>(nl * total);
  s.punct = static_cast<uint64_t>(punct * total);
  s.digits = static_cast<uint64_t>(digits * total);
  s.zeros = static_cast<uint64_t>(zeros * total);
  return s;
}

struct Case {
  const char* name;
  ByteStats st;
  uint64_t S;
  uint64_t chunk_opt;
  int prime_opt;
  // expected
  uint64_t chunk;
  uint64_t n;
  int P, P1, T, span;
  uint32_t tbits, ext_word, flags, variant_word;
  float lr;
};

const Case CASES[] = {
    {"empty", ByteStats{}, 0, 0, 0, 4096, 1, 16, 4, 32, 0, 17, 1, 0, 0x1903FFFF, 0.0024f},
    // 3% newlines, 8% code punctuation, 10% digits: variant 221 of family 76.
    {"text_1mib", stats(1.0, 0.03, 0.08, 0.10, 0), MiB, 0, 0, 4096, 256, 16, 4, 32, 0,
     17u | (7u << 5) | (0x98F70u << 8), 0x508E701, 0x244, 0xDD07BFFA, 0.0048f},
    // Prose of family 53 between 6 and 12 MiB: larger chunks, 72 prime and train chunks.
    {"prose_10mib", stats(1.0, 0.02, 0.01, 0.01, 0), 10 * MiB, 0, 0, 24576, 427, 72, 12, 72, 0,
     0x9148DCF1, 0x5F8CEF01, 0x100C, 0xEF03FFFF, 0.0048f},
    {"prose_10mib_chunk_set", stats(1.0, 0.02, 0.01, 0.01, 0), 10 * MiB, 16384, 0, 16384, 640, 72,
     12, 72, 0, 0x9148DCF1, 0x5F8CEF01, 0x100C, 0xEF03FFFF, 0.0048f},
    // Binary data of 100 MiB with 64 KiB chunks: variant 42, segments of 512 chunks.
    {"binary_100mib_64k", stats(0.4, 0.01, 0.01, 0.01, 0.1), 100 * MiB, 65536, 0, 65536, 1600, 64,
     8, 8, 512, 0x80011, 0x70CF601, 0x20C, 0x2A07FFFF, 0.006f},
    // Source code: the code-like check lowers prime and train counts to 24.
    {"code_9mib", stats(1.0, 0.03, 0.10, 0.02, 0), 9 * MiB, 0, 0, 16384, 576, 24, 4, 24, 0,
     0x9148DCF1, 0x78CEF01, 0x1000, 0xEF03FFFF, 0.0048f},
    // Mixed binary of family 81 between 8 and 16 MiB.
    {"mixed_10mib", stats(0.3, 0.01, 0.01, 0.01, 0.1), 10 * MiB, 0, 0, 24576, 427, 64, 8, 64, 0,
     0x8E8CF1, 0x870CDB01, 0x204, 0xEE07FFFF, 0.0036f},
    // An explicit prime count: no prime1 chunks, train count min(P, 16).
    {"prime_opt_20", stats(1.0, 0.03, 0.08, 0.10, 0), 3 * MiB, 0, 20, 8192, 384, 20, 0, 16, 0,
     17u | (7u << 5) | (0x98F70u << 8), 0x508E701, 0x244, 0xDD07BFFA, 0.0048f},
    // With an explicit 32 the code-like check never fires: the train count is still automatic.
    {"prime_opt_32_code", stats(1.0, 0.03, 0.10, 0.02, 0), 9 * MiB, 0, 32, 16384, 576, 32, 0, 16, 0,
     0x9148DCF1, 0x78CEF01, 0x1000, 0xEF03FFFF, 0.0048f},
    // A quarter to 45% zeros below 64 MiB: variant 234, 20480-byte chunks from 4 MiB on.
    {"zeros_5mib", stats(0.5, 0.01, 0.01, 0.01, 0.3), 5 * MiB, 0, 0, 20480, 256, 16, 4, 32, 0,
     0x48EF4F1, 0x488DD01, 0x32C, 0xEA07FFFF, 0.0096f},
    // Just below 32 MiB the 20480-byte chunks already exceed the 1638-chunk segment span.
    {"zeros_below_32mib", stats(0.5, 0.01, 0.01, 0.01, 0.3), 33554431, 0, 0, 20480, 1639, 65, 8, 32,
     1638, 0x48EF4F1, 0x488DD01, 0x32C, 0xEA07FFFF, 0.0096f},
    // All printable without newlines below 8 MiB: variant 57.
    {"printable_no_newlines", stats(1.0, 0, 0, 0, 0), 100000, 0, 0, 4096, 25, 16, 4, 32, 0,
     17u | (7u << 5) | (0x4088u << 8), 0x29C0001, 0x1C0, 0x3903FFFF, 0.002f},
};

class ParamsTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParamsTable, GivesTheHeaderWords) {
  const Case& c = GetParam();
  ChosenParams p = choose_params(c.st, c.S, c.chunk_opt, c.prime_opt);
  EXPECT_EQ(p.chunk, c.chunk);
  EXPECT_EQ(p.n, c.n);
  EXPECT_EQ(p.prime_chunks, c.P);
  EXPECT_EQ(p.prime1_chunks, c.P1);
  EXPECT_EQ(p.train_chunks, c.T);
  EXPECT_EQ(p.seg_span, c.span);
  EXPECT_EQ(p.words.tbits, c.tbits) << std::hex << p.words.tbits;
  EXPECT_EQ(p.words.ext_word, c.ext_word) << std::hex << p.words.ext_word;
  EXPECT_EQ(p.words.flags, c.flags) << std::hex << p.words.flags;
  EXPECT_EQ(p.words.variant_word, c.variant_word) << std::hex << p.words.variant_word;
  EXPECT_EQ(p.words.learning_rate, c.lr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParamsTable, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(Params, VariantTreeOnFractions) {
  struct V {
    ByteStats st;
    uint64_t S;
    unsigned variant;
  } table[] = {
      {stats(1.0, 0.03, 0.05, 0.25, 0), MiB, 197},        // many digits
      {stats(1.0, 0.001, 0.01, 0.01, 0), 100 * MiB, 43},  // printable, no lines, large
      {stats(1.0, 0.001, 0.01, 0.01, 0), 9 * MiB, 131},   // printable, no lines, mid-size
      {stats(0.7, 0.01, 0.01, 0.01, 0), 9 * MiB, 43},
      {stats(0.7, 0.01, 0.01, 0.01, 0), 100 * MiB, 42},
      {stats(0.5, 0.01, 0.01, 0.01, 0.3), 100 * MiB, 42},
      {stats(0.5, 0.01, 0.01, 0.01, 0.1), MiB, 43},  // 0.35 <= printable < 0.6
      {stats(0.2, 0.01, 0.01, 0.01, 0.1), MiB, 238},
  };
  for (const V& v : table) {
    ChosenParams p = choose_params(v.st, v.S, 0, 0);
    EXPECT_EQ(Model1Words(p.words).variant(), v.variant) << "S=" << v.S;
    // The diagnostic lines name the choice; asking for them changes nothing.
    drovik::Notes notes;
    ChosenParams noted = choose_params(v.st, v.S, 0, 0, &notes);
    EXPECT_EQ(noted.words.variant_word, p.words.variant_word);
    EXPECT_EQ(noted.chunk, p.chunk);
    const std::string line = "auto variant" + std::to_string(v.variant) + " ";
    bool named = false;
    for (const std::string& n : notes) named = named || n.rfind(line, 0) == 0;
    EXPECT_TRUE(named) << "S=" << v.S;
  }
}

TEST(Params, LargeInputsTakeLargerChunks) {
  ByteStats st = stats(0.7, 0.01, 0.01, 0.01, 0);
  EXPECT_EQ(choose_params(st, 200 * MiB, 0, 0).chunk, 65536u);
  EXPECT_EQ(choose_params(st, 200 * MiB - 1, 0, 0).chunk, 32768u);
  EXPECT_EQ(choose_params(st, 64 * MiB, 0, 0).chunk, 32768u);
  EXPECT_EQ(choose_params(st, 64 * MiB - 1, 0, 0).chunk, 16384u);
  EXPECT_EQ(choose_params(st, 2 * MiB, 0, 0).chunk, 8192u);
  EXPECT_EQ(choose_params(st, 2 * MiB - 1, 0, 0).chunk, 4096u);
  // 8..64 MiB: prime counts grow with the chunk count.
  ChosenParams p = choose_params(st, 20 * MiB, 4096, 0);  // n = 5120
  EXPECT_EQ(p.prime_chunks, 5120 / 25);
  EXPECT_EQ(p.prime1_chunks, 8);
  p = choose_params(st, 15 * MiB, 8192, 0);  // n = 1920
  EXPECT_EQ(p.prime_chunks, 1920 / 25);
  EXPECT_EQ(p.prime1_chunks, 8);
  p = choose_params(st, 60 * MiB, 8192, 0);  // n = 7680
  EXPECT_EQ(p.prime_chunks, 256);
  // 64 MiB and up: prime count from 4 MiB of chunks, train count from 512 KiB.
  p = choose_params(st, 100 * MiB, 0, 0);
  EXPECT_EQ(p.prime_chunks, 128);
  EXPECT_EQ(p.train_chunks, 16);
  p = choose_params(st, 100 * MiB, 262144, 0);
  EXPECT_EQ(p.prime_chunks, 32);
  EXPECT_EQ(p.train_chunks, 4);
}

TEST(ByteStats, ClassesAndWindows) {
  std::vector<uint8_t> tilde(5000, '~');
  ByteStats s = byte_stats(tilde.data(), tilde.size(), 1);
  EXPECT_EQ(s.total, 5000u);
  EXPECT_EQ(s.printable, 5000u);
  EXPECT_EQ(s.punct, 0u);

  const char* mix = "a(1)\n\0\0;_~";
  s = byte_stats(reinterpret_cast<const uint8_t*>(mix), 10, 1);
  EXPECT_EQ(s.total, 10u);
  EXPECT_EQ(s.printable, 8u);
  EXPECT_EQ(s.newlines, 1u);
  EXPECT_EQ(s.digits, 1u);
  EXPECT_EQ(s.punct, 4u);
  EXPECT_EQ(s.zeros, 2u);

  // One window looks at the first MiB only.
  std::vector<uint8_t> big(2 * MiB, 'x');
  std::memset(big.data() + MiB, 0, MiB);
  s = byte_stats(big.data(), big.size(), 1);
  EXPECT_EQ(s.total, MiB);
  EXPECT_EQ(s.zeros, 0u);
  // Sixteen windows of at most 64 KiB each, spread over the input.
  s = byte_stats(big.data(), big.size(), 16);
  EXPECT_EQ(s.total, 16u * 65536);
  EXPECT_EQ(s.zeros, 8u * 65536);
  EXPECT_EQ(stat_windows(64 * MiB), 16);
  EXPECT_EQ(stat_windows(64 * MiB - 1), 1);
}

}  // namespace

// Every row the choice may pick: asking for its variant gives the row's own fields and
// words the configuration check accepts, at both ends of the row's sizes.
TEST(Params, ChosenVariantsTakeTheirConfigurationRows) {
  const ByteStats st = stats(0.7, 0.01, 0.01, 0.01, 0);
  for (int i = 0; i < ENCODER_CONFIG_COUNT; i++) {
    const EncoderConfig& row = ENCODER_CONFIGS[i];
    if (!row.chosen) continue;
    for (uint64_t S : {std::max<uint64_t>(row.from_size, MiB), row.from_size + 100 * MiB}) {
      const EncoderConfig* want = chosen_config(row.words.variant(), S);
      ASSERT_NE(want, nullptr) << row.name;
      const Model1Words w(
          choose_params(st, S, 0, 0, nullptr, static_cast<int>(row.words.variant())).words);
      EXPECT_EQ(w.variant(), row.words.variant()) << row.name;
      EXPECT_EQ(w.byte_class(), want->words.byte_class()) << row.name << " S=" << S;
      EXPECT_EQ(w.class_count(), want->words.class_count()) << row.name << " S=" << S;
      EXPECT_EQ(w.mixer_select(), want->words.mixer_select()) << row.name << " S=" << S;
      for (int k = 0; k < 3; k++)
        EXPECT_EQ(w.context_param(k), want->words.context_param(k)) << row.name << " S=" << S;
      std::string err;
      EXPECT_TRUE(check_config(w, err)) << row.name << " S=" << S << ": " << err;
    }
  }
  // A variant outside the table leaves the statistics' choice.
  EXPECT_EQ(Model1Words(choose_params(st, MiB, 0, 0, nullptr, 99).words).variant(),
            Model1Words(choose_params(st, MiB, 0, 0).words).variant());
}
