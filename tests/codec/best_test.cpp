// The best-compression mode: every class of input round-trips through the ordinary
// decoder, the choice does not depend on the thread count, it is never larger than the
// default or than 256 KiB chunks, and its layout keeps at least 16 chunks.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "codec/best.h"
#include "model/gen1/best_search.h"
#include "codec_fixture.h"
#include "common/fixtures.h"
#include "common/shared_data.h"
#include "common/log_capture.h"
#include "format/inner.h"

using namespace drovik;

namespace {

using namespace codec_test;

// A corpus cut, or its seeded stand-in on a plain clone (see shared_data.h).
Bytes corpus_cut(const char* name, uint64_t offset, int64_t len) {
  if (!shared_data_present()) return corpus_or_seeded(name, offset, len);
  Bytes b;
  EXPECT_TRUE(read_cut(std::string(DROVIK_SHARED) + "/corpus/" + name, offset, len, b)) << name;
  return b;
}

Bytes best_encode(const Bytes& in, int threads, std::string* log = nullptr, uint32_t model = 1) {
  RunSettings o;
  o.coding.best = true;
  o.coding.model = model;
  if (threads > 0) o.resources.threads = threads;
  LogCapture lines;
  if (log) {
    o.sinks.verbose = true;
    o.sinks.log = lines.sink();
  }
  Bytes arc = encode(in, o);
  if (log) *log = lines.text();
  return arc;
}

Bytes random_bytes(size_t n) {
  std::mt19937 rng(7);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(Best, EveryClassRoundTripsThroughTheOrdinaryDecoder) {
  const Bytes x86 = fixtures::generate(fixtures::Kind::kX86, 16384);
  const struct {
    const char* name;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"text", corpus_cut("alice29.txt", 20000, 8000)},
      {"table", corpus_cut("kppkn.gtb", 40960, 8192)},
      {"x86", x86},
      {"random", random_bytes(4000)},
  };
  for (const auto& c : cases) {
    std::string log;
    const Bytes arc = best_encode(c.in, 0, &log);
    // The choice is reported; an empty input has nothing to search.
    EXPECT_EQ(log.find("best chunk") != std::string::npos, !c.in.empty()) << c.name << "\n" << log;
    InnerArchive a;
    std::string err;
    ASSERT_TRUE(parse_inner(arc, a, err)) << c.name << ": " << err;
    Bytes back;
    ASSERT_TRUE(decode(arc, back, err)) << c.name << ": " << err;
    EXPECT_TRUE(back == c.in) << c.name;
    if (c.in.size() > 1000) {
      EXPECT_LE(arc.size(), encode(c.in).size()) << c.name << " larger than the default";
      RunSettings fixed;
      fixed.coding.chunk = 262144;
      EXPECT_LE(arc.size(), encode(c.in, fixed).size()) << c.name << " larger than 256 KiB chunks";
    }
  }
}

TEST(Best, LayoutKeepsAtLeastSixteenChunksFromThreeMiB) {
  constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
  const struct {
    uint64_t size, chunk;
  } cases[] = {
      {0, 256},  // the smallest chunk an archive records
      {100, 256},
      {1 * MiB, 1 * MiB},
      {3 * MiB - 1, 3 * MiB - 1},  // still one chunk
      {3 * MiB, 128 * KiB},        // 24 chunks; 256 KiB would give 12
      {4 * MiB, 256 * KiB},
      {4 * MiB + 1, 256 * KiB},              // 17 chunks
      {8 * MiB - 512 * KiB, 256 * KiB},      // 512 KiB chunks would be 15
      {8 * MiB - 512 * KiB + 1, 512 * KiB},  // 16 of them
      {8 * MiB, 512 * KiB},
      {16 * MiB, 1 * MiB},
      {64 * MiB, 4 * MiB},
      {1024 * MiB, 4 * MiB},  // the largest chunk
  };
  for (const auto& c : cases) {
    const uint64_t chunk = best_chunk_size(c.size);
    EXPECT_EQ(chunk, c.chunk) << c.size;
    if (c.size >= 3 * MiB) {
      EXPECT_GE((c.size + chunk - 1) / chunk, 16u) << c.size;
    }
  }
}

TEST(Best, SameArchiveWhateverTheThreads) {
  const Bytes text = corpus_cut("lcet10.txt", 0, 8000);
  const Bytes ref = best_encode(text, 1);
  const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (int t : {2, all}) {
    if (t == 2 && all == 2) continue;  // on two cores "all" is this run
    EXPECT_TRUE(best_encode(text, t) == ref) << "threads " << t;
  }
}

TEST(Best, PinnedArchive) {
  REQUIRE_SHARED_DATA();
  // The search and its layout are part of what --best promises: the same archive of the
  // same bytes everywhere.
  const Bytes in = corpus_cut("alice29.txt", 0, 16384);
  const Bytes arc = best_encode(in, 0);
  EXPECT_EQ(sha_hex(arc), "31592f8c1cffe46bed7def7fbbb1ba1bf36e4727ea52dce1bd239741d4136f88")
      << arc.size();
}

// Model 2's search: its archives decode with the ordinary decoder, are never larger than
// model 2's automatic choice, do not depend on the thread count, and are pinned.
TEST(Best, ModelTwoSearchesItsWords) {
  using fixtures::Kind;
  const struct {
    const char* name;
    Bytes in;
    const char* pin;
  } cases[] = {
      {"text", fixtures::generate(Kind::kText, 32 * 1024, 1),
       "6ed6046847ee70f1518eae0b7676def17f6dc8ac241add1fc8d8ed7618781b89"},
      {"table", fixtures::generate(Kind::kTable, 32 * 1024, 2),
       "9c1dc92a6026f057aa90363dcabf74799efbe090006782c563610cc60d99a781"},
      {"x86", fixtures::generate(Kind::kX86, 32 * 1024, 3),
       "94ac1040a9d4fbfe8c1be610ac348b5847fe8f8dcd035511b4e741a8c202af54"},
  };
  const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    const Bytes arc = best_encode(c.in, 1, &log, 2);
    EXPECT_NE(log.find("best model2"), std::string::npos) << log;
    EXPECT_EQ(std::string(arc.begin(), arc.begin() + 4), "DVKC");
    Bytes back;
    std::string err;
    ASSERT_TRUE(decode(arc, back, err)) << err;
    EXPECT_TRUE(back == c.in);
    RunSettings automatic;
    automatic.coding.model = 2;
    EXPECT_LE(arc.size(), encode(c.in, automatic).size()) << "larger than the automatic choice";
    EXPECT_TRUE(best_encode(c.in, all, nullptr, 2) == arc) << "threads " << all;
    EXPECT_EQ(sha_hex(arc), c.pin) << "pin {\"" << c.name << "\", \"" << sha_hex(arc) << "\"}";
  }
}

}  // namespace
