// scripts/skip_summary.sh, the last step of the README's test command, over a CTest log
// of the form CTest writes: counts, reasons, and refusal without a log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each test lays out a temporary directory like a CTest build tree, writes a hand-made
// LastTest.log from block() sections and runs the script on it through summary_of(). The exit
// status and the whole of standard output are then compared, so the order and spacing of the
// summary lines count too. The log has to be complete on disk before the script starts.
struct ScriptRun {
  int status = -1;
  std::string out;
};

// The directory goes into the shell command between single quotes, so its path must not contain
// one. Standard error is dropped; out holds standard output alone. The status is -1 when the shell
// cannot be started or is ended by a signal.
ScriptRun summary_of(const std::string& build_dir) {
  const std::string cmd =
      "bash '" DROVIK_SOURCE "/scripts/skip_summary.sh' '" + build_dir + "' 2>/dev/null";
  ScriptRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The loop above reads to end of file first, so the script is not cut off by a closed pipe while
  // it still writes.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// One test's block of LastTest.log. A skipped test prints GoogleTest's "file:line: Skipped"
// line, then its message (none when empty); a test that ran prints the message as output.
std::string block(int i, int n, const std::string& name, const std::string& message, bool skipped) {
  std::string b = std::to_string(i) + "/" + std::to_string(n) + " Testing: " + name + "\n" +
                  std::to_string(i) + "/" + std::to_string(n) + " Test: " + name + "\n" +
                  "Output:\n----------------------------------------------------------\n" +
                  "[ RUN      ] " + name + "\n";
  if (skipped) {
    b += "/src/tests/x_test.cpp:12: Skipped\n";
    b += message.empty() ? "" : message + "\n";
    b += "[  SKIPPED ] " + name + " (0 ms)\n";
  } else {
    b += message.empty() ? "" : message + "\n";
    b += "[       OK ] " + name + " (0 ms)\n";
  }
  b += "<end of output>\nTest time =   0.01 sec\n"
       "----------------------------------------------------------\n";
  b += skipped ? "Test Pass Reason:\nSkip regular expression found in output. "
                 "Regex=[\\[  SKIPPED \\]]\n"
               : "Test Passed.\n";
  return b + "\"" + name + "\" end time: Dec 24 09:39 UTC\n";
}

// mkdtemp replaces the X's inside t itself, which is why t is a modifiable copy and becomes the
// path. On failure path is empty; the tests assert on that before they build file names from it.
// The destructor uses the error_code overload so that a failed removal does not throw.
struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "drovik-skips-XXXXXX").string();
    path = mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

TEST(SkipSummary, CountsSkippedTestsAndTheirReasons) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::filesystem::create_directories(dir.path + "/Testing/Temporary");
  const std::string corpus = "needs the shared corpus at /x/corpus; not found";
  // The stream is a temporary destroyed at the end of this statement, which flushes and closes the
  // log before the script reads it. B, D, E and F are skipped, 4 of 6. The output of A ends in
  // "Skipped" although A passed, so counting that word alone would give 5.
  std::ofstream(dir.path + "/Testing/Temporary/LastTest.log")
      << "Start testing: Dec 24 09:39 "
         "UTC\n----------------------------------------------------------\n"
      << block(1, 6, "A.Runs", "a line that ends in: Skipped", false)
      << block(2, 6, "B.NeedsCorpus", corpus, true) << block(3, 6, "C.Runs", "", false)
      << block(4, 6, "D.NeedsCorpus", corpus, true)
      << block(5, 6, "E.AsRoot", "running as root: permission bits do not stop reads", true)
      << block(6, 6, "F.Silent", "", true) << "End testing: Dec 24 09:40 UTC\n";
  const ScriptRun r = summary_of(dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "4 of 6 tests skipped\n"
            "     2  " +
                corpus +
                "\n"
                "     1  (no reason given)\n"
                "     1  running as root: permission bits do not stop reads\n");
}

TEST(SkipSummary, FullRunAndMissingLog) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // Without a log there is nothing to summarise: an error, not "0 of 0".
  const ScriptRun none = summary_of(dir.path);
  EXPECT_NE(none.status, 0);
  EXPECT_EQ(none.out, "");
  // The missing-log case has to run first, because the same directory gets its log from here on.
  std::filesystem::create_directories(dir.path + "/Testing/Temporary");
  std::ofstream(dir.path + "/Testing/Temporary/LastTest.log")
      << block(1, 2, "A.Runs", "", false) << block(2, 2, "B.Runs", "", false);
  const ScriptRun full = summary_of(dir.path);
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, "0 of 2 tests skipped\n");
}
