// Archives one after another (`cat a.dvk b.dvk`): with drovik_params.concatenated they
// decode to the originals in turn through the buffer and the stream calls, each archive
// checked on its own; without it one archive is read, and the stream calls read no byte
// past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "common/fixtures.h"

namespace {

using namespace api;

constexpr uint64_t MIB = 1 << 20;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A member_size of zero leaves the value drovik_params_init set. The check is an EXPECT because an
// ASSERT can only return from a void function, so after a failure the caller still gets whatever
// output there was. The name and time are fixed, so neither varies between the archives.
Bytes archive_of(const Bytes& data, uint64_t member_size = 0) {
  drovik_params p;
  drovik_params_init(&p);
  if (member_size) p.member_size = member_size;
  Result r = compress(data, "part", 1700000000, &p);
  EXPECT_EQ(r.rc, DROVIK_OK) << r.err;
  return r.out;
}

// Originals: two texts, nothing, and one of two members (noise, stored raw: quick).
struct Parts {
  Bytes a = fixtures::generate(fixtures::Kind::kText, 6000, 1);
  Bytes b = fixtures::generate(fixtures::Kind::kText, 5000, 2);
  Bytes empty;
  // With a member size of 1 MiB this splits in two: 1,048,576 bytes of noise, then the remaining
  // 1000 bytes of noise together with the 2000 of code.
  Bytes multi = join({noise(MIB + 1000, 5), fixtures::generate(fixtures::Kind::kCode, 2000)});
  // Members are initialised in the order they are declared, so the archives must stay below the
  // originals they are made from.
  Bytes arc_a = archive_of(a), arc_b = archive_of(b), arc_empty = archive_of(empty),
        arc_multi = archive_of(multi, MIB);
};

// Built on the first call and then shared by the tests, which only read it. A test that needs a
// damaged archive changes its own copy.
const Parts& parts() {
  static const Parts p;
  return p;
}

// Reads from a buffer in pieces of at most step bytes, counting what it gave.
struct Source {
  // Keeps a pointer, not a copy: the bytes must outlive the source.
  explicit Source(const Bytes* bytes, size_t piece) : in(bytes), step(piece) {}
  const Bytes* in;
  size_t pos = 0;
  size_t step;
  Bytes out;
};

// Gives the smallest of what the call asks for, the piece size and what is left, so it returns 0
// once the input is used up. The position moves by exactly what was handed over, which lets a test
// read off how far a call went.
ptrdiff_t read_counted(void* user, void* buf, size_t cap) {
  Source& s = *static_cast<Source*>(user);
  const size_t n = std::min({cap, s.step, s.in->size() - s.pos});
  std::memcpy(buf, s.in->data() + s.pos, n);
  s.pos += n;
  return static_cast<ptrdiff_t>(n);
}

// Appends each block in the order it arrives, so the output can be compared with the original as a
// whole. Returning 0 lets the call go on.
int write_kept(void* user, const void* buf, size_t n) {
  Source& s = *static_cast<Source*>(user);
  const uint8_t* b = static_cast<const uint8_t*>(buf);
  s.out.insert(s.out.end(), b, b + n);
  return 0;
}

drovik_params concatenating() {
  drovik_params p;
  drovik_params_init(&p);
  p.concatenated = 1;
  return p;
}

TEST(ApiConcatenation, ArchivesInTurnDecodeToTheirOriginalsInTurn) {
  const Parts& s = parts();
  Bytes flipped_b = s.arc_b;
  flipped_b[flipped_b.size() - 40] ^= 0x08;  // in the second archive's coded data
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
    Bytes original;  // when ok
    uint32_t archives, members;
  };
  // The two counts are compared only where decoding succeeds. Members add up over the archives:
  // one, two and one make 4 in the second case. An empty archive still counts as one archive with
  // one member, though it adds no bytes to the original.
  const Case cases[] = {
      {"two", join({s.arc_a, s.arc_b}), true, join({s.a, s.b}), 2, 2},
      {"three with several members", join({s.arc_a, s.arc_multi, s.arc_b}), true,
       join({s.a, s.multi, s.b}), 3, 4},
      {"an empty archive between", join({s.arc_a, s.arc_empty, s.arc_b}), true, join({s.a, s.b}), 3,
       3},
      {"an empty archive first", join({s.arc_empty, s.arc_a}), true, s.a, 2, 2},
      {"one archive", s.arc_multi, true, s.multi, 1, 2},
      {"garbage after", join({s.arc_a, s.arc_b, Bytes{'j', 'u', 'n', 'k'}}), false, {}, 0, 0},
      {"one byte after", join({s.arc_a, Bytes{0}}), false, {}, 0, 0},
      {"second truncated",
       join({s.arc_a, Bytes(s.arc_b.begin(), s.arc_b.end() - 9)}),
       false,
       {},
       0,
       0},
      {"second damaged", join({s.arc_a, flipped_b}), false, {}, 0, 0},
      {"second missing its last member",
       join({s.arc_a, Bytes(s.arc_multi.begin(), s.arc_multi.begin() + 100)}),
       false,
       {},
       0,
       0},
  };
  // One record serves the four calls of each case, so buffer and stream calls are held to the same
  // result under the same settings.
  const drovik_params p = concatenating();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result d = decompress(c.bytes, &p);
    Result t = test(c.bytes, &p);
    // At most 777 bytes per read: when the call wants more, it has to put the piece together from
    // several short reads.
    Source src(&c.bytes, 777);
    drovik_info info;
    drovik_info_init(&info);
    char err[ERR_CAP];
    const int rc =
        drovik_decompress_stream(read_counted, write_kept, &src, &p, &info, err, sizeof err);
    // The listing needs a source of its own, since the first one has already been read. It has no
    // write callback, and its result is compared only in the cases that decode.
    Source walk(&c.bytes, 4096);
    drovik_info listed;
    drovik_info_init(&listed);
    const int info_rc = drovik_get_info_stream(read_counted, &walk, &p, &listed, err, sizeof err);
    if (c.ok) {
      EXPECT_EQ(d.rc, DROVIK_OK) << d.err;
      EXPECT_TRUE(d.out == c.original);
      EXPECT_EQ(t.rc, DROVIK_OK) << t.err;
      // These two stop the test on failure, because the output and the listed fields mean
      // something only after a successful call.
      ASSERT_EQ(rc, DROVIK_OK) << err;
      EXPECT_TRUE(src.out == c.original);
      ASSERT_EQ(info_rc, DROVIK_OK) << err;
      EXPECT_EQ(listed.archives, c.archives);
      EXPECT_EQ(listed.members, c.members);
      EXPECT_EQ(listed.original_size, c.original.size());
      EXPECT_EQ(listed.archive_size, c.bytes.size());
    } else {
      EXPECT_EQ(d.rc, DROVIK_E_CORRUPT);
      EXPECT_EQ(t.rc, DROVIK_E_CORRUPT);
      EXPECT_EQ(rc, DROVIK_E_CORRUPT);
      EXPECT_NE(std::string(err), "");
    }
    // Without the flag, bytes after the first archive are refused by the buffer calls.
    if (c.archives != 1) {
      // The failing cases carry a count of 0 and so come here too. Only the single archive is left
      // out: its two members belong to one archive, which decodes without the flag.
      drovik_params one;
      drovik_params_init(&one);
      Result single = decompress(c.bytes, &one);
      EXPECT_EQ(single.rc, DROVIK_E_CORRUPT);
    }
  }
}

TEST(ApiConcatenation, StreamCallsReadNoBytePastTheArchive) {
  const Parts& s = parts();
  // The bytes behind the archive begin like another container, so a call that looked ahead for a
  // further archive would find one starting here, and its extra reads would show in the position.
  const Bytes after = {'D', 'V', 'K', 'P', 'm', 'o', 'r', 'e'};
  for (const Bytes* arc : {&s.arc_a, &s.arc_empty, &s.arc_multi}) {
    // Matched by address, which works because the loop runs over pointers into the shared parts.
    const Bytes original = arc == &s.arc_a ? s.a : arc == &s.arc_empty ? s.empty : s.multi;
    const Bytes bytes = join({*arc, after});
    // A step of 1 hands out single bytes. A step of 1 << 30 is larger than the inputs, so only the
    // size the call asks for limits a read, and a call that asks for too much is caught.
    for (size_t step : {size_t(1), size_t(100000), size_t(1) << 30}) {
      SCOPED_TRACE("archive of " + std::to_string(original.size()) + " bytes, reads of " +
                   std::to_string(step));
      char err[ERR_CAP];
      Source d(&bytes, step);
      ASSERT_EQ(
          drovik_decompress_stream(read_counted, write_kept, &d, nullptr, nullptr, err, sizeof err),
          DROVIK_OK)
          << err;
      // The position must be the archive's length exactly: less would mean the end was not read,
      // more that bytes belonging to whatever follows were taken from the stream.
      EXPECT_EQ(d.pos, arc->size());
      EXPECT_TRUE(d.out == original);
      Source t(&bytes, step);
      ASSERT_EQ(drovik_test_stream(read_counted, &t, nullptr, nullptr, err, sizeof err), DROVIK_OK)
          << err;
      EXPECT_EQ(t.pos, arc->size());
      // Each call gets a fresh source, as a position never goes back.
      Source i(&bytes, step);
      drovik_info info;
      drovik_info_init(&info);
      ASSERT_EQ(drovik_get_info_stream(read_counted, &i, nullptr, &info, err, sizeof err),
                DROVIK_OK)
          << err;
      EXPECT_EQ(i.pos, arc->size());
      EXPECT_EQ(info.archives, 1u);
    }
  }
}

// What is no archive is refused on its first bytes, not read whole.
TEST(ApiConcatenation, NonArchiveStreamRefusedOnItsFirstBytes) {
  const Bytes zeros(8 * MIB, 0);
  for (Bytes input : {zeros, Bytes(zeros.size(), 't')}) {
    // The source would give up to 1 MiB at once, so a small position at the end is owed to the
    // call and not to short reads.
    Source src(&input, 1 << 20);
    char err[ERR_CAP];
    EXPECT_EQ(drovik_test_stream(read_counted, &src, nullptr, nullptr, err, sizeof err),
              DROVIK_E_CORRUPT);
    EXPECT_STREQ(err, "not a drovik archive (bad magic)");
    // 84 bytes is the container header up to the name, so the refusal comes before anything behind
    // that header is read.
    EXPECT_LE(src.pos, 84u);
  }
}

}  // namespace
