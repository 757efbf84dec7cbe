// Chunk CRC-32s handed to the decoder: each chunk is checked as soon as it is final and
// the first mismatch ends the run.
#include <gtest/gtest.h>

#include "codec_fixture.h"
#include "common/shared_data.h"
#include "format/container.h"
#include "format/inner.h"

using namespace drovik;

namespace {

using namespace codec_test;

struct Checked {
  int rc;
  std::string error;
  CodecInfo info;
};

Checked decode_with(const Bytes& arc, const std::vector<uint32_t>& crcs, int threads = 0) {
  RunSettings o;
  if (threads > 0) o.resources.threads = threads;
  Checked c;
  Bytes out;
  c.rc = dvk_decode(arc, o, out, c.info, c.error, ChunkCrcs{crcs.data(), crcs.size()});
  return c;
}

TEST(ChunkCheck, FirstMismatchEndsTheDecode) {
  const Bytes in = corpus_or_seeded("lcet10.txt", 0, 200000);
  ASSERT_EQ(in.size(), 200000u);
  const Bytes arc = encode(in);
  InnerArchive a;
  std::string err;
  ASSERT_TRUE(parse_inner(arc, a, err)) << err;
  const uint32_t n = a.header.chunk_count, chunk = a.header.chunk_size;
  std::vector<uint32_t> crcs(n);
  for (uint32_t c = 0; c < n; c++)
    crcs[c] = crc32_of(in.data() + uint64_t(c) * chunk,
                       std::min<uint64_t>(chunk, in.size() - uint64_t(c) * chunk), 0);

  const Checked good = decode_with(arc, crcs);
  EXPECT_EQ(good.rc, DROVIK_OK) << good.error;
  EXPECT_GT(good.info.waves_ms, 0.0);

  // A wrong CRC of a prime chunk (the pool holds the first chunk) stops before the waves;
  // one of the last chunk is found in the waves.
  for (uint32_t bad : {0u, n - 1}) {
    std::vector<uint32_t> wrong = crcs;
    wrong[bad] ^= 1;
    const Checked c = decode_with(arc, wrong);
    EXPECT_EQ(c.rc, DROVIK_E_CORRUPT) << bad;
    EXPECT_EQ(c.error, "corrupt archive: chunk " + std::to_string(bad) +
                           " CRC32 mismatch (data corruption detected)");
    if (bad == 0) {
      EXPECT_EQ(c.info.waves_ms, 0.0) << "the waves ran after a bad prime chunk";
    }
  }

  // The chunks after a damaged one in the waves are not begun, whichever thread finds it:
  // at most the pool, the rest chunks up to it and one more per other thread.
  const uint32_t mid = n / 2;
  std::vector<uint32_t> wrong = crcs;
  wrong[mid] ^= 1;
  const Checked c = decode_with(arc, wrong, 2);
  EXPECT_EQ(c.error, "corrupt archive: chunk " + std::to_string(mid) +
                         " CRC32 mismatch (data corruption detected)");
  EXPECT_LE(c.info.chunks_decoded, a.header.prime_chunks + mid + 2);
  EXPECT_LT(c.info.chunks_decoded, n);

  // CRCs that do not describe this archive are not used.
  std::vector<uint32_t> short_list(crcs.begin(), crcs.end() - 1);
  short_list[0] ^= 1;
  EXPECT_EQ(decode_with(arc, short_list).rc, DROVIK_OK);
}

}  // namespace
