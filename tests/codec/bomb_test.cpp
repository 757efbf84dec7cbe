// Decode bombs: a few hundred bytes of archive naming many large chunks whose coded records
// are far too short (or garbage). Each is refused as soon as a decoder reads past its
// record, after a few KB of each chunk begun, instead of after decoding every chunk in full.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>

#include "codec_fixture.h"
#include "common/fixtures.h"
#include "format/inner.h"
#include "model/coder_watch.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

using namespace codec_test;

constexpr int THREADS = 2;
constexpr uint32_t KIB = 1024, MIB = 1024 * 1024;

enum class Records {
  kShort,    // the shortest coded record the walk accepts (the coder's flush)
  kGarbage,  // 256 random bytes
  kRawPool,  // the pool chunks stored raw, every other chunk short
};

struct BombCase {
  const char* name;
  uint32_t model;
  uint32_t chunk;
  uint32_t count;
  uint32_t pool;  // all cold chunks
  Records records;
  int first_bad;         // the chunk the refusal names
  uint64_t most_chunks;  // chunks begun at most
};

void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

const BombCase CASES[] = {
    {"model2_16x4MiB", 2, 4 * MIB, 16, 16, Records::kShort, 0, THREADS},
    {"model2_64x1MiB", 2, MIB, 64, 64, Records::kShort, 0, THREADS},
    {"model2_512x256KiB_pool4", 2, 256 * KIB, 512, 4, Records::kShort, 0, THREADS},
    {"model1_16x4MiB", 1, 4 * MIB, 16, 16, Records::kShort, 0, THREADS},
    {"model1_512x256KiB", 1, 256 * KIB, 512, 512, Records::kShort, 0, THREADS},
    {"model2_garbage_64x1MiB", 2, MIB, 64, 64, Records::kGarbage, 0, THREADS},
    {"model1_garbage_64x1MiB", 1, MIB, 64, 64, Records::kGarbage, 0, THREADS},
    // The raw pool decodes and trains the templates; the first rest chunk is the bomb, in
    // the waves.
    {"model2_raw_pool_64x64KiB", 2, 64 * KIB, 64, 2, Records::kRawPool, 1, 2 + THREADS},
    {"model1_raw_pool_64x64KiB", 1, 64 * KIB, 64, 2, Records::kRawPool, 1, 2 + THREADS},
};

void put32(Bytes& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void append32(Bytes& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The header words of a real small archive of the model, over the case's chunks.
Bytes bomb(const BombCase& c) {
  RunSettings o;
  o.coding.model = c.model;
  o.coding.chunk = 4096;
  const Bytes source = encode(fixtures::generate(fixtures::Kind::kText, 16384), o);
  Bytes v(source.begin(), source.begin() + INNER_HEADER_BYTES);
  const uint64_t size = std::min<uint64_t>(uint64_t(c.chunk) * c.count, DVK_ORIG_MAX);
  for (int i = 0; i < 8; i++) v[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  put32(v, 12, c.chunk);
  put32(v, 20, c.count);
  put32(v, 24, c.pool);
  put32(v, 28, c.pool);
  put32(v, 40, c.pool);
  std::mt19937 rng(7);
  const std::vector<int> pool =
      prime_pool(static_cast<int>(c.count), static_cast<int>(c.pool), static_cast<int>(c.pool), 0);
  for (uint32_t k = 0; k < c.count; k++) {
    const bool in_pool = std::find(pool.begin(), pool.end(), static_cast<int>(k)) != pool.end();
    if (c.records == Records::kRawPool && in_pool) {
      const Bytes raw = fixtures::generate(fixtures::Kind::kText, c.chunk, k + 1);
      append32(v, DVK_RAW_FLAG | c.chunk);
      v.insert(v.end(), raw.begin(), raw.end());
      continue;
    }
    Bytes payload(c.records == Records::kGarbage ? 256 : c.model == 2 ? 1 : 4, 0x5A);
    if (c.records == Records::kGarbage)
      for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
    append32(v, static_cast<uint32_t>(payload.size()));
    v.insert(v.end(), payload.begin(), payload.end());
  }
  return v;
}

class DecodeBomb : public ::testing::TestWithParam<BombCase> {};

TEST_P(DecodeBomb, RefusedAfterAFewKBOfTheChunksBegun) {
  const BombCase& c = GetParam();
  const Bytes arc = bomb(c);
  InnerArchive parsed;
  std::string err;
  ASSERT_TRUE(parse_inner(arc, parsed, err)) << "the walk accepts every record: " << err;
  RunSettings o;
  o.resources.threads = THREADS;
  CodecInfo info;
  Bytes out;
  EXPECT_EQ(dvk_decode(arc, o, out, info, err), DROVIK_E_CORRUPT);
  EXPECT_EQ(err,
            "corrupt archive: chunk " + std::to_string(c.first_bad) + ": coded data ends early");
  EXPECT_TRUE(out.empty());
  EXPECT_GE(info.chunks_decoded, 1u);
  EXPECT_LE(info.chunks_decoded, c.most_chunks);
  if (c.records == Records::kGarbage) {
    EXPECT_LT(info.bytes_decoded, uint64_t(c.chunk)) << "no chunk decoded in full";
  } else {
    // A record of the flush alone is found out at the coders' first look.
    EXPECT_LE(info.bytes_decoded, THREADS * WATCH_BYTES);
  }
}

INSTANTIATE_TEST_SUITE_P(Codec, DecodeBomb, ::testing::ValuesIn(CASES),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
