// Damaged archives: every call fails with a documented code and a message, returns
// nothing and never crashes; a damaged chunk is caught by its checks, not restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/api_support.h"

namespace {

using namespace api;

// Builds one small archive, damages it in many ways and checks the code that each call returns.
// layout_of walks the chunk records with load32 to find the offsets, damages() lists functions
// that make a damaged copy from the archive and those offsets, and the test applies them one by
// one. The offsets describe the intact archive, so each damage starts from that and not from the
// result of the one before.
uint32_t load32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Where things are in the archive under test.
struct Layout {
  size_t inner = 0;  // start of the inner archive, after the container
  // payload is the offset of the first payload byte from the start of the whole archive, so the
  // record's length word lies at payload - 4.
  struct Chunk {
    size_t payload;
    size_t length;
    bool raw;
  };
  std::vector<Chunk> chunks;
};

// The inner archive is a 60-byte header and one record per chunk: a little-endian word
// (bit 31: stored raw, bits 0-30: payload length) and the payload.
Layout layout_of(const Bytes& archive, const drovik_info& info) {
  Layout l;
  // Whatever precedes the inner archive belongs to the container. For the test's archive that is
  // 84 + 10 bytes of name + 3 * 4 = 106.
  l.inner = static_cast<size_t>(info.archive_size - info.inner_size);
  size_t p = l.inner + 60;
  for (uint32_t i = 0; i < info.chunk_count && p + 4 <= archive.size(); i++) {
    const uint32_t w = load32(archive, p);
    // For example, the word 0x80001000 gives a raw chunk of 4096 bytes, and 0x00001000 a coded one
    // of the same length.
    l.chunks.push_back({p + 4, static_cast<size_t>(w & 0x7FFFFFFFu), (w & 0x80000000u) != 0});
    p += 4 + (w & 0x7FFFFFFFu);
  }
  // The records must end exactly at the end of the archive. Otherwise the list is emptied, which
  // the test's check of the chunk count turns into a failure. This also covers a length that runs
  // past the end, since p then overshoots and the loop stops.
  if (p != archive.size()) l.chunks.clear();
  return l;
}

// With either, the test makes no check on the result of get_info.
enum class Info { fails, succeeds, either };

struct Damage {
  const char* name;
  std::function<Bytes(const Bytes&, const Layout&)> apply;
  std::vector<int> codes;  // what decompress and test may return
  Info info;               // what get_info, which decodes nothing, does with it
};

// The copy is taken by value, so the caller's archive stays intact. A mask other than zero always
// changes the byte, and at() throws if an offset lies outside the archive.
Bytes flip(Bytes b, size_t at, uint8_t mask = 0xFF) {
  b.at(at) ^= mask;
  return b;
}
// n must not exceed the size of b, as the iterator would then pass the end.
Bytes cut(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}
// Noise behind the given leading bytes.
Bytes with_prefix(const Bytes& head, size_t n, uint32_t seed) {
  // The fixed seed gives the same bytes on every run. n must be at least the length of head, which
  // is copied over the start of the noise.
  Bytes b = noise(n, seed);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

bool one_of(const std::vector<int>& codes, int rc) {
  return std::find(codes.begin(), codes.end(), rc) != codes.end();
}

const int CORRUPT = DROVIK_E_CORRUPT;

// The entries index chunks[0] and chunks[1] without a check, so the layout passed in must hold at
// least two chunks.
std::vector<Damage> damages() {
  using L = const Layout&;
  using B = const Bytes&;
  // Fixed offsets count from the start of the container, the others from l.inner or a chunk's
  // payload. With inner at 106, cutting at inner - 6 leaves 100 bytes and ends inside the 12 bytes
  // of per-chunk values. Flipping bit 0 at payload - 4 changes the stored length by one, which
  // shifts every record after it. Damage inside a payload leaves headers and lengths consistent,
  // so get_info still succeeds there and only decoding notices.
  return {
      {"empty_input", [](B, L) { return Bytes{}; }, {CORRUPT}, Info::fails},
      {"cut_to_3_bytes", [](B a, L) { return cut(a, 3); }, {CORRUPT}, Info::fails},
      {"cut_in_container_header", [](B a, L) { return cut(a, 60); }, {CORRUPT}, Info::fails},
      {"cut_in_crc_list", [](B a, L l) { return cut(a, l.inner - 6); }, {CORRUPT}, Info::fails},
      {"cut_in_inner_header",
       [](B a, L l) { return cut(a, l.inner + 30); },
       {CORRUPT},
       Info::fails},
      {"cut_in_first_payload",
       [](B a, L l) { return cut(a, l.chunks[0].payload + l.chunks[0].length / 2); },
       {CORRUPT},
       Info::fails},
      {"cut_last_byte", [](B a, L) { return cut(a, a.size() - 1); }, {CORRUPT}, Info::fails},
      {"trailing_byte",
       [](B a, L) {
         // The archive comes in by const reference, so the extra byte goes onto a copy.
         Bytes b = a;
         b.push_back(0);
         return b;
       },
       {CORRUPT},
       Info::fails},
      {"container_magic", [](B a, L) { return flip(a, 0); }, {CORRUPT}, Info::fails},
      // An unknown container version is damage or a newer format.
      {"container_version",
       [](B a, L) { return flip(a, 4, 0x02); },
       {CORRUPT, DROVIK_E_UNSUPPORTED},
       Info::fails},
      {"container_original_size", [](B a, L) { return flip(a, 8, 0x01); }, {CORRUPT}, Info::fails},
      {"container_mtime", [](B a, L) { return flip(a, 40, 0x01); }, {CORRUPT}, Info::fails},
      {"container_sha256", [](B a, L) { return flip(a, 60, 0x10); }, {CORRUPT}, Info::fails},
      {"container_header_crc", [](B a, L) { return flip(a, 81, 0x01); }, {CORRUPT}, Info::fails},
      {"container_name", [](B a, L) { return flip(a, 84, 0x20); }, {CORRUPT}, Info::fails},
      {"container_chunk_crc",
       [](B a, L l) { return flip(a, l.inner - 7, 0x01); },
       {CORRUPT},
       Info::fails},
      {"inner_magic", [](B a, L l) { return flip(a, l.inner); }, {CORRUPT}, Info::fails},
      {"inner_original_size",
       [](B a, L l) { return flip(a, l.inner + 4, 0x01); },
       {CORRUPT},
       Info::fails},
      {"inner_chunk_size",
       [](B a, L l) { return flip(a, l.inner + 13, 0x01); },
       {CORRUPT},
       Info::fails},
      {"inner_chunk_count",
       [](B a, L l) { return flip(a, l.inner + 20, 0x01); },
       {CORRUPT},
       Info::fails},
      {"inner_learning_rate_sign",
       [](B a, L l) { return flip(a, l.inner + 59, 0x80); },
       {CORRUPT},
       Info::fails},
      // A model configuration word: a different model decodes wrong bytes, or one this
      // decoder does not know is refused.
      {"inner_variant_word",
       [](B a, L l) { return flip(a, l.inner + 48, 0x01); },
       {CORRUPT, DROVIK_E_UNSUPPORTED},
       Info::either},
      {"chunk_length_word",
       [](B a, L l) { return flip(a, l.chunks[1].payload - 4, 0x01); },
       {CORRUPT},
       Info::fails},
      {"first_coded_payload",
       [](B a, L l) { return flip(a, l.chunks[0].payload + l.chunks[0].length / 2, 0x01); },
       {CORRUPT},
       Info::succeeds},
      {"coded_payload_last_byte",
       [](B a, L l) { return flip(a, l.chunks[1].payload + l.chunks[1].length - 1, 0x01); },
       {CORRUPT},
       Info::succeeds},
      {"raw_payload",
       [](B a, L l) {
         // Flips one bit in the middle of the first raw chunk. Raw bytes pass through no decoder
         // that could stumble over them, so a check on the content has to catch this.
         for (const Layout::Chunk& c : l.chunks)
           if (c.raw) return flip(a, c.payload + c.length / 2, 0x04);
         return Bytes();
       },
       {CORRUPT},
       Info::succeeds},
      {"garbage", [](B, L) { return noise(2000, 3); }, {CORRUPT}, Info::fails},
      {"garbage_after_container_magic_and_version",
       [](B, L) {
         // The first 8 bytes are plausible and the noise starts behind them, so the call gets past
         // the magic and version before it meets garbage.
         return with_prefix({'D', 'V', 'K', 'P', 1, 0, 0, 0}, 2000, 4);
       },
       {CORRUPT},
       Info::fails},
      {"garbage_after_inner_magic",
       [](B, L) {
         return with_prefix({'D', 'V', 'K', 'B'}, 2000, 5);
       },
       {CORRUPT},
       Info::fails},
  };
}

TEST(ApiDamage, EveryDamageFailsCleanly) {
  // Two chunks of prose and one of noise, which is stored raw.
  Bytes original = corpus("alice29.txt", 8192);
  // 8192 bytes of prose and 4096 of noise, cut into chunks of 4096, give exactly three chunks with
  // the noise alone in the last.
  const Bytes tail = noise(4096, 9);
  original.insert(original.end(), tail.begin(), tail.end());
  drovik_params p;
  drovik_params_init(&p);
  p.chunk = 4096;
  const Result c = compress(original, "damage.txt", 1000, &p);
  ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
  const Bytes& archive = c.out;
  drovik_info info;
  ASSERT_EQ(get_info(archive, info).rc, DROVIK_OK);
  // These checks stop the test before any damage is applied if the archive does not have the shape
  // the table relies on: two coded chunks, then a raw one.
  ASSERT_EQ(info.chunk_count, 3u);
  const Layout l = layout_of(archive, info);
  ASSERT_EQ(l.chunks.size(), 3u) << "chunk records do not span the inner archive";
  ASSERT_FALSE(l.chunks[0].raw);
  ASSERT_FALSE(l.chunks[1].raw);
  ASSERT_TRUE(l.chunks[2].raw);
  // Pins the size of the container header, on which the fixed offsets in the table depend.
  ASSERT_EQ(l.inner, 84 + std::strlen("damage.txt") + 4 * 3);

  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    const Bytes damaged = d.apply(archive, l);
    // A damage that changed nothing would make the calls below succeed for the wrong reason.
    ASSERT_TRUE(damaged != archive);

    const Result dec = decompress(damaged, nullptr);
    const Result tst = test(damaged, nullptr);
    EXPECT_TRUE(one_of(d.codes, dec.rc))
        << "drovik_decompress returned " << dec.rc << ": " << dec.err;
    // Where two codes are allowed, drovik_test must still pick the same one as drovik_decompress.
    EXPECT_EQ(tst.rc, dec.rc) << "drovik_test: " << tst.err;
    drovik_info di;
    const Result inf = get_info(damaged, di);
    if (d.info == Info::fails) {
      EXPECT_NE(inf.rc, DROVIK_OK);
    }
    if (d.info == Info::succeeds) {
      EXPECT_EQ(inf.rc, DROVIK_OK) << inf.err;
    }
  }
}

}  // namespace
