// Pinned digests: one-chunk archives ("DVKB" header + chunk record) of fixed inputs in fixed
// configurations, coded from a fresh state. Those of corpus cuts equal the reference vectors
// (../shared/vectors/reference.tsv); those of generated inputs cover the remaining
// configurations. Any change that alters a coded byte fails here.
#include <gtest/gtest.h>

#include "common/fixtures.h"
#include "common/shared_data.h"
#include "model/util.h"

using namespace drovik;

namespace {

void put(std::vector<uint8_t>& v, uint64_t x, int n) {
  for (int i = 0; i < n; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

struct Pin {
  const char* name;
  std::string path;
  long off, len;
  mt::Cfg cfg;
  const char* sha;
};

// The input coded as one chunk from a fresh state, behind the header of a one-chunk archive.
std::vector<uint8_t> one_chunk_archive(const mt::Cfg& c, const std::vector<uint8_t>& in) {
  mt::Model m(c);
  std::vector<uint8_t> payload;
  uint32_t size = mt::encode_chunk(c, m.buf, mt::fresh_scalars(), in, default_tabs(), payload);
  std::vector<uint8_t> a = {'D', 'V', 'K', 'B'};
  uint32_t lr;
  std::memcpy(&lr, &c.words.learning_rate, 4);
  put(a, in.size(), 8);
  put(a, 4096, 4);
  put(a, c.words.tbits, 4);
  put(a, 1, 4);
  put(a, 16, 4);
  put(a, 4, 4);
  put(a, c.words.ext_word, 4);
  put(a, 0, 4);
  put(a, 32, 4);
  put(a, c.words.flags, 4);
  put(a, c.words.variant_word, 4);
  put(a, 0, 4);
  put(a, lr, 4);
  put(a, size, 4);
  a.insert(a.end(), payload.begin(), payload.end());
  return a;
}

}  // namespace

TEST(Pinned, OneChunkArchivesMatchTheReferenceVectors) {
  REQUIRE_SHARED_DATA();
  const Pin pins[] = {
      {"text3k",
       mt::corpus("alice29.txt"),
       10000,
       3000,
       {"v239", {0x9148DCF1, 0x78CEF01, 0x1000, 0xEF03FFFF, 0.0048f}},
       "0684b77dcfd032023a34cf49da960a1b1cbd5aea1875fccfd1512050d19c4628"},
      {"table4k",
       mt::corpus("kppkn.gtb"),
       40960,
       4096,
       {"v238", {0x8E8CF1, 0x70CDB01, 0x204, 0xEE07FFFF, 0.0036f}},
       "71d8bd16a93bc299aba73c567b7a7d7e6fb6e82ae8945402bf45514765759ae3"},
      {"geo4k",
       mt::corpus("geo.protodata"),
       12288,
       4096,
       {"v43", {0x11, 0x2740001, 0x1A4, 0x2B07FFFF, 0.0036f}},
       "73ee9a27948986de82cd001c9abb7f85b2a2cdf8d83ffb14e05a9a47130a90cc"},
      {"html4k",
       mt::corpus("html"),
       20480,
       4096,
       {"v57", {0x4088F1, 0x29C0001, 0x1C0, 0x3903FFFF, 0.002f}},
       "4a3d230e6c4aaeaa41f122a65dbc573f3bf09cb30c7e677e6136e3baab6c888c"},
      {"jpeg4k",
       mt::corpus("fireworks.jpeg"),
       20000,
       4000,
       {"v43", {0x11, 0x2740001, 0x1A4, 0x2B07FFFF, 0.0036f}},
       "a3a6c284d568dbc7227b7ff70892a07effa3a0c09070ebdd3f1569f5ea0cca32"},
      {"empty",
       mt::corpus("html"),
       0,
       0,
       {"v25", {0x11, 0x1, 0x0, 0x1903FFFF, 0.0024f}},
       "13928c1b9fe8db7fd0ecf198a253f700ca19569d395fcf5195fe67c35812fa22"},
  };
  for (const Pin& p : pins) {
    std::vector<uint8_t> in;
    ASSERT_TRUE(mt::read_file(p.path, p.off, p.len, in)) << "corpus file missing: " << p.path;
    const std::vector<uint8_t> a = one_chunk_archive(p.cfg, in);
    EXPECT_EQ(sha256_hex(a.data(), a.size()), p.sha) << p.name;
  }
}

TEST(Pinned, OneChunkArchivesOfGeneratedInputs) {
  // The configurations the corpus cuts above leave out, each on the kind of input it is
  // chosen for: C-like source (221), numeric records (197), machine code (234).
  const struct {
    const char* name;
    fixtures::Kind kind;
    mt::Cfg cfg;
    const char* sha;
  } pins[] = {
      {"code221_4k",
       fixtures::Kind::kCode,
       {"v221", {0x98F70F1, 0x508E701, 0x244, 0xDD07BFFA, 0.0048f}},
       "2b9a546ca3dda1fac3c243d4ea356132dfcd5d23c21f11230a8a02d8f120c964"},
      {"table197_4k",
       fixtures::Kind::kTable,
       {"v197", {0x1CE50F1, 0xD901, 0x2000, 0xC507FFFF, 0.0036f}},
       "6c1f9aae04dcb581e7e3720a45ffe47c4d8745dc35a3c79ace128cc98ddfc1f6"},
      {"x86_234_4k",
       fixtures::Kind::kX86,
       {"v234", {0x48EF4F1, 0x488DD01, 0x32C, 0xEA07FFFF, 0.0096f}},
       "ad0e8aed2aa35eb4a96689088f7da569024a730b0c5959237b9a9aa6da05f73c"},
  };
  for (const auto& p : pins) {
    const std::vector<uint8_t> a = one_chunk_archive(p.cfg, fixtures::generate(p.kind, 4096));
    EXPECT_EQ(a[63] & 0x80, 0) << p.name << ": stored raw, the model not exercised";
    EXPECT_EQ(sha256_hex(a.data(), a.size()), p.sha) << p.name;
  }
}
