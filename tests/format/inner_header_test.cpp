// The inner header record, its writer and reader, the limits, and the chunk-record walk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "format/inner.h"
#include "format/inner_fixture.h"

using namespace drovik;

namespace {

// Checks the inner header's writer and reader against bytes laid out by hand, then the accessors
// for its packed words, the size limits and the walk over the chunk records. Expected bytes come
// from inner_header and expected records from header_of, both fed by one InnerFields, so a change
// of layout has to be made in the fixture too. The walk tests build an archive, then go through
// walk_of, which reads the header first because walk_chunks takes it as input. The fixture's
// default of 600 bytes in chunks of 256 gives chunks of 256, 256 and 88 bytes, and many expected
// numbers below follow from that.
const char* BAD_MAGIC = "bad magic (DVKC/DVKB/DVKA/DVK9/DVK8/DVK7 expected)";

// Copies the fields but not the magic, so gen keeps InnerHeader's default. A caller that compares
// with another generation has to set gen itself, as ReadsEveryGenerationLayout does.
InnerHeader header_of(const InnerFields& s) {
  InnerHeader h;
  h.orig_size = s.orig_size;
  h.chunk_size = s.chunk_size;
  h.words.tbits = s.tbits;
  h.chunk_count = s.chunk_count;
  h.prime_chunks = s.prime_chunks;
  h.prime1_chunks = s.prime1_chunks;
  h.words.ext_word = s.ext_word;
  h.segment_word = s.segment_word;
  h.train_chunks = s.train_chunks;
  h.words.flags = s.flags;
  h.words.variant_word = s.variant_word;
  h.e8e9 = s.e8e9;
  h.words.learning_rate = s.learning_rate;
  return h;
}

// Every field different from every other, so a field read from the wrong offset shows.
InnerFields distinct_fields(const char* magic) {
  InnerFields s;
  s.magic = magic;
  s.orig_size = 0x0102030405060708ull;
  s.chunk_size = 0x11121314;
  s.tbits = 0x21222324;
  s.chunk_count = 0x31323334;
  s.prime_chunks = 0x41424344;
  s.prime1_chunks = 0x51525354;
  s.ext_word = 0x61626364;
  s.segment_word = 0x71727374;
  s.train_chunks = 0x81828384;
  s.flags = 0x91929394;
  s.variant_word = 0xA1A7A3A4;  // bit 0x40000 set
  s.e8e9 = 0xB1B2B3B4;
  s.learning_rate = -1.5e-7f;
  return s;
}

// Compares field by field with EXPECT, so one run lists each field that differs. A field added to
// InnerHeader has to be added here as well, or the round trip will not notice its loss.
void expect_same(const InnerHeader& a, const InnerHeader& b, const std::string& what) {
  EXPECT_EQ(a.gen, b.gen) << what;
  EXPECT_EQ(a.orig_size, b.orig_size) << what;
  EXPECT_EQ(a.chunk_size, b.chunk_size) << what;
  EXPECT_EQ(a.words.tbits, b.words.tbits) << what;
  EXPECT_EQ(a.chunk_count, b.chunk_count) << what;
  EXPECT_EQ(a.prime_chunks, b.prime_chunks) << what;
  EXPECT_EQ(a.prime1_chunks, b.prime1_chunks) << what;
  EXPECT_EQ(a.words.ext_word, b.words.ext_word) << what;
  EXPECT_EQ(a.segment_word, b.segment_word) << what;
  EXPECT_EQ(a.train_chunks, b.train_chunks) << what;
  EXPECT_EQ(a.words.flags, b.words.flags) << what;
  EXPECT_EQ(a.words.variant_word, b.words.variant_word) << what;
  EXPECT_EQ(a.e8e9, b.e8e9) << what;
  // Compared as bits, since float equality would accept -0.0 for 0.0 and would refuse a NaN that
  // was carried over exactly.
  EXPECT_EQ(std::memcmp(&a.words.learning_rate, &b.words.learning_rate, 4), 0) << what;
}

// The writer lays the fields out as the hand-built fixture does, and the reader
// gives back every one of them.
TEST(InnerHeaderWriter, MatchesLayoutAndRoundTrips) {
  struct Case {
    const char* what;
    InnerFields s;
  } cases[] = {
      {"defaults", InnerFields()},
      {"distinct", distinct_fields("DVKB")},
      {"all ones",
       [] {
         // Starts from the distinct fields because the learning rate is not set to ones here; it
         // stays at -1.5e-7.
         InnerFields s = distinct_fields("DVKB");
         s.orig_size = ~0ull;
         s.chunk_size = s.tbits = s.chunk_count = s.prime_chunks = s.prime1_chunks = ~0u;
         s.ext_word = s.segment_word = s.train_chunks = s.flags = s.variant_word = s.e8e9 = ~0u;
         return s;
       }()},
      {"empty original",
       [] {
         InnerFields s;
         s.orig_size = 0;
         s.chunk_count = 1;
         // A segment word above 16 holds a span plus 16, so this one stands for a span of 5.
         s.segment_word = 16 + 5;
         return s;
       }()},
  };
  for (const Case& c : cases) {
    const InnerHeader h = header_of(c.s);
    std::vector<uint8_t> out = {0xEE};  // appended, not overwritten
    append_inner_header(out, h);
    // The writer has to add exactly one header, 60 bytes for DVKB, after the marker byte already
    // in the vector.
    ASSERT_EQ(out.size(), 1 + INNER_HEADER_BYTES) << c.what;
    EXPECT_EQ(out[0], 0xEE) << c.what;
    const std::vector<uint8_t> bytes(out.begin() + 1, out.end());
    // Checked against the fixture before reading back: a writer and reader sharing the same wrong
    // offset would still agree with each other.
    EXPECT_EQ(bytes, inner_header(c.s)) << c.what;
    InnerHeader back;
    std::string error;
    ASSERT_TRUE(read_inner_header(bytes.data(), bytes.size(), back, error)) << c.what;
    // h.gen was left at its default, so this also requires that default to be the generation the
    // reader finds in a DVKB header.
    expect_same(back, h, c.what);
  }
}

// Only the current generation is written, whatever the record says.
TEST(InnerHeaderWriter, AlwaysWritesDvkb) {
  InnerHeader h;
  // A DVK7 header would be 56 bytes without the prime1 word. The size check below therefore shows
  // that gen changes neither the magic nor the layout.
  h.gen = 7;
  std::vector<uint8_t> out;
  append_inner_header(out, h);
  ASSERT_EQ(out.size(), INNER_HEADER_BYTES);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "DVKB");
}

TEST(InnerHeaderReader, ReadsEveryGenerationLayout) {
  // Size is 4 bytes of magic, 8 of original size and twelve 4-byte words, 60 in total. DVK7 lacks
  // the prime1 word and comes to 56.
  struct Case {
    const char* magic;
    int gen;
    uint32_t arith;
    uint64_t size;
    bool keeps_bit18;
  } cases[] = {
      {"DVKB", 11, 2, 60, true}, {"DVKA", 10, 1, 60, true}, {"DVK9", 9, 0, 60, true},
      {"DVK8", 8, 0, 60, false}, {"DVK7", 7, 0, 56, false},
  };
  for (const Case& c : cases) {
    const InnerFields s = distinct_fields(c.magic);
    const std::vector<uint8_t> bytes = inner_header(s);
    ASSERT_EQ(bytes.size(), c.size) << c.magic;
    // The expectation starts as a plain copy of the fields; the lines below then apply what the
    // older generations change on reading.
    InnerHeader want = header_of(s);
    want.gen = c.gen;
    // DVK7 has no word for this field, so it has to read as 0. A reader that expected the word
    // would take ext_word's value and shift the fields after it.
    if (c.gen == 7) want.prime1_chunks = 0;
    if (!c.keeps_bit18) {
      // For DVK8 and DVK7 the reader clears bit 0x40000 of the variant word: 0xA1A7A3A4 in the
      // file becomes 0xA1A3A3A4 in the record. The expected value goes through the same setter
      // that model code uses.
      Model1Words w(want.words);
      w.set_second_candidate(false);
      want.words = w;
    }
    InnerHeader h;
    std::string error;
    ASSERT_TRUE(read_inner_header(bytes.data(), bytes.size(), h, error))
        << c.magic << ": " << error;
    expect_same(h, want, c.magic);
    EXPECT_STREQ(h.magic(), c.magic);
    EXPECT_EQ(h.arith(), c.arith) << c.magic;
    EXPECT_EQ(h.header_size(), c.size) << c.magic;
    // inner_generation gets no length, just the pointer, so its caller must already know that the
    // magic is there.
    EXPECT_EQ(inner_generation(bytes.data()), c.gen) << c.magic;
  }
}

TEST(InnerHeaderReader, RefusesBadMagicAndShortHeaders) {
  // The size column is what the reader is told, not what the buffer holds. DVK7 is complete at 56
  // bytes, while DVK8 of the same length is cut short.
  struct Case {
    const char* what;
    const char* magic;
    size_t size;
    bool ok;
  } cases[] = {
      {"DVK7 of 56 bytes", "DVK7", 56, true},  {"DVK7 of 55 bytes", "DVK7", 55, false},
      {"DVKB of 59 bytes", "DVKB", 59, false}, {"DVK8 of 56 bytes", "DVK8", 56, false},
      {"DVKB of 60 bytes", "DVKB", 60, true},  {"DVKC", "DVKC", 60, true},
      {"DVKC of 59 bytes", "DVKC", 59, false}, {"DVKD", "DVKD", 60, false},
      {"lower case", "dvkb", 60, false},       {"empty", "DVKB", 0, false},
  };
  for (const Case& c : cases) {
    InnerFields s;
    s.magic = c.magic;
    std::vector<uint8_t> bytes = inner_header(s);
    // Pads DVK7's 56 bytes to 60, so the buffer always covers the size passed below and a refusal
    // comes from the size or the magic alone.
    bytes.resize(60);
    InnerHeader h;
    std::string error;
    // The reader has one message for both a wrong magic and a short header, and leaves error empty
    // on success. parse_inner tells these cases apart with messages of its own.
    EXPECT_EQ(read_inner_header(bytes.data(), c.size, h, error), c.ok) << c.what;
    EXPECT_EQ(error, c.ok ? "" : BAD_MAGIC) << c.what;
  }
}

// The packed words as the decoder takes them apart.
TEST(InnerHeader, PackedWordAccessors) {
  // Second row, traced: 3 in bits 19 to 21 gives 1 << 3 = 8 local templates, 2 in bits 22 and 23
  // gives 2 + 1 = 3 passes, 31 in the top five bits of ext_word gives a cap of 31 * 512 = 15872,
  // and segment word 56 gives a span of 56 - 16 = 40. A template field of 0 means none, not 1 <<
  // 0. The last row shows the segment word being read as signed: 0xFFFFFFFF is legacy value -1,
  // not a huge span.
  struct Case {
    uint32_t variant_word, ext_word, segment_word, flags;
    uint32_t variant;
    int local, passes, cap;
    uint32_t reduced;
    int span, legacy;
    bool gpu;
  } cases[] = {
      {0x1903FFFF, 1, 0, 0, 0x19, 0, 1, 0, 0, 0, 0, false},
      {0x17000000 | 3u << 19 | 2u << 22, 31u << 27 | 2u << 16, 16 + 40, 3, 0x17, 8, 3, 15872, 2, 40,
       0, true},
      {7u << 19 | 3u << 22, 1u << 27 | 3u << 16 | 0xFFFF, 5, 2, 0, 128, 4, 512, 3, 0, 5, true},
      {1u << 19, 0, 16, 0, 0, 2, 1, 0, 0, 0, 16, false},
      {0, 0, 0xFFFFFFFFu, 0, 0, 0, 1, 0, 0, 0, -1, false},
  };
  for (const Case& c : cases) {
    InnerHeader h;
    h.words.variant_word = c.variant_word;
    h.words.ext_word = c.ext_word;
    h.segment_word = c.segment_word;
    h.words.flags = c.flags;
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.variant_word << " " << c.ext_word << " " << c.segment_word);
    const Model1Words w(h.words);
    EXPECT_EQ(w.variant(), c.variant);
    EXPECT_EQ(w.local_templates(), c.local);
    EXPECT_EQ(w.training_passes(), c.passes);
    EXPECT_EQ(w.sample_cap(), c.cap);
    EXPECT_EQ(w.reduced_tables(), c.reduced);
    EXPECT_EQ(h.segment_span(), c.span);
    EXPECT_EQ(h.legacy_segment(), c.legacy);
    EXPECT_EQ(h.words.gpu_prime_path(), c.gpu);
    // Flag bit 2 selects the GPU prime path and is held back from the model's flags: flags 3 gives
    // the model 1.
    EXPECT_EQ(h.words.model_flags(), c.flags & ~2u);
  }
  // The encoder's segment word reads back as its span.
  for (int span : {0, 1, 40, 100000}) {
    InnerHeader h;
    // Span 0 cannot be stored as 16 + 0, because 16 reads back as legacy value 16, which the last
    // check here would refuse.
    h.segment_word = InnerHeader::segment_word_for_span(span);
    EXPECT_EQ(h.segment_span(), span);
    EXPECT_EQ(h.legacy_segment(), 0);
  }
}

TEST(InnerLimits, ChunkCountAndGeometry) {
  // The count is the size divided by the chunk length, rounded up, and at least 1, so an empty
  // original still has one chunk. In the refused rows the count agrees with the sizes, which
  // leaves the limits as the reason: 600 bytes in chunks of 255 really make 3.
  struct Case {
    uint64_t orig;
    uint32_t chunk;
    uint64_t count;
    const char* message;
  } cases[] = {
      {0, 256, 1, "ok"},
      {1, 256, 1, "ok"},
      {256, 256, 1, "ok"},
      {257, 256, 2, "ok"},
      {0x7FFFFFFF, 4194304, 512, "ok"},
      {0x7FFFFFFF, 256, 8388608, "ok"},
      {0x80000000, 4194304, 512, "corrupt archive: original size beyond the 2147483647-byte limit"},
      {600, 255, 3, "corrupt archive: chunk size or chunk count does not match the original size"},
      {600, 4194305, 1,
       "corrupt archive: chunk size or chunk count does not match the original size"},
      {600, 0, 0, "corrupt archive: chunk size or chunk count does not match the original size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orig << " / " << c.chunk);
    // Chunk size 0 has no quotient to compare; chunk_count_for's answer for it is checked after
    // the loop.
    if (c.chunk) {
      EXPECT_EQ(chunk_count_for(c.orig, c.chunk), c.count);
    }
    InnerHeader h;
    h.orig_size = c.orig;
    h.chunk_size = c.chunk;
    h.chunk_count = static_cast<uint32_t>(c.count);
    std::string error;
    // On success error is ignored and "ok" stands in, so one column covers both outcomes.
    EXPECT_EQ(check_inner_geometry(h, error) ? "ok" : error, c.message);
    // One chunk more or less never matches.
    if (std::string(c.message) == "ok") {
      h.chunk_count++;
      EXPECT_FALSE(check_inner_geometry(h, error));
      // The count is one too high at this point, so taking off 2 leaves it one too low. For a
      // count of 1 that is 0, which has to be refused even for an empty original.
      h.chunk_count -= 2;
      EXPECT_FALSE(check_inner_geometry(h, error));
    }
  }
  // A zero chunk size yields 0 instead of a division by zero. A header with chunk size 0 and count
  // 0 would thus match on count, so the geometry check needs its own lower limit on the chunk
  // size.
  EXPECT_EQ(chunk_count_for(600, 0), 0u);
  // The bound is the length plus an eighth, rounded down, plus 64: 1023 / 8 is 127.
  EXPECT_EQ(chunk_bound(1023), 1023u + 127 + 64);
  EXPECT_EQ(chunk_bound(4194304), 4194304u + 524288 + 64);
}

// Keeps the walk even when ok is false, since the tests also look at the fault and at the records
// gathered before it.
struct WalkResult {
  bool ok;
  std::string error;
  ChunkWalk walk;
};

// Reads the header with an error string of its own, so r.error holds the walk's message alone.
// EXPECT is used because gtest's ASSERT macros need a function that returns void.
WalkResult walk_of(const std::vector<uint8_t>& a) {
  WalkResult r;
  InnerHeader h;
  std::string error;
  EXPECT_TRUE(read_inner_header(a.data(), a.size(), h, error)) << error;
  r.ok = walk_chunks(a.data(), a.size(), h, r.walk, r.error);
  return r;
}

TEST(ChunkWalk, RecordsOffsetsAndRawCount) {
  // The two magics differ in header size, 60 and 56 bytes, which shows that the offsets start from
  // the header's own length and not from a constant.
  for (const char* magic : {"DVKB", "DVK7"}) {
    InnerFields s;
    s.magic = magic;
    std::vector<uint8_t> a = inner_header(s);
    const uint64_t h = a.size();
    // The bound for a chunk of 256 is 256 + 32 + 64 = 352, so 300 passes.
    add_record(a, std::vector<uint8_t>(300), false);  // coded: may exceed the chunk length
    add_record(a, std::vector<uint8_t>(256), true);
    add_record(a, std::vector<uint8_t>(4), false);
    a.push_back(0);  // trailing bytes are the caller's business
    WalkResult r = walk_of(a);
    ASSERT_TRUE(r.ok) << magic << ": " << r.error;
    ASSERT_EQ(r.walk.records.size(), 3u);
    // Offsets point at the payload, past its 4-byte word. With a 60-byte header they are 64, 368
    // and 628.
    const uint64_t offsets[] = {h + 4, h + 4 + 300 + 4, h + 4 + 300 + 4 + 256 + 4};
    const uint32_t words[] = {300, 256 | DVK_RAW_FLAG, 4};
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(r.walk.records[i].offset, offsets[i]) << magic << " record " << i;
      EXPECT_EQ(r.walk.records[i].word, words[i]) << magic << " record " << i;
    }
    EXPECT_TRUE(r.walk.records[1].raw());
    EXPECT_EQ(r.walk.records[1].length(), 256u);
    EXPECT_EQ(r.walk.raw_chunks, 1u);
    EXPECT_FALSE(r.walk.all_raw());
    // The walk ends after the last payload and leaves the extra byte uncounted. Refusing it is up
    // to parse_inner, which reports trailing bytes.
    EXPECT_EQ(r.walk.end, a.size() - 1);
    EXPECT_EQ(r.walk.fault, RecordFault::none);
  }
  WalkResult raw = walk_of(raw_archive(InnerFields(), pattern_bytes(600)));
  ASSERT_TRUE(raw.ok) << raw.error;
  EXPECT_TRUE(raw.walk.all_raw());
  // The last chunk holds what remains after two full ones, 88 bytes.
  EXPECT_EQ(raw.walk.records[2].length(), 600u - 512);
}

// One damaged archive per walk message, with the records read before the damage kept.
TEST(ChunkWalk, EveryFault) {
  const InnerFields s;  // 600 bytes in chunks of 256
  // Builds a header for s and lets f append the records, so each case differs from the others just
  // in what follows the header.
  auto with = [&s](std::function<void(std::vector<uint8_t>&)> f) {
    std::vector<uint8_t> a = inner_header(s);
    f(a);
    return a;
  };
  // The walk gives the same message for a length above the bound and for a raw length that does
  // not fit its chunk; the fault value tells them apart. The order of the checks shows too:
  // 0xFFFFFFFF has the raw flag set, yet it is reported as length, so the bound is tested before
  // the raw rule.
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    RecordFault fault;
    const char* message;
    size_t records;
  } cases[] = {
      {"no records", inner_header(s), RecordFault::chunk_table, "truncated archive: chunk table",
       0},
      {"half a word", with([](std::vector<uint8_t>& a) {
         // The first record is whole and is kept; the three bytes after it are one short of a
         // chunk word.
         add_record(a, std::vector<uint8_t>(10), false);
         a.push_back(1);
         a.push_back(0);
         a.push_back(0);
       }),
       RecordFault::chunk_table, "truncated archive: chunk table", 1},
      {"coded above the bound", with([](std::vector<uint8_t>& a) {
         // One byte above the bound of 352.
         add_record(a, std::vector<uint8_t>(256 + 32 + 64 + 1), false);
       }),
       RecordFault::length, "corrupt archive: chunk length out of range", 0},
      {"largest length", with([](std::vector<uint8_t>& a) { fx_put32(a, 0xFFFFFFFFu); }),
       RecordFault::length, "corrupt archive: chunk length out of range", 0},
      {"raw too short",
       with([](std::vector<uint8_t>& a) { add_record(a, std::vector<uint8_t>(255), true); }),
       RecordFault::raw_length, "corrupt archive: chunk length out of range", 0},
      {"raw last chunk full", with([](std::vector<uint8_t>& a) {
         // The first two match their chunks and are kept; the third should be 88 bytes long.
         for (int i = 0; i < 3; i++) add_record(a, std::vector<uint8_t>(256), true);
       }),
       RecordFault::raw_length, "corrupt archive: chunk length out of range", 2},
      {"payload cut", with([](std::vector<uint8_t>& a) {
         add_record(a, std::vector<uint8_t>(20), false);
         a.pop_back();
       }),
       RecordFault::chunk_data, "truncated archive: chunk data", 0},
      {"word promises the bound", with([](std::vector<uint8_t>& a) {
         add_record(a, std::vector<uint8_t>(4), false);
         // 352 is a permitted length, so the walk gets past the length check and stops because no
         // payload follows.
         fx_put32(a, 256 + 32 + 64);
       }),
       RecordFault::chunk_data, "truncated archive: chunk data", 1},
      {"coded shorter than the flush", with([](std::vector<uint8_t>& a) {
         add_record(a, std::vector<uint8_t>(4), false);
         // All 3 bytes are present, so this is not a truncation: the record is refused for being
         // under the 4-byte flush.
         add_record(a, std::vector<uint8_t>(3), false);
       }),
       RecordFault::short_coded, "corrupt archive: coded chunk shorter than the coder's flush", 1},
  };
  for (const Case& c : cases) {
    WalkResult r = walk_of(c.archive);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.message) << c.what;
    EXPECT_EQ(r.walk.fault, c.fault) << c.what;
    EXPECT_EQ(r.walk.records.size(), c.records) << c.what;
  }
}

// The shortest coded record follows the generation's coder: DVKB's flush is 4 bytes,
// DVKC's at least 1; an empty coded record of a non-empty chunk is damage in both.
TEST(ChunkWalk, ShortestCodedRecordFollowsTheGeneration) {
  struct Case {
    const char* magic;
    size_t payload;
    bool ok;
  } cases[] = {
      {"DVKB", 3, false}, {"DVKB", 4, true}, {"DVKC", 0, false},
      {"DVKC", 1, true},  {"DVKA", 1, true},
  };
  for (const Case& c : cases) {
    InnerFields s;
    s.magic = c.magic;
    std::vector<uint8_t> a = inner_header(s);
    // Writes as many records as the default header promises, so an accepted length walks to the
    // end and a refused one stops at the first record.
    for (int i = 0; i < 3; i++) add_record(a, std::vector<uint8_t>(c.payload), false);
    WalkResult r = walk_of(a);
    EXPECT_EQ(r.ok, c.ok) << c.magic << " " << c.payload;
    EXPECT_EQ(r.walk.fault, c.ok ? RecordFault::none : RecordFault::short_coded)
        << c.magic << " " << c.payload;
  }
}

// A header promising millions of records over a few bytes holds no more than the bytes allow.
TEST(ChunkWalk, HugeCountStaysWithinTheBytes) {
  InnerFields s;
  s.orig_size = 0x7FFFFFFF;
  // 2147483647 bytes in chunks of 256 would make 8388608 chunks, so the count is false too.
  // walk_of does not check the geometry, which leaves the walk itself to cope with it.
  s.chunk_count = 0xFFFFFFFFu;
  std::vector<uint8_t> a = inner_header(s);
  for (int i = 0; i < 4; i++) add_record(a, std::vector<uint8_t>(4), false);
  WalkResult r = walk_of(a);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.walk.fault, RecordFault::chunk_table);
  EXPECT_EQ(r.walk.records.size(), 4u);
  // Each record takes at least its 4-byte word, so 32 bytes hold 8 at most. Reserving by
  // chunk_count would ask for over four billion entries.
  EXPECT_LE(r.walk.records.capacity(), 8u);  // what 32 bytes of records can hold
}

// parse_inner's own form hands back the same header and records as the reader and walk.
TEST(ChunkWalk, ParseInnerGivesTheWalk) {
  InnerFields s;
  s.magic = "DVK8";
  // Has bit 0x40000 set, which a DVK8 reader drops; the value comes back as 0x1903FFFF.
  s.variant_word = 0x1907FFFF;
  std::vector<uint8_t> a = inner_header(s);
  add_record(a, std::vector<uint8_t>(40), false);
  add_record(a, std::vector<uint8_t>(256), true);
  add_record(a, std::vector<uint8_t>(88), true);
  InnerHeader h;
  ChunkWalk walk;
  std::string error;
  ASSERT_TRUE(parse_inner(a.data(), a.size(), h, walk, error)) << error;
  EXPECT_EQ(h.gen, 8);
  EXPECT_EQ(h.words.variant_word, 0x1903FFFFu);
  // Reads the header and walks the same bytes separately, to compare with what parse_inner gave in
  // one call.
  const WalkResult direct = walk_of(a);
  ASSERT_EQ(walk.records.size(), direct.walk.records.size());
  for (size_t i = 0; i < walk.records.size(); i++) {
    EXPECT_EQ(walk.records[i].word, direct.walk.records[i].word);
    EXPECT_EQ(walk.records[i].offset, direct.walk.records[i].offset);
  }
  EXPECT_EQ(walk.raw_chunks, 2u);
  // The form that takes a vector and fills an InnerArchive has to agree with the pointer form,
  // cleared bit included.
  InnerArchive info;
  ASSERT_TRUE(parse_inner(a, info, error)) << error;
  EXPECT_EQ(info.header.words.variant_word, h.words.variant_word);
  EXPECT_EQ(info.header.segment_word, h.segment_word);
}

TEST(ChunkWalk, LegacyGpuWork) {
  // The pool covers the first prime + prime1 records. Coded records inside it need no GPU, a coded
  // one after it does, and raw ones do not count. With 1 + 1 the pool is records 0 and 1, so a
  // coded record 2 turns the answer to true. Flag 2 makes it true even when each record is raw.
  struct Case {
    const char* what;
    uint32_t flags, prime, prime1;
    std::vector<bool> raw;
    bool gpu;
  } cases[] = {
      {"all raw", 0, 0, 0, {true, true, true}, false},
      {"coded inside the pool", 0, 1, 1, {false, false, true}, false},
      {"coded past the pool", 0, 1, 1, {false, false, false}, true},
      {"no pool, one coded", 0, 0, 0, {true, false, true}, true},
      {"GPU prime path", 2, 0, 0, {true, true, true}, true},
      {"pool larger than the archive", 0, 5, 0, {false, false, false}, false},
  };
  for (const Case& c : cases) {
    InnerHeader h;
    h.words.flags = c.flags;
    h.prime_chunks = c.prime;
    h.prime1_chunks = c.prime1;
    std::vector<ChunkRecord> records;
    // No archive stands behind these records: a raw one has length 0, a coded one length 10, and
    // both have offset 0. The answer has to come from the header and the chunk words.
    for (bool raw : c.raw) records.push_back(ChunkRecord{raw ? DVK_RAW_FLAG : 10u, 0});
    EXPECT_EQ(legacy_gpu_work(h, records), c.gpu) << c.what;
  }
}

}  // namespace
