// Codec entry: backend refusal, settings, timing, bad input, status codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec_fixture.h"
#include "common/log_capture.h"
#include "common/threads.h"
#include "drovik.h"

using namespace drovik;

namespace {

using codec_test::Bytes;
using codec_test::with_env;

TEST(Entry, GpuRequestIsRefusedBeforeAnythingElse) {
  RunSettings o;
  o.coding.backend = 1;
  int progress_calls = 0;
  o.sinks.progress = [&](double, const char*) { progress_calls++; };
  CodecInfo info;
  info.backend = "untouched";
  Bytes in(100, 'a'), out{1, 2, 3};
  std::string err;
  EXPECT_EQ(dvk_encode(in, o, out, info, err), DROVIK_E_UNSUPPORTED);
  EXPECT_EQ(err, "GPU backend requested but no CUDA device is available in this build/machine");
  EXPECT_EQ(info.backend, "untouched");
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  EXPECT_EQ(progress_calls, 0);
  EXPECT_GT(info.seconds, 0.0);
  EXPECT_EQ(dvk_decode(in, o, out, info, err), DROVIK_E_UNSUPPORTED);
  EXPECT_FALSE(dvk_gpu_available(nullptr));
  EXPECT_STREQ(dvk_build_flavor(), "cpu-only (no CUDA in this build)");
}

TEST(Entry, BadMagicAndShortInputs) {
  const std::string bad = "bad magic (DVKC/DVKB/DVKA/DVK9/DVK8/DVK7 expected)";
  struct {
    Bytes in;
    uint32_t arith;
  } table[] = {
      {Bytes{'D', 'V', 'K'}, 2},
      {Bytes(55, 0), 0},
  };
  for (auto& t : table) {
    RunSettings o;
    CodecInfo info;
    info.arith = 99;
    Bytes out{9};
    std::string err;
    EXPECT_EQ(dvk_decode(t.in, o, out, info, err), DROVIK_E_CORRUPT);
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
    RunSettings o;
    CodecInfo info;
    Bytes out;
    std::string err;
    EXPECT_EQ(dvk_decode(in, o, out, info, err), DROVIK_E_CORRUPT) << m;
    EXPECT_EQ(err, bad) << m;
  }
  Bytes a(60, 0);
  std::memcpy(a.data(), "DVKA", 4);
  RunSettings o;
  CodecInfo info;
  Bytes out;
  std::string err;
  dvk_decode(a, o, out, info, err);
  EXPECT_EQ(info.arith, 1u);
}

// Nothing a run is given outlives it: a later run with the automatic thread count, no
// log and no progress callback gets none of the earlier run's settings, and its archive
// is the one a first run would write.
TEST(Entry, RunsAreIndependent) {
  const Bytes in(5000, 'x');
  CodecInfo info;
  std::string err;
  Bytes ref;
  ASSERT_EQ(dvk_encode(in, RunSettings{}, ref, info, err), DROVIK_OK) << err;

  LogCapture first_log;
  int first_progress = 0;
  RunSettings first;
  first.resources.threads = 3;
  first.sinks.verbose = true;
  first.sinks.log = first_log.sink();
  first.sinks.progress = [&](double, const char*) { first_progress++; };
  Bytes a, b, back;
  ASSERT_EQ(dvk_encode(in, first, a, info, err), DROVIK_OK) << err;
  ASSERT_TRUE(first_log.has("compressed 5000 -> ")) << first_log.text();
  const std::string first_text = first_log.text();
  const int first_calls = first_progress;
  ASSERT_GT(first_calls, 0);

  LogCapture later_log;
  RunSettings later;  // no thread cap, not verbose
  later.sinks.log = later_log.sink();
  ASSERT_EQ(dvk_encode(in, later, b, info, err), DROVIK_OK) << err;
  ASSERT_EQ(dvk_decode(b, later, back, info, err), DROVIK_OK) << err;
  EXPECT_EQ(later_log.text(), "");  // not verbose: the sink alone asks for nothing
  EXPECT_EQ(first_log.text(), first_text);
  EXPECT_EQ(first_progress, first_calls);
  EXPECT_TRUE(a == ref);
  EXPECT_TRUE(b == ref);
  EXPECT_TRUE(back == in);
}

// Two runs at once on two threads, each with its own thread count, log and progress: each
// sink sees its own run only, and both archives are the single-run ones.
TEST(Entry, RunsInParallelKeepTheirOwnSettings) {
  Bytes text;
  for (int i = 0; text.size() < 60000; ++i) {
    const std::string line = "line " + std::to_string(i) + " of a small test text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const Bytes small(text.begin(), text.begin() + 30000);
  struct Run {
    const Bytes* in;
    int threads;
    LogCapture log;
    std::vector<double> fractions;
    Bytes arc, ref;
    int rc = -1;
    std::string err;
  } runs[2];
  runs[0].in = &text;
  runs[0].threads = 1;
  runs[1].in = &small;
  runs[1].threads = 4;
  for (Run& r : runs) {
    CodecInfo info;
    std::string err;
    ASSERT_EQ(dvk_encode(*r.in, RunSettings{}, r.ref, info, err), DROVIK_OK) << err;
  }
  std::vector<std::thread> threads;
  for (Run& r : runs)
    threads.emplace_back([&r] {
      RunSettings o;
      o.resources.threads = r.threads;
      o.sinks.verbose = true;
      o.sinks.log = r.log.sink();
      o.sinks.progress = [&r](double f, const char*) { r.fractions.push_back(f); };
      CodecInfo info;
      r.rc = dvk_encode(*r.in, o, r.arc, info, r.err);
    });
  for (std::thread& t : threads) t.join();
  for (Run& r : runs) {
    const std::string mine = "compressed " + std::to_string(r.in->size()) + " -> ";
    const std::string other =
        "compressed " + std::to_string((&r == &runs[0] ? runs[1] : runs[0]).in->size()) + " -> ";
    ASSERT_EQ(r.rc, DROVIK_OK) << r.err;
    EXPECT_TRUE(r.log.has(mine.c_str())) << r.log.text();
    EXPECT_FALSE(r.log.has(other.c_str())) << r.log.text();
    EXPECT_TRUE(r.arc == r.ref) << r.in->size() << " bytes";
    ASSERT_FALSE(r.fractions.empty());
    EXPECT_EQ(r.fractions.front(), 0.02);
    EXPECT_EQ(r.fractions.back(), 1.0);
    for (size_t i = 1; i < r.fractions.size(); ++i) EXPECT_GE(r.fractions[i], r.fractions[i - 1]);
  }
}

TEST(Entry, ProgressAndVerboseAreInstalledPerRun) {
  std::vector<double> fractions;
  LogCapture log;
  RunSettings o;
  o.coding.backend = 2;
  o.sinks.verbose = true;
  o.sinks.log = log.sink();
  o.sinks.progress = [&](double f, const char*) { fractions.push_back(f); };
  CodecInfo info;
  Bytes empty, arc, back;
  std::string err;
  testing::internal::CaptureStderr();
  ASSERT_EQ(dvk_encode(empty, o, arc, info, err), DROVIK_OK) << err;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the library never prints
  EXPECT_TRUE(log.has("compressed 0 -> 64 ")) << log.text();
  EXPECT_EQ(arc.size(), 64u);
  EXPECT_EQ(info.arith, 2u);
  EXPECT_EQ(info.backend, "cpu");
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.front(), 0.02);
  EXPECT_EQ(fractions.back(), 1.0);

  // The next run without a callback or verbose flag has neither.
  RunSettings quiet;
  fractions.clear();
  log.clear();
  testing::internal::CaptureStderr();
  ASSERT_EQ(dvk_decode(arc, quiet, back, info, err), DROVIK_OK) << err;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(fractions.empty());
  EXPECT_TRUE(back.empty());
}

// The timing option asks for the priming timing lines; they go to the run's log sink,
// verbose or not, and never to the standard error stream; the environment asks nothing.
TEST(Entry, TimingLinesGoToTheLogWhenAsked) {
  Bytes in;
  for (int i = 0; in.size() < 50000; ++i) {
    const std::string w = "word" + std::to_string(i % 97) + (i % 7 ? " " : ".\n");
    in.insert(in.end(), w.begin(), w.end());
  }
  auto run = [&](bool timing, LogCapture& log) {
    std::string err, printed;
    with_env("DVK_TIMING", "1", [&] {
      RunSettings o;
      o.tuning.timing = timing;
      o.sinks.log = log.sink();
      CodecInfo info;
      Bytes arc, back;
      testing::internal::CaptureStderr();
      EXPECT_EQ(dvk_encode(in, o, arc, info, err), DROVIK_OK) << err;
      EXPECT_EQ(dvk_decode(arc, o, back, info, err), DROVIK_OK) << err;
      printed = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(back == in);
    });
    EXPECT_EQ(printed, "");
  };
  LogCapture timed, untimed;
  run(true, timed);
  run(false, untimed);
  EXPECT_TRUE(timed.has("prime_template slen=")) << timed.text();
  EXPECT_FALSE(timed.has("compressed ")) << timed.text();  // not verbose
  EXPECT_EQ(untimed.text(), "");
}

// Run times come back in the run's own record; the empty input has no waves.
TEST(Entry, RunTimesAreReportedPerCall) {
  Bytes in;
  for (int i = 0; in.size() < 40000; ++i)
    in.push_back(static_cast<uint8_t>("abcdefgh"[i % 8] + (i / 800) % 5));
  CodecInfo info;
  info.broadcast_ms = info.waves_ms = info.total_ms = -1;
  Bytes arc, back;
  std::string err;
  ASSERT_EQ(dvk_encode(in, RunSettings{}, arc, info, err), DROVIK_OK) << err;
  EXPECT_GE(info.broadcast_ms, 0.0);
  EXPECT_GE(info.waves_ms, 0.0);
  EXPECT_GT(info.total_ms, 0.0);
  EXPECT_LE(info.total_ms, info.seconds * 1000.0 + 1e-6);
  CodecInfo dinfo;
  dinfo.total_ms = -1;
  ASSERT_EQ(dvk_decode(arc, RunSettings{}, back, dinfo, err), DROVIK_OK) << err;
  EXPECT_GT(dinfo.total_ms, 0.0);
  EXPECT_TRUE(back == in);
}

// A pointer and a size, without a vector: the same bytes as the vector overload.
TEST(Entry, PointerAndSizeOverloads) {
  const Bytes in(3000, 'q');
  CodecInfo info;
  std::string err;
  Bytes from_vector, from_pointer, back;
  ASSERT_EQ(dvk_encode(in, RunSettings{}, from_vector, info, err), DROVIK_OK) << err;
  ASSERT_EQ(dvk_encode(in.data(), in.size(), RunSettings{}, from_pointer, info, err), DROVIK_OK);
  EXPECT_TRUE(from_pointer == from_vector);
  ASSERT_EQ(dvk_decode(from_pointer.data(), from_pointer.size(), RunSettings{}, back, info, err),
            DROVIK_OK)
      << err;
  EXPECT_TRUE(back == in);
  ASSERT_EQ(dvk_encode(nullptr, 0, RunSettings{}, from_pointer, info, err), DROVIK_OK) << err;
  EXPECT_EQ(from_pointer.size(), 64u);
}

TEST(Entry, RefusesChunkSizesAnArchiveCannotRecord) {
  Bytes in(5000, 'a'), out;
  std::string err;
  for (uint64_t chunk : {255ull, 0x400001ull, 1ull << 33}) {
    RunSettings o;
    o.coding.chunk = chunk;
    CodecInfo info;
    EXPECT_EQ(dvk_encode(in, o, out, info, err), DROVIK_E_USAGE) << chunk;
    EXPECT_NE(err.find("chunk size"), std::string::npos) << err;
  }
  RunSettings o;
  o.coding.chunk = 256;
  CodecInfo info;
  EXPECT_EQ(dvk_encode(in, o, out, info, err), DROVIK_OK) << err;
}

TEST(Entry, RefusesInputsOf2GiB) {
  Bytes huge(static_cast<size_t>(1) << 31);
  RunSettings o;
  CodecInfo info;
  Bytes out;
  std::string err;
  EXPECT_EQ(dvk_encode(huge, o, out, info, err), DROVIK_E_USAGE);
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
  EXPECT_TRUE(out.empty());
}

// A worker thread the system refuses is a shortage of resources, reported as such by
// every public call that codes, wherever in the run the refusal comes.
TEST(Entry, ARefusedThreadIsAMemoryErrorWithItsReason) {
  struct Refusals {
    ~Refusals() { drovik::refuse_thread_start_after(-1); }
  } clear;
  Bytes in(300000);
  for (size_t i = 0; i < in.size(); i++)
    in[i] = static_cast<uint8_t>("drovik text "[i % 12] + i / 997);
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 4;
  void* arc = nullptr;
  size_t arc_size = 0;
  char err[256];
  ASSERT_EQ(drovik_compress(in.data(), in.size(), "x", 0, &p, &arc, &arc_size, err, sizeof err),
            DROVIK_OK)
      << err;
  const struct {
    const char* call;
    int after;  // thread starts that succeed before the refused one
  } cases[] = {{"compress", 0}, {"compress", 3}, {"decompress", 0}, {"decompress", 2}, {"test", 1}};
  for (const auto& c : cases) {
    drovik::refuse_thread_start_after(c.after);
    void* out = nullptr;
    size_t out_size = 0;
    err[0] = '\0';
    int rc;
    if (std::string(c.call) == "compress")
      rc = drovik_compress(in.data(), in.size(), "x", 0, &p, &out, &out_size, err, sizeof err);
    else if (std::string(c.call) == "decompress")
      rc = drovik_decompress(arc, arc_size, &p, &out, &out_size, err, sizeof err);
    else
      rc = drovik_test(arc, arc_size, &p, err, sizeof err);
    drovik::refuse_thread_start_after(-1);
    EXPECT_EQ(rc, DROVIK_E_MEMORY) << c.call << " after " << c.after << ": " << err;
    EXPECT_NE(std::string(err).find("cannot start a worker thread (Resource temporarily "
                                    "unavailable); fewer threads may work"),
              std::string::npos)
        << c.call << " after " << c.after << ": " << err;
    EXPECT_EQ(out, nullptr) << c.call;
    drovik_free(out);
  }
  // Nothing of the refusals stays behind: the next call codes as before.
  void* again = nullptr;
  size_t again_size = 0;
  ASSERT_EQ(drovik_compress(in.data(), in.size(), "x", 0, &p, &again, &again_size, err, sizeof err),
            DROVIK_OK)
      << err;
  EXPECT_EQ(again_size, arc_size);
  EXPECT_EQ(std::memcmp(again, arc, arc_size), 0);
  drovik_free(again);
  drovik_free(arc);
}

}  // namespace
