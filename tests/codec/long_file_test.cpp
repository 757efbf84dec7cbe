// One deliberate large case: a file long enough for segment dictionaries.
#include <gtest/gtest.h>

#include "codec_fixture.h"
#include "common/fixtures.h"
#include "common/shared_data.h"
#include "common/log_capture.h"

using namespace drovik;

namespace {

using namespace codec_test;

// size bytes of the named corpus files, one after another, repeated as needed.
Bytes corpus_mix(const std::vector<const char*>& names, uint64_t size) {
  Bytes text;
  while (text.size() < size)
    for (const char* n : names) {
      Bytes b;
      EXPECT_TRUE(read_cut(std::string(DROVIK_SHARED) + "/corpus/" + n, 0, -1, b)) << n;
      if (b.empty()) return {};
      text.insert(text.end(), b.begin(), b.end());
    }
  text.resize(size);
  return text;
}

TEST(LongFile, SegmentDictionariesRoundTrip) {
  REQUIRE_SHARED_DATA();
  // 256 chunks of 128 KiB make one segment; four more chunks start the second, so the
  // rest chunks after the first 256 are coded with the first segment's bytes as dictionary.
  const uint64_t chunk = 131072, size = 260 * chunk;
  const Bytes text = corpus_mix({"lcet10.txt", "plrabn12.txt", "alice29.txt", "asyoulik.txt",
                                 "html", "urls.10K", "kppkn.gtb", "geo.protodata"},
                                size);
  ASSERT_EQ(text.size(), size);
  RunSettings o;
  o.coding.chunk = chunk;
  LogCapture lines;
  o.sinks.verbose = true;
  o.sinks.log = lines.sink();
  Bytes arc = encode(text, o);
  const std::string log = lines.text();
  EXPECT_NE(log.find("chunks 260 x 131072"), std::string::npos) << log;
  EXPECT_EQ(word_at(arc, 36), 256u + 16u);  // segment span 256
  EXPECT_LT(arc.size(), size / 3);
  Bytes back;
  std::string err;
  ASSERT_TRUE(decode(arc, back, err)) << err;
  EXPECT_TRUE(back == text);
}

TEST(LongFile, MachineCodeOf8MiBUses16LocalTemplates) {
  // 8 MiB of machine code in 512 chunks of 16 KiB: 32 prime chunks, 4 of them coded cold,
  // so an accepted filter switches to 16 local templates over a rebuilt pool of 56 chunks.
  const Bytes in = fixtures::generate(fixtures::Kind::kX86, 8 << 20);
  RunSettings o;
  o.coding.chunk =
      16384;  // a given chunk size keeps the mixed-content parameter set out of the way
  LogCapture lines;
  o.sinks.verbose = true;
  o.sinks.log = lines.sink();
  Bytes arc = encode(in, o);
  const std::string log = lines.text();
  EXPECT_NE(log.find("chunks 512 x 16384"), std::string::npos) << log;
  EXPECT_NE(log.find("auto local16/pc56 (e8e9 accepted)"), std::string::npos) << log;
  EXPECT_EQ(word_at(arc, 24), 56u);             // prime chunks
  EXPECT_EQ(word_at(arc, 28), 4u);              // prime1 chunks
  EXPECT_EQ((word_at(arc, 48) >> 19) & 7, 4u);  // 16 local templates
  EXPECT_EQ(word_at(arc, 52), 1u);              // filtered
  Bytes back;
  std::string err;
  ASSERT_TRUE(decode(arc, back, err)) << err;
  EXPECT_TRUE(back == in);
}

}  // namespace

namespace {

TEST(LongFile, BestModeIsNeverLargerThanTheDefaultOrTheFixedLayout) {
  REQUIRE_SHARED_DATA();
  // Over 3 MiB the best mode lays the input out in at least 16 chunks with segment
  // dictionaries, and then codes the whole input with that layout, with a pool of 16
  // prime chunks, with the default's choice and with 256 KiB, 1 MiB and 2 MiB chunks,
  // keeping the smallest.
  const uint64_t size = (4u << 20) + (512u << 10);
  const Bytes text =
      corpus_mix({"lcet10.txt", "plrabn12.txt", "alice29.txt", "html", "urls.10K"}, size);
  ASSERT_EQ(text.size(), size);
  RunSettings o;
  o.coding.best = true;
  LogCapture lines;
  o.sinks.verbose = true;
  o.sinks.log = lines.sink();
  const Bytes arc = encode(text, o);
  const std::string log = lines.text();
  EXPECT_NE(log.find("best final 2 of 6"), std::string::npos) << log;  // the pool of 16
  EXPECT_NE(log.find("chunks 18 x 262144"), std::string::npos) << log;
  EXPECT_EQ(word_at(arc, 24), 16u) << log;        // prime chunks
  EXPECT_EQ(word_at(arc, 36), 16u + 16u) << log;  // segment span 16 chunks
  EXPECT_LE(arc.size(), encode(text).size());
  for (uint64_t chunk : {262144u, 1048576u, 2097152u}) {
    RunSettings fixed;
    fixed.coding.chunk = chunk;
    EXPECT_LE(arc.size(), encode(text, fixed).size()) << chunk;
  }
  Bytes back;
  std::string err;
  ASSERT_TRUE(decode(arc, back, err)) << err;
  EXPECT_TRUE(back == text);
}

}  // namespace
