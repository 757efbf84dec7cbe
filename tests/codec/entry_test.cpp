// Codec entry: backend refusal, settings, timing, bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/exec.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Entry, GpuRequestIsRefusedBeforeAnythingElse) {
  DvkOptions o;
  o.backend = 1;
  int progress_calls = 0;
  o.progress = [&](double, const char*) { progress_calls++; };
  DvkInfo info;
  info.backend = "untouched";
  Bytes in(100, 'a'), out{1, 2, 3};
  std::string err;
  EXPECT_EQ(dvk_encode(in, o, out, info, err), 1);
  EXPECT_EQ(err, "GPU backend requested but no CUDA device is available in this build/machine");
  EXPECT_EQ(info.backend, "untouched");
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  EXPECT_EQ(progress_calls, 0);
  EXPECT_GT(info.seconds, 0.0);
  EXPECT_EQ(dvk_decode(in, o, out, info, err), 1);
  EXPECT_FALSE(dvk_gpu_available(nullptr));
  EXPECT_STREQ(dvk_build_flavor(), "cpu-only (no CUDA in this build)");
}

TEST(Entry, BadMagicAndShortInputs) {
  const std::string bad = "bad magic (DVKB/DVKA/DVK9/DVK8/DVK7 expected)";
  struct {
    Bytes in;
    uint32_t arith;
  } table[] = {
      {Bytes{'D', 'V', 'K'}, 2},
      {Bytes(55, 0), 0},
  };
  for (auto& t : table) {
    DvkOptions o;
    DvkInfo info;
    info.arith = 99;
    Bytes out{9};
    std::string err;
    EXPECT_EQ(dvk_decode(t.in, o, out, info, err), 1);
    EXPECT_EQ(err, bad);
    EXPECT_EQ(info.arith, t.arith);
    EXPECT_EQ(info.backend, "cpu");
    EXPECT_GT(info.seconds, 0.0);
    EXPECT_EQ(out, Bytes{9});
  }
  // Below 60 bytes only the shorter "DVK7" header fits.
  for (const char* m : {"DVKB", "DVKA", "DVK9", "XXXX"}) {
    Bytes in(57, 0);
    std::memcpy(in.data(), m, 4);
    DvkOptions o;
    DvkInfo info;
    Bytes out;
    std::string err;
    EXPECT_EQ(dvk_decode(in, o, out, info, err), 1) << m;
    EXPECT_EQ(err, bad) << m;
  }
  Bytes a(60, 0);
  std::memcpy(a.data(), "DVKA", 4);
  DvkOptions o;
  DvkInfo info;
  Bytes out;
  std::string err;
  dvk_decode(a, o, out, info, err);
  EXPECT_EQ(info.arith, 1u);
}

TEST(Entry, ThreadCapPersistsAcrossRuns) {
  DvkOptions o;
  o.threads = 3;
  DvkInfo info;
  Bytes in(10, 'x'), out;
  std::string err;
  ASSERT_EQ(dvk_encode(in, o, out, info, err), 0) << err;
  o.threads = 0;
  ASSERT_EQ(dvk_encode(in, o, out, info, err), 0) << err;
  EXPECT_TRUE(g_cpu_threads_set);
  EXPECT_EQ(g_cpu_threads, 3);
}

TEST(Entry, ProgressAndVerboseAreInstalledPerRun) {
  std::vector<double> fractions;
  DvkOptions o;
  o.backend = 2;
  o.verbose = true;
  o.progress = [&](double f, const char*) { fractions.push_back(f); };
  DvkInfo info;
  Bytes empty, arc, back;
  std::string err;
  testing::internal::CaptureStderr();
  ASSERT_EQ(dvk_encode(empty, o, arc, info, err), 0) << err;
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("compressed 0 -> 64 "), std::string::npos) << log;
  EXPECT_EQ(arc.size(), 64u);
  EXPECT_EQ(info.arith, 2u);
  EXPECT_EQ(info.backend, "cpu");
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.front(), 0.02);
  EXPECT_EQ(fractions.back(), 1.0);

  // The next run without a callback or verbose flag clears both.
  DvkOptions quiet;
  fractions.clear();
  testing::internal::CaptureStderr();
  ASSERT_EQ(dvk_decode(arc, quiet, back, info, err), 0) << err;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fractions.empty());
  EXPECT_TRUE(back.empty());
}

TEST(Entry, RefusesChunkSizesAnArchiveCannotRecord) {
  Bytes in(5000, 'a'), out;
  std::string err;
  for (uint64_t chunk : {255ull, 0x400001ull, 1ull << 33}) {
    DvkOptions o;
    o.chunk = chunk;
    DvkInfo info;
    EXPECT_EQ(dvk_encode(in, o, out, info, err), 1) << chunk;
    EXPECT_NE(err.find("chunk size"), std::string::npos) << err;
  }
  DvkOptions o;
  o.chunk = 256;
  DvkInfo info;
  EXPECT_EQ(dvk_encode(in, o, out, info, err), 0) << err;
}

TEST(Entry, RefusesInputsOf2GiB) {
  Bytes huge((size_t)1 << 31);
  DvkOptions o;
  DvkInfo info;
  Bytes out;
  std::string err;
  EXPECT_EQ(dvk_encode(huge, o, out, info, err), 1);
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
  EXPECT_TRUE(out.empty());
}

}  // namespace
