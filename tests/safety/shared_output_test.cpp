// Outputs that other runs write too, and runs that are interrupted or limited: each of
// drovik's and dvk's writing paths (named files, standard input, archives of several
// members), stopped before its rename by the programs' test hook.
//  - Two runs writing one output: both complete, each reports success, the last rename
//    wins, and files under temporary names that are not a run's own stay untouched.
//  - SIGINT, SIGTERM and SIGHUP: the run's temporary file goes, an existing output stays,
//    and the run ends by the signal.
//  - A file-size limit: the write fails with its reason and status 1, nothing left.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/library_bytes.h"
#include "child.h"
#include "common/spawn.h"
#include "common/temp_files.h"
#include "drovik.h"

namespace {

using namespace safety;

const std::string STOP = "DROVIK_TEST_STOP_BEFORE_RENAME=1";

std::string noise(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string archive_of(const std::string& data, uint64_t member_size) {
  drovik_params p;
  drovik_params_init(&p);
  if (member_size) p.member_size = member_size;
  return library_archive(data, "orig", 0, &p);
}

// Two inputs, large enough for two members of 1 MiB, and their archives.
struct Inputs {
  std::string a = noise(1500000, 0x9E3779B97F4A7C15ull), b = noise(1300000, 0xD1B54A32D192ED03ull);
  std::string a_arc = archive_of(a, 0), b_arc = archive_of(b, 0);
  std::string a_members = archive_of(a, 1u << 20), b_members = archive_of(b, 1u << 20);
};
const Inputs& inputs() {
  static Inputs in;
  return in;
}

struct Writer {
  const char* name;
  bool dvk;
  bool decompress;
  bool from_stdin;
  bool members;  // archives of several members, written or read
};

const Writer WRITERS[] = {
    {"drovik_compress", false, false, false, false},
    {"drovik_compress_members", false, false, false, true},
    {"drovik_compress_stdin", false, false, true, false},
    {"drovik_decompress", false, true, false, false},
    {"drovik_decompress_members", false, true, false, true},
    {"drovik_decompress_stdin", false, true, true, true},
    {"dvk_compress", true, false, false, false},
    {"dvk_compress_stdin_members", true, false, true, true},
    {"dvk_decompress", true, true, false, false},
    {"dvk_decompress_stdin", true, true, true, true},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

// The input files of a writer in dir: "a" and "b" (originals or archives).
void write_inputs(const Writer& w, const fs::path& dir) {
  const Inputs& in = inputs();
  write_file(dir / "a", !w.decompress ? in.a : w.members ? in.a_members : in.a_arc);
  write_file(dir / "b", !w.decompress ? in.b : w.members ? in.b_members : in.b_arc);
}

// What "out" must hold after a complete run on input "a" or "b".
::testing::AssertionResult holds(const Writer& w, const fs::path& out, const std::string& want) {
  const std::string got = read_file(out);
  if ((w.decompress ? got : decoded(got)) == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << out << " does not hold the expected " << (w.decompress ? "data" : "archive");
}

// A run of w on input into "out" in dir (replacing it).
Spawn job_of(const Writer& w, const fs::path& dir, const std::string& input) {
  Spawn s;
  s.cwd = dir.string();
  s.program = w.dvk ? DVK_BIN : DROVIK_BIN;
  if (w.from_stdin) s.stdin_path = (dir / input).string();
  const std::string file = w.from_stdin ? "-" : input;
  if (w.dvk) {
    s.args = {w.decompress ? "-d" : "-z", "-f", "-o", "out"};
    if (w.members && !w.decompress) s.args.push_back("--member-size=1M");
    s.args.push_back(file);
  } else {
    s.args = {w.decompress ? "d" : "c", file, "-o", "out", "-f", "--quiet"};
    if (w.members && !w.decompress) s.args.insert(s.args.end(), {"--member-size", "1M"});
  }
  return s;
}

// Files under temporary names that are not this run's: a fixed name, and one of the
// shape a run makes.
const std::vector<std::string> FOREIGN = {".out.AAAAAA.dvktmp", "out.dvktmp"};
void plant_foreign(const fs::path& dir) {
  for (const std::string& f : FOREIGN) write_file(dir / f, "another run's " + f);
}
void expect_foreign_untouched(const fs::path& dir) {
  EXPECT_EQ(temp_files_in(dir.string()), FOREIGN);
  for (const std::string& f : FOREIGN) EXPECT_EQ(read_file(dir / f), "another run's " + f);
}

class SharedOutput : public ::testing::TestWithParam<Writer> {};

TEST_P(SharedOutput, TwoRunsBothCompleteAndTheLastRenameWins) {
  const Writer& w = GetParam();
  TempDir dir(w.name);
  write_inputs(w, dir.path);
  plant_foreign(dir.path);
  Spawn first = job_of(w, dir.path, "a");
  first.env = {STOP};
  Child paused;
  ASSERT_TRUE(paused.start(first, "first"));
  ASSERT_TRUE(paused.wait_stopped()) << paused.wait_end().err;
  // Its own file is complete and pending beside the foreign ones.
  std::vector<std::string> temps = temp_files_in(dir.path.string());
  ASSERT_EQ(temps.size(), FOREIGN.size() + 1);
  std::string own;
  for (const std::string& t : temps)
    if (t != FOREIGN[0] && t != FOREIGN[1]) own = t;
  EXPECT_TRUE(std::regex_match(own, std::regex("\\.out\\.[A-Za-z0-9]{6}\\.dvktmp"))) << own;
  EXPECT_TRUE(holds(w, dir.path / own, inputs().a));

  const Ended second = run_to_end(job_of(w, dir.path, "b"), "second");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(holds(w, dir.path / "out", inputs().b));
  EXPECT_TRUE(path_exists(dir.path / own));

  ::kill(paused.pid, SIGCONT);
  const Ended done = paused.wait_end();
  EXPECT_EQ(done.signal, 0);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(holds(w, dir.path / "out", inputs().a));
  expect_foreign_untouched(dir.path);
}

TEST_P(SharedOutput, SignalRemovesOnlyTheRunsOwnFile) {
  const Writer& w = GetParam();
  TempDir dir(w.name);
  write_inputs(w, dir.path);
  plant_foreign(dir.path);
  write_file(dir.path / "out", "old output");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Spawn job = job_of(w, dir.path, "a");
    job.env = {STOP};
    Child run;
    ASSERT_TRUE(run.start(job));
    ASSERT_TRUE(run.wait_stopped()) << run.wait_end().err;
    ASSERT_EQ(temp_files_in(dir.path.string()).size(), FOREIGN.size() + 1);
    ::kill(run.pid, sig);
    ::kill(run.pid, SIGCONT);
    const Ended e = run.wait_end();
    EXPECT_EQ(e.signal, sig) << "status " << e.status << ": " << e.err;
    EXPECT_EQ(read_file(dir.path / "out"), "old output");
    expect_foreign_untouched(dir.path);
  }
}

TEST_P(SharedOutput, FileSizeLimitFailsWithItsReason) {
  const Writer& w = GetParam();
  TempDir dir(w.name);
  write_inputs(w, dir.path);
  plant_foreign(dir.path);
  Spawn job = job_of(w, dir.path, "a");
  job.fsize_limit = 64 << 10;
  const Ended e = run_to_end(job);
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.status, 1);
  if (w.dvk)
    EXPECT_EQ(e.err, "dvk: out: File too large\n");
  else  // the temporary file named is the run's own
    EXPECT_TRUE(std::regex_match(
        e.err,
        std::regex("error: cannot write \\.out\\.[A-Za-z0-9]{6}\\.dvktmp: File too large\n")))
        << e.err;
  EXPECT_FALSE(path_exists(dir.path / "out"));
  expect_foreign_untouched(dir.path);
}

INSTANTIATE_TEST_SUITE_P(Safety, SharedOutput, ::testing::ValuesIn(WRITERS),
                         [](const auto& test) { return std::string(test.param.name); });

// The temporary name fits beside an output of the longest name a directory takes.
TEST(SharedOutputNames, LongestOutputNamesWork) {
  TempDir dir("names");
  write_file(dir.path / "a", "a short input\n");
  for (size_t length : {240u, 248u, 255u}) {
    for (bool dvk : {false, true}) {
      const std::string name(length, dvk ? 'v' : 'd');
      Spawn job;
      job.cwd = dir.path.string();
      job.program = dvk ? DVK_BIN : DROVIK_BIN;
      job.args = dvk ? std::vector<std::string>{"-o", name, "a"}
                     : std::vector<std::string>{"c", "a", "-o", name, "--quiet"};
      const Ended e = run_to_end(job);
      EXPECT_EQ(e.status, 0) << length << ": " << e.err;
      EXPECT_EQ(decoded(read_file(dir.path / name)), "a short input\n") << length;
      EXPECT_TRUE(temp_files_in(dir.path.string()).empty());
    }
  }
}

}  // namespace
