// Parameters, error buffers, output pointers and the size-prefixed structures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/api_support.h"

namespace {

using namespace api;

// Changes settings, pointers or record sizes and compares return codes, messages and memory with
// fixed expectations. Tables of edges, null-pointer calls and preset levels are walked by loops
// under SCOPED_TRACE, so a failure names its row. Cases about settings go through the wrappers of
// api_support.h, while those about raw pointers and error capacity call the drovik functions
// directly with sentinels in the outputs. The structure test lays short records at the front of
// canary-filled byte arrays, so a write past the stated size shows up as a changed byte.
const char* const GPU_REFUSED =
    "GPU backend requested but no CUDA device is available in this build/machine";

// One row of the table. There are two codes because a setting can matter in one direction only:
// chunk 100 gives DROVIK_E_USAGE when compressing and DROVIK_OK when decompressing or testing.
struct Edge {
  const char* name;
  std::function<void(drovik_params&)> set;
  int code;             // for compression
  int decode_code;      // for decompression and test
  const char* message;  // exact message, or null
};

TEST(ApiParams, EdgesGiveTheirCodes) {
  const Bytes text = corpus("alice29.txt", 3000);
  // Made with default parameters, so the decoding half of each row has a valid archive even when
  // that row's own compression is refused.
  const Result base = compress(text, "t", 0, nullptr);
  ASSERT_EQ(base.rc, DROVIK_OK) << base.err;
  const Edge edges[] = {
      {"defaults", [](drovik_params&) {}, DROVIK_OK, DROVIK_OK, nullptr},
      {"size_zero", [](drovik_params& p) { p.size = 0; }, DROVIK_E_USAGE, DROVIK_E_USAGE, nullptr},
      {"gpu", [](drovik_params& p) { p.backend = DROVIK_BACKEND_GPU; }, DROVIK_E_UNSUPPORTED,
       DROVIK_E_UNSUPPORTED, GPU_REFUSED},
      {"cpu", [](drovik_params& p) { p.backend = DROVIK_BACKEND_CPU; }, DROVIK_OK, DROVIK_OK,
       nullptr},
      {"unknown_backend", [](drovik_params& p) { p.backend = 9; }, DROVIK_E_USAGE, DROVIK_E_USAGE,
       nullptr},
      {"chunk_100", [](drovik_params& p) { p.chunk = 100; }, DROVIK_E_USAGE, DROVIK_OK, nullptr},
      {"chunk_255", [](drovik_params& p) { p.chunk = 255; }, DROVIK_E_USAGE, DROVIK_OK, nullptr},
      {"chunk_256", [](drovik_params& p) { p.chunk = 256; }, DROVIK_OK, DROVIK_OK, nullptr},
      {"chunk_4mib", [](drovik_params& p) { p.chunk = 4194304; }, DROVIK_OK, DROVIK_OK, nullptr},
      {"chunk_over_4mib", [](drovik_params& p) { p.chunk = 4194305; }, DROVIK_E_USAGE, DROVIK_OK,
       nullptr},
      {"threads_256", [](drovik_params& p) { p.threads = 256; }, DROVIK_OK, DROVIK_OK, nullptr},
      {"threads_257", [](drovik_params& p) { p.threads = 257; }, DROVIK_E_USAGE, DROVIK_E_USAGE,
       nullptr},
      {"threads_negative", [](drovik_params& p) { p.threads = -1; }, DROVIK_E_USAGE, DROVIK_E_USAGE,
       nullptr},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    drovik_params p;
    // The record is initialised anew before set runs. In the other order the initialiser would
    // overwrite the edge, and without it one row's setting would leak into the next.
    drovik_params_init(&p);
    e.set(p);
    const Result c = compress(text, "t", 0, &p);
    EXPECT_EQ(c.rc, e.code) << c.err;
    if (e.message) {
      EXPECT_EQ(c.err, e.message);
    }
    // An archive made at an accepted edge is read back with default parameters: the reader needs
    // no matching chunk or thread setting.
    if (c.rc == DROVIK_OK) {
      const Result d = decompress(c.out, nullptr);
      EXPECT_EQ(d.rc, DROVIK_OK) << d.err;
      EXPECT_TRUE(d.out == text);
    }
    // The chunk size is a compression setting only.
    const Result d = decompress(base.out, &p);
    EXPECT_EQ(d.rc, e.decode_code) << d.err;
    // The gpu row is the one with a message, and it expects the same text from both directions.
    if (e.message) {
      EXPECT_EQ(d.err, e.message);
    }
    if (d.rc == DROVIK_OK) {
      EXPECT_TRUE(d.out == text);
    }
    const Result t = test(base.out, &p);
    EXPECT_EQ(t.rc, e.decode_code) << t.err;
  }
  // A null p is the defaults.
  const Result c = compress(text, "t", 0, nullptr);
  // The two archives are compared byte for byte, since matching return codes alone would not show
  // that null and initialised parameters mean the same settings.
  drovik_params defaults;
  drovik_params_init(&defaults);
  const Result cd = compress(text, "t", 0, &defaults);
  ASSERT_EQ(cd.rc, DROVIK_OK) << cd.err;
  EXPECT_TRUE(c.out == cd.out);
}

TEST(ApiParams, ErrorBufferIsCutAndTerminated) {
  const uint8_t byte = 'a';
  // A GPU request fails with a known, long message, which makes it a convenient source of text to
  // cut.
  drovik_params gpu;
  drovik_params_init(&gpu);
  gpu.backend = DROVIK_BACKEND_GPU;
  void* out = unset_pointer();
  size_t out_size = UNSET_SIZE;

  // The array has 16 bytes but the call is told 8. The message must become the seven characters
  // "GPU bac" plus a terminator, and the other eight bytes must keep their '#'.
  char small[16];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(drovik_compress(&byte, 1, "a", 0, &gpu, &out, &out_size, small, 8),
            DROVIK_E_UNSUPPORTED);
  // The string is built with an explicit length of 8, so the terminating zero is part of the
  // comparison.
  EXPECT_EQ(std::string(small, 8), std::string("GPU bac") + '\0');
  EXPECT_EQ(std::string(small + 8, 8), std::string(8, '#'));

  // A capacity of 1 has room for the terminator alone, so the result is an empty string.
  char one = '#';
  EXPECT_EQ(drovik_compress(&byte, 1, "a", 0, &gpu, &out, &out_size, &one, 1),
            DROVIK_E_UNSUPPORTED);
  EXPECT_EQ(one, '\0');
  // With capacity 0 not even the terminator may be written, although the pointer is valid.
  one = '#';
  EXPECT_EQ(drovik_compress(&byte, 1, "a", 0, &gpu, &out, &out_size, &one, 0),
            DROVIK_E_UNSUPPORTED);
  EXPECT_EQ(one, '#');
  // A null buffer with capacity 0 is a legal way to decline the message; the return code still
  // tells the failure.
  EXPECT_EQ(drovik_compress(&byte, 1, "a", 0, &gpu, &out, &out_size, nullptr, 0),
            DROVIK_E_UNSUPPORTED);
  // A single byte with a valid pointer is malformed data, not a misuse of the call, hence
  // DROVIK_E_CORRUPT and not DROVIK_E_USAGE.
  EXPECT_EQ(drovik_decompress(&byte, 1, nullptr, &out, &out_size, nullptr, 0), DROVIK_E_CORRUPT);
  EXPECT_EQ(drovik_test(&byte, 1, nullptr, nullptr, 0), DROVIK_E_CORRUPT);
  drovik_info info;
  drovik_info_init(&info);
  EXPECT_EQ(drovik_get_info(&byte, 1, &info, nullptr, 0), DROVIK_E_CORRUPT);
  // Checked once at the end for all the failed calls above: a failure leaves both outputs at the
  // caller's values.
  EXPECT_EQ(out, unset_pointer());
  EXPECT_EQ(out_size, UNSET_SIZE);
}

TEST(ApiParams, NullPointersAreUsageErrors) {
  const Bytes text = corpus("alice29.txt", 1000);
  const Result c = compress(text, "t", 0, nullptr);
  ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
  void* out = unset_pointer();
  size_t out_size = UNSET_SIZE;
  char err[ERR_CAP];
  // The lambdas capture the test's locals by reference, so they can run only while this test's
  // frame is alive.
  struct Call {
    const char* name;
    std::function<int()> run;
  };
  // Each row passes null for one required pointer, leaving the others that matter valid, so the
  // usage error can be put down to that one. Null parameters are not an error; they mean the
  // defaults.
  const Call calls[] = {
      {"compress_no_archive",
       [&] {
         return drovik_compress(text.data(), text.size(), "t", 0, nullptr, nullptr, &out_size, err,
                                sizeof err);
       }},
      {"compress_no_size",
       [&] {
         return drovik_compress(text.data(), text.size(), "t", 0, nullptr, &out, nullptr, err,
                                sizeof err);
       }},
      {"compress_no_source",
       [&] {
         // The null source comes with a length of 10, so the call claims bytes that do not exist.
         return drovik_compress(nullptr, 10, "t", 0, nullptr, &out, &out_size, err, sizeof err);
       }},
      {"decompress_no_out",
       [&] {
         return drovik_decompress(c.out.data(), c.out.size(), nullptr, nullptr, &out_size, err,
                                  sizeof err);
       }},
      {"decompress_no_size",
       [&] {
         return drovik_decompress(c.out.data(), c.out.size(), nullptr, &out, nullptr, err,
                                  sizeof err);
       }},
      {"decompress_no_archive",
       [&] { return drovik_decompress(nullptr, 10, nullptr, &out, &out_size, err, sizeof err); }},
      {"test_no_archive", [&] { return drovik_test(nullptr, 10, nullptr, err, sizeof err); }},
      {"info_no_info",
       [&] { return drovik_get_info(c.out.data(), c.out.size(), nullptr, err, sizeof err); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    // Filling the buffer with 'x' removes any terminator left by the previous row, so a zero found
    // afterwards was written by this call.
    std::memset(err, 'x', sizeof err);
    EXPECT_EQ(call.run(), DROVIK_E_USAGE);
    // This has to be an ASSERT placed before strlen, which would run past the end of an
    // unterminated buffer.
    ASSERT_NE(std::memchr(err, '\0', sizeof err), nullptr);
    EXPECT_GT(std::strlen(err), 0u);
    // The sentinels are shared by all rows and never reset, so a write by one call would also fail
    // the rows after it.
    EXPECT_EQ(out, unset_pointer());
    EXPECT_EQ(out_size, UNSET_SIZE);
  }
}

// A program built against a shorter structure (the first release's fields): the library
// writes only `size` bytes of what it fills and reads only `size` bytes of what it is
// given.
TEST(ApiParams, ShorterStructuresFromOlderCallers) {
  const Bytes text = corpus("alice29.txt", 6000);
  const uint8_t CANARY = 0xA5;

  // drovik_info of the first release, without the archives count.
  const Result c = compress(text, "short.txt", 99, nullptr);
  ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
  // The alignment allows the cast to drovik_info*, and the 64 spare bytes catch writes beyond even
  // the full structure.
  alignas(drovik_info) unsigned char info_buf[sizeof(drovik_info) + 64];
  std::memset(info_buf, CANARY, sizeof info_buf);
  // The offset of the first field left out serves as the short size: bytes 0 to info_size - 1
  // belong to the caller's record, and the rest must stay canary.
  const uint32_t info_size = static_cast<uint32_t>(offsetof(drovik_info, archives));
  // Copying the size to the start of the buffer relies on size being the first field of the
  // record.
  std::memcpy(info_buf, &info_size, sizeof info_size);
  char err[ERR_CAP] = "";
  ASSERT_EQ(drovik_get_info(c.out.data(), c.out.size(), reinterpret_cast<drovik_info*>(info_buf),
                            err, sizeof err),
            DROVIK_OK)
      << err;
  // Only the first info_size bytes of got are filled, so the fields from archives on are
  // indeterminate and must not be read here.
  drovik_info got;
  std::memcpy(&got, info_buf, info_size);
  EXPECT_EQ(got.size, info_size);
  EXPECT_EQ(got.container, 1);
  EXPECT_STREQ(got.magic, "DVKB");
  EXPECT_EQ(got.archive_size, c.out.size());
  EXPECT_EQ(got.original_size, text.size());
  for (size_t i = info_size; i < sizeof info_buf; i++)
    ASSERT_EQ(info_buf[i], CANARY) << "drovik_info byte " << i << " written";

  // drovik_stats as the first release had it (up to total_ms: no threads).
  alignas(drovik_stats) unsigned char stats_buf[sizeof(drovik_stats) + 64];
  std::memset(stats_buf, CANARY, sizeof stats_buf);
  const uint32_t stats_size = static_cast<uint32_t>(offsetof(drovik_stats, threads));
  std::memcpy(stats_buf, &stats_size, sizeof stats_size);
  // drovik_params of the first release, ending at stats: what lies beyond (best, the
  // member size, the member callback, ...) is garbage the library must not read (a call
  // through that "pointer" would crash).
  alignas(drovik_params) unsigned char params_buf[sizeof(drovik_params) + 64];
  std::memset(params_buf, CANARY, sizeof params_buf);
  drovik_params head;
  drovik_params_init(&head);
  // The full initialiser sets the current size, so it is cut down afterwards. The memcpy below
  // then copies just head.size bytes and leaves the canary in everything from best onward.
  head.size = static_cast<uint32_t>(offsetof(drovik_params, best));
  head.threads = 2;
  head.verbose = 1;
  std::memcpy(params_buf, &head, head.size);
  const drovik_params* old = reinterpret_cast<const drovik_params*>(params_buf);
  const Result short_params = compress(text, "short.txt", 99, old);
  ASSERT_EQ(short_params.rc, DROVIK_OK) << short_params.err;
  // The file name and time match those of c, so equal bytes also show that running with 2 threads
  // does not change the archive.
  EXPECT_TRUE(short_params.out == c.out);
  const Result d = decompress(c.out, old);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.err;
  EXPECT_TRUE(d.out == text);

  // A full drovik_params pointing at that drovik_stats, with bytes after it.
  drovik_params p;
  drovik_params_init(&p);
  // The parameters are full length while the stats record is short: each record is bounded by its
  // own size field, not by that of the other.
  p.stats = reinterpret_cast<drovik_stats*>(stats_buf);
  ASSERT_EQ(compress(text, "short.txt", 99, &p).rc, DROVIK_OK);
  drovik_stats s;
  std::memcpy(&s, stats_buf, stats_size);
  EXPECT_EQ(s.size, stats_size);
  EXPECT_STREQ(s.backend, "cpu");
  EXPECT_EQ(s.arith, 2u);
  for (size_t i = stats_size; i < sizeof stats_buf; i++)
    ASSERT_EQ(stats_buf[i], CANARY) << "drovik_stats byte " << i << " written";
}

TEST(ApiParams, StatsAreFilledWhenAsked) {
  const Bytes text = corpus("html", 20000);
  drovik_stats s;
  drovik_stats_init(&s);
  EXPECT_EQ(s.size, sizeof s);
  // Values the library would not report are planted after the initialiser, so the checks below
  // pass only if compression really wrote these fields.
  std::memset(s.backend, 'z', sizeof s.backend);
  s.arith = 77;
  s.seconds = -1.0;
  drovik_params p;
  drovik_params_init(&p);
  p.stats = &s;
  p.threads = 3;
  const Result c = compress(text, "page.html", 0, &p);
  ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
  EXPECT_EQ(s.size, sizeof s);
  EXPECT_STREQ(s.backend, "cpu");
  EXPECT_EQ(s.arith, 2u);
  EXPECT_GT(s.seconds, 0.0);
  EXPECT_GE(s.total_ms, 0.0);
  EXPECT_EQ(s.threads, 3);

  // p.stats still points at s, so the record is reset before the second call; otherwise results of
  // the compression could pass for those of the decompression.
  drovik_stats_init(&s);
  s.seconds = -1.0;
  const Result d = decompress(c.out, &p);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.err;
  EXPECT_STREQ(s.backend, "cpu");
  EXPECT_EQ(s.arith, 2u);
  EXPECT_GT(s.seconds, 0.0);
  EXPECT_EQ(s.threads, 3);
}

// Each level sets model, chunk, best and member size (extreme adds the search) and leaves
// the rest of the record alone; a bad level, a null or too short record changes nothing.
TEST(ApiParams, PresetLevels) {
  struct Level {
    int level;
    int32_t model;
    uint64_t chunk;
    int32_t best;
  };
  // The rows are level, model, chunk, best, with best as it stands without extreme. Level 5, for
  // example, gives model 2, chunks of 1048576 bytes and best 0; a chunk of 0 is the expected field
  // value at levels 0, 6 and 9.
  const Level levels[] = {{0, 1, 0, 0},      {1, 1, 65536, 0},   {2, 1, 131072, 0},
                          {3, 1, 262144, 0}, {4, 2, 524288, 0},  {5, 2, 1048576, 0},
                          {6, 2, 0, 0},      {7, 2, 2097152, 0}, {8, 2, 4194304, 0},
                          {9, 2, 0, 1}};
  for (const Level& l : levels) {
    for (int extreme : {0, 1}) {
      SCOPED_TRACE("level " + std::to_string(l.level) + " extreme " + std::to_string(extreme));
      drovik_params p;
      drovik_params_init(&p);
      // Two fields outside the preset's reach get values set by hand, to be found unchanged after
      // the call.
      p.threads = 3;
      p.concatenated = 1;
      ASSERT_EQ(drovik_params_preset(&p, l.level, extreme), DROVIK_OK);
      EXPECT_EQ(p.model, l.model);
      EXPECT_EQ(p.chunk, l.chunk);
      // This groups as (l.best || extreme) ? 1 : 0. Level 3 expects 0 plain and 1 with extreme,
      // while level 9 expects 1 both times.
      EXPECT_EQ(p.best, l.best || extreme ? 1 : 0);
      EXPECT_EQ(p.member_size,
                l.model == 2 ? DROVIK_MODEL2_MEMBER_SIZE : DROVIK_MODEL1_MEMBER_SIZE);
      EXPECT_EQ(p.threads, 3);
      EXPECT_EQ(p.concatenated, 1);
    }
  }
  drovik_params p;
  drovik_params_init(&p);
  const drovik_params before = p;
  // The table's levels run from 0 to 9; these values lie below the range, at the preset count
  // itself and far above. Comparing the whole record would also reveal a preset applied only in
  // part.
  for (int level : {-1, DROVIK_PRESET_COUNT, 1000}) {
    EXPECT_EQ(drovik_params_preset(&p, level, 0), DROVIK_E_USAGE) << level;
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << level;
  }
  EXPECT_EQ(drovik_params_preset(nullptr, 6, 0), DROVIK_E_USAGE);
  // The shortened size ends just before model, so the preset cannot store its result within the
  // record and has to refuse; model keeps its initial 0.
  p.size = offsetof(drovik_params, model);  // a record from before the model field
  EXPECT_EQ(drovik_params_preset(&p, 6, 0), DROVIK_E_USAGE);
  EXPECT_EQ(p.model, 0);
}

}  // namespace
