// Older generations: header layouts and the arithmetic mode the decoder hands the model.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/run.h"
#include "codec_fixture.h"
#include "common/fixtures.h"
#include "model/tables.h"

using namespace drovik;

namespace {

using namespace codec_test;

// Compresses with the given arithmetic mode; the encoder itself always writes "DVKB".
Bytes encode_with_arith(const Bytes& in, int arith, const RunSettings& o) {
  drovik::RunContext ctx(o);
  CodecRun run(ctx);
  std::memcpy(run.stretch, drovik::DVK_STRETCH, sizeof run.stretch);
  drovik::fill_partial_hashes(run.ph);
  run.tabs.stretch = run.stretch;
  run.tabs.ph = run.ph;
  run.tabs.squash = drovik::DVK_SQUASH;
  run.tabs.arith = arith;
  Bytes work(in), out;
  std::string err;
  EXPECT_EQ(dvk_compress(run, work, out, err), 0) << err;
  return out;
}

// Rewrites a "DVKB" archive's header for an older generation.
Bytes as_generation(Bytes a, const char* magic) {
  std::memcpy(a.data(), magic, 4);
  if (std::strcmp(magic, "DVK7") == 0) a.erase(a.begin() + 28, a.begin() + 32);  // no prime1
  return a;
}

TEST(Legacy, EachGenerationDecodesWithItsArithmetic) {
  const Bytes in = fixtures::generate(fixtures::Kind::kText, 60000, 14);
  // An explicit prime count leaves no prime1 count, which DVK7 headers cannot carry; this
  // text's variant sets no bit 18, which DVK8 and DVK7 readers clear.
  RunSettings o;
  o.coding.prime_chunks = 6;
  struct {
    const char* magic;
    int arith;
    uint32_t info_arith;
  } table[] = {{"DVKA", 1, 1}, {"DVK9", 0, 0}, {"DVK8", 0, 0}, {"DVK7", 0, 0}};
  for (auto& t : table) {
    Bytes arc = as_generation(encode_with_arith(in, t.arith, o), t.magic);
    EXPECT_EQ(word_at(arc, 48 - (t.magic[3] == '7' ? 4 : 0)) & 0x40000u, 0u) << t.magic;
    RunSettings d;
    CodecInfo info;
    Bytes back;
    std::string err;
    ASSERT_EQ(dvk_decode(arc, d, back, info, err), 0) << t.magic << ": " << err;
    EXPECT_EQ(info.arith, t.info_arith) << t.magic;
    EXPECT_TRUE(back == in) << t.magic;
  }
  // The modes differ: a portable archive read as DVK9 leaves the encoder's steps and runs
  // past its records.
  Bytes arc = as_generation(encode_with_arith(in, 2, o), "DVK9");
  CodecInfo info;
  Bytes back;
  std::string err;
  RunSettings d;
  EXPECT_EQ(dvk_decode(arc, d, back, info, err), DROVIK_E_CORRUPT);
  EXPECT_NE(err.find(": coded data ends early"), std::string::npos) << err;
}

TEST(Legacy, AllRawArchivesOfEveryGenerationAndTheInverseFilter) {
  // Header fields as an older encoder wrote them, every chunk raw, e8e9 set: the stored
  // bytes are filtered, and the decoder must undo the filter.
  Bytes plain(10000);
  for (size_t i = 0; i < plain.size(); i++)
    plain[i] = (i % 7 == 0) ? 0xE8 : static_cast<uint8_t>(i * 31);
  Bytes filtered = plain;
  for (size_t i = 0; i + 4 < filtered.size();) {
    if (filtered[i] == 0xE8 || filtered[i] == 0xE9) {
      uint32_t v = word_at(filtered, i + 1) + static_cast<uint32_t>(i + 5);
      for (int k = 0; k < 4; k++) filtered[i + 1 + k] = static_cast<uint8_t>(v >> (8 * k));
      i += 5;
    } else {
      i++;
    }
  }
  InnerHeader h;
  h.orig_size = plain.size();
  h.chunk_size = 4096;
  h.chunk_count = 3;
  h.e8e9 = 1;
  Bytes arc;
  append_inner_header(arc, h);
  for (uint32_t c = 0; c < 3; c++) {
    uint32_t len = std::min<uint32_t>(4096, static_cast<uint32_t>(plain.size()) - c * 4096);
    append_le32(arc, len | 0x80000000u);
    arc.insert(arc.end(), filtered.begin() + c * 4096, filtered.begin() + c * 4096 + len);
  }
  for (const char* m : {"DVKB", "DVKA", "DVK9", "DVK8", "DVK7"}) {
    Bytes a = as_generation(arc, m);
    Bytes back;
    std::string err;
    ASSERT_TRUE(decode(a, back, err)) << m << ": " << err;
    EXPECT_TRUE(back == plain) << m;
  }
}

}  // namespace
