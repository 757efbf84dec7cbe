// The outer container: layout as written, then every reader and verifier message.
#include <gtest/gtest.h>

#include <functional>

#include "format/container.h"
#include "format/inner_fixture.h"

using namespace drovik;

namespace {

// The stages of one archive, kept side by side so that a test can damage or rebuild one and
// compare it with the others: the data, the inner archive around it, that archive parsed, and the
// container around it.
struct Fixture {
  std::vector<uint8_t> original;
  std::vector<uint8_t> inner;
  InnerArchive info;
  std::vector<uint8_t> file;
};

// Runs the writer's path from data to container. The parse in the middle is needed because
// build_container takes the inner header in its parsed form. Its check is an EXPECT, since a fatal
// assertion cannot be used in a function that returns a value.
Fixture make(size_t n, uint32_t chunk, const std::string& name = "data.bin",
             int64_t mtime = 1700000000) {
  Fixture f;
  f.original = pattern_bytes(n);
  InnerFields s;
  s.orig_size = n;
  s.chunk_size = chunk;
  // Rounds up, so 1000 bytes in chunks of 256 give 1255 / 256 = 4. Empty data would give 0, but it
  // counts as one chunk of no bytes.
  s.chunk_count = n == 0 ? 1 : static_cast<uint32_t>((n + chunk - 1) / chunk);
  f.inner = raw_archive(s, f.original);
  std::string error;
  EXPECT_TRUE(parse_inner(f.inner, f.info, error)) << error;
  f.file = build_container(name, mtime, f.original, f.inner, f.info.header);
  return f;
}

// Folds the three outcomes of read_container into one string to compare: its error, the offset of
// the inner archive, or "bare" when there is no container. The parsed container reaches the caller
// only on success, so tests that go on to read its fields assert on the string first.
std::string read_message(const std::vector<uint8_t>& file, Container* out = nullptr) {
  Container c;
  // A value none of the tests expects, so a reader that leaves the offset unset shows up as
  // "container at 99".
  size_t off = 99;
  std::string error;
  if (!read_container(file.data(), file.size(), c, off, error)) return error;
  if (out) *out = c;
  return c.present ? "container at " + std::to_string(off) : "bare";
}

// The version names the inner generation: 1 and 2 around DVKB, 3 and 4 around DVKC, with
// the same layouts; the reader takes all four and keeps the member mark of 2 and 4.
TEST(Container, VersionFollowsTheInnerGeneration) {
  struct Case {
    int gen;
    bool member;
    uint32_t version;
  } cases[] = {{11, false, 1}, {11, true, 2}, {12, false, 3}, {12, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Fixture f = make(1000, 256);
    InnerHeader h = f.info.header;
    // Only the parsed header is relabelled; the inner bytes are the same in all four cases. The
    // version therefore comes from this field, and the reader accepts a container without holding
    // its version against the inner bytes. Whether the two agree is for container_holds to say.
    h.gen = c.gen;
    MemberMark mark;
    mark.index = 0;
    mark.last = true;
    mark.total_size = 1000;
    // Builds only what precedes the inner archive, so the inner size is passed in and the bytes
    // are appended below. A null mark selects the layout without the member fields.
    std::vector<uint8_t> file = build_container_head("a", 0, f.original.data(), f.original.size(),
                                                     f.inner.size(), h, c.member ? &mark : nullptr);
    file.insert(file.end(), f.inner.begin(), f.inner.end());
    EXPECT_EQ(container_version(file.data(), file.size()), c.version);
    EXPECT_EQ(container_version_for(c.member, c.gen), c.version);
    EXPECT_TRUE(container_holds(c.version, c.gen));
    EXPECT_FALSE(container_holds(c.version, c.gen == 12 ? 11 : 12));
    Container got;
    ASSERT_EQ(read_message(file, &got),
              "container at " + std::to_string(file.size() - f.inner.size()));
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.has_member_mark(), c.member);
    // The mark above sets last, so reading true without a mark would mean the field was not left
    // at false.
    EXPECT_EQ(got.member.last, c.member);
    EXPECT_EQ(container_length(file.data(), file.size()), file.size());
  }
}

TEST(Container, RoundTripsItsFields) {
  Fixture f = make(1000, 256, "notes.txt", 1234567890);
  // The fixed header of 84 bytes, 9 for the name, one 4-byte CRC for each of the 4 chunks, then
  // the inner archive.
  ASSERT_EQ(f.file.size(), 84 + 9 + 4 * 4 + f.inner.size());
  Container c;
  ASSERT_EQ(read_message(f.file, &c), "container at " + std::to_string(84 + 9 + 16));
  EXPECT_EQ(c.orig_size, 1000u);
  EXPECT_EQ(c.inner_size, f.inner.size());
  EXPECT_EQ(c.chunk_size, 256u);
  EXPECT_EQ(c.chunk_count, 4u);
  EXPECT_EQ(c.reserved, 1u);
  EXPECT_EQ(c.name, "notes.txt");
  EXPECT_EQ(c.mtime, 1234567890);
  uint8_t digest[32];
  sha256_of(f.original.data(), f.original.size(), digest);
  EXPECT_EQ(0, memcmp(c.sha256, digest, 32));
  ASSERT_EQ(c.chunk_crcs.size(), 4u);
  // The last chunk is short: it starts at 3 * 256 = 768 and holds the remaining 232 bytes.
  EXPECT_EQ(c.chunk_crcs[3], crc32_of(f.original.data() + 768, 232, 0));
  EXPECT_TRUE(std::equal(f.inner.begin(), f.inner.end(), f.file.end() - f.inner.size()));
  std::string error;
  EXPECT_TRUE(verify_container(c, f.original.data(), f.original.size(), error)) << error;
}

TEST(Container, EmptyOriginal) {
  Fixture f = make(0, 256, "", 0);
  Container c;
  // 84 bytes of header, no name and one chunk CRC of 4 bytes. The CRC of no bytes is 0.
  ASSERT_EQ(read_message(f.file, &c), "container at 88");
  EXPECT_EQ(c.orig_size, 0u);
  ASSERT_EQ(c.chunk_crcs.size(), 1u);
  EXPECT_EQ(c.chunk_crcs[0], 0u);
  uint8_t empty_sha[32];
  sha256_of(nullptr, 0, empty_sha);
  EXPECT_EQ(0, memcmp(c.sha256, empty_sha, 32));
  std::string error;
  EXPECT_TRUE(verify_container(c, nullptr, 0, error)) << error;
}

TEST(Container, BareInnerArchives) {
  // Three bytes are too few to hold the DVKP magic, so this counts as bare and not as a truncated
  // container.
  EXPECT_EQ(read_message({'D', 'V', 'K'}), "bare");
  EXPECT_EQ(read_message(make(10, 256).inner), "bare");
}

// The edits leave the stored header CRC as it was, so nearly every case would fail that check too;
// the expected messages fix which check speaks first. Version, field limits and total size come
// before the CRC, and the limits before the size. Relabelling version 1 as 2 implies a longer
// fixed header, so the size check catches it. Offset 20 is the upper half of the 64-bit inner size
// at 16 to 23, so that case claims nearly 2^64 bytes.
TEST(Container, ReaderMessages) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  auto flip = [](size_t at, int bit) {
    return Edit([=](std::vector<uint8_t>& v) { v[at] ^= static_cast<uint8_t>(1 << bit); });
  };
  // Writes little-endian, as the header's fields are stored. The captures are by value because the
  // edit runs after this call has returned.
  auto set32 = [](size_t at, uint32_t x) {
    return Edit([=](std::vector<uint8_t>& v) {
      for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    });
  };
  const std::string crc = "corrupt DVKP header (CRC mismatch)";
  const std::string size = "corrupt DVKP container: size mismatch (truncated or trailing bytes)";
  // name "data.bin" at 84..91, chunk CRCs at 92..107
  struct Case {
    const char* what;
    Edit edit;
    std::string message;
  } cases[] = {
      {"83 bytes", [](std::vector<uint8_t>& v) { v.resize(83); },
       "truncated DVKP container header"},
      {"version 5", set32(4, 5), "unsupported DVKP container version"},
      {"version 0", set32(4, 0), "unsupported DVKP container version"},
      // Version 3 is version 1's layout (around DVKC): only the header CRC tells.
      {"version 1 relabelled 3", set32(4, 3), crc},
      {"version 1 relabelled 2", set32(4, 2), size},
      {"name length 4097", set32(36, 4097), "corrupt DVKP header"},
      {"chunk count above limit", set32(28, 0x4000001), "corrupt DVKP header"},
      {"trailing byte", [](std::vector<uint8_t>& v) { v.push_back(0); }, size},
      {"truncated", [](std::vector<uint8_t>& v) { v.pop_back(); }, size},
      {"inner size wraps", set32(20, 0xFFFFFFFFu), size},
      {"bit in name", flip(86, 0), crc},
      {"bit in digest", flip(60, 5), crc},
      {"bit in mtime", flip(41, 1), crc},
      {"bit in chunk CRC", flip(97, 7), crc},
      {"bit in stored CRC", flip(80, 0), crc},
  };
  for (const Case& c : cases) {
    // A new container for each case, so that edits do not add up.
    Fixture f = make(1000, 256);
    c.edit(f.file);
    EXPECT_EQ(read_message(f.file), c.message) << c.what;
  }
}

// Any reserved value is accepted when the header CRC covers it.
TEST(Container, ReservedWordIsNotInterpreted) {
  Fixture f = make(1000, 256);
  // The word at 32 to 35 is little-endian: 0xEF is its lowest byte and 0xDE its highest, which
  // reads back as 0xDE0000EF.
  f.file[32] = 0xEF;
  f.file[35] = 0xDE;
  // The header CRC covers bytes 0 to 79 and 84 to 107, passing over its own four bytes at 80. The
  // second call continues from the first, and without this update the reader would report a CRC
  // mismatch.
  uint32_t c = crc32_of(f.file.data(), 80, 0);
  c = crc32_of(f.file.data() + 84, 108 - 84, c);
  for (int i = 0; i < 4; i++) f.file[80 + i] = static_cast<uint8_t>(c >> (8 * i));
  Container read;
  ASSERT_EQ(read_message(f.file, &read), "container at 108");
  EXPECT_EQ(read.reserved, 0xDE0000EFu);
}

// A 4096-byte name is the largest accepted.
TEST(Container, NameLimit) {
  // Ten bytes make one chunk, hence a single CRC after the name. A length of 4097 is refused in
  // ReaderMessages.
  Fixture f = make(10, 256, std::string(4096, 'n'));
  EXPECT_EQ(read_message(f.file), "container at " + std::to_string(84 + 4096 + 4));
}

// The verifier compares the decoded data with the container's records: the size first, then the
// chunk CRCs, then the digest of the whole. Byte 600 lies in chunk 600 / 256 = 2.
TEST(Container, VerifierMessages) {
  Fixture f = make(1000, 256);
  Container c;
  ASSERT_EQ(read_message(f.file, &c), "container at 108");
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string message;
  } cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, ""},
      {"short", [](std::vector<uint8_t>& d) { d.pop_back(); },
       "corrupt archive: decoded size mismatch"},
      {"chunk 2 damaged", [](std::vector<uint8_t>& d) { d[600] ^= 1; },
       "corrupt archive: chunk 2 CRC32 mismatch (data corruption detected)"},
      {"chunks 1 and 3 damaged",
       [](std::vector<uint8_t>& d) {
         // Byte 999 is in chunk 3 and byte 300 in chunk 1. The message names the lowest damaged
         // chunk.
         d[999] ^= 1;
         d[300] ^= 4;
       },
       "corrupt archive: chunk 1 CRC32 mismatch (data corruption detected)"},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> d = f.original;
    k.edit(d);
    std::string error;
    bool ok = verify_container(c, d.data(), d.size(), error);
    EXPECT_EQ(ok ? "" : error, k.message) << k.what;
  }
  // Chunk CRCs intact but the digest differs: only SHA-256 can tell.
  Container c2 = c;
  // Changes the parsed copy and not the file, where the header CRC would refuse the edit before
  // the verifier ran.
  c2.sha256[0] ^= 1;
  std::string error;
  EXPECT_FALSE(verify_container(c2, f.original.data(), f.original.size(), error));
  EXPECT_EQ(error, "corrupt archive: SHA-256 mismatch");
}

}  // namespace

namespace {

// A member of a multi-member archive: its place in the whole survives the round trip,
// the header CRC covers it, and container_length finds the member's end.
TEST(Container, MemberHeadersOfVersion2) {
  Fixture f = make(1000, 256, "part.bin", 42);
  MemberMark mark;
  mark.index = 3;
  mark.last = true;
  // A last member of 1000 bytes that starts at 3 MiB, so the total is its offset plus its own
  // size. The digest of the whole is an arbitrary pattern: verify_container still accepts the
  // member below, which shows that it judges the member's own data and not the whole.
  mark.offset = 3u << 20;
  mark.total_size = (3u << 20) + 1000;
  for (int i = 0; i < 32; i++) mark.total_sha256[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> file = build_container_head(
      "part.bin", 42, f.original.data(), f.original.size(), f.inner.size(), f.info.header, &mark);
  ASSERT_EQ(file.size(), DVKP_HEADER_V2 + 8 + 4 * 4);
  file.insert(file.end(), f.inner.begin(), f.inner.end());
  EXPECT_EQ(container_length(file.data(), file.size()), file.size());
  // One byte short of the fixed header the length cannot be known yet, and the answer is 0.
  EXPECT_EQ(container_length(file.data(), DVKP_HEADER_V2 - 1), 0u);
  Container c;
  ASSERT_EQ(read_message(file, &c), "container at " + std::to_string(DVKP_HEADER_V2 + 8 + 16));
  EXPECT_EQ(c.version, 2u);
  EXPECT_EQ(c.member.index, 3u);
  EXPECT_TRUE(c.member.last);
  EXPECT_EQ(c.member.offset, mark.offset);
  EXPECT_EQ(c.member.total_size, mark.total_size);
  EXPECT_EQ(0, memcmp(c.member.total_sha256, mark.total_sha256, 32));
  EXPECT_EQ(c.name, "part.bin");
  std::string error;
  EXPECT_TRUE(verify_container(c, f.original.data(), f.original.size(), error)) << error;
  // Every byte of the extension is under the header CRC.
  for (size_t at = DVKP_HEADER; at < DVKP_HEADER_V2; at++) {
    std::vector<uint8_t> bad = file;
    bad[at] ^= 0x01;
    EXPECT_EQ(read_message(bad), "corrupt DVKP header (CRC mismatch)") << at;
  }
  // The version-1 header of the same member is the buffer call's container, unchanged.
  std::vector<uint8_t> v1 = build_container_head(
      "part.bin", 42, f.original.data(), f.original.size(), f.inner.size(), f.info.header, nullptr);
  v1.insert(v1.end(), f.inner.begin(), f.inner.end());
  EXPECT_TRUE(v1 == build_container("part.bin", 42, f.original, f.inner, f.info.header));
}

// Pieces of any size give the digest of the whole.
TEST(Container, Sha256InPieces) {
  const std::vector<uint8_t> data = pattern_bytes(1000);
  uint8_t whole[32];
  sha256_of(data.data(), data.size(), whole);
  // Steps of 1 and 63 leave a partly filled block between calls, 64 stays on block boundaries, 65
  // runs one byte past them, and 999 leaves a single byte for the second call.
  for (size_t step : {1, 63, 64, 65, 999}) {
    // A new state for each step size, since finish closes the digest.
    Sha256 s;
    for (size_t at = 0; at < data.size(); at += step)
      s.update(data.data() + at, std::min(step, data.size() - at));
    uint8_t got[32];
    s.finish(got);
    EXPECT_EQ(0, memcmp(got, whole, 32)) << step;
  }
}

}  // namespace
