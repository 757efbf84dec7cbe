// Training samples: the picked entries, caps, and agreement between the two descriptions.
#include <gtest/gtest.h>
#include "common/shared_data.h"
#include "corpus.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

// Checks that train_segments, which only describes the training samples, agrees with
// build_samples, which copies them. Here gather turns a description back into bytes by copying
// each segment from the input, and also checks that the offsets run on without gaps. The tests
// cover which entries are picked, how lengths are cut, and finally equality of both results on a
// text.
std::vector<uint8_t> gather(const std::vector<TrainSeg>& segs, const std::vector<uint8_t>& in,
                            size_t chunk) {
  std::vector<uint8_t> out;
  for (const TrainSeg& s : segs) {
    const uint8_t* p = in.data() + static_cast<uint64_t>(s.chunk) * chunk;
    EXPECT_EQ(s.offset, out.size());
    out.insert(out.end(), p, p + s.len);
  }
  return out;
}

}  // namespace

TEST(TrainSamples, PicksEntriesEvenly) {
  const std::vector<int> list = {2, 5, 7, 9, 11};
  // Chunk size 100 and total 10000 keep even chunk 11 inside the input, so only the picking
  // matters.
  auto chunks = [&](int d) {
    std::vector<int> c;
    for (const TrainSeg& s : train_segments(list, d, 100, 10000, 0)) c.push_back(s.chunk);
    return c;
  };
  EXPECT_TRUE(chunks(0).empty());
  EXPECT_EQ(chunks(1), (std::vector<int>{2}));
  EXPECT_EQ(chunks(2), (std::vector<int>{2, 11}));
  // Both ends are kept and the rest spread between them: 3 of 5 entries gives indices 0, 2 and 4.
  EXPECT_EQ(chunks(3), (std::vector<int>{2, 7, 11}));
  EXPECT_EQ(chunks(-1), list);
  EXPECT_EQ(chunks(9), list);
}

TEST(TrainSamples, LengthsCapsAndChunksPastTheEnd) {
  // total 1250, chunk 500: chunk 2 has 250 bytes, chunk 3 none.
  const std::vector<TrainSeg> whole = train_segments({0, 2, 3}, -1, 500, 1250, 0);
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0].len, 500u);
  EXPECT_EQ(whole[1].len, 250u);
  EXPECT_EQ(whole[1].offset, 500u);
  // A chunk past the end keeps its entry with length 0, so segments still match the list one to
  // one.
  EXPECT_EQ(whole[2].len, 0u);
  EXPECT_EQ(whole[2].offset, 750u);
  // Chunk 2 starts at 2000 and has 600 bytes left, which the cap cuts to 512. A cap of 0 means no
  // cap.
  const std::vector<TrainSeg> cut = train_segments({0, 2, 3}, -1, 1000, 2600, 512);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].len, 512u);
  EXPECT_EQ(cut[1].len, 512u);
  EXPECT_EQ(cut[1].offset, 512u);
  EXPECT_EQ(cut[2].len, 0u);
}

TEST(TrainSamples, SegmentsDescribeTheBuiltSamples) {
  const std::vector<uint8_t> in = corpus_file("alice29.txt");
  ASSERT_FALSE(in.empty());
  const size_t chunk = 6000;
  const int n = static_cast<int>((in.size() + chunk - 1) / chunk);
  const std::vector<int> list = prime_pool(n, 12, 3, 1);
  struct Case {
    int d, cap;
  } cases[] = {{-1, 0}, {4, 0}, {4, 512}, {1, 1000}, {0, 0}, {12, 3000}};
  for (const Case& c : cases) {
    std::vector<uint8_t> all, samples;
    build_samples(list, c.d, chunk, in.data(), in.size(), all, samples, c.cap);
    const std::vector<TrainSeg> segs = train_segments(list, c.d, chunk, in.size(), c.cap);
    EXPECT_EQ(gather(segs, in, chunk), samples) << "d=" << c.d << " cap=" << c.cap;
    // The first output ignores both count and cap, so it must match the uncapped description of
    // the full list in every case.
    std::vector<TrainSeg> every = train_segments(list, -1, chunk, in.size(), 0);
    EXPECT_EQ(gather(every, in, chunk), all);
  }
  // The last chunk of the file is short and still described exactly.
  std::vector<uint8_t> all, samples;
  build_samples({n - 1}, 1, chunk, in.data(), in.size(), all, samples, 0);
  EXPECT_EQ(samples.size(), in.size() - size_t(n - 1) * chunk);
}
