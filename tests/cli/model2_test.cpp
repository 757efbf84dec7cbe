// Model 2 through the drovik program: compress --model 2, the reports that name its
// generation and arithmetic, the round trip, and a damaged model word refused with nothing
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_drovik.h"
#include "common/fixtures.h"

namespace {

std::string text_input(size_t n) {
  const fixtures::Bytes b = fixtures::generate(fixtures::Kind::kText, n, 21);
  return std::string(b.begin(), b.end());
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t a = 0;
  for (size_t b; (b = s.find('\n', a)) != std::string::npos; a = b + 1)
    out.push_back(s.substr(a, b - a));
  return out;
}

TEST(Model2Program, CompressReportAndRoundTrip) {
  TempDir dir;
  const std::string data = text_input(200000);
  write_file(dir / "in", data);
  RunResult c = run_drovik({"c", "--model", "2", "--chunk=65536", dir / "in", dir / "in.dvk"});
  ASSERT_EQ(c.status, 0) << c.err;

  RunResult l = run_drovik({"l", dir / "in.dvk"});
  ASSERT_EQ(l.status, 0) << l.err;
  const std::vector<std::string> lines = lines_of(l.out);
  ASSERT_EQ(lines.size(), 7u) << l.out;
  EXPECT_EQ(lines[1].rfind("  container: DVKP v3, stored name 'in'", 0), 0u) << lines[1];
  unsigned chunk = 0, chunks = 0, p = 0, p1 = 0, e8 = 0;
  int raw = -1;
  ASSERT_EQ(sscanf(lines[4].c_str(),
                   "  inner: DVKC (arith integer), model 2, chunk %u, chunks %u, prime %u/%u, "
                   "e8e9 %u, raw chunks %d",
                   &chunk, &chunks, &p, &p1, &e8, &raw),
            6)
      << lines[4];
  EXPECT_EQ(chunk, 65536u);
  EXPECT_EQ(chunks, 4u);
  RunResult info = run_drovik({"info", dir / "in.dvk"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out, l.out.substr(0, l.out.size() - lines[6].size() - 1));

  RunResult t = run_drovik({"t", dir / "in.dvk"});
  EXPECT_EQ(t.status, 0) << t.err;
  RunResult x = run_drovik({"d", dir / "in.dvk", dir / "back"});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_TRUE(read_file(dir / "back") == data);

  // The same input without the option is model 1's archive, as before.
  RunResult c1 = run_drovik({"c", dir / "in", dir / "in1.dvk"});
  ASSERT_EQ(c1.status, 0) << c1.err;
  RunResult l1 = run_drovik({"l", dir / "in1.dvk"});
  EXPECT_NE(l1.out.find("  inner: DVKB (arith portable DVKB), variant "), std::string::npos)
      << l1.out;
  EXPECT_NE(l1.out.find("  container: DVKP v1, "), std::string::npos) << l1.out;
}

TEST(Model2Program, DamagedWordWritesNothing) {
  TempDir dir;
  write_file(dir / "in", text_input(50000));
  ASSERT_EQ(run_drovik({"c", "--model=2", dir / "in", dir / "in.dvk"}).status, 0);
  std::string bad = read_file(dir / "in.dvk");
  // The inner header follows the 84-byte container header, the name and one chunk CRC.
  const size_t inner = 84 + 2 + 4;
  ASSERT_EQ(bad.compare(inner, 4, "DVKC"), 0);
  bad[inner + 48] = 9;  // model revision
  write_file(dir / "bad.dvk", bad);
  RunResult x = run_drovik({"d", dir / "bad.dvk", dir / "out"});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.err, "error: bad model word: unknown model revision\n");
  EXPECT_FALSE(exists(dir / "out"));
}

TEST(Model2Program, BenchmarkAndBest) {
  TempDir dir;
  write_file(dir / "in", text_input(30000));
  RunResult b = run_drovik({"benchmark", "--model", "2", "--quiet", dir / "in"});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.out.find("roundtrip OK"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find(", model 2, prime "), std::string::npos) << b.out;
  // --best with model 2 searches model 2's words: a model-2 archive no larger than the
  // automatic choice's, which decodes.
  ASSERT_EQ(run_drovik({"c", "--model", "2", dir / "in", dir / "a.dvk"}).status, 0);
  ASSERT_EQ(run_drovik({"c", "--model", "2", "--best", dir / "in", dir / "b.dvk"}).status, 0);
  const std::string a = read_file(dir / "a.dvk"), best = read_file(dir / "b.dvk");
  EXPECT_LE(best.size(), a.size());
  EXPECT_NE(run_drovik({"info", dir / "b.dvk"}).out.find("DVKC"), std::string::npos);
  ASSERT_EQ(run_drovik({"d", dir / "b.dvk", dir / "back"}).status, 0);
  EXPECT_TRUE(read_file(dir / "back") == read_file(dir / "in"));
}

}  // namespace
