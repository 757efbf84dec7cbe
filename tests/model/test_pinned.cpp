// Pinned digests: one-chunk archives ("DVKB" header + chunk record) of fixed inputs in fixed
// configurations, coded from a fresh state. These equal the reference vectors
// (../shared/vectors/reference.tsv); any change that alters a coded byte fails here.
#include <gtest/gtest.h>

#include "common/shared_data.h"
#include "model/util.h"

using namespace drovik;

namespace {

// Appends the low n bytes of x, least significant first, whatever the host's byte order. put(a,
// 4096, 4) appends 00 10 00 00; bytes of x above the nth are dropped.
void put(std::vector<uint8_t>& v, uint64_t x, int n) {
  for (int i = 0; i < n; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// One vector: len bytes of path from offset off, coded with cfg. sha is the hex digest of the
// whole archive, header included, so a changed header field breaks it as surely as a changed
// payload byte.
struct Pin {
  const char* name;
  std::string path;
  long off, len;
  mt::Cfg cfg;
  const char* sha;
};

}  // namespace

TEST(Pinned, OneChunkArchivesMatchTheReferenceVectors) {
  REQUIRE_SHARED_DATA();
  const std::string lib = "/usr/lib/x86_64-linux-gnu/";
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
      {"c221_4k",
       "/usr/include/X11/keysymdef.h",
       172032,
       4096,
       {"v221", {0x98F70F1, 0x508E701, 0x244, 0xDD07BFFA, 0.0048f}},
       "3c2c46907331019acf28ad4b01b7c8729355ea39bf72dc03319760acd4c6b651"},
      {"num197_4k",
       "/usr/share/vim/vim90/keymap/tamil_tscii.vim",
       8192,
       4096,
       {"v197", {0x1CE50F1, 0xD901, 0x2000, 0xC507FFFF, 0.0036f}},
       "6680de173c6567ef76ddefcfc5ef35fdc3f97a9e26c21649464f11f3b4285ca0"},
      {"bin234_4k",
       lib + "libLLVM-15.so.1",
       17145856,
       4096,
       {"v234", {0x48EF4F1, 0x488DD01, 0x32C, 0xEA07FFFF, 0.0096f}},
       "ec6eedf3cadd35e274ae6eb1dc4f024fe83d92f8dcd1ee01d575cb10ef2f3d00"},
  };
  // Counts the pins really compared, so that skipped files cannot turn the test into an empty
  // pass.
  int checked = 0;
  for (const Pin& p : pins) {
    std::vector<uint8_t> in;
    if (!mt::read_file(p.path, p.off, p.len, in)) {
      // rfind(DROVIK_SHARED, 0) gives 0 only when the path starts with that prefix. A missing
      // shared file therefore stops the test, while a missing file elsewhere is skipped. A file
      // that is present must hold the bytes its digest was taken from.
      ASSERT_NE(p.path.rfind(DROVIK_SHARED, 0), 0u) << "corpus file missing: " << p.path;
      continue;  // a system file this machine does not have
    }
    const mt::Cfg& c = p.cfg;
    // A new model for each pin keeps one chunk's learning out of the next digest.
    mt::Model m(c);
    std::vector<uint8_t> payload;
    uint32_t size = mt::encode_chunk(c, m.buf, mt::fresh_scalars(), in, default_tabs(), payload);
    std::vector<uint8_t> a = {'D', 'V', 'K', 'B'};
    uint32_t lr;
    // The header stores the bit pattern of the float. A numeric conversion would turn 0.0048f into
    // 0.
    std::memcpy(&lr, &c.words.learning_rate, 4);
    // With the four magic bytes, the fields from here to the coded size make 64 bytes: this length
    // takes 8 and the thirteen after it 4 each. Their order and widths are part of the digest.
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
    // The coded size is known only after encode_chunk returns, which is why the chunk is coded
    // before the header is built.
    put(a, size, 4);
    a.insert(a.end(), payload.begin(), payload.end());
    EXPECT_EQ(sha256_hex(a.data(), a.size()), p.sha) << p.name;
    checked++;
  }
  // Six pins use mt::corpus paths and three use files under /usr, so six is the count when no
  // system file is present.
  EXPECT_GE(checked, 6);
}
