// Archives of several members decoded through drovik.h: a member's prime stage runs while
// the member before it decodes its rest chunks, which must give what decoding one member at
// a time gives (with a cancellation poll the walk decodes them one at a time) and report
// progress on the caller's thread; damage still fails at its own member with only the
// members before it written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/api_support.h"
#include "common/fixtures.h"

namespace {

using namespace api;

constexpr uint64_t MIB = 1 << 20;

// Text of a little over two members of 1 MiB, coded in chunks that leave each member rest
// chunks after its pool.
const Bytes& input() {
  static const Bytes data = fixtures::generate(fixtures::Kind::kText, 2 * MIB + 100000, 5);
  return data;
}

struct Sink {
  Bytes in;
  size_t pos = 0;
  Bytes out;
  std::vector<drovik_member> members;
  std::thread::id caller;
  std::vector<double> fractions;
  bool progress_elsewhere = false;  // a report came from another thread than the caller's
};

ptrdiff_t read_piece(void* user, void* buf, size_t cap) {
  Sink& s = *static_cast<Sink*>(user);
  const size_t n = std::min({cap, size_t(50000), s.in.size() - s.pos});
  std::memcpy(buf, s.in.data() + s.pos, n);
  s.pos += n;
  return static_cast<ptrdiff_t>(n);
}

int write_piece(void* user, const void* buf, size_t n) {
  Sink& s = *static_cast<Sink*>(user);
  const uint8_t* b = static_cast<const uint8_t*>(buf);
  s.out.insert(s.out.end(), b, b + n);
  return 0;
}

void note_member(void* user, const drovik_member* m) {
  static_cast<Sink*>(user)->members.push_back(*m);
}

int never_stop(void*) { return 0; }

void note_progress(void* user, double fraction, const char*) {
  Sink& s = *static_cast<Sink*>(user);
  s.fractions.push_back(fraction);
  if (std::this_thread::get_id() != s.caller) s.progress_elsewhere = true;
}

drovik_params params_of(int model, uint64_t chunk, uint64_t member_size) {
  drovik_params p;
  drovik_params_init(&p);
  p.model = model;
  p.chunk = chunk;
  p.member_size = member_size;
  p.member = note_member;
  p.progress = note_progress;
  return p;
}

// A decode through the stream call: its status, message, written bytes and member reports;
// one_at_a_time adds a poll that never stops.
struct Walked {
  int rc = -1;
  std::string err;
  Sink sink;
};

Walked stream_decode(const Bytes& archive, drovik_params p, bool one_at_a_time) {
  Walked w;
  w.sink.in = archive;
  w.sink.caller = std::this_thread::get_id();
  p.user = &w.sink;
  if (one_at_a_time) p.cancel = never_stop;
  char err[ERR_CAP] = "";
  w.rc = drovik_decompress_stream(read_piece, write_piece, &w.sink, &p, nullptr, err, sizeof err);
  w.err = err;
  return w;
}

bool same_reports(const std::vector<drovik_member>& a, const std::vector<drovik_member>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].index != b[i].index || a[i].last != b[i].last || a[i].offset != b[i].offset ||
        a[i].original_size != b[i].original_size || a[i].archive_size != b[i].archive_size ||
        a[i].chunk_count != b[i].chunk_count)
      return false;
  return true;
}

struct Layout {
  const char* what;
  int model;
  uint64_t chunk, member_size;
  size_t members;
};
const Layout kLayouts[] = {
    {"model 1, members of 1 MiB", 1, 65536, MIB, 3},
    {"model 1, members of 2 MiB", 1, 65536, 2 * MIB, 2},
    {"model 2, members of 1 MiB", 2, 131072, MIB, 3},
};

Bytes archive_of(const Layout& l) {
  drovik_params p = params_of(l.model, l.chunk, l.member_size);
  p.member = nullptr;
  p.progress = nullptr;
  void* a = nullptr;
  size_t n = 0;
  char err[ERR_CAP] = "";
  EXPECT_EQ(
      drovik_compress(input().data(), input().size(), "t.txt", 5, &p, &a, &n, err, sizeof err),
      DROVIK_OK)
      << err;
  Bytes out(static_cast<uint8_t*>(a), static_cast<uint8_t*>(a) + n);
  drovik_free(a);
  return out;
}

TEST(MemberWalk, MembersDecodedBesideEachOtherGiveWhatOneAtATimeGives) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.what);
    const Bytes archive = archive_of(l);
    const drovik_params p = params_of(l.model, 0, 0);
    const Walked beside = stream_decode(archive, p, false);
    const Walked alone = stream_decode(archive, p, true);
    ASSERT_EQ(beside.rc, DROVIK_OK) << beside.err;
    ASSERT_EQ(alone.rc, DROVIK_OK) << alone.err;
    EXPECT_TRUE(beside.sink.out == input());
    EXPECT_TRUE(alone.sink.out == input());
    EXPECT_EQ(beside.sink.members.size(), l.members);
    EXPECT_TRUE(same_reports(beside.sink.members, alone.sink.members));
    // Progress rises to 1 and reaches the caller on its own thread.
    for (const Walked* w : {&beside, &alone}) {
      const std::vector<double>& f = w->sink.fractions;
      EXPECT_FALSE(w->sink.progress_elsewhere);
      EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
      EXPECT_TRUE(!f.empty() && f.back() == 1.0);
    }
    // The buffer call walks the same members from the caller's memory.
    if (l.model != 2) continue;
    void* out = nullptr;
    size_t n = 0;
    char err[ERR_CAP] = "";
    drovik_params q = p;
    q.member = nullptr;
    q.progress = nullptr;
    ASSERT_EQ(drovik_decompress(archive.data(), archive.size(), &q, &out, &n, err, sizeof err),
              DROVIK_OK)
        << err;
    EXPECT_TRUE(n == input().size() && std::memcmp(out, input().data(), n) == 0);
    drovik_free(out);
  }
}

TEST(MemberWalk, ADamagedMemberFailsAloneWithOnlyTheMembersBeforeItWritten) {
  const Layout& l = kLayouts[0];  // model 1: quick, and the walk is the same for both
  const Bytes archive = archive_of(l);
  const drovik_params p = params_of(l.model, 0, 0);
  // Where each member starts in the archive and in the original, from the members' heads
  // (the intact archive's walk is the test above's).
  std::vector<drovik_member_place> heads;
  size_t starts[3] = {0, 0, 0};
  for (size_t at = 0; at < archive.size() && heads.size() < 3;) {
    drovik_member_place head;
    drovik_member_place_init(&head);
    char err[ERR_CAP] = "";
    ASSERT_EQ(drovik_member_head(archive.data() + at, std::min<size_t>(140, archive.size() - at),
                                 &head, err, sizeof err),
              DROVIK_OK)
        << err;
    ASSERT_GT(head.archive_size, 0u);
    starts[heads.size()] = at;
    heads.push_back(head);
    at += static_cast<size_t>(head.archive_size);
  }
  ASSERT_EQ(heads.size(), 3u);
  ASSERT_TRUE(heads[2].last);
  struct Case {
    const char* what;
    size_t member;  // the damaged one
    long flip;      // byte flipped, from the member's start; negative: from its end
    bool cut;       // the archive ends 100 bytes into the member instead
  } cases[] = {
      {"a flipped byte in member 1's coded data", 1, -1000, false},
      {"a flipped byte in member 2's coded data", 2, 3000, false},
      {"an archive cut inside member 2's header", 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = archive;
    const size_t end = c.member + 1 < 3 ? starts[c.member + 1] : archive.size();
    if (c.flip)
      damaged[c.flip > 0 ? starts[c.member] + size_t(c.flip) : end - size_t(-c.flip)] ^= 4;
    if (c.cut) damaged.resize(starts[c.member] + 100);
    std::string messages[2];
    for (bool one_at_a_time : {false, true}) {
      SCOPED_TRACE(one_at_a_time ? "one at a time" : "beside");
      const Walked w = stream_decode(damaged, p, one_at_a_time);
      messages[one_at_a_time] = w.err;
      EXPECT_EQ(w.rc, DROVIK_E_CORRUPT) << w.err;
      EXPECT_NE(w.err.find("member " + std::to_string(c.member)), std::string::npos) << w.err;
      const size_t before = static_cast<size_t>(heads[c.member].offset);
      EXPECT_TRUE(w.sink.out.size() == before &&
                  std::equal(w.sink.out.begin(), w.sink.out.end(), input().begin()))
          << w.sink.out.size() << " bytes written";
      EXPECT_EQ(w.sink.members.size(), c.member);
    }
    EXPECT_EQ(messages[0], messages[1]);
  }
}

}  // namespace
