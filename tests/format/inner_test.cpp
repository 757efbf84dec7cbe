// parse_inner: a valid archive of every generation, then one damaged copy per message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "format/inner.h"
#include "format/inner_fixture.h"

using namespace drovik;

namespace {

// Runs whole archives through parse_inner and checks either the parsed fields or the exact
// message. Inputs start from InnerFields and 600 patterned bytes; a test then changes fields
// before the archive is built, or bytes afterwards, and parse_message turns the outcome into one
// string to compare. The damage cases follow the parser's order of checks, so a case has to pass
// the earlier checks to reach its own message. The last tests probe the edges of the limits and
// record lengths that reach far beyond the data.
std::vector<uint8_t> data600() { return pattern_bytes(600); }

// Folds success into the string "ok", so a table needs a single column for accepted and refused
// archives.
std::string parse_message(const std::vector<uint8_t>& a) {
  InnerArchive info;
  std::string error;
  if (parse_inner(a, info, error)) return "ok";
  return error;
}

TEST(ParseInner, ReadsEveryGeneration) {
  struct Case {
    const char* magic;
    uint32_t arith;
    uint64_t header;
  } cases[] = {
      {"DVKB", 2, 60}, {"DVKA", 1, 60}, {"DVK9", 0, 60}, {"DVK8", 0, 60}, {"DVK7", 0, 56},
  };
  for (const Case& c : cases) {
    InnerFields s;
    s.magic = c.magic;
    s.prime_chunks = 2;
    s.prime1_chunks = 1;
    s.ext_word = 0x0A0B0C0D;
    s.flags = 0x1234;
    // Bit 0x40000 is clear here, so DVK8 and DVK7, which drop that bit, return the word unchanged
    // and one expected value serves all five rows.
    s.variant_word = 0x1703FFFF;
    s.e8e9 = 2;
    s.learning_rate = 0.5f;
    std::vector<uint8_t> a = raw_archive(s, data600());
    InnerArchive info;
    std::string error;
    ASSERT_TRUE(parse_inner(a, info, error)) << c.magic << ": " << error;
    EXPECT_EQ(std::string(info.header.magic()), c.magic);
    EXPECT_EQ(info.header.arith(), c.arith);
    EXPECT_EQ(info.header.header_size(), c.header);
    EXPECT_EQ(info.header.orig_size, 600u);
    EXPECT_EQ(info.header.chunk_size, 256u);
    EXPECT_EQ(info.header.words.tbits, 17u);
    EXPECT_EQ(info.header.chunk_count, 3u);
    EXPECT_EQ(info.header.prime_chunks, 2u);
    // A 56-byte header has no prime1 word, so the 1 set above is not written and reads back as 0.
    EXPECT_EQ(info.header.prime1_chunks, c.header == 56 ? 0u : 1u);
    EXPECT_EQ(info.header.words.ext_word, 0x0A0B0C0Du);
    EXPECT_EQ(info.header.words.flags, 0x1234u);
    EXPECT_EQ(info.header.words.variant_word, 0x1703FFFFu);
    EXPECT_EQ(info.header.e8e9, 2u);
    EXPECT_EQ(info.header.words.learning_rate, 0.5f);
    EXPECT_EQ(info.walk.raw_chunks, 3u);
  }
}

TEST(ParseInner, EmptyInputIsHeaderPlusOneEmptyRecord) {
  InnerFields s;
  s.orig_size = 0;
  s.chunk_count = 1;
  std::vector<uint8_t> a = raw_archive(s, {});
  // 60 bytes of header and one chunk word, 0x80000000: the raw flag with length 0. The record is
  // required although there is no data.
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(parse_message(a), "ok");
}

TEST(ParseInner, CountsCodedAndRawRecords) {
  InnerFields s;
  std::vector<uint8_t> a = inner_header(s);
  add_record(a, std::vector<uint8_t>(300), false);  // coded: may exceed the chunk length
  add_record(a, std::vector<uint8_t>(256), true);
  add_record(a, std::vector<uint8_t>(4), false);  // the shortest coded chunk: the flush
  InnerArchive info;
  std::string error;
  ASSERT_TRUE(parse_inner(a, info, error)) << error;
  EXPECT_EQ(info.walk.raw_chunks, 1u);
}

// One damaged copy per check, in the parser's order.
TEST(ParseInner, EveryMessage) {
  using Edit = std::function<void(InnerFields&, std::vector<uint8_t>&)>;
  // Changes fields, then rebuilds the archive from them, so the records are cut to suit the new
  // header and the edited field is what the parser meets first. With chunk size 255, for example,
  // the records become 255, 255 and 90 bytes.
  auto field_edit = [](std::function<void(InnerFields&)> f) {
    return Edit([f](InnerFields& s, std::vector<uint8_t>& a) {
      f(s);
      std::vector<uint8_t> fresh = raw_archive(s, data600());
      a.swap(fresh);
    });
  };
  // NaN makes each ordered comparison false, so a test for "0 or less, or above 1" would let it
  // through. The parser has to ask whether the rate lies inside the range.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Edit edit;
    const char* message;
  } cases[] = {
      {"valid", field_edit([](InnerFields&) {}), "ok"},
      {"55 bytes", [](InnerFields&, std::vector<uint8_t>& a) { a.resize(55); },
       "archive too small / truncated header"},
      {"bad magic", [](InnerFields&, std::vector<uint8_t>& a) { a[3] = 'D'; },
       "not a drovik archive (bad magic)"},
      {"56-byte DVK8",
       [](InnerFields&, std::vector<uint8_t>& a) {
         // 56 bytes pass the first size check, which allows for DVK7, but a DVK8 header needs 60.
         // Hence a different message from the 55-byte case.
         a[3] = '8';
         a.resize(56);
       },
       "truncated archive header"},
      {"chunk 255", field_edit([](InnerFields& s) { s.chunk_size = 255; }),
       "corrupt archive: implausible chunk size"},
      {"chunk 4194305", field_edit([](InnerFields& s) { s.chunk_size = 4194305; }),
       "corrupt archive: implausible chunk size"},
      {"chunk 0", field_edit([](InnerFields& s) { s.chunk_size = 0; }),
       "corrupt archive: implausible chunk size"},
      {"count 2", field_edit([](InnerFields& s) { s.chunk_count = 2; }),
       "corrupt archive: chunk count mismatch"},
      {"empty, count 0", field_edit([](InnerFields& s) {
         // Empty input still needs a count of 1, so 0 is a mismatch.
         s.orig_size = 0;
         s.chunk_count = 0;
       }),
       "corrupt archive: chunk count mismatch"},
      {"count above limit", field_edit([](InnerFields& s) {
         // Size and count agree exactly here, so the refusal comes from a limit. raw_archive
         // writes the header alone for such a count, which also shows that this check runs before
         // the records are read.
         s.orig_size = 256ull * 0x4000001;
         s.chunk_count = 0x4000001;
       }),
       "corrupt archive: chunk count mismatch"},
      {"tbits 9", field_edit([](InnerFields& s) { s.tbits = 9; }),
       "corrupt archive: implausible table bits"},
      {"tbits 21", field_edit([](InnerFields& s) { s.tbits = 21; }),
       "corrupt archive: implausible table bits"},
      {"15 extension bits", field_edit([](InnerFields& s) { s.tbits = 17 | (0x7FFFu << 8); }),
       "corrupt archive: implausible table bits"},
      {"lr 0", field_edit([](InnerFields& s) { s.learning_rate = 0; }),
       "corrupt archive: implausible learning rate"},
      {"lr negative", field_edit([](InnerFields& s) { s.learning_rate = -0.1f; }),
       "corrupt archive: implausible learning rate"},
      {"lr NaN", field_edit([nan](InnerFields& s) { s.learning_rate = nan; }),
       "corrupt archive: implausible learning rate"},
      {"lr above 1", field_edit([](InnerFields& s) { s.learning_rate = 1.0001f; }),
       "corrupt archive: implausible learning rate"},
      {"e8e9 3", field_edit([](InnerFields& s) { s.e8e9 = 3; }),
       "corrupt archive: implausible e8e9 flag"},
      // DVKC's words are model 2's, checked above the format: model 1's limits on table
      // bits and learning rate do not apply, its segment word is 0 or a span.
      {"DVKC with model 2 words", field_edit([](InnerFields& s) {
         s.magic = "DVKC";
         s.tbits = 17 | (15u << 5);
         s.learning_rate = 0;
       }),
       "ok"},
      {"DVKC span", field_edit([](InnerFields& s) {
         s.magic = "DVKC";
         s.segment_word = 17;
       }),
       "ok"},
      {"DVKC legacy segment value", field_edit([](InnerFields& s) {
         // 16 is a legacy value with no span, which DVKC refuses, while 17 above means a span of
         // 17 - 16 = 1. DVKB accepts 16, as the next row shows.
         s.magic = "DVKC";
         s.segment_word = 16;
       }),
       "corrupt archive: implausible segment word"},
      {"DVKB legacy segment value", field_edit([](InnerFields& s) { s.segment_word = 16; }), "ok"},
      {"missing record",
       [](InnerFields&, std::vector<uint8_t>& a) { a.resize(60 + 2 * (4 + 256) + 2); },
       "truncated archive: chunk table"},
      {"coded chunk too long",
       [](InnerFields& s, std::vector<uint8_t>& a) {
         a = inner_header(s);
         // The bound for 256 is 352, and this record is 353 bytes with its payload fully present,
         // so the length is the first thing wrong.
         add_record(a, std::vector<uint8_t>(256 + 32 + 64 + 1), false);
       },
       "corrupt archive: chunk length out of range"},
      {"raw last chunk of 256 bytes",
       [](InnerFields& s, std::vector<uint8_t>& a) {
         a = inner_header(s);
         // The last chunk has 88 bytes. walk_chunks words this case as a length out of range;
         // parse_inner gives it a message of its own.
         for (int i = 0; i < 3; i++) add_record(a, std::vector<uint8_t>(256), true);
       },
       "corrupt archive: raw chunk length mismatch"},
      {"payload past the end", [](InnerFields&, std::vector<uint8_t>& a) { a.pop_back(); },
       "truncated archive: chunk data"},
      {"trailing byte", [](InnerFields&, std::vector<uint8_t>& a) { a.push_back(0); },
       "corrupt archive: trailing bytes"},
  };
  for (const Case& c : cases) {
    // Each case gets fresh fields and a fresh 672-byte archive, because the edits change both in
    // place.
    InnerFields s;
    std::vector<uint8_t> a = raw_archive(s, data600());
    c.edit(s, a);
    EXPECT_EQ(parse_message(a), c.message) << c.what;
  }
}

TEST(ParseInner, PlausibilityLimitsPass) {
  struct Case {
    const char* what;
    std::function<void(InnerFields&)> f;
  } cases[] = {
      {"chunk 256", [](InnerFields& s) { s.chunk_size = 256; }},
      {"chunk 4194304", [](InnerFields& s) { s.chunk_size = 4194304; }},
      {"tbits 10", [](InnerFields& s) { s.tbits = 10; }},
      {"tbits 20", [](InnerFields& s) { s.tbits = 20; }},
      {"14 extension bits", [](InnerFields& s) { s.tbits = 17 | (0x3FFFu << 8); }},
      {"lr 1.0", [](InnerFields& s) { s.learning_rate = 1.0f; }},
      {"e8e9 2", [](InnerFields& s) { s.e8e9 = 2; }},
  };
  for (const Case& c : cases) {
    InnerFields s;
    s.orig_size = 600;
    s.chunk_count = 3;
    c.f(s);
    // Recomputed after the edit, since the chunk size decides the count: 3 for 256, but 1 for
    // 4194304. With a stale count the case would stop at the count check instead of testing its
    // limit.
    s.chunk_count = static_cast<uint32_t>((600 + s.chunk_size - 1) / s.chunk_size);
    EXPECT_EQ(parse_message(raw_archive(s, data600())), "ok") << c.what;
  }
}

// The coded-payload bound uses integer division: 1023 + 127 + 64.
TEST(ParseInner, ChunkBoundUsesIntegerDivision) {
  // One chunk of 1023 bytes, where 1023 / 8 is 127.875. Rounding up would give a bound of 1215, so
  // the lengths 1214 and 1215 tell the two roundings apart.
  InnerFields s;
  s.orig_size = 1023;
  s.chunk_size = 1023;
  s.chunk_count = 1;
  std::vector<uint8_t> ok = inner_header(s);
  add_record(ok, std::vector<uint8_t>(1214), false);
  EXPECT_EQ(parse_message(ok), "ok");
  std::vector<uint8_t> over = inner_header(s);
  add_record(over, std::vector<uint8_t>(1215), false);
  EXPECT_EQ(parse_message(over), "corrupt archive: chunk length out of range");
}

TEST(ParseInner, Dvk7HeaderWithoutRecord) {
  // The 56 bytes are both the smallest size accepted and a complete DVK7 header, so parsing gets
  // as far as the first chunk word and finds none.
  InnerFields s;
  s.magic = "DVK7";
  s.orig_size = 10;
  s.chunk_count = 1;
  std::vector<uint8_t> a = inner_header(s);
  ASSERT_EQ(a.size(), 56u);
  EXPECT_EQ(parse_message(a), "truncated archive: chunk table");
}

// A huge record length must be caught without reading or wrapping past the end.
TEST(ParseInner, HugeLengthsStayInside) {
  InnerFields s;
  s.orig_size = 4194304ull * 3;
  s.chunk_size = 4194304;
  std::vector<uint8_t> a = inner_header(s);
  add_record(a, std::vector<uint8_t>(4), false);
  // The raw flag is clear, so this is a coded length of 2147483647. It is refused against the
  // bound of 4718656 before the remaining bytes matter.
  fx_put32(a, 0x7FFFFFFFu);
  EXPECT_EQ(parse_message(a), "corrupt archive: chunk length out of range");
  std::vector<uint8_t> b = inner_header(s);
  // Exactly the bound, so the length passes and the comparison with the bytes left, here 0, has to
  // stop it.
  fx_put32(b, 4194304 + 524288 + 64);
  EXPECT_EQ(parse_message(b), "truncated archive: chunk data");
}

}  // namespace
