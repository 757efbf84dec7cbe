// dvk through its binary: a table of invocations against the files, outputs and
// statuses they must leave; names, times and modes restored; a terminal on standard
// output (under a pseudo-terminal); tar -I dvk; outputs and inputs that are not
// regular files.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <regex>

#include "common/library_bytes.h"
#include "cli/run_drovik.h"
#include "cli/nonregular_paths.h"
#include "drovik.h"
#include "common/temp_files.h"

namespace {

// The tests run the dvk program in temporary directories holding small files, then check its exit
// status, its output and the files left behind. Archives are judged by decoding them with the
// library and comparing the data, so most checks do not depend on the exact compressed bytes.
// Ordinary runs go through run_dvk(), which also starts undvk and tar; run_on_terminal() forks its
// own child, because the program has to see a real terminal device.
const std::string A = "alpha alpha alpha beta alpha gamma alpha\n";
const std::string B = std::string(3000, 'b') + "end of b\n";
// A marker compared by value in the table's file check: it asks that the name does not exist, not
// that a file holds this text.
const std::string ABSENT = "<absent>";

// The fixed modification time keeps the current time out of the archive.
std::string archive_of(const std::string& data, const char* name) {
  return library_archive(data, name, 1500000000);
}

// dvk, or one of the links beside it (undvk, dvkcat).
std::string program_named(const std::string& name) {
  const std::string dvk = DVK_BIN;
  return dvk.substr(0, dvk.find_last_of('/') + 1) + name;
}

RunResult run_dvk(std::vector<std::string> args, const std::string& cwd = "",
                  const std::string& input = "", const std::string& program = DVK_BIN) {
  RunOptions run;
  run.args = std::move(args);
  run.cwd = cwd;
  run.input = input;
  run.program = program;
  return run_drovik(run);
}

// Expected text: exact, ARC + DATA for an archive of DATA, or "PREFIX*" for a prefix.
const std::string ARC = "<archive of>";
::testing::AssertionResult matches(const std::string& got, const std::string& want) {
  // rfind with position 0 can match at the start only, which makes it a prefix test. "<archive
  // of>" followed by the text of A accepts any archive that decodes to A, whatever name, time or
  // settings it was made with.
  if (want.rfind(ARC, 0) == 0) {
    if (decoded(got) == want.substr(ARC.size())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not an archive of '" << want.substr(ARC.size()) << "'";
  }
  // The empty check guards back(), which must not be called on an empty string. An empty want
  // therefore needs empty output, while "dvk: b: *" accepts whatever follows "dvk: b: ". Text that
  // really ends in a star cannot be demanded exactly.
  if (!want.empty() && want.back() == '*') {
    if (got.rfind(want.substr(0, want.size() - 1), 0) == 0) return ::testing::AssertionSuccess();
  } else if (got == want) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got '" << got << "', want '" << want << "'";
}

const std::string TRY = "Try 'dvk --help' for more information.\n";

struct Case {
  std::vector<std::string> args;
  int status;
  std::map<std::string, std::string> files;  // name -> content, "dvk:DATA" or ABSENT
  std::string out = "";
  std::string err = "";
  std::string input = "";
  std::string called = "dvk";  // the name dvk runs under
  bool stdout_broken = false;  // standard output a pipe nobody reads
};

TEST(Dvk, InvocationTable) {
  const std::string X = archive_of(A, "stored/orig.txt");
  const Case cases[] = {
      // Compression: FILE -> FILE.dvk, inputs kept unless --rm.
      {{"a", "b"}, 0, {{"a", A}, {"b", B}, {"a.dvk", ARC + A}, {"b.dvk", ARC + B}}},
      {{"-k", "a"}, 0, {{"a", A}, {"a.dvk", ARC + A}}},
      {{"--rm", "a"}, 0, {{"a", ABSENT}, {"a.dvk", ARC + A}}},
      {{"-c", "a"}, 0, {{"a", A}, {"a.dvk", ABSENT}}, ARC + A},
      {{"-o", "z", "a"}, 0, {{"z", ARC + A}, {"a.dvk", ABSENT}}},
      {{"-T0", "-c", "a"}, 0, {}, ARC + A},
      {{"-qT4", "--best", "--threads=2", "a"}, 0, {{"a.dvk", ARC + A}}},
      {{"-o", "z", "a", "b"}, 1, {{"z", ABSENT}}, "", "dvk: -o takes one input file only\n" + TRY},
      {{"-T", "300", "a"},
       1,
       {{"a.dvk", ABSENT}},
       "",
       "dvk: bad thread count '300' (0..256)\n" + TRY},
      {{"-y", "a"}, 1, {{"a.dvk", ABSENT}}, "", "dvk: unknown option '-y'\n" + TRY},
      {{"--", "a"}, 0, {{"a.dvk", ARC + A}}},
      // Suffixes: an input already ending in .dvk is skipped with a warning.
      {{"x.dvk"},
       2,
       {{"x.dvk.dvk", ABSENT}},
       "",
       "dvk: x.dvk: already has the .dvk suffix, skipped\n"},
      {{"-q", "x.dvk", "a"}, 2, {{"x.dvk.dvk", ABSENT}, {"a.dvk", ARC + A}}},
      {{"-c", "x.dvk"}, 0, {}, ARC + X},
      // An existing output needs -f.
      {{"-o", "b", "a"}, 1, {{"b", B}}, "", "dvk: b: File exists (use -f to overwrite)\n"},
      {{"-f", "-o", "b", "a"}, 0, {{"b", ARC + A}}},
      {{"-o", "a", "a", "-f"}, 1, {{"a", A}}, "", "dvk: a: the output would overwrite the input\n"},
      // Several files: an error does not stop the others; the status is 1.
      {{"nope", "a"}, 1, {{"a.dvk", ARC + A}}, "", "dvk: nope: No such file or directory\n"},
      {{"nope", "x.dvk"},
       1,
       {},
       "",
       "dvk: nope: No such file or directory\n"
       "dvk: x.dvk: already has the .dvk suffix, skipped\n"},
      // Decompression: FILE.dvk -> FILE; other names only with -c or -o.
      {{"-d", "x.dvk"}, 0, {{"x", A}, {"x.dvk", X}}},
      {{"--decompress", "--rm", "x.dvk"}, 0, {{"x", A}, {"x.dvk", ABSENT}}},
      {{"x.dvk"}, 0, {{"x", A}}, "", "", "", "undvk"},
      {{"-d", "x.bin"},
       2,
       {{"x", ABSENT}},
       "",
       "dvk: x.bin: no .dvk suffix, skipped (use -c or -o)\n"},
      {{"-dc", "x.bin"}, 0, {{"x.bin", X}}, A},
      {{"-d", "-o", "y", "x.bin"}, 0, {{"y", A}}},
      {{"-dN", "x.dvk"}, 0, {{"orig.txt", A}, {"x", ABSENT}}},
      {{"-d", "x.dvk", "-o", "b"},
       1,
       {{"b", B}},
       "",
       "dvk: b: File exists (use -f to overwrite)\n"},
      {{"-d", "nope.dvk", "x.dvk"},
       1,
       {{"x", A}},
       "",
       "dvk: nope.dvk: No such file or directory\n"},
      {{"-d", "bad.dvk"}, 1, {{"bad", ABSENT}}, "", "dvk: bad.dvk: *"},
      // dvkcat is dvk -dc: every archive to standard output, whatever its name; inputs kept.
      {{"x.dvk"}, 0, {{"x.dvk", X}, {"x", ABSENT}}, A, "", "", "dvkcat"},
      {{"x.dvk", "x.bin"}, 0, {{"x.bin", X}}, A + A, "", "", "dvkcat"},
      {{}, 0, {}, A, "", X, "dvkcat"},
      {{"a"}, 1, {{"a", A}}, "", "dvk: a: *", "", "dvkcat"},
      // Test and list.
      {{"-t", "x.dvk", "x.bin"}, 0, {{"x", ABSENT}}},
      {{"-t", "b"}, 1, {}, "", "dvk: b: *"},
      {{"-l", "x.dvk"},
       0,
       {},
       "Members  Chunks   Compressed  Uncompressed  Ratio  Check    Filename\n"
       "      1       1*"},
      // Standard input to standard output.
      {{}, 0, {}, ARC + A, "", A},
      {{"-"}, 0, {}, ARC + A, "", A},
      {{"-d"}, 0, {}, A, "", X},
      {{"-d", "-"}, 0, {}, A, "", X},
      {{"-", "-o", "z"}, 0, {{"z", ARC + A}}, "", "", A},
      {{"-d"}, 1, {}, "", "dvk: (stdin): *", "not an archive"},
      // What does not reach standard output is an error, however small.
      {{"-l", "x.dvk"}, 1, {}, "", "dvk: (stdout): Broken pipe\n", "", "dvk", true},
      {{"--help"}, 1, {}, "", "dvk: (stdout): Broken pipe\n", "", "dvk", true},
      {{"--version"}, 1, {}, "", "dvk: (stdout): Broken pipe\n", "", "dvk", true},
      {{"-qq", "-l", "x.dvk"}, 1, {}, "", "", "", "dvk", true},
  };
  for (const Case& c : cases) {
    std::string label = c.called;
    for (const std::string& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    TempDir dir;
    write_file(dir / "a", A);
    write_file(dir / "b", B);
    write_file(dir / "x.dvk", X);
    write_file(dir / "x.bin", X);
    write_file(dir / "bad.dvk", "not an archive");
    RunOptions run;
    run.args = c.args;
    run.cwd = dir.path;
    run.input = c.input;
    run.program = program_named(c.called);
    run.stdout_broken = c.stdout_broken;
    RunResult r = run_drovik(run);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(matches(r.out, c.out));
    EXPECT_TRUE(matches(r.err, c.err));
    for (const auto& [name, want] : c.files) {
      if (want == ABSENT)
        EXPECT_FALSE(exists(dir / name)) << name;
      else
        EXPECT_TRUE(matches(read_file(dir / name), want)) << name;
    }
    EXPECT_TRUE(temp_files_in(dir.path).empty());
  }
}

// A stored name prints with its controls and what is not UTF-8 escaped: an archive cannot
// send escape sequences to the terminal that lists it.
TEST(Dvk, StoredNamesPrintEscaped) {
  TempDir dir;
  write_file(dir / "odd.dvk", archive_of(A, "a\x1b[31m\\b\x7f\xff\xc3\xa9"));
  const RunResult r = run_dvk({"-lv", dir / "odd.dvk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  stored name:  a\\x1b[31m\\\\b\\x7f\\xff\xc3\xa9\n"), std::string::npos)
      << r.out;
}

TEST(Dvk, TimeAndModeRestored) {
  TempDir dir;
  const std::string a = dir / "a";
  write_file(a, A);
  ASSERT_EQ(chmod(a.c_str(), 0640), 0);
  // The first entry is the access time, set to now; the second is the modification time, the one
  // checked after the round trip.
  struct timespec times[2] = {{0, UTIME_NOW}, {1262304000, 0}};  // 2010-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  // With --rm the original is gone, so the later decompression has to create the file anew and
  // cannot inherit its old mode or time.
  RunResult r = run_dvk({"--rm", a});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((a + ".dvk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the input's bits
  // Decompression gives the file the archive's bits and the stored time.
  ASSERT_EQ(chmod((a + ".dvk").c_str(), 0604), 0);
  r = run_dvk({"-d", a + ".dvk"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtime, 1262304000);
  EXPECT_EQ(read_file(a), A);
}

// Runs dvk with a pseudo-terminal as standard input, output and error; stdout_path, when
// given, takes standard output instead, and piped, when given, comes through a pipe on
// standard input. Returns what the terminal showed.
RunResult run_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& stdout_path = "", const std::string& piped = "") {
  RunResult r;
  int pipe_fds[2] = {-1, -1};
  if (!piped.empty() && pipe(pipe_fds) != 0) return r;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (!piped.empty()) {
      dup2(pipe_fds[0], 0);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    if (!stdout_path.empty()) {
      int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    }
    std::vector<char*> argv{const_cast<char*>(DVK_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(DVK_BIN, argv.data());
    _exit(127);
  }
  if (!piped.empty()) {
    // Small enough for the pipe's buffer: written whole before the terminal is read.
    close(pipe_fds[0]);
    EXPECT_EQ(write(pipe_fds[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    close(pipe_fds[1]);
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

TEST(Dvk, Terminal) {
  TempDir dir;
  write_file(dir / "a", A);
  write_file(dir / "x.dvk", archive_of(A, "x"));
  // Compressed data is neither written to nor read from a terminal.
  RunResult r = run_on_terminal({"-c", "a"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("dvk: compressed data not written to a terminal (use -f to force)"),
            std::string::npos)
      << r.out;
  r = run_on_terminal({"-d"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("dvk: compressed data not read from a terminal"), std::string::npos);
  // Decompressed data may go to one (the terminal turns "\n" into "\r\n").
  r = run_on_terminal({"-dc", "x.dvk"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, A.substr(0, A.size() - 1) + "\r\n");
  // -v on a terminal: a progress line drawn in place, then the summary.
  r = run_on_terminal({"-v", "-c", "a"}, dir.path, dir / "out.dvk");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\r\033[Kdvk: a 100.0%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MiB/s"), std::string::npos);
  EXPECT_EQ(decoded(read_file(dir / "out.dvk")), A);
  // From a pipe, whose length is unknown: the bytes read, the rate and the time elapsed,
  // no percent and no time left; in both directions.
  const std::regex pipe_line(
      "\r\033\\[Kdvk: \\(stdin\\) +[0-9]+\\.[0-9] MiB read +[0-9]+\\.[0-9] MiB/s +[0-9]+:[0-9]{2} "
      "elapsed");
  const struct {
    std::vector<std::string> args;
    std::string piped, out;  // out: what standard output gets
  } from_pipe[] = {{{"-v", "-c"}, A, ARC + A}, {{"-dvc"}, archive_of(A, "x"), A}};
  for (const auto& c : from_pipe) {
    SCOPED_TRACE(c.args[0]);
    r = run_on_terminal(c.args, dir.path, dir / "piped.out", c.piped);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, pipe_line)) << r.out;
    EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("left"), std::string::npos) << r.out;
    EXPECT_TRUE(matches(read_file(dir / "piped.out"), c.out));
  }
  // Not on a terminal: no progress line, only the summary.
  RunResult piped = run_dvk({"-v", "-c", "a"}, dir.path);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find("MiB/s"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.rfind("dvk: a: ", 0), 0u) << piped.err;
}

TEST(Dvk, TarRoundTrip) {
  // The loop keeps the last match, so /bin/tar is used when both paths exist.
  std::string tar;
  for (const char* p : {"/usr/bin/tar", "/bin/tar"})
    if (access(p, X_OK) == 0) tar = p;
  if (tar.empty()) GTEST_SKIP() << "tar is not installed";
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "tree/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "back").c_str(), 0755), 0);
  write_file(dir / "tree/a", A);
  write_file(dir / "tree/sub/b", B);
  write_file(dir / "tree/empty", "");
  // Here run_dvk starts tar, which runs dvk as its filter: without options to compress, and with
  // -d to extract.
  RunResult r = run_dvk({"-I", DVK_BIN, "-cf", "x.tar.dvk", "tree"}, dir.path, "", tar);
  ASSERT_EQ(r.status, 0) << r.err;
  // The leading "DVKP" shows that the file went through dvk; a plain tar file would start with the
  // name of its first member.
  EXPECT_EQ(read_file(dir / "x.tar.dvk").rfind("DVKP", 0), 0u);
  r = run_dvk({"-I", DVK_BIN, "-xf", "../x.tar.dvk"}, dir / "back", "", tar);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "back/tree/a"), A);
  EXPECT_EQ(read_file(dir / "back/tree/sub/b"), B);
  EXPECT_TRUE(exists(dir / "back/tree/empty"));
}

TEST(Dvk, NonRegularPaths) {
  TempDir dir;
  write_file(dir / "a", A);
  write_file(dir / "x.dvk", archive_of(A, "x"));
  // A null device node as -o needs no -f and stays a device.
  const std::string node = dir / "null";
  // An empty string means the node was made; otherwise it tells why not, and the case is noted
  // instead of failing the test.
  const std::string why = make_null_device(node);
  if (why.empty()) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", node, "a"}, {"-d", "-o", node, "x.dvk"}}) {
      RunResult r = run_dvk(args, dir.path);
      EXPECT_EQ(r.status, 0) << r.err;
      // A temporary file renamed onto the node would replace it with a regular file, so the node's
      // type is checked after each run.
      EXPECT_TRUE(is_char_device(node));
      EXPECT_TRUE(temp_files_in(dir.path).empty());
    }
  } else {
    std::printf("[   NOTE   ] null device case not run: %s\n", why.c_str());
  }
  {
    // Opening a FIFO for writing waits for a reader, so the reader has to be there before dvk
    // starts.
    FifoReader fifo(dir / "fifo");
    ASSERT_TRUE(fifo.made);
    RunResult r = run_dvk({"-d", "-o", fifo.path, "x.dvk"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fifo.collect(), A);
    EXPECT_TRUE(is_fifo(fifo.path));
  }
  const std::string sub = dir / "sub", sock = dir / "sock";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  SocketNode socket_node(sock);
  ASSERT_GE(socket_node.fd, 0);
  // Even -f must not replace a directory or a socket, and both are checked to be still in place
  // afterwards.
  for (const std::string& out : {sub, sock}) {
    RunResult r = run_dvk({"-f", "-o", out, "a"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dvk: " + out + ": not a regular file\n");
  }
  EXPECT_TRUE(is_directory(sub));
  EXPECT_TRUE(is_socket(sock));
  // Inputs: a directory, standard input that is a directory or fails every read.
  RunResult r = run_dvk({"sub"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dvk: sub: Is a directory\n");
  EXPECT_FALSE(exists(dir / "sub.dvk"));
  struct Stdin {
    std::string path;
    int flags;
    std::string err;
  };
  // The second entry opens a regular file for writing only, so each read from it fails with EBADF.
  for (const Stdin& s : {Stdin{sub, O_RDONLY, "dvk: (stdin): Is a directory\n"},
                         Stdin{dir / "a", O_WRONLY, "dvk: (stdin): Bad file descriptor\n"}}) {
    RunOptions run;
    run.program = DVK_BIN;
    run.stdin_path = s.path;
    run.stdin_flags = s.flags;
    r = run_drovik(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(r.out, "");
  }
  // Root reads files regardless of permission bits, so the case would not fail there. It stands
  // last because it makes "a" unreadable.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((dir / "a").c_str(), 0), 0);
    r = run_dvk({"a"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dvk: a: Permission denied\n");
    EXPECT_FALSE(exists(dir / "a.dvk"));
  }
}

}  // namespace

namespace {

TEST(Dvk, StandardInputStreamsInMembers) {
  // A pipe of unknown length is coded member by member and comes back whole.
  std::string data(2621440, '\0');
  // A fixed generator, wrapping at 32 bits, gives the same bytes in each run. The top byte is
  // taken because the low bits of such a generator repeat quickly. The first step gives
  // 3554416254, so the first byte is 211.
  uint32_t x = 12345;
  for (char& ch : data) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  TempDir dir;
  RunResult c = run_dvk({"--member-size=1M"}, dir.path, data);
  ASSERT_EQ(c.status, 0) << c.err;
  RunResult l = run_dvk({"-l", "-"}, dir.path, c.out);
  EXPECT_EQ(l.status, 0) << l.err;
  // 2621440 bytes are 2.5 MiB, so 1 MiB members split them into 1048576, 1048576 and 524288 bytes.
  // The searched text is the count right-aligned to the seven characters of the "Members" heading.
  EXPECT_NE(l.out.find("      3 "), std::string::npos) << l.out;  // three members
  RunResult d = run_dvk({"-d"}, dir.path, c.out);
  ASSERT_EQ(d.status, 0) << d.err;
  // A plain comparison keeps a failure from printing megabytes of binary data.
  EXPECT_TRUE(d.out == data);
  RunResult bad = run_dvk({"--member-size=10K"}, dir.path, data);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad member size"), std::string::npos) << bad.err;
}

}  // namespace
