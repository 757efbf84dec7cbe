// The library's archive is byte for byte the one `drovik compress` writes for the same
// contents, file name and modification time.
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_support.h"

namespace {

using namespace api;

// Runs the built program with args; its exit status, or 128 + the signal that ended it.
int run_program(const std::vector<std::string>& args) {
  // The argument array only borrows the strings in args, which outlive the call. The casts satisfy
  // execv's signature, and the closing null pointer is what ends the list for it.
  std::vector<char*> argv{const_cast<char*>(DROVIK_BIN)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // execv returns only when it fails. _exit then ends the child without running the test
    // program's exit handlers, and 127 reaches the caller as a nonzero status.
    execv(DROVIK_BIN, argv.data());
    _exit(127);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  // Whole seconds with zero nanoseconds; the access time gets the same value. Negative seconds
  // stand for times before 1970, as in the -86400 row.
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

struct Case {
  const char* file_name;
  Bytes data;
  int64_t mtime;
};

TEST(ApiProgramIdentity, CompressWritesTheLibraryArchive) {
  const Case cases[] = {
      {"notes.txt", corpus("alice29.txt", 12000), 1234567890},
      {"two words.bin", corpus("kppkn.gtb", 9000), 1600000000},
      {"empty", {}, 86400},
      {"old noise", noise(3000, 11), -86400},
  };
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string in = dir / c.file_name;
    const std::string out = in + ".dvk";
    write_file(in, c.data);
    // The time is set after the write, which would itself change it, and before the program reads
    // it.
    ASSERT_TRUE(set_mtime(in, c.mtime));
    ASSERT_EQ(run_program({"compress", in, out, "--quiet"}), 0);
    const Bytes from_program = read_file(out);
    // The library is given the bare file name, not the path in the scratch directory, so equality
    // requires the program to store just that name.
    const Result lib = compress(c.data, c.file_name, c.mtime, nullptr);
    ASSERT_EQ(lib.rc, DROVIK_OK) << lib.err;
    EXPECT_TRUE(lib.out == from_program)
        << "library " << lib.out.size() << " bytes, program " << from_program.size();
  }
}

}  // namespace
