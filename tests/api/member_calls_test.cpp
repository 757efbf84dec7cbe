// One member at a time (drovik_compress_member, drovik_member_head,
// drovik_decompress_member): the members coded apart and put together in order are the
// archive drovik_compress writes, byte for byte; each member decodes alone to its slice of
// the original; a place that does not fit the member size is refused, and a damaged member
// is caught by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "common/fixtures.h"

namespace {

using namespace api;

// place_of multiplies by this value and member_params hands it to the library as the member size.
// The two have to agree, or places meant to be valid would be refused.
constexpr uint64_t MIB = 1 << 20;
constexpr int64_t MTIME = 1700000000;
const char* const NAME = "mixed.bin";

// Text, noise (stored raw: quick) and x86 code (the E8/E9 filter's case) in turns.
Bytes mixed(size_t n) {
  // One round is 40 + 440 + 24 = 504 KiB. For n = 1 MiB that is two whole rounds and 16 KiB of
  // text, so a full first member holds all three kinds, while 300000 bytes already end inside the
  // first noise piece.
  Bytes b;
  uint32_t seed = 1;
  while (b.size() < n) {
    const size_t at = b.size();
    Bytes piece = seed % 3 == 1   ? fixtures::generate(fixtures::Kind::kText, 40 * 1024, seed)
                  : seed % 3 == 2 ? noise(440 * 1024, seed)
                                  : fixtures::generate(fixtures::Kind::kX86, 24 * 1024, seed);
    b.insert(b.end(), piece.begin(), piece.end());
    // A piece that overshoots is cut, so the result has exactly n bytes. With n = 0 the loop does
    // not run and the result is empty.
    b.resize(std::min(b.size(), n));
    seed += at < b.size() ? 1 : 0;
  }
  return b;
}

drovik_params member_params() {
  drovik_params p;
  drovik_params_init(&p);
  p.member_size = MIB;
  return p;
}

// The whole original's SHA-256, as its one-machine archive records it.
Bytes sha256(const Bytes& data) {
  drovik_info info;
  const Result whole = compress(data, "", 0, nullptr);
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, so they do not compile in a
  // function that returns Bytes.
  EXPECT_EQ(get_info(whole.out, info).rc, DROVIK_OK);
  return Bytes(info.sha256, info.sha256 + 32);
}

drovik_member_place place_of(uint32_t index, uint64_t total, const Bytes& digest) {
  drovik_member_place place;
  drovik_member_place_init(&place);
  place.index = index;
  place.offset = index * MIB;
  // With a total of 2 MiB, index 1 gives 1 MiB + 1 MiB >= 2 MiB and is last, so an exact multiple
  // gets no empty member at its end. With a total of 0, index 0 is already the last.
  place.last = place.offset + MIB >= total ? 1 : 0;
  // The total and the digest go only into the last member's record. In the others these fields
  // stay as drovik_member_place_init left them.
  if (place.last) {
    place.total_size = total;
    std::memcpy(place.total_sha256, digest.data(), 32);
  }
  return place;
}

Result compress_member(const Bytes& data, const drovik_member_place& place,
                       const drovik_params& p) {
  Result r;
  char err[ERR_CAP];
  // The buffer starts without a terminator, and out and out_size start at marker values, so what
  // the call writes can be told from what was there before.
  std::memset(err, 'x', sizeof err);
  void* out = unset_pointer();
  size_t out_size = UNSET_SIZE;
  // Both clamps keep the slice inside data: an offset past the end gives an empty slice, and a
  // short last member gets the bytes that are left, 70001 of them for index 1 of MIB + 70001.
  const size_t from = std::min<size_t>(place.offset, data.size());
  const size_t n = std::min<size_t>(data.size() - from, p.member_size);
  const int rc = drovik_compress_member(data.data() + from, n, NAME, MTIME, &place, &p, &out,
                                        &out_size, err, sizeof err);
  take_output("drovik_compress_member", rc, err, sizeof err, out, out_size, r);
  return r;
}

// place is output only. It is initialised here before the call, so a caller may pass a bare
// record, and anything it held is lost.
Result decompress_member(const uint8_t* bytes, size_t size, drovik_member_place& place) {
  Result r;
  char err[ERR_CAP];
  std::memset(err, 'x', sizeof err);
  void* out = unset_pointer();
  size_t out_size = UNSET_SIZE;
  drovik_member_place_init(&place);
  const int rc =
      drovik_decompress_member(bytes, size, nullptr, &place, &out, &out_size, err, sizeof err);
  take_output("drovik_decompress_member", rc, err, sizeof err, out, out_size, r);
  return r;
}

struct Split {
  const char* what;
  size_t size;
  uint32_t members;
  bool model1_only;  // model 2 codes a few times slower: its cases are those that differ
};

// An exact multiple of the member size, a short last member, one whole member, one short
// member, and nothing at all.
const Split SPLITS[] = {
    {"exact multiple", 2 * MIB, 2, false}, {"short last member", MIB + 70001, 2, false},
    {"one full member", MIB, 1, true},     {"one short member", 300000, 1, false},
    {"empty input", 0, 1, false},
};

// Both generations: model 1's containers are versions 1 and 2, model 2's 3 and 4.
const int32_t MODELS[] = {1, 2};

TEST(ApiMembers, MembersCodedApartJoinToTheOneMachineArchiveAndDecodeAlone) {
  for (const int32_t model : MODELS) {
    drovik_params p = member_params();
    p.model = model;
    for (const Split& s : SPLITS) {
      if (s.model1_only && model != 1) continue;
      SCOPED_TRACE(std::string(s.what) + ", model " + std::to_string(model));
      const Bytes data = mixed(s.size);
      const Result whole = compress(data, NAME, MTIME, &p);
      ASSERT_EQ(whole.rc, DROVIK_OK) << whole.err;
      drovik_info info;
      ASSERT_EQ(get_info(whole.out, info).rc, DROVIK_OK);
      const Bytes digest(info.sha256, info.sha256 + 32);

      Bytes joined;
      std::vector<Bytes> members;
      for (uint32_t k = 0; k < s.members; k++) {
        const Result m = compress_member(data, place_of(k, data.size(), digest), p);
        ASSERT_EQ(m.rc, DROVIK_OK) << "member " << k << ": " << m.err;
        members.push_back(m.out);
        joined.insert(joined.end(), m.out.begin(), m.out.end());
      }
      EXPECT_TRUE(joined == whole.out)
          << "members joined: " << joined.size() << " bytes, one machine: " << whole.out.size();

      // drovik.h's recipe: read a head, decode that member, stop after the last, check the
      // whole digest over the joined results. Each member also decodes to its own slice.
      Bytes restored;
      size_t at = 0;
      drovik_member_place place;
      drovik_member_place_init(&place);
      for (uint32_t k = 0; at < whole.out.size() && !place.last; k++) {
        SCOPED_TRACE("member " + std::to_string(k));
        drovik_member_place head;
        drovik_member_place_init(&head);
        char err[ERR_CAP] = "";
        const size_t head_size = std::min<size_t>(140, whole.out.size() - at);
        ASSERT_EQ(drovik_member_head(whole.out.data() + at, head_size, &head, err, sizeof err),
                  DROVIK_OK)
            << err;
        EXPECT_EQ(head.index, k);
        EXPECT_EQ(head.last, k + 1 == s.members ? 1u : 0u);
        EXPECT_EQ(head.offset, k * MIB);
        ASSERT_LT(k, members.size());
        ASSERT_EQ(head.archive_size, members[k].size());
        const Result d = decompress_member(whole.out.data() + at, head.archive_size, place);
        ASSERT_EQ(d.rc, DROVIK_OK) << d.err;
        const size_t from = k * MIB;
        const size_t n = std::min<size_t>(data.size() - from, MIB);
        EXPECT_TRUE(d.out == Bytes(data.begin() + from, data.begin() + from + n));
        EXPECT_EQ(place.index, k);
        EXPECT_EQ(place.last, head.last);
        EXPECT_EQ(place.offset, from);
        EXPECT_EQ(place.archive_size, head.archive_size);
        restored.insert(restored.end(), d.out.begin(), d.out.end());
        at += head.archive_size;
      }
      EXPECT_EQ(place.last, 1u);
      EXPECT_EQ(at, whole.out.size());
      EXPECT_EQ(place.total_size, data.size());
      EXPECT_TRUE(restored == data) << restored.size() << " of " << data.size() << " bytes";
      EXPECT_TRUE(Bytes(place.total_sha256, place.total_sha256 + 32) == digest);
    }
  }
}

TEST(ApiMembers, PlacesThatDoNotFitTheMemberSizeAreRefused) {
  const drovik_params p = member_params();
  // Three members: two full ones and a last one of 5000 bytes. The cases take a place that fits
  // this layout and spoil it.
  const Bytes data = mixed(2 * MIB + 5000);
  const Bytes digest = sha256(data);
  struct Case {
    const char* what;
    uint32_t index;
    size_t size;  // bytes handed over, from the member's offset
    void (*change)(drovik_member_place&);
  } cases[] = {
      {"a member before the last that is short", 0, MIB - 1, nullptr},
      {"more than the member size", 2, MIB + 1, nullptr},
      {"an offset that is not index * member size", 1, MIB,
       [](drovik_member_place& m) { m.offset += 1; }},
      {"a last member whose total is wrong", 2, 5000,
       [](drovik_member_place& m) { m.total_size -= 1; }},
      {"an empty last member after the first", 2, 0,
       [](drovik_member_place& m) { m.total_size = m.offset; }},
      {"last that is neither 0 nor 1", 2, 5000, [](drovik_member_place& m) { m.last = 2; }},
      {"a record size below the fields", 1, MIB, [](drovik_member_place& m) { m.size = 8; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drovik_member_place place = place_of(c.index, data.size(), digest);
    // A null change leaves the place correct, so the number of bytes handed over is what is wrong.
    if (c.change) c.change(place);
    char err[ERR_CAP];
    void* out = unset_pointer();
    size_t out_size = UNSET_SIZE;
    // Worked out from the index, not from place.offset, so the case that shifts the offset still
    // passes the member's own bytes.
    const size_t from = std::min<size_t>(c.index * MIB, data.size());
    Result r;
    const int rc = drovik_compress_member(data.data() + from, c.size, NAME, MTIME, &place, &p, &out,
                                          &out_size, err, sizeof err);
    check_contract("drovik_compress_member", rc, err, sizeof err, out, out_size, r);
    EXPECT_EQ(rc, DROVIK_E_USAGE);
  }
  // One member is the whole input, whose digest is checked against the data.
  const Bytes small = mixed(1000);
  // Index, offset, last and total all fit the 1000 bytes; the digest alone belongs to other data.
  // Putting in the right one turns the refusal into success.
  drovik_member_place one = place_of(0, small.size(), digest);
  EXPECT_EQ(compress_member(small, one, p).rc, DROVIK_E_USAGE);
  std::memcpy(one.total_sha256, sha256(small).data(), 32);
  EXPECT_EQ(compress_member(small, one, p).rc, DROVIK_OK);
}

TEST(ApiMembers, ADamagedOrCutMemberFailsAlone) {
  const drovik_params p = member_params();
  const Bytes data = mixed(MIB + 40000);
  const Bytes digest = sha256(data);
  const Result first = compress_member(data, place_of(0, data.size(), digest), p);
  const Result last = compress_member(data, place_of(1, data.size(), digest), p);
  ASSERT_EQ(first.rc, DROVIK_OK) << first.err;
  ASSERT_EQ(last.rc, DROVIK_OK) << last.err;
  struct Case {
    const char* what;
    const Bytes* member;
    long flip;  // byte flipped: from the start, or (negative) from the end; 0: none
    long cut;   // bytes taken off the end (negative: bytes added)
  } cases[] = {
      {"a flipped byte in the coded data", &first.out, -1000, 0},
      {"a flipped offset in the last member's header", &last.out, 100, 0},
      {"a cut member", &last.out, 0, 10},
      {"trailing bytes", &first.out, 0, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so first and last stay whole for the next one.
    Bytes m = *c.member;
    // Turns over a single bit. A flip of -1000 hits the byte at m.size() - 1000; since 0 means
    // none, byte 0 cannot be chosen.
    if (c.flip) m[c.flip > 0 ? size_t(c.flip) : m.size() - size_t(-c.flip)] ^= 0x40;
    if (c.cut > 0) m.resize(m.size() - static_cast<size_t>(c.cut));
    if (c.cut < 0) m.insert(m.end(), static_cast<size_t>(-c.cut), 0);
    drovik_member_place place;
    const Result r = decompress_member(m.data(), m.size(), place);
    EXPECT_EQ(r.rc, DROVIK_E_CORRUPT) << r.err;
  }
  // Not a member at all, and a header too short to read.
  char err[ERR_CAP];
  drovik_member_place head;
  drovik_member_place_init(&head);
  // data starts with generated text, so the length is enough here but the content is not a member.
  // The next call has the opposite case: real member bytes, but only 100 of them.
  EXPECT_EQ(drovik_member_head(data.data(), 140, &head, err, sizeof err), DROVIK_E_CORRUPT);
  EXPECT_EQ(drovik_member_head(first.out.data(), 100, &head, err, sizeof err), DROVIK_E_CORRUPT);
}

}  // namespace
