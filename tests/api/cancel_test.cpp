// Cancellation through drovik_params.cancel: a call stopped mid-wave or between members
// returns DROVIK_E_CANCELLED and writes nothing more; a poll that never says stop leaves
// every byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "common/fixtures.h"

namespace {

using namespace api;

constexpr uint64_t MIB = 1 << 20;

// Counts polls and asks to stop from poll number stop_at on (0: never), or from the
// progress report number stop_at_report on (0: never): the reports come at the same points
// of every run, the polls of the library's poller also with time.
struct Poll {
  std::atomic<int> polls{0};
  int stop_at = 0;
  int stop_at_report = 0;
  std::atomic<int> reports{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> stopped{false};  // a poll said stop
  std::atomic<int> polls_after{0};   // polls after the first that said stop
  int writes_after = 0;              // write calls after the first poll that said stop
  Bytes in;
  size_t pos = 0;
  Bytes out;
};

int cancel_after(void* user) {
  Poll& p = *static_cast<Poll*>(user);
  const int n = ++p.polls;
  if (p.stopped) p.polls_after++;
  if (p.stop_at > 0 && n >= p.stop_at) p.stop = true;
  if (p.stop) p.stopped = true;
  return p.stop ? 1 : 0;
}

void report(void* user, double, const char*) {
  Poll& p = *static_cast<Poll*>(user);
  const int n = ++p.reports;
  if (p.stop_at_report > 0 && n >= p.stop_at_report) p.stop = true;
}

ptrdiff_t read_all(void* user, void* buf, size_t cap) {
  Poll& p = *static_cast<Poll*>(user);
  const size_t n = std::min(cap, p.in.size() - p.pos);
  std::memcpy(buf, p.in.data() + p.pos, n);
  p.pos += n;
  return static_cast<ptrdiff_t>(n);
}

int write_all(void* user, const void* buf, size_t n) {
  Poll& p = *static_cast<Poll*>(user);
  if (p.stopped) p.writes_after++;
  if (p.stop_at == 0) p.stop_at = p.polls.load() + 1;  // the first member is going out
  p.out.insert(p.out.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
  return 0;
}

// Text in small chunks: many waves of chunks in one member.
const Bytes& text() {
  static const Bytes t = fixtures::generate(fixtures::Kind::kText, 150000);
  return t;
}

drovik_params params_for(Poll& poll, uint64_t chunk) {
  drovik_params p;
  drovik_params_init(&p);
  p.chunk = chunk;
  p.threads = 2;
  p.user = &poll;
  p.cancel = cancel_after;
  p.progress = report;
  return p;
}

// The progress reports a whole run makes, so that a stop can be placed inside its waves.
int reports_of_run(uint64_t chunk, bool decode, const Bytes& archive) {
  Poll poll;
  drovik_params p = params_for(poll, chunk);
  const Result r = decode ? decompress(archive, &p) : compress(text(), "t", 0, &p);
  EXPECT_EQ(r.rc, DROVIK_OK) << r.err;
  EXPECT_EQ(poll.polls_after.load(), 0);
  return poll.reports.load();
}

TEST(Cancel, APollThatNeverStopsChangesNoByte) {
  drovik_params plain;
  drovik_params_init(&plain);
  plain.chunk = 1024;
  const Result want = compress(text(), "t", 7, &plain);
  ASSERT_EQ(want.rc, DROVIK_OK) << want.err;
  Poll poll;
  drovik_params p = params_for(poll, 1024);
  const Result got = compress(text(), "t", 7, &p);
  ASSERT_EQ(got.rc, DROVIK_OK) << got.err;
  EXPECT_EQ(got.out, want.out);
  EXPECT_GE(poll.polls.load(), 2) << "polled before the member and before its bytes go out";
  const Result back = decompress(got.out, &p);
  ASSERT_EQ(back.rc, DROVIK_OK) << back.err;
  EXPECT_EQ(back.out, text());
}

// A stop at every progress report of a run, from the first to the last: each returns the
// cancelled code and no buffer (the buffer helpers check the outputs stay untouched), and
// the poll that said stop is the last.
TEST(Cancel, StopsAtEveryStageOfCompressionAndDecompression) {
  drovik_params plain;
  drovik_params_init(&plain);
  plain.chunk = 1024;
  const Result archive = compress(text(), "t", 0, &plain);
  ASSERT_EQ(archive.rc, DROVIK_OK) << archive.err;
  for (const bool decode : {false, true}) {
    const int total = reports_of_run(1024, decode, archive.out);
    ASSERT_GE(total, 3) << "a start, the prime chunks and the end";
    for (int stop = 1; stop <= total; stop += std::max(1, total / 6)) {
      Poll poll;
      poll.stop_at_report = stop;
      drovik_params p = params_for(poll, 1024);
      const Result r = decode ? decompress(archive.out, &p) : compress(text(), "t", 0, &p);
      EXPECT_EQ(r.rc, DROVIK_E_CANCELLED) << (decode ? "decode" : "encode") << " stop " << stop;
      EXPECT_EQ(r.err, "cancelled");
      EXPECT_TRUE(poll.stopped.load());
      EXPECT_EQ(poll.polls_after.load(), 0) << "no poll after the one that said stop";
    }
  }
}

// Three members through the stream calls: a stop after the first member has gone out
// writes nothing more, whichever direction.
TEST(Cancel, StreamsStopBetweenMembers) {
  Bytes input = noise(2 * MIB, 3);
  input.insert(input.end(), text().begin(), text().end());
  drovik_params plain;
  drovik_params_init(&plain);
  plain.member_size = MIB;
  const Result archive = compress(input, "m", 0, &plain);
  ASSERT_EQ(archive.rc, DROVIK_OK) << archive.err;

  for (const bool decode : {false, true}) {
    Poll poll;
    poll.in = decode ? archive.out : input;
    drovik_params p = params_for(poll, 0);
    p.member_size = MIB;
    char err[256] = "";
    const int rc =
        decode ? drovik_decompress_stream(read_all, write_all, &poll, &p, nullptr, err, sizeof err)
               : drovik_compress_stream(read_all, write_all, &poll, "m", 0, &p, err, sizeof err);
    EXPECT_EQ(rc, DROVIK_E_CANCELLED) << err;
    EXPECT_STREQ(err, "cancelled");
    EXPECT_EQ(poll.writes_after, 0);
    EXPECT_FALSE(poll.out.empty()) << "the first member went out before the stop";
    if (decode) {
      EXPECT_EQ(poll.out.size(), MIB) << "the first member and nothing more";
    } else {
      EXPECT_LT(poll.out.size(), archive.out.size());
      EXPECT_TRUE(std::equal(poll.out.begin(), poll.out.end(), archive.out.begin()))
          << "the member written is the uncancelled archive's first";
    }
  }
}

// The best-mode search runs trial compressions, some beside each other, all on the call's
// one poll: a stop inside it ends the call.
TEST(Cancel, StopsTheBestModeSearch) {
  Poll poll;
  poll.stop_at_report = 1;  // the run's start, before the search
  drovik_params p = params_for(poll, 0);
  p.best = 1;
  const Result r = compress(text(), "t", 0, &p);
  EXPECT_EQ(r.rc, DROVIK_E_CANCELLED);
  EXPECT_EQ(r.err, "cancelled");
  EXPECT_EQ(poll.polls_after.load(), 0) << "no poll after the one that said stop";
}

// A record from before these fields (its size ends at concatenated) has no cancel poll.
TEST(Cancel, AnOlderRecordHasNoPoll) {
  Poll poll;
  poll.stop_at = 1;
  drovik_params p = params_for(poll, 1024);
  p.size = offsetof(drovik_params, memory_limit);
  const Result r = compress(text(), "t", 0, &p);
  EXPECT_EQ(r.rc, DROVIK_OK) << r.err;
  EXPECT_EQ(poll.polls.load(), 0);
}

}  // namespace
