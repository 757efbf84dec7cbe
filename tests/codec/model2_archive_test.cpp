// Model 2's archives ("DVKC" in container versions 3 and 4) through the library: round trips
// per input class on the buffer, stream and member paths, the same bytes on any thread
// count, one pinned digest per class, the refusal of damaged model words and of headers
// over the memory limit, the container versions older readers refuse, and the options.
//
// The pins change whenever model 2 does: scripts/pin_model2_digests.sh rewrites them from
// the digests this test prints.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codec/codec_fixture.h"
#include "common/fixtures.h"
#include "drovik.h"
#include "format/checksums.h"

namespace {

using codec_test::Bytes;
using codec_test::sha_hex;

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

// One input of each class. The coded classes take 16 KiB chunks, so that an input of
// 128 KiB has eight, a pool (a cold chunk), the template learned on it and a dictionary, like
// a large input, while staying quick.
struct Input {
  const char* name;
  Bytes bytes;
  uint64_t chunk;  // 0: model 2's automatic layout
};

Bytes noise(size_t n, uint64_t seed) {
  fixtures::Rng r(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(r.next() >> 56);
  return b;
}

// Numbered lines: records of a few kinds, about 72 bytes in a hundred unlike the last.
Bytes numbered_lines(size_t n) {
  Bytes b;
  char line[64];
  for (unsigned i = 0; b.size() < n; ++i) {
    const int len = std::snprintf(line, sizeof line, "record %06u value %u name item%u\n", i,
                                  i * 7919u % 1000u, i % 97u);
    b.insert(b.end(), line, line + len);
  }
  b.resize(n);
  return b;
}

// Records of 16 bytes: a counter, two small numbers and eight bytes that follow it.
Bytes records(size_t n) {
  Bytes b;
  for (uint32_t i = 0; b.size() < n; ++i) {
    const uint32_t a = i * 7919u % 1000u, c = i % 97u;
    const uint8_t head[8] = {static_cast<uint8_t>(i),       static_cast<uint8_t>(i >> 8),
                             static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 24),
                             static_cast<uint8_t>(a),       static_cast<uint8_t>(a >> 8),
                             static_cast<uint8_t>(c),       static_cast<uint8_t>(c >> 8)};
    b.insert(b.end(), head, head + 8);
    for (uint32_t j = 0; j < 8; ++j) b.push_back(static_cast<uint8_t>(i * (j + 3) % 251));
  }
  b.resize(n);
  return b;
}

const std::vector<Input>& inputs() {
  using fixtures::Kind;
  static const std::vector<Input> all = {
      {"text", fixtures::generate(Kind::kText, 128 * KIB, 1), 16 * KIB},
      {"code", fixtures::generate(Kind::kCode, 128 * KIB, 2), 16 * KIB},
      {"x86", fixtures::generate(Kind::kX86, 128 * KIB, 3), 16 * KIB},
      {"table", fixtures::generate(Kind::kTable, 128 * KIB, 4), 16 * KIB},
      {"random", noise(64 * KIB, 5), 16 * KIB},
      // Sixteen chunks: a pool of eight cold ones, whose template codes the rest with the
      // pool as dictionary.
      {"code sixteen chunks", fixtures::generate(Kind::kCode, 160 * KIB, 8), 10 * KIB},
      // Sixty-four: four cold chunks of a pool of sixteen, their template coding the other
      // twelve with the cold ones as dictionary, and the rest with the whole pool.
      {"code sixty-four chunks", fixtures::generate(Kind::kCode, 256 * KIB, 9), 4 * KIB},
      {"text one chunk", fixtures::generate(Kind::kText, 40 * KIB, 6), 0},
      // Nine chunks of 72 KiB: a template learned from four cold chunks, 288 KiB, more than
      // its last 256 KiB, so its tables learn the first 32 KiB in parts.
      {"lines nine chunks", numbered_lines(9 * 72 * KIB), 72 * KIB},
      {"empty", Bytes(), 0},
      {"one byte", Bytes{'x'}, 0},
  };
  return all;
}

drovik_params model2_params(uint64_t chunk = 0, int threads = 0) {
  drovik_params p;
  drovik_params_init(&p);
  p.model = 2;
  p.chunk = chunk;
  p.threads = threads;
  return p;
}

// The library's archive of data ("" name, time 0), or a failure.
int compress(const Bytes& data, const drovik_params& p, Bytes& archive, std::string& error) {
  void* arc = nullptr;
  size_t size = 0;
  char err[512] = "";
  const int rc = drovik_compress(data.data(), data.size(), "", 0, &p, &arc, &size, err, sizeof err);
  error = err;
  if (rc == DROVIK_OK) {
    archive.assign(static_cast<uint8_t*>(arc), static_cast<uint8_t*>(arc) + size);
    drovik_free(arc);
  }
  return rc;
}

// The archive of data with the library's defaults (no parameters at all).
Bytes archive_of_default(const Bytes& data) {
  void* arc = nullptr;
  size_t size = 0;
  char err[512] = "";
  EXPECT_EQ(drovik_compress(data.data(), data.size(), "", 0, nullptr, &arc, &size, err, sizeof err),
            DROVIK_OK)
      << err;
  Bytes a(static_cast<uint8_t*>(arc), static_cast<uint8_t*>(arc) + size);
  drovik_free(arc);
  return a;
}

Bytes archive_of(const Input& in, int threads = 0) {
  Bytes a;
  std::string error;
  EXPECT_EQ(compress(in.bytes, model2_params(in.chunk, threads), a, error), DROVIK_OK) << error;
  return a;
}

// The archive of each input on all threads, made once.
const Bytes& cached_archive(const Input& in) {
  static std::map<std::string, Bytes> made;
  auto it = made.find(in.name);
  if (it == made.end()) it = made.emplace(in.name, archive_of(in)).first;
  return it->second;
}

// What drovik_get_info tells of an archive it reads (a failure is reported, with zeros).
drovik_info info_of(const Bytes& archive) {
  drovik_info info;
  drovik_info_init(&info);
  char err[256] = "";
  EXPECT_EQ(drovik_get_info(archive.data(), archive.size(), &info, err, sizeof err), DROVIK_OK)
      << err;
  return info;
}

struct Decoded {
  int rc = -1;
  Bytes out;
  bool returned = false;  // a buffer came back
  std::string error;
};

Decoded decompress(const Bytes& archive, const drovik_params* p = nullptr) {
  Decoded d;
  void* out = nullptr;
  size_t size = 0;
  char err[512] = "";
  d.rc = drovik_decompress(archive.data(), archive.size(), p, &out, &size, err, sizeof err);
  d.error = err;
  if (out) {
    d.returned = true;
    d.out.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    drovik_free(out);
  }
  return d;
}

uint32_t le32(const Bytes& b, size_t at) { return codec_test::word_at(b, at); }
void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the inner archive of a one-member container starts: after its fixed part, the
// stored name and the chunk CRCs.
size_t inner_at(const Bytes& a) {
  const size_t fixed = container_fixed_size(le32(a, 4));
  return fixed + le32(a, 36) + 4 * static_cast<size_t>(le32(a, 28));
}

// Recomputes the container header's CRC-32 after an edit of its fields.
void fix_container_crc(Bytes& a) {
  const size_t tail_end = inner_at(a);
  uint32_t c = crc32_of(a.data(), 80, 0);
  c = crc32_of(a.data() + DVKP_HEADER, tail_end - DVKP_HEADER, c);
  put_le32(a, 80, c);
}

// ---- round trips ----

// Round trips of every class through the buffer calls: a DVKC inner archive in a version-3
// container, decoded by the default parameters (no option needed to read model 2).
TEST(Model2Archive, RoundTripsEveryClass) {
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    const Bytes& a = cached_archive(in);
    ASSERT_GT(a.size(), DVKP_HEADER);
    EXPECT_EQ(le32(a, 4), 3u);
    EXPECT_EQ(std::memcmp(a.data() + inner_at(a), "DVKC", 4), 0);
    const Decoded d = decompress(a);
    ASSERT_EQ(d.rc, DROVIK_OK) << d.error;
    EXPECT_EQ(d.out, in.bytes);
  }
}

// The encoder's look at the bytes sets the contexts in the words: the text ones for text,
// the sparse and gap ones for other data, and the stride ones with the table's 32-byte
// records.
TEST(Model2Archive, ContextsFollowWhatTheBytesAre) {
  const struct {
    const char* name;
    uint32_t flags;  // bits 3-6: sparse, stride, text, gap contexts
    uint32_t stride;
  } cases[] = {
      {"text", 32, 0},       {"code", 32, 0}, {"x86", 8 | 64, 0}, {"table", 8 | 16 | 64, 32},
      {"random", 8 | 64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Input* in = nullptr;
    for (const Input& i : inputs())
      if (i.name == c.name) in = &i;
    ASSERT_NE(in, nullptr);
    const Bytes& a = cached_archive(*in);
    const size_t h = inner_at(a);
    EXPECT_EQ(le32(a, h + 44) & 0x78u, c.flags);
    EXPECT_EQ((le32(a, h + 32) >> 8) & 0xFFFFu, c.stride);
  }
}

struct Pipe {
  const Bytes* in = nullptr;
  size_t pos = 0;
  Bytes out;
};

ptrdiff_t read_piece(void* user, void* buf, size_t cap) {
  Pipe& p = *static_cast<Pipe*>(user);
  const size_t n = std::min<size_t>({cap, 10000, p.in->size() - p.pos});
  if (n) std::memcpy(buf, p.in->data() + p.pos, n);
  p.pos += n;
  return static_cast<ptrdiff_t>(n);
}

int write_piece(void* user, const void* buf, size_t n) {
  Pipe& p = *static_cast<Pipe*>(user);
  p.out.insert(p.out.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
  return 0;
}

// The stream calls write the buffer call's bytes and read them back.
TEST(Model2Archive, StreamCallsGiveTheSameArchive) {
  for (const char* name : {"text", "x86", "empty"}) {
    const Input* in = nullptr;
    for (const Input& i : inputs())
      if (std::string(i.name) == name) in = &i;
    ASSERT_NE(in, nullptr);
    SCOPED_TRACE(name);
    const drovik_params p = model2_params(in->chunk);
    Pipe c;
    c.in = &in->bytes;
    char err[512] = "";
    ASSERT_EQ(drovik_compress_stream(read_piece, write_piece, &c, "", 0, &p, err, sizeof err),
              DROVIK_OK)
        << err;
    EXPECT_EQ(c.out, cached_archive(*in));
    Pipe d;
    d.in = &c.out;
    drovik_info info;
    drovik_info_init(&info);
    ASSERT_EQ(
        drovik_decompress_stream(read_piece, write_piece, &d, nullptr, &info, err, sizeof err),
        DROVIK_OK)
        << err;
    EXPECT_EQ(d.out, in->bytes);
    EXPECT_EQ(info.model, 2u);
  }
}

// An input over the member size becomes members in version-4 containers, each a DVKC
// archive; every call reads them back whole.
TEST(Model2Archive, MembersInVersionFourContainers) {
  const Bytes data = fixtures::generate(fixtures::Kind::kCode, 1100 * KIB, 7);
  drovik_params p = model2_params(128 * KIB);
  p.member_size = DROVIK_MEMBER_SIZE_MIN;
  Bytes a;
  std::string error;
  ASSERT_EQ(compress(data, p, a, error), DROVIK_OK) << error;
  EXPECT_EQ(le32(a, 4), 4u);
  EXPECT_EQ(drovik_is_member_archive(a.data(), a.size()), 1);
  const Decoded d = decompress(a);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.error;
  EXPECT_EQ(d.out, data);
  const drovik_info info = info_of(a);
  EXPECT_EQ(info.members, 2u);
  EXPECT_EQ(info.model, 2u);
}

// ---- determinism and pins ----

// The thread count never changes a byte (one, two and all threads; the thread-sanitizer run
// takes this test by its name). The x86 input takes the filter's trial, whose two sides run
// at once. Where all threads are one or two (the count the run reports), that run is not
// made twice.
TEST(Model2Archive, SameArchiveWhateverTheThreads) {
  for (const char* name : {"text", "x86", "table", "code sixteen chunks", "lines nine chunks"}) {
    for (const Input& in : inputs()) {
      if (std::string(in.name) != name) continue;
      SCOPED_TRACE(name);
      drovik_stats stats;
      drovik_stats_init(&stats);
      drovik_params p = model2_params(in.chunk);
      p.stats = &stats;
      Bytes all;
      std::string error;
      ASSERT_EQ(compress(in.bytes, p, all, error), DROVIK_OK) << error;
      ASSERT_GE(stats.threads, 1);
      for (int threads : {1, 2}) {
        if (threads == stats.threads) continue;
        EXPECT_EQ(archive_of(in, threads), all) << threads << " threads, all " << stats.threads;
      }
    }
  }
}

// Chunks above 512 KiB settle the x86 filter on the first 512 KiB of the trial chunk and
// code every chunk afterwards: the filter is taken, the archive restores the input, and
// one thread (the trial's sides one after the other) gives the same bytes as all threads.
TEST(Model2Archive, LargeChunksSettleTheFilterOnASample) {
  // Machine code whose calls, 16 to 47 bytes apart, go to one of 64 functions: the filter
  // turns their relative targets into repeated absolute ones.
  Bytes in = fixtures::generate(fixtures::Kind::kX86, 1100 * KIB, 11);
  fixtures::Rng r(12);
  for (size_t at = 0; at + 5 <= in.size(); at += 16 + (r.next() >> 59)) {
    const uint32_t rel =
        0x10000u * static_cast<uint32_t>(r.next() >> 58) - static_cast<uint32_t>(at);
    in[at] = 0xE8;
    put_le32(in, at + 1, rel);
  }
  Bytes a, one;
  std::string error;
  ASSERT_EQ(compress(in, model2_params(550 * KIB), a, error), DROVIK_OK) << error;
  ASSERT_EQ(compress(in, model2_params(550 * KIB, 1), one, error), DROVIK_OK) << error;
  EXPECT_EQ(a, one);
  const drovik_info info = info_of(a);
  EXPECT_EQ(info.chunk_count, 2u);
  EXPECT_EQ(info.e8e9, 1u);
  const Decoded d = decompress(a);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.error;
  EXPECT_EQ(d.out, in);
}

// One digest per class. On a change of model 2 they are renewed with
// scripts/pin_model2_digests.sh, which reads the "pin" lines printed here.
TEST(Model2Archive, PinnedDigests) {
  const std::map<std::string, std::string> pins = {
      {"text", "b56bda924dee7c71e564e6de42d8ca654ca19d7156e4537bd58bf975394c3a1b"},
      {"code", "d6ce1b9b5d57b08e5fb2d16b99ac5005283d68cb3809a3aaaa653702fb8c573e"},
      {"x86", "109a77d810116ae2daa0cf67d5d0545b82368eb8fc8d503c6f020c8c6e736fda"},
      {"table", "72d03d87dc08f529a6b86d3e40584a2d4448338750dda7cf3b9aacaedc135e5d"},
      {"code sixteen chunks", "ac4fd77dc2613534a215659641c49d9a871de143fc1c3f4979d51c45c6c6ddad"},
      {"random", "07c17ba620e0017af8ace3761f51e8c1e348265cd36f1fe4cfc14fcb713d05bb"},
      {"text one chunk", "2f652d3841d82679269526e52e6ef37a24491271c252aedbd85ff13a089f4a51"},
      {"empty", "20dc0dbe6ec26a159fb7acd18f3395eb58a9721894bbc694af8caf7c28f17c0b"},
      {"one byte", "eb0adaaa6daefc06e90ce0d0f9243c336185b20fb0336deb7dfe9bc3ce5ff505"},
      {"code sixty-four chunks",
       "c7a30e895ce4213dbe2f978d97c606ce07a9aec833e007c172a29b6b46b9bd63"},
      {"lines nine chunks", "65e7fcb2f1b9c6149df58c8949137144ce53959920ca0d5269f9340e7e1c1dbb"},
  };
  for (const Input& in : inputs()) {
    const std::string actual = sha_hex(cached_archive(in));
    const auto it = pins.find(in.name);
    ASSERT_NE(it, pins.end()) << in.name;
    EXPECT_EQ(actual, it->second) << "pin {\"" << in.name << "\", \"" << actual << "\"}";
  }
}

// An archive of model revision 1 (its template learned in whole steps throughout), written
// by an earlier drovik, still decodes.
TEST(Model2Archive, RevisionOneArchivesStillDecode) {
  Bytes a;
  ASSERT_TRUE(
      codec_test::read_cut(DROVIK_SOURCE "/tests/codec/data/model2-revision1.dvk", 0, -1, a));
  ASSERT_GT(a.size(), 200u);
  EXPECT_EQ(a[inner_at(a) + 48], 1u);  // the revision word's low byte
  const Decoded d = decompress(a);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.error;
  EXPECT_EQ(d.out, numbered_lines(9 * 72 * KIB));
}

// An archive of revision 2 from before the stride, text and gap contexts (words with the
// sparse and record contexts alone), written by an earlier drovik, still decodes.
TEST(Model2Archive, ArchivesWithoutTheNewContextsStillDecode) {
  Bytes a;
  ASSERT_TRUE(
      codec_test::read_cut(DROVIK_SOURCE "/tests/codec/data/model2-revision2-table.dvk", 0, -1, a));
  ASSERT_GT(a.size(), 200u);
  EXPECT_EQ(le32(a, inner_at(a) + 44), 1u | 4u | 8u);  // word, dictionary, sparse
  const Decoded d = decompress(a);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.error;
  EXPECT_EQ(d.out, fixtures::generate(fixtures::Kind::kTable, 96 * KIB, 11));
}

// An archive of binary data from before cold chunks came in halves (its cold chunk whole),
// written by an earlier drovik, still decodes.
TEST(Model2Archive, ArchivesWithWholeColdChunksStillDecode) {
  Bytes a;
  ASSERT_TRUE(codec_test::read_cut(DROVIK_SOURCE "/tests/codec/data/model2-whole-cold-chunks.dvk",
                                   0, -1, a));
  ASSERT_GT(a.size(), 200u);
  EXPECT_EQ(le32(a, inner_at(a) + 48), 2u);  // revision 2, no cold split
  const Decoded d = decompress(a);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.error;
  EXPECT_EQ(d.out, records(2 * MIB));
}

// Binary data in chunks of 1 MiB codes its cold chunk (chunk 0) in halves: the stream calls
// write the buffer call's bytes, which read back on one, two and all threads, through the
// stream calls and as members; damage inside a half fails the chunk; one pinned digest.
// A short chunk after the cold one is all the rule needs (a template follows the cold
// chunk), so each input or member holds one full chunk and 64 KiB.
TEST(Model2Archive, ColdChunksInHalvesOnEveryPath) {
  const size_t span = MIB + 64 * KIB;
  const Bytes in = records(span);
  Bytes a;
  std::string error;
  ASSERT_EQ(compress(in, model2_params(MIB), a, error), DROVIK_OK) << error;
  EXPECT_EQ(le32(a, inner_at(a) + 48), 2u | (1u << 8));  // revision 2, cold split 1
  EXPECT_EQ(sha_hex(a), "b86582b7c5efb9437f7ca7a930b6edfb650388049b5b1b918173cb0ca2a05fce");
  for (int threads : {1, 2, 0}) {
    SCOPED_TRACE(threads);
    drovik_params p;
    drovik_params_init(&p);
    p.threads = threads;
    const Decoded d = decompress(a, &p);
    ASSERT_EQ(d.rc, DROVIK_OK) << d.error;
    EXPECT_EQ(d.out, in);
  }
  const drovik_params p = model2_params(MIB);
  Pipe c;
  c.in = &in;
  char err[512] = "";
  ASSERT_EQ(drovik_compress_stream(read_piece, write_piece, &c, "", 0, &p, err, sizeof err),
            DROVIK_OK)
      << err;
  EXPECT_EQ(c.out, a);
  Pipe d;
  d.in = &a;
  ASSERT_EQ(
      drovik_decompress_stream(read_piece, write_piece, &d, nullptr, nullptr, err, sizeof err),
      DROVIK_OK)
      << err;
  EXPECT_EQ(d.out, in);
  // A flipped byte inside the cold chunk's second half fails that chunk, nothing written.
  const size_t h = inner_at(a), part0 = le32(a, h + 64);
  Bytes bad = a;
  bad[h + 72 + part0 + le32(a, h + 68) / 2] ^= 0x10;
  const Decoded dbad = decompress(bad);
  EXPECT_EQ(dbad.rc, DROVIK_E_CORRUPT);
  EXPECT_NE(dbad.error.find("chunk 0"), std::string::npos) << dbad.error;
  EXPECT_FALSE(dbad.returned);
  // Two members of a full chunk and 64 KiB, each with its cold chunk in halves.
  const Bytes twice = records(2 * span);
  drovik_params pm = model2_params(MIB);
  pm.member_size = span;
  Bytes m;
  ASSERT_EQ(compress(twice, pm, m, error), DROVIK_OK) << error;
  EXPECT_EQ(info_of(m).members, 2u);
  const Decoded dm = decompress(m);
  ASSERT_EQ(dm.rc, DROVIK_OK) << dm.error;
  EXPECT_EQ(dm.out, twice);
}

// ---- damage and refusals ----

// Every damaged model word is refused with its message and the corrupt status by the
// decoder and by info, and no output comes back.
TEST(Model2Archive, DamagedWordsAreRefusedWithNothingWritten) {
  const Input& in = inputs()[0];
  const Bytes& good = cached_archive(in);
  const size_t h = inner_at(good);
  struct Case {
    const char* what;
    size_t at;  // offset in the inner header
    uint32_t value;
    const char* message;
  } cases[] = {
      {"context bits 15", 16, 15 | (12u << 5), "bad model word: context table bits out of 16..25"},
      {"context bits 26", 16, 26 | (12u << 5), "bad model word: context table bits out of 16..25"},
      {"match bits 11", 16, 17 | (11u << 5), "bad model word: match table bits out of 12..24"},
      {"match bits 25", 16, 17 | (25u << 5), "bad model word: match table bits out of 12..24"},
      {"tbits reserved", 16, 17 | (15u << 5) | (1u << 10),
       "bad model word: reserved tbits bits set"},
      {"mixer rate 0", 32, 7u << 4, "bad model word: mixer rate 0"},
      {"SSE shift 3", 32, 6 | (3u << 4), "bad model word: SSE shift out of 4..9"},
      {"SSE shift 10", 32, 6 | (10u << 4), "bad model word: SSE shift out of 4..9"},
      {"ext_word reserved", 32, 6 | (7u << 4) | (1u << 24),
       "bad model word: reserved ext_word bits set"},
      {"stride without its contexts", 32, 6 | (7u << 4) | (24u << 8),
       "bad model word: record stride does not match its contexts"},
      {"stride contexts without a stride", 44, 16,
       "bad model word: record stride does not match its contexts"},
      {"flags reserved", 44, 1u << 7, "bad model word: reserved flag bits set"},
      {"revision 3", 48, 3, "bad model word: unknown model revision"},
      {"revision 0", 48, 0, "bad model word: unknown model revision"},
      {"cold split 3", 48, 2 | (3u << 8), "bad model word: cold split out of 0..2"},
      {"variant_word reserved", 48, 2 | (1u << 10),
       "bad model word: reserved variant_word bits set"},
      {"learning rate", 56, 0x3F800000u, "bad model word: learning rate is not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    put_le32(bad, h + c.at, c.value);
    const Decoded d = decompress(bad);
    EXPECT_EQ(d.rc, DROVIK_E_CORRUPT);
    EXPECT_EQ(d.error, c.message);
    EXPECT_FALSE(d.returned);
    drovik_info info;
    drovik_info_init(&info);
    char err[256] = "";
    EXPECT_EQ(drovik_get_info(bad.data(), bad.size(), &info, err, sizeof err), DROVIK_E_CORRUPT);
    EXPECT_STREQ(err, c.message);
    // The codec itself refuses the bare inner archive the same way.
    Bytes out;
    std::string error;
    const Bytes inner(bad.begin() + static_cast<ptrdiff_t>(h), bad.end());
    EXPECT_FALSE(codec_test::decode(inner, out, error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(out.empty());
  }
}

// A decode over the caller's memory limit runs on fewer threads, and is refused with the
// memory status before its states are allocated when one thread does not fit: at the
// estimate it runs on its two threads, one byte below on one, one byte below one thread's
// estimate it is refused; words that ask for the largest tables are refused at a limit a
// real decode fits in.
TEST(Model2Archive, MemoryLimitRefusesBeforeAllocating) {
  const Input& in = inputs()[0];
  const Bytes& a = cached_archive(in);
  uint64_t need = 0, need1 = 0;
  char err[256] = "";
  drovik_stats stats;
  drovik_stats_init(&stats);
  drovik_params p;
  drovik_params_init(&p);
  p.stats = &stats;
  p.threads = 1;
  ASSERT_EQ(drovik_decompress_memory(a.data(), a.size(), &p, &need1, err, sizeof err), DROVIK_OK)
      << err;
  p.threads = 2;
  ASSERT_EQ(drovik_decompress_memory(a.data(), a.size(), &p, &need, err, sizeof err), DROVIK_OK)
      << err;
  ASSERT_GT(need, need1);
  p.memory_limit = need;
  EXPECT_EQ(decompress(a, &p).rc, DROVIK_OK);
  EXPECT_EQ(stats.threads, 2);
  p.memory_limit = need - 1;
  Decoded d = decompress(a, &p);
  EXPECT_EQ(d.rc, DROVIK_OK) << d.error;
  EXPECT_EQ(d.out, in.bytes);
  EXPECT_EQ(stats.threads, 1);
  p.memory_limit = need1 - 1;
  d = decompress(a, &p);
  EXPECT_EQ(d.rc, DROVIK_E_MEMORY);
  EXPECT_EQ(d.error.rfind("decompression needs about ", 0), 0u) << d.error;
  EXPECT_NE(d.error.find("it does not fit on one thread"), std::string::npos) << d.error;
  EXPECT_FALSE(d.returned);

  // Tables of 2^25 bytes and a match table of 2^24 entries per state: far more than the
  // input's own decode, refused at the limit that decode fits in.
  Bytes big = a;
  put_le32(big, inner_at(big) + 16, 25 | (24u << 5));
  uint64_t big_need = 0;
  ASSERT_EQ(drovik_decompress_memory(big.data(), big.size(), &p, &big_need, err, sizeof err),
            DROVIK_OK)
      << err;
  EXPECT_GT(big_need, need + (uint64_t(64) << 20));
  p.memory_limit = need;
  d = decompress(big, &p);
  EXPECT_EQ(d.rc, DROVIK_E_MEMORY);
  EXPECT_NE(d.error.find("over the memory limit"), std::string::npos) << d.error;
  EXPECT_FALSE(d.returned);
}

// The compression estimate covers model 2's states (its layout follows from the size, so
// the estimate for these bytes and for any bytes of their size agree), and a limit one
// thread does not fit in is refused.
TEST(Model2Archive, CompressionEstimateCoversItsStates) {
  const Input& in = inputs()[0];
  drovik_params p = model2_params(in.chunk, 2);
  const uint64_t est = drovik_compress_memory(in.bytes.data(), in.bytes.size(), &p);
  EXPECT_EQ(drovik_compress_memory(nullptr, in.bytes.size(), &p), est);
  drovik_info info;
  drovik_info_init(&info);
  char err[256];
  const Bytes& a = cached_archive(in);
  ASSERT_EQ(drovik_get_info(a.data(), a.size(), &info, err, sizeof err), DROVIK_OK) << err;
  // Two templates and their trainers, and one state per thread.
  EXPECT_GE(est, 6 * info.state_bytes);
  p.memory_limit = 4 * info.state_bytes;
  Bytes none;
  std::string error;
  EXPECT_EQ(compress(in.bytes, p, none, error), DROVIK_E_MEMORY);
  EXPECT_EQ(error.rfind("compression needs about ", 0), 0u) << error;
  EXPECT_TRUE(none.empty());
}

// Containers around DVKC have their own versions, so a reader that does not know model 2
// refuses them as unsupported; each version holds only its own generation.
TEST(Model2Archive, ContainerVersionsTellTheGeneration) {
  const Bytes& m2 = cached_archive(inputs()[0]);
  Bytes m1;
  std::string error;
  drovik_params p1 = model2_params(32 * KIB);
  p1.model = 0;
  ASSERT_EQ(compress(inputs()[0].bytes, p1, m1, error), DROVIK_OK) << error;
  EXPECT_EQ(le32(m1, 4), 1u);
  EXPECT_EQ(std::memcmp(m1.data() + inner_at(m1), "DVKB", 4), 0);
  struct Case {
    const char* what;
    const Bytes& archive;
    uint32_t version;
    bool fix_crc;
    int rc;
    const char* message;
  } cases[] = {
      {"DVKC in version 5", m2, 5, false, DROVIK_E_UNSUPPORTED,
       "unsupported DVKP container version"},
      {"DVKC in version 7", m2, 7, true, DROVIK_E_UNSUPPORTED,
       "unsupported DVKP container version"},
      {"DVKC in version 1", m2, 1, true, DROVIK_E_CORRUPT,
       "corrupt DVKP container: version 1 does not hold a DVKC archive"},
      {"DVKB in version 3", m1, 3, true, DROVIK_E_CORRUPT,
       "corrupt DVKP container: version 3 does not hold a DVKB archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = c.archive;
    put_le32(bad, 4, c.version);
    if (c.fix_crc && container_fixed_size(c.version) != 0) fix_container_crc(bad);
    const Decoded d = decompress(bad);
    EXPECT_EQ(d.rc, c.rc);
    EXPECT_EQ(d.error, c.message);
    EXPECT_FALSE(d.returned);
  }
}

// ---- options and reports ----

// model 0 and 1 are today's DVKB archive byte for byte; other values are refused; info
// names the generation and its arithmetic.
TEST(Model2Archive, OptionAndInfo) {
  const Input& in = inputs()[5];
  drovik_params p = model2_params();
  p.model = 0;
  Bytes by0, by1;
  std::string error;
  ASSERT_EQ(compress(in.bytes, p, by0, error), DROVIK_OK) << error;
  p.model = 1;
  ASSERT_EQ(compress(in.bytes, p, by1, error), DROVIK_OK) << error;
  EXPECT_EQ(by0, by1);
  EXPECT_EQ(by0, archive_of_default(in.bytes));
  for (int bad : {3, -1, 256}) {
    p.model = bad;
    Bytes none;
    EXPECT_EQ(compress(in.bytes, p, none, error), DROVIK_E_USAGE) << bad;
    EXPECT_EQ(error, "model must be 0 (the default), 1 or 2");
  }
  struct Expect {
    const Bytes& archive;
    const char* magic;
    int generation;
    uint32_t arith, model;
    const char* arith_name;
    bool variant;  // the words are named by model 1's variant
    uint32_t container_version;
  } expects[] = {{cached_archive(in), "DVKC", 12, 3, 2, "integer", false, 3},
                 {by1, "DVKB", 11, 2, 1, "portable DVKB", true, 1}};
  for (const Expect& e : expects) {
    drovik_info info;
    drovik_info_init(&info);
    char err[256];
    ASSERT_EQ(drovik_get_info(e.archive.data(), e.archive.size(), &info, err, sizeof err),
              DROVIK_OK)
        << err;
    EXPECT_STREQ(info.magic, e.magic);
    EXPECT_EQ(info.generation, e.generation);
    EXPECT_EQ(info.arith, e.arith);
    EXPECT_EQ(info.model, e.model);
    EXPECT_GT(info.state_bytes, 0u);
    EXPECT_STREQ(info.arith_name, e.arith_name);
    EXPECT_EQ(std::string(info.words_name),
              e.variant ? "variant " + std::to_string(info.variant) : std::string("model 2"));
    EXPECT_EQ(info.container_version, e.container_version);
  }
}

// A caller built before the model field passes a shorter record and gets model 1.
TEST(Model2Archive, ShorterParamsRecordMeansModelOne) {
  const Input& in = inputs()[5];
  drovik_params p = model2_params();
  p.size = static_cast<uint32_t>(offsetof(drovik_params, model));
  Bytes a;
  std::string error;
  ASSERT_EQ(compress(in.bytes, p, a, error), DROVIK_OK) << error;
  EXPECT_EQ(le32(a, 4), 1u);
}

}  // namespace
