// The compress and decompress pipelines end to end: every path, determinism under thread
// counts, wave widths and schedules, and pinned archives.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "codec/run.h"
#include "codec_fixture.h"
#include "common/fixtures.h"
#include "common/shared_data.h"
#include "common/log_capture.h"
#include "format/inner.h"

using namespace drovik;

namespace {

using namespace codec_test;

const std::string CORPUS = std::string(DROVIK_SHARED) + "/corpus/";

// A corpus cut, or its seeded stand-in on a plain clone (see shared_data.h).
Bytes corpus(const char* name, uint64_t offset = 0, int64_t len = -1) {
  if (!shared_data_present()) return corpus_or_seeded(name, offset, len);
  Bytes b;
  EXPECT_TRUE(read_cut(CORPUS + name, offset, len, b)) << name;
  return b;
}

// Machine code: 200 KiB of generated x86-64 code.
Bytes machine_code() { return fixtures::generate(fixtures::Kind::kX86, 204800); }

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
// platform. The cast keeps the low 8 bits of each draw.
Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Encodes with the verbose lines collected.
Bytes encode_logged(const Bytes& in, std::string& log, RunSettings o = {}) {
  LogCapture lines;
  o.sinks.verbose = true;
  o.sinks.log = lines.sink();
  Bytes arc = encode(in, o);
  log = lines.text();
  return arc;
}

void expect_round_trip(const Bytes& arc, const Bytes& in, int threads = 0) {
  RunSettings o;
  if (threads > 0) o.resources.threads = threads;
  Bytes back;
  std::string err;
  ASSERT_TRUE(decode(arc, back, err, o)) << err;
  EXPECT_TRUE(back == in) << "decoded bytes differ";
  InnerArchive info;
  EXPECT_TRUE(parse_inner(arc, info, err)) << err;
}

// Plain substring search over the whole log: a match says nothing about the order of lines or how
// often one occurs.
bool has(const std::string& log, const char* line) { return log.find(line) != std::string::npos; }

TEST(Pipeline, EmptyInput) {
  std::string log;
  Bytes arc = encode_logged({}, log);
  // Even empty input gets one chunk record: 60 header bytes plus one 4-byte chunk word make 64.
  ASSERT_EQ(arc.size(), 64u);
  EXPECT_EQ(word_at(arc, 20), 1u);           // one chunk
  EXPECT_EQ(word_at(arc, 48), 0x1903FFFFu);  // start variant word
  EXPECT_EQ(word_at(arc, 60), 0x80000000u);  // raw, length 0
  EXPECT_FALSE(has(log, "auto variant"));
  EXPECT_FALSE(has(log, "e8e9 auto"));
  expect_round_trip(arc, {});
}

TEST(Pipeline, ProseGoesThroughPrimeChunksAndWaves) {
  Bytes in = corpus("alice29.txt");
  std::string log;
  Bytes arc = encode_logged(in, log);
  EXPECT_TRUE(has(log, "e8e9 auto: stats gate off"));
  EXPECT_TRUE(has(log, "defer-prime encode (exact)"));
  EXPECT_TRUE(has(log, "deferred prime1+prime2 cpu"));
  EXPECT_TRUE(has(log, "auto variant239"));
  EXPECT_LT(arc.size(), in.size() / 3);
  expect_round_trip(arc, in);
}

TEST(Pipeline, MachineCodeTakesTheFilterAndLocalTemplates) {
  Bytes in = machine_code();
  std::string log;
  Bytes arc = encode_logged(in, log);
  EXPECT_TRUE(has(log, "-> 1\n")) << log;  // trial accepted
  EXPECT_TRUE(has(log, "auto local8 (e8e9 accepted)")) << log;
  EXPECT_EQ(word_at(arc, 52), 1u);              // e8e9 word
  EXPECT_EQ((word_at(arc, 48) >> 19) & 7, 3u);  // 8 local templates
  expect_round_trip(arc, in);
  // Without trial chunks there is nothing to compare: the filter stays off.
  RunSettings no_trial;
  no_trial.tuning.trial_chunks = 0;
  Bytes off = encode_logged(in, log, no_trial);
  EXPECT_TRUE(has(log, "e8e9 auto: off=0 on=0 -> 0")) << log;
  EXPECT_EQ(word_at(off, 52), 0u);
  expect_round_trip(off, in);
}

TEST(Pipeline, RandomDataIsStoredRaw) {
  Bytes in = random_bytes(100000, 1);
  std::string log;
  Bytes arc = encode_logged(in, log);
  EXPECT_TRUE(has(log, "raw-all early exit entropy=")) << log;
  uint32_t n = word_at(arc, 20);
  // 100000 bytes in chunks of 4096 fill 24 chunks and leave 1696 bytes for a 25th. The archive is
  // then 100000 + 60 + 4 * 25 = 100160 bytes.
  EXPECT_EQ(n, 25u);
  EXPECT_EQ(arc.size(), in.size() + 60 + 4 * n);
  for (uint32_t w : chunk_words(arc)) EXPECT_TRUE(w & 0x80000000u);
  expect_round_trip(arc, in);
}

TEST(Pipeline, ChunkCountEdges) {
  Bytes text = corpus("lcet10.txt");
  struct {
    const char* name;
    size_t size;
    uint32_t chunks;
  } table[] = {{"one chunk", 3000, 1},
               {"exactly five chunks", 5 * 4096, 5},
               {"five chunks and a byte", 5 * 4096 + 1, 6}};
  for (auto& t : table) {
    Bytes in(text.begin(), text.begin() + static_cast<ptrdiff_t>(t.size));
    Bytes arc = encode(in);
    EXPECT_EQ(word_at(arc, 20), t.chunks) << t.name;
    EXPECT_EQ(word_at(arc, 24), 16u) << t.name;  // chosen prime count even without a pool
    std::vector<uint32_t> w = chunk_words(arc);
    ASSERT_EQ(w.size(), t.chunks) << t.name;
    if (w.back() & 0x80000000u) {
      EXPECT_EQ(w.back() & 0x7FFFFFFFu, t.size - (t.chunks - 1) * 4096u) << t.name;
    }
    expect_round_trip(arc, in);
  }
}

TEST(Pipeline, SameArchiveWhateverTheThreadsWavesAndSchedule) {
  Bytes text = corpus("plrabn12.txt", 0, 200000);
  Bytes code = machine_code();
  for (const Bytes* in : {&text, &code}) {
    RunSettings one;
    one.resources.threads = 1;
    const Bytes ref = encode(*in, one);
    const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    for (int t : {2, all}) {
      if (t == 2 && all == 2) continue;  // on two cores "all" is this run
      RunSettings o;
      o.resources.threads = t;
      EXPECT_TRUE(encode(*in, o) == ref) << "threads " << t;
    }
    RunSettings small_waves;
    small_waves.resources.wave_budget = 1u << 20;
    EXPECT_TRUE(encode(*in, small_waves) == ref) << "waves of 4";
    RunSettings speculative;
    speculative.tuning.early_priming = true;
    EXPECT_TRUE(encode(*in, speculative) == ref) << "speculation";
    RunSettings eager;
    eager.tuning.defer_prime = false;
    EXPECT_TRUE(encode(*in, eager) == ref) << "no deferral";
    // Decoding with one thread and with many.
    expect_round_trip(ref, *in, 1);
    expect_round_trip(ref, *in, all);
  }
}

// Wave workers of runs that share the cores take a seat for each chunk: the same bytes both
// ways, every seat taken is given back, and a seat refused stops the run as cancelled.
TEST(Pipeline, WaveWorkersOnSeatsCodeTheSameBytesAndGiveEverySeatBack) {
  const Bytes in = corpus("plrabn12.txt", 0, 200000);
  const Bytes ref = encode(in);
  struct Seats {
    std::atomic<int> taken{0}, left{0}, refuse_after{-1};
  };
  auto seated = [](Seats& seats) {
    RunSettings o;
    o.tuning.take_seat = [&seats] {
      const int before = seats.taken.fetch_add(1);
      return seats.refuse_after < 0 || before < seats.refuse_after;
    };
    o.tuning.leave_seat = [&seats] { seats.left++; };
    return o;
  };
  Seats enc, dec, refused;
  EXPECT_TRUE(encode(in, seated(enc)) == ref);
  Bytes back;
  std::string err;
  ASSERT_TRUE(decode(ref, back, err, seated(dec))) << err;
  EXPECT_TRUE(back == in);
  for (const Seats* s : {&enc, &dec}) {
    EXPECT_GT(s->taken.load(), 1);
    EXPECT_EQ(s->taken.load(), s->left.load());
  }
  refused.refuse_after = 1;
  CodecInfo info;
  Bytes none;
  EXPECT_EQ(dvk_decode(ref, seated(refused), none, info, err), DROVIK_E_CANCELLED) << err;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(refused.left.load(), 1);
}

TEST(Pipeline, Flag1DecodesPrime2ChunksWithTheKernels) {
  Bytes in = corpus("asyoulik.txt", 0, 80000);
  Bytes arc = encode(in);
  arc[44] |= 2;  // flags bit 1
  std::string err;
  Bytes back;
  LogCapture lines;
  RunSettings o;
  o.sinks.verbose = true;
  o.sinks.log = lines.sink();
  bool ok = decode(arc, back, err, o);
  const std::string log = lines.text();
  ASSERT_TRUE(ok) << err;
  EXPECT_TRUE(has(log, "chunks gpu")) << log;
  EXPECT_TRUE(back == in);
}

TEST(Pipeline, ProgressReports) {
  struct Call {
    double f;
    std::string label;
  };
  auto run = [](bool enc, const Bytes& in) {
    std::vector<Call> calls;
    RunSettings o;
    o.sinks.progress = [&](double f, const char* l) { calls.push_back({f, l}); };
    CodecInfo info;
    Bytes out;
    std::string err;
    int rc = enc ? dvk_encode(in, o, out, info, err) : dvk_decode(in, o, out, info, err);
    EXPECT_EQ(rc, 0) << err;
    return std::make_pair(calls, out);
  };
  Bytes text = corpus("alice29.txt", 0, 100000);
  auto [c, arc] = run(true, text);
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[0].f, 0.02);
  EXPECT_EQ(c[0].label, "compressing");
  EXPECT_EQ(c[1].f, 0.35);
  EXPECT_EQ(c[1].label, "prime chunks done");
  for (size_t i = 2; i + 1 < c.size(); i++) {
    EXPECT_EQ(c[i].label, "chunks");
    EXPECT_GT(c[i].f, c[i - 1].f);
  }
  EXPECT_NEAR(c[c.size() - 2].f, 0.95, 1e-12);
  EXPECT_EQ(c.back().f, 1.0);
  EXPECT_EQ(c.back().label, "done");
  auto [d, back] = run(false, arc);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].label, "decompressing");
  EXPECT_EQ(d[1].f, 0.35);
  EXPECT_EQ(d[2].f, 1.0);
  // The raw-all exit, and decoding its archive.
  auto [r, raw] = run(true, random_bytes(50000, 3));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].f, 0.35);
  auto [rd, rb] = run(false, raw);
  ASSERT_EQ(rd.size(), 2u);
  EXPECT_EQ(rd[0].f, 0.02);
  EXPECT_EQ(rd[1].f, 1.0);
}

TEST(Pipeline, DecoderRefusesUnsupportedConfigurations) {
  Bytes in = corpus("alice29.txt", 0, 20000);
  Bytes arc = encode(in);
  // Variant 1 is not among the configurations this build codes.
  Bytes bad = arc;
  bad[51] = 1;
  Bytes out;
  std::string err;
  EXPECT_FALSE(decode(bad, out, err));
  EXPECT_NE(err.find("variant"), std::string::npos) << err;
  // A table word with too many bits would need more memory than any machine gives.
  bad = arc;
  bad[16] = 31;
  EXPECT_FALSE(decode(bad, out, err));
  EXPECT_FALSE(err.empty());
  // 128 local templates (exponent 7 in bits 19..21 of the variant word) are never written
  // and would make a tiny archive ask for gigabytes of templates.
  bad = arc;
  bad[50] |= 0x38;
  err.clear();
  EXPECT_FALSE(decode(bad, out, err));
  EXPECT_NE(err.find("local templates"), std::string::npos) << err;
}

TEST(Pipeline, DamagedArchivesNeverCrashTheDecoder) {
  // Where a flipped byte lands in the records depends on this corpus cut.
  REQUIRE_SHARED_DATA();
  Bytes in = corpus("alice29.txt", 0, 30000);
  const Bytes arc = encode(in);
  Bytes out;
  std::string err;
  // A flipped byte in a payload throws its decoder off the encoder's steps: it runs past
  // the record, and the chunk is refused (a wrong decode that does not is left to the
  // container's digests).
  for (const size_t at : {arc.size() / 2, arc.size() - 1}) {
    Bytes flipped = arc;
    flipped[at] ^= 0x01;
    EXPECT_FALSE(decode(flipped, out, err)) << at;
    EXPECT_NE(err.find(": coded data ends early"), std::string::npos) << err;
  }
  // Damage in the frame is refused with a message.
  struct {
    const char* name;
    Bytes a;
  } table[] = {
      {"truncated", Bytes(arc.begin(), arc.end() - 10)},
      {"no records", Bytes(arc.begin(), arc.begin() + 60)},
      {"chunk count",
       [&] {
         Bytes b = arc;
         b[20] += 1;
         return b;
       }()},
      {"chunk size",
       [&] {
         Bytes b = arc;
         b[12] = 0;
         b[13] = 0;
         return b;
       }()},
      {"huge size",
       [&] {
         Bytes b = arc;
         b[11] = 0x40;
         return b;
       }()},
  };
  // A segment span far beyond the file leaves every chunk in the first segment.
  Bytes span = arc;
  span[36] = span[37] = span[38] = 0xFF;
  span[39] = 0x7F;
  ASSERT_TRUE(decode(span, out, err)) << err;
  EXPECT_EQ(out.size(), in.size());
  for (auto& t : table) {
    err.clear();
    EXPECT_FALSE(decode(t.a, out, err)) << t.name;
    EXPECT_FALSE(err.empty()) << t.name;
  }
}

TEST(Pipeline, PinnedArchives) {
  REQUIRE_SHARED_DATA();
  struct {
    const char* name;
    Bytes in;
    const char* sha;
  } table[] = {
      {"alice29 first 20000", corpus("alice29.txt", 0, 20000),
       "2d56fdff2f782fec2237338fc9ca13bff003b609678fcbd3fa33fd62c6dfe724"},
      {"geo.protodata", corpus("geo.protodata"),
       "a8ce68e5e923e24b60809f606e24ae01cfb1baab240334d367dcb0c1407a671f"},
      {"kppkn.gtb first 64 KiB", corpus("kppkn.gtb", 0, 65536),
       "40eee4ea141cc74e8005205534beec3775f5cdf972a40f6ad6726208c30571bf"},
  };
  // The digest covers the whole archive, so a change to the header, the parameter choice or the
  // coding of these inputs shows up here, even if the data still round-trips.
  for (auto& t : table) EXPECT_EQ(sha_hex(encode(t.in)), t.sha) << t.name;
}

}  // namespace
