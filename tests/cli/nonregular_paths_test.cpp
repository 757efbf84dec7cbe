// Outputs and inputs that are not regular files: a null device node and a FIFO are
// written through and stay what they are; a directory or a socket is never replaced;
// a directory or a failing read as input ends the command with status 1 and no output.
#include <gtest/gtest.h>

#include "cli/run_drovik.h"
#include "cli/nonregular_paths.h"
#include "common/temp_files.h"

namespace {

// The tests run the command as a child process and compare its exit status, exact standard error
// and what is left on disk. Where an archive or a readable source is needed, it comes from a
// Fixture, which compresses a small file in a fresh directory. After runs that name a special
// output, the path's type is checked again and the directory searched for leftover temporary
// files.
const std::string DATA = "paths that are not regular files\n";

// dir must stay the first member: src and arc are built from its path. A failed compression is
// only recorded, since a constructor cannot use the ASSERT macros, which return.
struct Fixture {
  TempDir dir;
  std::string src = dir / "src", arc = dir / "src.dvk";
  Fixture() {
    write_file(src, DATA);
    RunResult r = run_drovik({"c", src, "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
};

TEST(NonRegularPaths, NullDeviceOutputStaysADevice) {
  Fixture f;
  const std::string node = f.dir / "null";
  const std::string why = make_null_device(node);
  if (!why.empty()) GTEST_SKIP() << "no device node in the temporary directory: " << why;
  // An existing device counts as an existing file: --force is needed, as for any other.
  RunResult r = run_drovik({"c", f.src, node});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + node + " already exists (use --force to overwrite)\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"c", f.src, node, "-f", "--quiet"},
        {"x", f.arc, "-o", node, "--force", "--quiet"}}) {
    r = run_drovik(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_TRUE(is_char_device(node)) << args[0];
    EXPECT_TRUE(temp_files_in(f.dir.path).empty()) << args[0];
  }
}

TEST(NonRegularPaths, FifoOutputIsWrittenThrough) {
  Fixture f;
  // The reader is set up before the command starts, because a blocking open of a FIFO for writing
  // waits until a reader has it open.
  FifoReader fifo(f.dir / "fifo");
  ASSERT_TRUE(fifo.made);
  RunResult r = run_drovik({"x", f.arc, fifo.path, "-f", "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fifo.collect(), DATA);
  EXPECT_TRUE(is_fifo(fifo.path));
  EXPECT_TRUE(temp_files_in(f.dir.path).empty());
}

TEST(NonRegularPaths, DirectoryOrSocketOutputIsRefused) {
  Fixture f;
  const std::string sub = f.dir / "sub", sock = f.dir / "sock";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  SocketNode socket_node(sock);
  ASSERT_GE(socket_node.fd, 0);
  // The runs without --force get the same message, not "already exists", so the type of the output
  // decides before the overwrite rule does.
  for (const std::string& out : {sub, sock}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"c", f.src, out},
                                                 {"c", f.src, out, "--force"},
                                                 {"x", f.arc, "-o", out, "-f"}}) {
      RunResult r = run_drovik(args);
      EXPECT_EQ(r.status, 1) << out << " " << args.back();
      EXPECT_EQ(r.err, "error: cannot write " + out + ": not a regular file\n");
      EXPECT_TRUE(temp_files_in(f.dir.path).empty());
    }
  }
  EXPECT_TRUE(is_directory(sub));
  EXPECT_TRUE(is_socket(sock));
}

TEST(NonRegularPaths, InputsThatCannotBeRead) {
  Fixture f;
  const std::string sub = f.dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // An empty stdin_path leaves the runner's pipe, closed at once as there is no input. A directory
  // opens with O_RDONLY, so the refusal is the command's own, not the runner's status 126.
  struct Case {
    std::vector<std::string> args;
    std::string stdin_path;
    int stdin_flags;
    std::string err;
  };
  const Case cases[] = {
      {{"c", sub}, "", O_RDONLY, "error: " + sub + " is a directory\n"},
      {{"l", sub}, "", O_RDONLY, "error: " + sub + " is a directory\n"},
      {{"c", "-", "-o", "-"}, sub, O_RDONLY, "error: stdin is a directory\n"},
      {{"x", "-", "-o", "-"}, sub, O_RDONLY, "error: stdin is a directory\n"},
      // Standard input open for writing only: every read fails.
      {{"c", "-", "-o", "-"}, f.src, O_WRONLY, "error: cannot read stdin: Bad file descriptor\n"},
      {{"t", "-"}, f.src, O_WRONLY, "error: cannot read stdin: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    RunOptions run;
    run.args = c.args;
    run.stdin_path = c.stdin_path;
    run.stdin_flags = c.stdin_flags;
    RunResult r = run_drovik(run);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(sub + ".dvk"));
  // O_WRONLY without O_TRUNC leaves the source its bytes.
  EXPECT_EQ(read_file(f.src), DATA);
}

TEST(NonRegularPaths, UnreadableFileNamesTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop reads";
  Fixture f;
  ASSERT_EQ(chmod(f.src.c_str(), 0), 0);
  // The fixture's archive already sits at the default output path; without -f, its existence could
  // be the reason for the failure.
  RunResult r = run_drovik({"c", f.src, "-f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot open " + f.src + ": Permission denied\n");
  // rfind from position 0 matches only at the start, so an emptied or missing archive would give
  // npos.
  EXPECT_EQ(read_file(f.arc).rfind("DVKP", 0), 0u);  // the old archive is untouched
}

}  // namespace
