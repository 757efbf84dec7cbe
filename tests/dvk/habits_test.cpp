// The habits dvk shares with xz and gzip: messages with the user's path and the system's
// reason, times to the nanosecond, links, FIFOs and dangling output links, the presets and
// their layouts, and the option parser (abbreviations, size suffixes, DVK_OPT, -S, -n/-N,
// -qq).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "common/library_bytes.h"
#include "cli/run_drovik.h"
#include "common/spawn.h"
#include "common/temp_files.h"
#include "drovik.h"

namespace {

// Text with some structure, long enough that the presets' chunk sizes differ.
std::string sample_text(size_t size) {
  // Entries differ in length and share letters, so the text has repeats to model; two of them end
  // in a newline, which breaks it into lines.
  static const char* const WORDS[] = {"alpha ", "beta ",   "gamma ", "delta\n", "chunk ",
                                      "model ", "mixing ", "of ",    "the ",    "archive "};
  std::string s;
  // The fixed seed gives the same text on every run, so a failure can be reproduced.
  uint32_t x = 7;
  while (s.size() < size) {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a generator repeat
    // after a short period, so the word index is taken from bit 16 up.
    x = x * 1103515245u + 12345u;
    s += WORDS[(x >> 16) % 10];
  }
  // The loop appends whole words and can overshoot, so the tail is cut and the last word may be
  // incomplete. Callers can count on exactly size bytes.
  s.resize(size);
  return s;
}

// At 54 bytes it is shorter than 256, the smallest chunk size the parser accepts, so these tests
// read the chunk size back from the header instead of inferring it from a number of chunks.
const std::string SMALL = "a small input that every case compresses and restores\n";

// Runs the dvk binary inside cwd, so the tests can pass short relative names and compare messages
// that repeat those names exactly. The input string becomes the child's standard input, and env
// carries settings such as DVK_OPT.
RunResult dvk(const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env = {}, const std::string& input = "") {
  RunOptions run;
  run.program = DVK_BIN;
  run.args = args;
  run.cwd = cwd;
  run.env = env;
  run.input = input;
  return run_drovik(run);
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failure the library's text is printed and the caller still gets the initialised struct,
// so its own checks go on to run.
drovik_info info_of(const std::string& archive) {
  drovik_info info;
  drovik_info_init(&info);
  char err[256];
  EXPECT_EQ(drovik_get_info(archive.data(), archive.size(), &info, err, sizeof err), DROVIK_OK)
      << err;
  return info;
}

// Builds the reference bytes that the command's output is compared with. A chunk of 0 leaves the
// choice to the library. The name and the time go into the container, so for a byte comparison
// they must match the input file's own.
std::string library_archive(const std::string& data, const char* name, int64_t mtime,
                            uint64_t chunk, bool best) {
  drovik_params p;
  drovik_params_init(&p);
  p.chunk = chunk;
  p.best = best ? 1 : 0;
  return library_archive(data, name, mtime, &p);
}

// The struct starts zeroed, so a path that cannot be examined reads as time 0 and fails the
// comparison of seconds instead of giving a random value.
struct timespec mtime_of(const std::string& path, bool follow = true) {
  struct stat st = {};
  (follow ? ::stat : ::lstat)(path.c_str(), &st);
  return st.st_mtim;
}

// Call this after the file's last write, since writing moves the modification time again.
// UTIME_NOW makes the kernel ignore the seconds beside it for the access time. A failed ASSERT
// leaves this helper but not the calling test.
void set_mtime(const std::string& path, time_t sec, long nsec) {
  struct timespec times[2] = {{0, UTIME_NOW}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// lstat examines the link itself, so a dangling link still counts as one; stat would follow it and
// fail.
bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Messages name the user's path and the system's reason, never a temporary name.
TEST(DvkHabits, MessagesGiveThePathAndTheReason) {
  // One run that must fail with status 1, and the exact text it must leave on standard error.
  struct Case {
    std::vector<std::string> args;
    std::string stdout_path;  // empty: captured
    std::string err;
  };
  const Case cases[] = {
      {{"-o", "nodir/x.dvk", "a"}, "", "dvk: nodir/x.dvk: No such file or directory\n"},
      {{"-d", "nodir/x.dvk"}, "", "dvk: nodir/x.dvk: No such file or directory\n"},
      {{"-d", "-o", "nodir/a", "a.dvk"}, "", "dvk: nodir/a: No such file or directory\n"},
      {{"-c", "a"}, "/dev/full", "dvk: (stdout): No space left on device\n"},
      {{"-dc", "a.dvk"}, "/dev/full", "dvk: (stdout): No space left on device\n"},
      {{"-c"}, "/dev/full", "dvk: (stdout): No space left on device\n"},
      // -qq silences errors too; the status still tells.
      {{"-qq", "-o", "nodir/x.dvk", "a"}, "", ""},
      {{"-qq", "-c", "a"}, "/dev/full", ""},
  };
  // Each case gets its own directory holding both the plain file and an archive of it, so nothing
  // left by one run can change the outcome of the next.
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label + "> " + c.stdout_path);
    TempDir dir;
    write_file(dir / "a", SMALL);
    write_file(dir / "a.dvk", library_archive(SMALL, "a", 0, 0, false));
    // The options are filled in by hand because the dvk helper has no way to send standard output
    // to a path such as /dev/full.
    RunOptions run;
    run.program = DVK_BIN;
    run.args = c.args;
    run.cwd = dir.path;
    run.stdout_path = c.stdout_path;
    if (c.args.size() == 1) run.input = SMALL;  // "-c" alone: a pipe
    const RunResult r = run_drovik(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // A failed run must also clean up: no temporary file may stay beside the input.
    EXPECT_TRUE(temp_files_in(dir.path).empty());
  }
  // A directory the user may not write to: run as another user when the test is root.
  TempDir dir;
  // Mode 0555 allows entering and listing the directory but not creating a file in it, so the
  // failure comes when the output is made.
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  write_file(dir / "a", SMALL);
  // The other user must be able to enter the directory and read the input. Without these two modes
  // the run could fail on the input, and the message would name the wrong path.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0644), 0);
  Spawn job;
  job.program = DVK_BIN;
  job.cwd = dir.path;
  job.args = {"-o", "locked/a.dvk", "a"};
  // Root bypasses permission bits, so as root the write would succeed; the child therefore runs
  // under an unprivileged id. Any other user runs it as themselves.
  if (::geteuid() == 0) job.uid = job.gid = 65534;
  const Ended e = run_to_end(job);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "dvk: locked/a.dvk: Permission denied\n");
}

// Times as xz keeps them, links, FIFOs and dangling output links.
TEST(DvkHabits, MetadataTable) {
  // A row prepares a fresh directory with setup, runs dvk there with args, and then looks at the
  // files or the captured output in check.
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::function<void(const TempDir&, const RunResult&)> check;
  };
  // The nanoseconds are not zero, so an implementation that kept whole seconds would be caught.
  const auto plain = [](const TempDir& d) {
    write_file(d / "f", SMALL);
    set_mtime(d / "f", 1234567890, 123456789);
  };
  const auto archive = [](const TempDir& d) {
    // The container holds 2010-01-01; the file itself is from just after 1970.
    write_file(d / "f.dvk", library_archive(SMALL, "stored", 1262304000, 0, false));
    // The two times differ in both seconds and nanoseconds, so a check can tell which source dvk
    // used: 5 s and 987654321 ns from the file, or 1262304000 s and 0 ns from the container.
    set_mtime(d / "f.dvk", 5, 987654321);
  };
  // The target is relative, and the system resolves it from the link's own directory, so it finds
  // f there whatever the directory is called.
  const auto link_to_f = [plain](const TempDir& d) {
    plain(d);
    ASSERT_EQ(::symlink("f", (d / "lnk").c_str()), 0);
  };
  // The file now has a link count of 2, which the message reports as 1 other hard link.
  const auto hard_link = [plain](const TempDir& d) {
    plain(d);
    ASSERT_EQ(::link((d / "f").c_str(), (d / "g").c_str()), 0);
  };
  // The output name is taken by a link whose target does not exist. A test for existence that
  // follows links would report the name as free.
  const auto dangling = [plain](const TempDir& d) {
    plain(d);
    ASSERT_EQ(::symlink("nowhere", (d / "f.dvk").c_str()), 0);
  };
  const auto archive_of_f = [](const TempDir& d, const std::string& name) {
    EXPECT_EQ(decoded(read_file(d / name)), SMALL) << name;
  };
  // Some checks capture the helpers above by reference. That is sound because the table is used up
  // inside this same function.
  const Case cases[] = {
      {"compression gives the archive the input's time to the nanosecond",
       plain,
       {"f"},
       0,
       "",
       [&](const TempDir& d, const RunResult&) {
         archive_of_f(d, "f.dvk");
         EXPECT_EQ(mtime_of(d / "f.dvk").tv_sec, 1234567890);
         EXPECT_EQ(mtime_of(d / "f.dvk").tv_nsec, 123456789);
         // The container has no room for the fraction, so 1234567890.123456789 is stored as
         // 1234567890, while the archive file itself keeps both parts.
         EXPECT_EQ(info_of(read_file(d / "f.dvk")).mtime, 1234567890);  // whole seconds
       }},
      {"decompression gives the output the archive file's own time",
       archive,
       {"-d", "f.dvk"},
       0,
       "",
       [](const TempDir& d, const RunResult&) {
         // The name comes from dropping .dvk, not from the stored name, and the time is the 5 s
         // set on the archive file, not the 2010 time inside it.
         EXPECT_EQ(read_file(d / "f"), SMALL);
         EXPECT_EQ(mtime_of(d / "f").tv_sec, 5);
         EXPECT_EQ(mtime_of(d / "f").tv_nsec, 987654321);
       }},
      {"-N takes the stored name and seconds",
       archive,
       {"-dN", "f.dvk"},
       0,
       "",
       [](const TempDir& d, const RunResult&) {
         // With -N the output is called stored, although the archive is f.dvk. Its nanoseconds are
         // 0 because the container supplied whole seconds.
         EXPECT_EQ(read_file(d / "stored"), SMALL);
         EXPECT_EQ(mtime_of(d / "stored").tv_sec, 1262304000);
         EXPECT_EQ(mtime_of(d / "stored").tv_nsec, 0);
       }},
      {"a symbolic link is skipped",
       link_to_f,
       {"lnk"},
       2,
       "dvk: lnk: is a symbolic link, skipping\n",
       [](const TempDir& d, const RunResult&) { EXPECT_FALSE(exists(d / "lnk.dvk")); }},
      {"-f follows a symbolic link",
       link_to_f,
       {"-f", "lnk"},
       0,
       "",
       [&](const TempDir& d, const RunResult&) { archive_of_f(d, "lnk.dvk"); }},
      {"-c follows a symbolic link",
       link_to_f,
       {"-c", "lnk"},
       0,
       "",
       [](const TempDir&, const RunResult& r) { EXPECT_EQ(decoded(r.out), SMALL); }},
      {"--rm skips an input with another hard link",
       hard_link,
       {"--rm", "f"},
       2,
       "dvk: f: has 1 other hard link, skipping (use -f to force)\n",
       [](const TempDir& d, const RunResult&) {
         // Skipping must leave everything as it was: no archive is made, and the input is neither
         // removed nor changed.
         EXPECT_FALSE(exists(d / "f.dvk"));
         EXPECT_EQ(read_file(d / "f"), SMALL);
       }},
      {"--rm -f removes one name of a hard-linked input",
       hard_link,
       {"--rm", "-f", "f"},
       0,
       "",
       [&](const TempDir& d, const RunResult&) {
         // Removing f takes away one directory entry. The data stays reachable through g, so g
         // must still read back in full.
         archive_of_f(d, "f.dvk");
         EXPECT_FALSE(exists(d / "f"));
         EXPECT_EQ(read_file(d / "g"), SMALL);
       }},
      {"a hard-linked input that is kept is compressed",
       hard_link,
       {"g"},
       0,
       "",
       [&](const TempDir& d, const RunResult&) { archive_of_f(d, "g.dvk"); }},
      {"a FIFO is not read to a file",
       [](const TempDir& d) { ::mkfifo((d / "p").c_str(), 0644); },
       {"p"},
       2,
       "dvk: p: is not a regular file, skipping\n",
       [](const TempDir& d, const RunResult&) { EXPECT_FALSE(exists(d / "p.dvk")); }},
      {"a dangling output link needs -f",
       dangling,
       {"f"},
       1,
       "dvk: f.dvk: File exists (use -f to overwrite)\n",
       [](const TempDir& d, const RunResult&) { EXPECT_TRUE(is_link(d / "f.dvk")); }},
      {"-f replaces a dangling output link",
       dangling,
       {"-f", "f"},
       0,
       "",
       [&](const TempDir& d, const RunResult&) {
         // The link itself must be replaced by a regular file. Writing through it would have
         // created nowhere and left the link in place, which the last check excludes.
         EXPECT_FALSE(is_link(d / "f.dvk"));
         archive_of_f(d, "f.dvk");
         EXPECT_FALSE(exists(d / "nowhere"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir);
    const RunResult r = dvk(c.args, dir.path);
    EXPECT_EQ(r.status, c.status);
    // The whole of standard error is compared, so an extra warning fails a row just as a missing
    // message does.
    EXPECT_EQ(r.err, c.err);
    c.check(dir, r);
    EXPECT_TRUE(temp_files_in(dir.path).empty());
  }
}

// A FIFO is read to standard output, or with -f.
TEST(DvkHabits, FifoInputToStandardOutput) {
  // With -c the archive arrives on standard output, with -f in p.dvk; the final check picks the
  // place by the first argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", "p"}, {"-f", "p"}}) {
    SCOPED_TRACE(args[0]);
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0644), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread; written from the main thread, the test would wait forever before dvk was started.
    // The join likewise relies on dvk opening the FIFO.
    std::thread writer([&] { write_file(dir / "p", SMALL); });
    const RunResult r = dvk(args, dir.path);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decoded(args[0] == "-c" ? r.out : read_file(dir / "p.dvk")), SMALL);
  }
}

// A pipe's archive stores no name ("stdin" names no file) and no time; -N then names the
// output after the archive, which gives its own time.
TEST(DvkHabits, PipeArchiveStoresNoName) {
  TempDir dir;
  // With no arguments at all dvk compresses standard input to standard output, so no file name or
  // file time is available to store.
  const RunResult c = dvk({}, dir.path, {}, SMALL);
  ASSERT_EQ(c.status, 0) << c.err;
  const drovik_info info = info_of(c.out);
  EXPECT_EQ(info.name_size, 0u);
  EXPECT_EQ(info.mtime, 0);
  write_file(dir / "x.dvk", c.out);
  set_mtime(dir / "x.dvk", 1000000000, 42);
  const RunResult d = dvk({"-dN", "x.dvk"}, dir.path);
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(read_file(dir / "x"), SMALL);
  // The stored time would have given 0 nanoseconds; 42 shows that the time came from x.dvk.
  EXPECT_EQ(mtime_of(dir / "x").tv_nsec, 42);
  // -tv from a pipe tells what it verified.
  const RunResult t = dvk({"-tv"}, dir.path, {}, c.out);
  EXPECT_EQ(t.status, 0);
  // A search limited to position 0 is a test for a prefix: the message must begin with the 54 B
  // and the 1 member, and whatever follows is left open.
  EXPECT_EQ(t.err.rfind("dvk: (stdin): OK (" + std::to_string(SMALL.size()) + " B in 1 member", 0),
            0u)
      << t.err;
  // -l: no ratio for an empty input.
  write_file(dir / "empty", "");
  ASSERT_EQ(dvk({"empty"}, dir.path).status, 0);
  const RunResult l = dvk({"-l", "empty.dvk"}, dir.path);
  // An empty input has no size to divide by, so the ratio column must hold dashes.
  EXPECT_NE(l.out.find("  ---  SHA-256  empty.dvk\n"), std::string::npos) << l.out;
}

// Each preset's archive decodes; -0 is the library's default; the layouts are the table's.
TEST(DvkHabits, PresetLayouts) {
  // With 300000 bytes the smaller presets split the text and the larger ones do not: 16384 gives
  // 19 chunks, 262144 gives 2, and 524288 or more gives one. The tests therefore read the chunk
  // size from the header.
  const std::string text = sample_text(300000);
  TempDir dir;
  write_file(dir / "in", text);
  // This time and the name "in" must equal those given to library_archive below, or the containers
  // would differ even with the same compressed data.
  set_mtime(dir / "in", 1500000000, 0);
  struct Preset {
    std::string flag;
    uint32_t chunk;  // 0: the library's automatic choice
  };
  const Preset presets[] = {{"-0", 0},       {"-1", 16384},    {"-2", 32768},  {"-3", 65536},
                            {"-4", 131072},  {"-5", 262144},   {"-6", 524288}, {"-7", 1048576},
                            {"-8", 2097152}, {"--fast", 16384}};
  const std::string automatic = library_archive(text, "in", 1500000000, 0, false);
  std::string default_archive;
  for (const Preset& p : presets) {
    SCOPED_TRACE(p.flag);
    const RunResult r = dvk({p.flag, "-c", "in"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decoded(r.out), text);
    // The automatic choice has no fixed size to expect, so -0 is compared byte for byte.
    // EXPECT_TRUE on the comparison keeps gtest from printing two binary archives on failure.
    if (p.chunk == 0)
      EXPECT_TRUE(r.out == automatic);
    else
      EXPECT_EQ(info_of(r.out).chunk_size, p.chunk);
    // Kept for the run without a preset, which must produce exactly these bytes.
    if (p.flag == "-7") default_archive = r.out;
  }
  // No preset given: -7, the one chosen by measurement.
  EXPECT_TRUE(dvk({"-c", "in"}, dir.path).out == default_archive);
  // --chunk over a preset.
  const RunResult chunked = dvk({"-7", "--chunk=48K", "-c", "in"}, dir.path);
  // 48 * 1024 = 49152 is the size of no preset, so it can only have come from --chunk, although -7
  // would give 1048576.
  EXPECT_EQ(info_of(chunked.out).chunk_size, 49152u);
  // -9, -e and --best ask the library for its search: the same bytes as the library's.
  write_file(dir / "small", SMALL);
  set_mtime(dir / "small", 1500000000, 0);
  // The reference is made with the search on and the chunk left at 0.
  const std::string searched = library_archive(SMALL, "small", 1500000000, 0, true);
  // "-3e" joins two short options in one word, and it must match the same reference: asking for
  // the search sets aside the 65536 of -3.
  for (const char* flag : {"-9", "-e", "--best", "-3e"}) {
    SCOPED_TRACE(flag);
    const RunResult r = dvk({flag, "-c", "small"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == searched);
  }
}

// The parser: abbreviations, size suffixes, DVK_OPT before the command line, -S, -n, -qq.
TEST(DvkHabits, OptionParsing) {
  // Errors in the command line end with this hint; a missing input file or a skipped one does not.
  const std::string TRY = "Try 'dvk --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;
    std::function<void(const TempDir&, const RunResult&)> check;
  };
  // Makes a check for one expected chunk size. The value is captured by copy, because the inner
  // function runs long after this call has returned.
  const auto chunk_of_stdout = [](uint32_t want) {
    return [want](const TempDir&, const RunResult& r) {
      EXPECT_EQ(decoded(r.out), SMALL);
      EXPECT_EQ(info_of(r.out).chunk_size, want);
    };
  };
  const auto nothing = [](const TempDir&, const RunResult& r) { EXPECT_EQ(r.out, ""); };
  // Suffixes count in powers of 1024 in either case: 64k is 65536, 2m is 2097152, and 4MiB is
  // 4194304, the largest accepted. 5M is over the limit, and KB is refused where KiB is taken. A
  // long option may be shortened while one match remains: --std is clear, --s is not.
  const Case cases[] = {
      {{"--comp", "--std", "a"}, {}, 0, "", chunk_of_stdout(1048576)},
      {{"--chunk=64KiB", "-c", "a"}, {}, 0, "", chunk_of_stdout(65536)},
      {{"--chunk", "64k", "-c", "a"}, {}, 0, "", chunk_of_stdout(65536)},
      {{"--ch=2m", "-c", "a"}, {}, 0, "", chunk_of_stdout(2097152)},
      {{"--chunk=4MiB", "-c", "a"}, {}, 0, "", chunk_of_stdout(4194304)},
      {{"--chunk=5M", "-c", "a"},
       {},
       1,
       "dvk: bad chunk size '5M' (256..4M, suffix K, M or G)\n" + TRY,
       nothing},
      {{"--chunk=64KB", "-c", "a"},
       {},
       1,
       "dvk: bad chunk size '64KB' (256..4M, suffix K, M or G)\n" + TRY,
       nothing},
      {{"--member-size=1MiB", "-c", "a"}, {}, 0, "", chunk_of_stdout(1048576)},
      // --model 2 takes model 2's own layout over the preset's: one chunk for a small input.
      {{"--model=2", "-c", "a"},
       {},
       0,
       "",
       [](const TempDir&, const RunResult& r) {
         // Without --chunk, model 2 replaces the preset's layout and the container has the DVKC
         // magic. The row with --chunk=4K shows that a size the user gave is still obeyed.
         EXPECT_EQ(decoded(r.out), SMALL);
         EXPECT_EQ(info_of(r.out).model, 2u);
         EXPECT_STREQ(info_of(r.out).magic, "DVKC");
         EXPECT_EQ(info_of(r.out).chunk_count, 1u);
       }},
      {{"--model", "1", "-c", "a"}, {}, 0, "", chunk_of_stdout(1048576)},
      {{"--model=2", "--chunk=4K", "-c", "a"}, {}, 0, "", chunk_of_stdout(4096)},
      {{"--model=3", "a"}, {}, 1, "dvk: bad value for --model: 3\n" + TRY, nothing},
      {{"--model=", "a"}, {}, 1, "dvk: bad value for --model: \n" + TRY, nothing},
      {{"--s", "a"},
       {},
       1,
       "dvk: option '--s' is ambiguous; possibilities: '--stdout' '--suffix'\n" + TRY,
       nothing},
      {{"--bogus", "a"}, {}, 1, "dvk: unknown option '--bogus'\n" + TRY, nothing},
      {{"--keep=yes", "a"}, {}, 1, "dvk: option '--keep' takes no value\n" + TRY, nothing},
      // DVK_OPT comes first: the command line overrides it.
      {{"a"}, {"DVK_OPT=-c  --chunk=32K"}, 0, "", chunk_of_stdout(32768)},
      {{"-3", "a"}, {"DVK_OPT=-c -1"}, 0, "", chunk_of_stdout(65536)},
      {{"a"},
       {"DVK_OPT=-c b"},
       1,
       "dvk: DVK_OPT holds a word that is not an option: 'b'\n" + TRY,
       nothing},
      {{"-S", ".z", "a"},
       {},
       0,
       "",
       [](const TempDir& d, const RunResult&) {
         // The new suffix replaces .dvk; it is not added to it, and no second file appears under
         // the usual name.
         EXPECT_EQ(decoded(read_file(d / "a.z")), SMALL);
         EXPECT_FALSE(exists(d / "a.dvk"));
       }},
      {{"-d", "--suffix=.z", "b.z"},
       {},
       0,
       "",
       [](const TempDir& d, const RunResult&) { EXPECT_EQ(read_file(d / "b"), SMALL); }},
      {{"--suffix=.z", "b.z"}, {}, 2, "dvk: b.z: already has the .z suffix, skipped\n", nothing},
      {{"-S", "", "a"}, {}, 1, "dvk: bad suffix '' (not empty, no '/')\n" + TRY, nothing},
      {{"-n", "-c", "a"},
       {},
       0,
       "",
       [](const TempDir&, const RunResult& r) {
         // The input has both a name and a time, so zeros here show that -n dropped them, not that
         // there was nothing to store.
         const drovik_info info = info_of(r.out);
         EXPECT_EQ(info.name_size, 0u);
         EXPECT_EQ(info.mtime, 0);
       }},
      {{"-nN", "-c", "a"},
       {},
       0,
       "",
       [](const TempDir&, const RunResult& r) {
         // The later of the two letters wins: N after n stores the name and the time again, the
         // latter being the 1400000000 set on the input before the run.
         EXPECT_EQ(std::string(info_of(r.out).name), "a");
         EXPECT_EQ(info_of(r.out).mtime, 1400000000);
       }},
      {{"-qq", "nope"}, {}, 1, "", nothing},
      {{"-q", "nope"}, {}, 1, "dvk: nope: No such file or directory\n", nothing},
  };
  for (const Case& c : cases) {
    std::string label;
    // The environment comes first in the label, in the order in which dvk applies the two.
    for (const std::string& e : c.env) label += e + " ";
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    TempDir dir;
    write_file(dir / "a", SMALL);
    set_mtime(dir / "a", 1400000000, 0);
    // A real archive under the .z suffix serves both directions: -d with that suffix restores b,
    // and compressing it is refused as already done.
    write_file(dir / "b.z", library_archive(SMALL, "b", 0, 0, false));
    const RunResult r = dvk(c.args, dir.path, c.env);
    EXPECT_EQ(r.status, c.status);
    // The last two rows differ here: -q still reports a missing file, -qq does not, and both
    // return 1.
    EXPECT_EQ(r.err, c.err);
    c.check(dir, r);
  }
}

}  // namespace
