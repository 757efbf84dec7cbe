// Archives of several members through the real binary: round trips from files and
// pipes to files and standard output, the same archive for every thread count, the
// reports, and every way a member can go missing, come twice, move or break.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include "cli/run_drovik.h"
#include "common/shared_data.h"
#include "format/container.h"
#include "common/temp_files.h"

using namespace drovik;

namespace {

const std::string CORPUS = std::string(DROVIK_SHARED) + "/corpus/";

// 3.14 MiB: four members at --member-size 1M, three of noise (stored raw, so the suite
// stays quick) and a last one of text.
const std::string& input() {
  static const std::string data = [] {
    std::string d;
    std::mt19937 gen(7);
    while (d.size() < (size_t(3) << 20)) d.push_back(static_cast<char>(gen() >> 24));
    const std::vector<uint8_t> cut = corpus_cut_or("alice29.txt", 0, 150000, fixtures::Kind::kText);
    const std::string text(cut.begin(), cut.end());
    EXPECT_EQ(text.size(), 150000u);
    return d + text;
  }();
  return data;
}

// The members of an archive: their byte ranges, as their headers tell.
std::vector<std::string> split(const std::string& archive) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < archive.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(archive.data()) + pos;
    const uint64_t len = container_length(p, archive.size() - pos);
    if (len == 0 || len > archive.size() - pos) break;
    out.push_back(archive.substr(pos, len));
    pos += len;
  }
  EXPECT_EQ(pos, archive.size());
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += p;
  return s;
}

// input() as a file with a fixed modification time: the archive stores the time, so two
// archives of it made at different moments are the same bytes.
void write_input(const std::string& path) {
  write_file(path, input());
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The archive of input() at --member-size 1M, made once.
const std::string& archive() {
  static const std::string a = [] {
    TempDir dir;
    write_input(dir / "in.bin");
    RunResult r = run_drovik({"c", dir / "in.bin", "-o", dir / "in.dvk", "--member-size", "1M"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / "in.dvk");
  }();
  return a;
}

TEST(Members, RoundTripsFromFilesAndPipesToFilesAndStandardOutput) {
  TempDir dir;
  const std::string in = dir / "in.bin";
  write_input(in);
  const std::string& a = archive();
  std::vector<std::string> members = split(a);
  ASSERT_EQ(members.size(), 4u);
  for (const std::string& m : members)
    EXPECT_EQ(load_le32(reinterpret_cast<const uint8_t*>(m.data()) + 4), 2u);

  // The worker count never changes the archive.
  for (const char* threads : {"1", "2"}) {
    RunResult r = run_drovik(
        {"c", in, "-o", dir / "t.dvk", "-f", "--member-size=1024K", "--threads", threads});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "t.dvk"), a) << threads << " threads";
  }

  // From a pipe of unknown length to standard output, and back through a pipe.
  RunOptions c;
  c.args = {"c", "-", "-o", "-", "--member-size", "1M"};
  c.input = input();
  RunResult piped = run_drovik(c);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(split(piped.out).size(), 4u);
  RunOptions x;
  x.args = {"x", "-", "-o", "-"};
  x.input = piped.out;
  RunResult back = run_drovik(x);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == input());

  // From a file to a file named after the stored name.
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  write_file(dir / "a.dvk", a);
  RunOptions xf;
  xf.args = {"x", dir / "a.dvk"};
  xf.cwd = out;
  RunResult r = run_drovik(xf);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(out + "/in.bin") == input());
  EXPECT_TRUE(temp_files_in(out).empty());

  // An input shorter than a member gives today's single container.
  RunOptions one;
  one.args = {"c", "-", "-o", "-", "--member-size", "2M"};
  one.input = input().substr(0, 3 << 19);
  RunResult single = run_drovik(one);
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(load_le32(reinterpret_cast<const uint8_t*>(single.out.data()) + 4), 1u);
  EXPECT_EQ(split(single.out).size(), 1u);
}

// Corpus text over two members, from a pipe of unknown length to standard output and
// back the same way.
TEST(Members, CorpusTextRoundTripsThroughPipes) {
  std::string text;
  if (shared_data_present()) {
    for (const char* f : {"alice29.txt", "lcet10.txt", "plrabn12.txt"})
      text += read_file(CORPUS + f);
  } else {  // a plain clone: seeded text
    const std::vector<uint8_t> g = fixtures::generate(fixtures::Kind::kText, 1300000, 21);
    text.assign(g.begin(), g.end());
  }
  text.resize(1300000);
  RunOptions c;
  c.args = {"c", "-", "-o", "-", "--member-size", "1M"};
  c.input = text;
  RunResult a = run_drovik(c);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(split(a.out).size(), 2u);
  EXPECT_LT(a.out.size(), text.size() / 2);
  RunOptions x;
  x.args = {"x", "-", "-o", "-"};
  x.input = a.out;
  RunResult back = run_drovik(x);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == text);
}

TEST(Members, ReportsListEveryMemberAndTheTotal) {
  TempDir dir;
  write_file(dir / "a.dvk", archive());
  const std::vector<std::string> members = split(archive());
  RunResult t = run_drovik({"t", dir / "a.dvk"});
  ASSERT_EQ(t.status, 0) << t.err;
  RunResult l = run_drovik({"l", dir / "a.dvk"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("container: DVKP v2, 4 members, stored name 'in.bin'"), std::string::npos)
      << l.out;
  for (const std::string* out : {&t.out, &l.out}) {
    for (size_t k = 0; k < members.size(); k++) {
      const std::string line = "  member " + std::to_string(k) + ": ";
      EXPECT_NE(out->find(line), std::string::npos) << line << "\n" << *out;
    }
    EXPECT_NE(out->find("  total: 4 members, 3.14 MiB -> "), std::string::npos) << *out;
  }
  EXPECT_NE(t.out.find(": OK (3.14 MiB, "), std::string::npos) << t.out;
}

TEST(Members, EveryLostRepeatedMovedOrBrokenMemberIsCorrupt) {
  const std::vector<std::string> m = split(archive());
  ASSERT_EQ(m.size(), 4u);
  auto without = [&](size_t i) {
    std::vector<std::string> v = m;
    v.erase(v.begin() + static_cast<long>(i));
    return join(v);
  };
  auto flipped = [&](size_t i, size_t byte) {
    std::vector<std::string> v = m;
    v[i][byte] ^= 0x10;
    return join(v);
  };
  struct Case {
    std::string what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"member 0 dropped", without(0)},
      {"member 1 dropped", without(1)},
      {"member 2 dropped", without(2)},
      {"member 3 dropped", without(3)},
      {"member 1 twice", m[0] + m[1] + m[1] + m[2] + m[3]},
      {"members 1 and 2 swapped", m[0] + m[2] + m[1] + m[3]},
      {"truncated inside member 2", m[0] + m[1] + m[2].substr(0, m[2].size() / 2)},
      {"truncated inside member 1's header", m[0] + m[1].substr(0, 100)},
      {"trailing garbage", archive() + "garbage"},
      {"a second archive appended", archive() + m[0]},
  };
  for (size_t i = 0; i < m.size(); i++) {
    cases.push_back({"index of member " + std::to_string(i), flipped(i, 84)});
    cases.push_back({"last mark of member " + std::to_string(i), flipped(i, 88)});
    cases.push_back({"offset of member " + std::to_string(i), flipped(i, 94)});
  }
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "bad.dvk", c.bytes);
    RunResult r = run_drovik({"x", dir / "bad.dvk", "-o", dir / "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: corrupt"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "out"));
    EXPECT_TRUE(temp_files_in(dir.path).empty());
  }
  // Truncated exactly at a member boundary, as a pipe to standard output: what came
  // before is written, and the command still fails.
  RunOptions x;
  x.args = {"x", "-", "-o", "-"};
  x.input = m[0] + m[1];
  RunResult r = run_drovik(x);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: corrupt archive: member 2 is missing (the archive ends early)\n");
  EXPECT_TRUE(r.out == input().substr(0, 2 << 20));
  RunOptions tr;
  tr.args = {"t", "-"};
  tr.input = m[0] + m[1] + m[3];
  RunResult t = run_drovik(tr);
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.err,
            "error: corrupt archive: member 3 found where member 2 belongs (a member is missing, "
            "repeated or out of order)\n");
}

}  // namespace
