// Compress, inspect, test and restore through the public calls, from C++ and from C.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "api/c_usage.h"

namespace {

using namespace api;

// Sends generated and corpus inputs through compress, get_info, test and decompress, and compares
// the reported fields as well as the restored bytes. The inner archive is then cut out of its
// container and must restore the same data by itself. Separate tests cover the limit on names, the
// helpers from c_usage.h, whose structure layout must agree with the C++ view, and the version
// strings.
std::string hex(const uint8_t* d, size_t n) {
  std::string s;
  char x[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(x, sizeof x, "%02x", d[i]);
    s += x;
  }
  return s;
}

// A null sha256 skips the digest check. A false compressible skips only the must-shrink check; the
// limit on growth applies to every input.
struct Input {
  const char* name;
  Bytes data;
  bool compressible;   // the archive must come out smaller than the input
  const char* sha256;  // published digest of the input, or null
};

std::vector<Input> inputs() {
  return {
      {"empty", {}, false, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one_byte",
       {'a'},
       false,
       "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
      {"text_4k.txt", corpus("alice29.txt", 4096), true, nullptr},
      {"lcet10.txt", corpus("lcet10.txt"), true, nullptr},
      {"noise.bin", noise(65536, 7), false, nullptr},
  };
}

TEST(ApiRoundTrip, EveryInputComesBackExactlyWithItsInfo) {
  const int64_t mtime = 1700000000;
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    const Result c = compress(in.data, in.name, mtime, nullptr);
    ASSERT_EQ(c.rc, DROVIK_OK) << c.err;

    drovik_info info;
    const Result i = get_info(c.out, info);
    ASSERT_EQ(i.rc, DROVIK_OK) << i.err;
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.container, 1);
    EXPECT_STREQ(info.magic, "DVKB");
    EXPECT_EQ(info.generation, 11);
    EXPECT_EQ(info.arith, 2u);
    EXPECT_EQ(info.archive_size, c.out.size());
    EXPECT_LT(info.inner_size, info.archive_size);
    EXPECT_EQ(info.original_size, in.data.size());
    EXPECT_STREQ(info.name, in.name);
    EXPECT_EQ(info.mtime, mtime);
    EXPECT_EQ(info.members, 1u);
    ASSERT_GE(info.chunk_size, 256u);
    // Rounds up without adding to the size first. With 65536-byte chunks, 65536 bytes give 65535 /
    // 65536 + 1 = 1 chunk and 65537 bytes give 2. Empty input still counts one chunk and needs its
    // own branch, because size() - 1 would wrap around.
    const uint64_t chunks = in.data.empty() ? 1 : (in.data.size() - 1) / info.chunk_size + 1;
    EXPECT_EQ(info.chunk_count, chunks);
    EXPECT_LE(info.raw_chunks, info.chunk_count);
    EXPECT_GT(info.state_bytes, 0u);
    if (in.sha256) {
      EXPECT_EQ(hex(info.sha256, 32), in.sha256);
    }
    if (in.compressible) {
      EXPECT_LT(c.out.size(), in.data.size());
    }
    // Incompressible data is stored, not blown up.
    EXPECT_LT(c.out.size(), in.data.size() + in.data.size() / 64 + 4096);

    const Result t = test(c.out, nullptr);
    EXPECT_EQ(t.rc, DROVIK_OK) << t.err;
    const Result d = decompress(c.out, nullptr);
    ASSERT_EQ(d.rc, DROVIK_OK) << d.err;
    EXPECT_TRUE(d.out == in.data);

    // The inner archive alone, without its container, restores the same bytes.
    const Bytes inner(c.out.end() - static_cast<std::ptrdiff_t>(info.inner_size), c.out.end());
    drovik_info bare;
    const Result bi = get_info(inner, bare);
    ASSERT_EQ(bi.rc, DROVIK_OK) << bi.err;
    EXPECT_EQ(bare.container, 0);
    EXPECT_EQ(bare.inner_size, inner.size());
    EXPECT_EQ(bare.original_size, in.data.size());
    // Name and time live in the container, so without it they read as an empty string and 0.
    EXPECT_STREQ(bare.name, "");
    EXPECT_EQ(bare.mtime, 0);
    const Result bd = decompress(inner, nullptr);
    ASSERT_EQ(bd.rc, DROVIK_OK) << bd.err;
    EXPECT_TRUE(bd.out == in.data);
  }
}

// Readers refuse stored names over 4096 bytes, so a longer name is cut, not refused.
TEST(ApiRoundTrip, LongNamesAreCutTo4096Bytes) {
  const Bytes data = {'x', 'y'};
  // The exact limit, one byte over and far over: 4096 is kept whole, the other two are cut.
  for (size_t length : {4096u, 4097u, 10000u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const Result c = compress(data, name.c_str(), 5, nullptr);
    ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
    drovik_info info;
    ASSERT_EQ(get_info(c.out, info).rc, DROVIK_OK);
    EXPECT_EQ(std::string(info.name), name.substr(0, 4096));
    const Result d = decompress(c.out, nullptr);
    ASSERT_EQ(d.rc, DROVIK_OK) << d.err;
    EXPECT_TRUE(d.out == data);
  }
}

TEST(ApiRoundTrip, FromC) {
  const Bytes text = corpus("asyoulik.txt", 20000);
  EXPECT_EQ(c_round_trip(text.data(), text.size(), "play.txt", 1234567890LL), 0);
  // Zero length is tested with a pointer that is valid, along with an empty name and a time before
  // 1970.
  const unsigned char nothing = 0;
  EXPECT_EQ(c_round_trip(&nothing, 0, "", -1LL), 0);

  char err[128];
  EXPECT_EQ(c_gpu_request(err, sizeof err), DROVIK_E_UNSUPPORTED);
  EXPECT_STREQ(err, "GPU backend requested but no CUDA device is available in this build/machine");

  int polls = 0;
  unsigned long long estimate = 0;
  // The run is expected to stop at its first poll, with an estimate already reported that exceeds
  // the 20000 input bytes.
  EXPECT_EQ(c_cancelled(text.data(), text.size(), &polls, &estimate), DROVIK_E_CANCELLED);
  EXPECT_EQ(polls, 1);
  EXPECT_GT(estimate, text.size());

// API_LAYOUT applies the macro to each of its values, and the trailing comma in API_VALUE turns
// them into an initialiser list as C++ computes them.
#define API_VALUE(v) v,
  const std::vector<size_t> cxx = {API_LAYOUT(API_VALUE)};
#undef API_VALUE
  // One spare slot gives c_layout room for more values than expected, so a longer C list shows in
  // the returned count. The slot is dropped before the comparison.
  std::vector<size_t> c(cxx.size() + 1, 0);
  ASSERT_EQ(c_layout(c.data(), c.size()), cxx.size());
  c.pop_back();
  EXPECT_EQ(c, cxx);
}

TEST(ApiRoundTrip, VersionAndBuildFlavor) {
  EXPECT_STREQ(drovik_version(), DROVIK_VERSION_STRING);
  EXPECT_EQ(c_version_matches(), 1);
  const std::string composed = std::to_string(DROVIK_VERSION_MAJOR) + "." +
                               std::to_string(DROVIK_VERSION_MINOR) + "." +
                               std::to_string(DROVIK_VERSION_PATCH);
  EXPECT_EQ(composed, DROVIK_VERSION_STRING);
  EXPECT_STREQ(drovik_build_flavor(), "cpu-only (no CUDA in this build)");
}

}  // namespace
