// The habits dvk shares with xz and gzip: messages with the user's path and the system's
// reason, times to the nanosecond, links, FIFOs and dangling output links, the presets and
// their layouts, and the option parser (abbreviations, size suffixes, DVK_OPT, -S, -n/-N,
// -qq).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "common/library_bytes.h"
#include "cli/run_drovik.h"
#include "common/spawn.h"
#include "common/temp_files.h"
#include "drovik.h"

namespace {

// Text with some structure, long enough that the presets' chunk sizes differ.
std::string sample_text(size_t size) {
  static const char* const WORDS[] = {"alpha ", "beta ",   "gamma ", "delta\n", "chunk ",
                                      "model ", "mixing ", "of ",    "the ",    "archive "};
  std::string s;
  uint32_t x = 7;
  while (s.size() < size) {
    // Unsigned arithmetic wraps at 2^32, so the fixed seed yields the same text on every run and
    // machine. The word is picked from the high bits because the low bits of such a generator
    // repeat after short cycles. The first step gives x = 3429651764, then x >> 16 = 52332, and
    // 52332 % 10 = 2 selects "gamma ".
    x = x * 1103515245u + 12345u;
    s += WORDS[(x >> 16) % 10];
  }
  // The loop stops at or past the wanted size, so the last word may be cut to make the length
  // exact.
  s.resize(size);
  return s;
}

// 54 bytes, less than the smallest chunk size the option parser takes (256), so it fits in one
// chunk under any setting used here.
const std::string SMALL = "a small input that every case compresses and restores\n";

// Runs the program inside cwd, so the cases can pass bare relative names and compare the messages,
// which repeat those names, word for word. Each env entry is a whole "NAME=value" string.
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

// Uses EXPECT, not ASSERT, because an ASSERT can't be used in a function that returns a value.
// After a failure the caller goes on with whatever the struct then holds, and its own checks run
// on that.
drovik_info info_of(const std::string& archive) {
  drovik_info info;
  drovik_info_init(&info);
  char err[256];
  EXPECT_EQ(drovik_get_info(archive.data(), archive.size(), &info, err, sizeof err), DROVIK_OK)
      << err;
  return info;
}

// Shorthand over the overload that takes a drovik_params pointer. The last argument, &p, selects
// that overload, so this is not recursion. Fields not set here keep what drovik_params_init gave
// them, and a chunk of 0 leaves the size to the model's automatic choice. The model defaults to 1,
// so most fixtures are model 1 archives even though dvk itself defaults to model 2.
std::string library_archive(const std::string& data, const char* name, int64_t mtime,
                            uint64_t chunk, bool best, int32_t model = 1) {
  drovik_params p;
  drovik_params_init(&p);
  p.chunk = chunk;
  p.best = best ? 1 : 0;
  p.model = model;
  return library_archive(data, name, mtime, &p);
}

struct timespec mtime_of(const std::string& path, bool follow = true) {
  // Zeroed because the result of the call below is not checked: for a missing file the caller
  // should see time 0, not stack garbage.
  struct stat st = {};
  (follow ? ::stat : ::lstat)(path.c_str(), &st);
  return st.st_mtim;
}

// The ASSERT leaves only this helper when it fails. The calling test is marked as failed but
// carries on.
void set_mtime(const std::string& path, time_t sec, long nsec) {
  // utimensat takes the access time first and the modification time second. Only the second
  // matters to these tests.
  struct timespec times[2] = {{0, UTIME_NOW}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// lstat looks at the link itself, so a link whose target is missing still counts. A path that does
// not exist gives false.
bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Messages name the user's path and the system's reason, never a temporary name.
TEST(DvkHabits, MessagesGiveThePathAndTheReason) {
  struct Case {
    std::vector<std::string> args;
    bool stdout_broken;  // standard output a pipe nobody reads (each write fails); else captured
    std::string err;
  };
  // "a" is a plain input and "a.dvk" a valid archive of it, so what fails in each row is the path
  // or the standard output, not the data. The last two rows repeat earlier failures with -qq.
  const Case cases[] = {
      {{"-o", "nodir/x.dvk", "a"}, false, "dvk: nodir/x.dvk: No such file or directory\n"},
      {{"-d", "nodir/x.dvk"}, false, "dvk: nodir/x.dvk: No such file or directory\n"},
      {{"-d", "-o", "nodir/a", "a.dvk"}, false, "dvk: nodir/a: No such file or directory\n"},
      {{"-c", "a"}, true, "dvk: (stdout): Broken pipe\n"},
      {{"-dc", "a.dvk"}, true, "dvk: (stdout): Broken pipe\n"},
      {{"-c"}, true, "dvk: (stdout): Broken pipe\n"},
      // -qq silences errors too; the status still tells.
      {{"-qq", "-o", "nodir/x.dvk", "a"}, false, ""},
      {{"-qq", "-c", "a"}, true, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label + (c.stdout_broken ? "> a broken pipe" : ""));
    // A new directory for each case, so that a leftover of one run can't change the next or be
    // blamed on it.
    TempDir dir;
    write_file(dir / "a", SMALL);
    write_file(dir / "a.dvk", library_archive(SMALL, "a", 0, 0, false));
    RunOptions run;
    run.program = DVK_BIN;
    run.args = c.args;
    run.cwd = dir.path;
    run.stdout_broken = c.stdout_broken;
    if (c.args.size() == 1) run.input = SMALL;  // "-c" alone: a pipe
    const RunResult r = run_drovik(run);
    // The same status for every row, including the -qq ones, where it is the only sign of failure
    // left.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // A run that fails must also clear away any temporary file it had begun.
    EXPECT_TRUE(temp_files_in(dir.path).empty());
  }
  // A directory the user may not write to. Root writes anywhere, so as root the program
  // runs as another user, from a copy that user can reach.
  TempDir dir;
  // Mode 0555 lets a user list and enter the directory but not create files in it, so the output
  // can't be made there.
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  write_file(dir / "a", SMALL);
  // The other user must be able to pass through the test directory and read the input. Otherwise
  // the run would fail on "a" or on the way in, and the message would name the wrong path.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0644), 0);
  Spawn job;
  job.program = DVK_BIN;
  job.cwd = dir.path;
  job.args = {"-o", "locked/a.dvk", "a"};
  // Permission bits don't stop root, so a run as root would write the archive and the case would
  // prove nothing.
  if (::geteuid() == 0) {
    // Inside a user namespace that id may not be mapped. The skip comes after the table above,
    // whose cases have been checked by then.
    if (!can_run_as(65534, 65534))
      GTEST_SKIP() << "root, but no other user (65534) to run as in this user namespace";
    job.uid = job.gid = 65534;
    job.program = copy_for_any_user(DVK_BIN, dir.path);
    ASSERT_NE(job.program, "");
  }
  const Ended e = run_to_end(job);
  EXPECT_EQ(e.status, 1);
  // The path is the output as the user gave it, although the input "a" was the file named last on
  // the command line.
  EXPECT_EQ(e.err, "dvk: locked/a.dvk: Permission denied\n");
}

// Times as xz keeps them, links, FIFOs and dangling output links.
TEST(DvkHabits, MetadataTable) {
  // One row is a directory to prepare, a command line, and what must hold afterwards. check also
  // gets the run's result, for the row whose archive goes to standard output.
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::function<void(const TempDir&, const RunResult&)> check;
  };
  // Both the seconds and the nanoseconds are distinctive, so a time that was cut to seconds or
  // taken from the clock shows up in the checks.
  const auto plain = [](const TempDir& d) {
    write_file(d / "f", SMALL);
    set_mtime(d / "f", 1234567890, 123456789);
  };
  const auto archive = [](const TempDir& d) {
    // The container holds 2010-01-01; the file itself is from just after 1970.
    write_file(d / "f.dvk", library_archive(SMALL, "stored", 1262304000, 0, false));
    // The stored time, the file's own time and the present all differ, so a check can tell which
    // one the output received.
    set_mtime(d / "f.dvk", 5, 987654321);
  };
  // The target is relative, and is resolved from the directory that holds the link. The lambdas
  // that build on plain capture it by copy.
  const auto link_to_f = [plain](const TempDir& d) {
    plain(d);
    ASSERT_EQ(::symlink("f", (d / "lnk").c_str()), 0);
  };
  // f and g become two names of one inode, with a link count of 2. That is the "1 other hard link"
  // of the message below.
  const auto hard_link = [plain](const TempDir& d) {
    plain(d);
    ASSERT_EQ(::link((d / "f").c_str(), (d / "g").c_str()), 0);
  };
  // The link sits exactly where compressing f would put its output, and points to a name that does
  // not exist.
  const auto dangling = [plain](const TempDir& d) {
    plain(d);
    ASSERT_EQ(::symlink("nowhere", (d / "f.dvk").c_str()), 0);
  };
  const auto archive_of_f = [](const TempDir& d, const std::string& name) {
    EXPECT_EQ(decoded(read_file(d / name)), SMALL) << name;
  };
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
         // The container's own field counts whole seconds. The nanoseconds live only in the
         // archive file's time in the file system.
         EXPECT_EQ(info_of(read_file(d / "f.dvk")).mtime, 1234567890);  // whole seconds
       }},
      {"decompression gives the output the archive file's own time",
       archive,
       {"-d", "f.dvk"},
       0,
       "",
       [](const TempDir& d, const RunResult&) {
         // The name comes from f.dvk without its suffix. The stored name "stored" is used only
         // with -N, as the next row shows.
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
         EXPECT_EQ(read_file(d / "stored"), SMALL);
         EXPECT_EQ(mtime_of(d / "stored").tv_sec, 1262304000);
         // The fraction is zero because the container has none to give. The file's own 987654321
         // must not be mixed with the stored seconds.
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
         // The refusal comes before any work: no archive is left, and the input keeps its data.
         EXPECT_FALSE(exists(d / "f.dvk"));
         EXPECT_EQ(read_file(d / "f"), SMALL);
       }},
      {"--rm -f removes one name of a hard-linked input",
       hard_link,
       {"--rm", "-f", "f"},
       0,
       "",
       [&](const TempDir& d, const RunResult&) {
         archive_of_f(d, "f.dvk");
         EXPECT_FALSE(exists(d / "f"));
         // Removing f takes away one name only. The data stays reachable through g.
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
         // The link itself must be replaced. Writing through it would leave f.dvk a link and
         // create "nowhere", which the last check rules out.
         EXPECT_FALSE(is_link(d / "f.dvk"));
         archive_of_f(d, "f.dvk");
         EXPECT_FALSE(exists(d / "nowhere"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir);
    // The FIFO row has no writer, so a dvk that opened the pipe for a blocking read would hang
    // here instead of printing its message.
    const RunResult r = dvk(c.args, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    c.check(dir, r);
    EXPECT_TRUE(temp_files_in(dir.path).empty());
  }
}

// A FIFO is read to standard output, or with -f.
TEST(DvkHabits, FifoInputToStandardOutput) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", "p"}, {"-f", "p"}}) {
    SCOPED_TRACE(args[0]);
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0644), 0);
    // Opening a FIFO for writing normally blocks until someone opens it for reading. The writer
    // therefore needs a thread of its own, started before dvk, which is the reader.
    std::thread writer([&] { write_file(dir / "p", SMALL); });
    const RunResult r = dvk(args, dir.path);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    // With -c the archive is on standard output. With -f it is in p.dvk, named after the FIFO like
    // any other input.
    EXPECT_EQ(decoded(args[0] == "-c" ? r.out : read_file(dir / "p.dvk")), SMALL);
  }
}

// A pipe's archive stores no name ("stdin" names no file) and no time; -N then names the
// output after the archive, which gives its own time.
TEST(DvkHabits, PipeArchiveStoresNoName) {
  TempDir dir;
  // With no arguments dvk compresses standard input to standard output.
  const RunResult c = dvk({}, dir.path, {}, SMALL);
  ASSERT_EQ(c.status, 0) << c.err;
  const drovik_info info = info_of(c.out);
  EXPECT_EQ(info.name_size, 0u);
  EXPECT_EQ(info.mtime, 0);
  write_file(dir / "x.dvk", c.out);
  // The 42 nanoseconds mark the archive file's own time. The container could not supply them, as
  // it holds whole seconds only.
  set_mtime(dir / "x.dvk", 1000000000, 42);
  const RunResult d = dvk({"-dN", "x.dvk"}, dir.path);
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(read_file(dir / "x"), SMALL);
  EXPECT_EQ(mtime_of(dir / "x").tv_nsec, 42);
  // -tv from a pipe tells what it verified.
  const RunResult t = dvk({"-tv"}, dir.path, {}, c.out);
  EXPECT_EQ(t.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test. The line must
  // begin "dvk: (stdin): OK (54 B in 1 member", and whatever follows is left open.
  EXPECT_EQ(t.err.rfind("dvk: (stdin): OK (" + std::to_string(SMALL.size()) + " B in 1 member", 0),
            0u)
      << t.err;
  // -l: no ratio for an empty input.
  write_file(dir / "empty", "");
  ASSERT_EQ(dvk({"empty"}, dir.path).status, 0);
  const RunResult l = dvk({"-l", "empty.dvk"}, dir.path);
  EXPECT_NE(l.out.find("  ---  SHA-256  empty.dvk\n"), std::string::npos) << l.out;
}

// Each preset, alone or with -e, --model or --chunk over it, asks the library for its
// (model, chunk, best): dvk writes the library's bytes for them, the archive tells the
// model and the chunk size, and dvk -d restores the input.
TEST(DvkHabits, PresetLayouts) {
  TempDir dir;
  // Long enough for several chunks at -1 .. -3; the search runs on the small input.
  write_file(dir / "in", sample_text(150000));
  write_file(dir / "small", SMALL);
  // An archive stores its input's time, and the archives are compared byte for byte below. The
  // time must therefore equal the one passed to library_archive.
  for (const char* name : {"in", "small"}) set_mtime(dir / name, 1500000000, 0);
  struct Preset {
    std::vector<std::string> flags;
    const char* file;
    int32_t model;
    uint32_t chunk;  // 0: the model's automatic choice
    bool best;
  };
  // A preset's chunk size yields to the model, but an explicit --chunk does not. "-4 --model=1"
  // drops the preset's 524288 for the automatic size, while "--chunk=512K -1" keeps 524288 with
  // model 1. The 150000-byte input makes 3 chunks at 65536 and 2 at 131072.
  const Preset presets[] = {
      {{"-0"}, "in", 1, 0, false},
      {{"-1"}, "in", 1, 65536, false},
      {{"-2"}, "in", 1, 131072, false},
      {{"-3"}, "in", 1, 262144, false},
      {{"-4"}, "in", 2, 524288, false},
      {{"-5"}, "in", 2, 1048576, false},
      {{"-6"}, "in", 2, 0, false},
      {{"-7"}, "in", 2, 2097152, false},
      {{"-8"}, "in", 2, 4194304, false},
      {{"-9"}, "in", 2, 0, true},
      {{}, "in", 2, 0, false},  // the default: -6
      {{"--fast"}, "in", 1, 65536, false},
      {{"--best"}, "in", 2, 0, true},
      // -e adds the search to the level's model and chunk.
      {{"-e"}, "small", 2, 0, true},
      {{"-3e"}, "small", 1, 262144, true},
      {{"-0", "--extreme"}, "small", 1, 0, true},
      {{"-7e"}, "small", 2, 2097152, true},
      // --model over a preset keeps its chunk where that model takes it, else the
      // automatic one; the order of the options does not matter.
      {{"--model=2", "-2"}, "in", 2, 131072, false},
      {{"-0", "--model=2"}, "in", 2, 0, false},
      {{"--model=1"}, "in", 1, 0, false},
      {{"-8", "--model=1"}, "in", 1, 0, false},
      {{"-4", "--model=1"}, "in", 1, 0, false},
      {{"-3", "--model=1"}, "in", 1, 262144, false},
      {{"-9", "--model=1"}, "small", 1, 0, true},
      // --chunk over the preset's, whatever the model.
      {{"-8", "--chunk=48K"}, "in", 2, 49152, false},
      {{"-6", "--chunk=64K"}, "in", 2, 65536, false},
      {{"--chunk=512K", "-1"}, "in", 1, 524288, false},
      {{"-7", "--model=1", "--chunk=1M"}, "in", 1, 1048576, false},
  };
  // Several presets ask for the same layout: the library codes each layout once, and an
  // archive already restored is not decoded again.
  std::map<std::tuple<std::string, int32_t, uint32_t, bool>, std::string> expected;
  std::set<std::string> restored;
  for (const Preset& p : presets) {
    std::string label;
    for (const std::string& f : p.flags) label += f + " ";
    SCOPED_TRACE(label + p.file);
    std::vector<std::string> args = p.flags;
    args.insert(args.end(), {"-c", p.file});
    const RunResult r = dvk(args, dir.path);
    // ASSERT, because the checks below have no archive to look at if the run failed.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string original = read_file(dir / p.file);
    // The key holds everything that varies in the library call; the time is the same for all. For
    // instance "-0", "--model=1", "-8 --model=1" and "-4 --model=1" all share ("in", 1, 0, false).
    const auto key = std::make_tuple(std::string(p.file), p.model, p.chunk, p.best);
    auto it = expected.find(key);
    if (it == expected.end())
      it =
          expected
              .emplace(key, library_archive(original, p.file, 1500000000, p.chunk, p.best, p.model))
              .first;
    // Comparing inside EXPECT_TRUE keeps two binary archives out of the failure message.
    EXPECT_TRUE(r.out == it->second) << "not the library's bytes";
    const drovik_info info = info_of(r.out);
    EXPECT_EQ(info.model, static_cast<uint32_t>(p.model));
    EXPECT_STREQ(info.magic, p.model == 2 ? "DVKC" : "DVKB");
    // With 0 the size is the library's own choice, and the byte comparison above already covers
    // it.
    if (p.chunk != 0) {
      EXPECT_EQ(info.chunk_size, p.chunk);
    }
    if (restored.count(r.out)) continue;
    const RunResult back = dvk({"-d"}, dir.path, {}, r.out);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == original) << "the archive does not restore the input";
    // Remembered only after a good round trip, so a later preset with the same bytes reports a
    // failure again instead of passing unseen.
    if (back.status == 0 && back.out == original) restored.insert(r.out);
  }
}

// The parser: abbreviations, size suffixes, DVK_OPT before the command line, -S, -n, -qq.
TEST(DvkHabits, OptionParsing) {
  // Ends the messages about a wrong command line or DVK_OPT. Messages about a file, such as a
  // missing input, do not carry it.
  const std::string TRY = "Try 'dvk --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    // DVK_OPT is split at blanks, and a run of blanks counts as one. A forbidden option is refused
    // by name: "-vk" is blamed on -k, "--out=b.z" on --output, and in "-f --output=b.z" the first
    // one is reported.
    std::vector<std::string> env;
    int status;
    std::string err;
    std::function<void(const TempDir&, const RunResult&)> check;
  };
  const auto chunk_of_stdout = [](uint32_t want, int32_t model) {
    // Captures by value, because the returned check runs long after these parameters are gone.
    return [want, model](const TempDir&, const RunResult& r) {
      EXPECT_EQ(decoded(r.out), SMALL);
      EXPECT_EQ(info_of(r.out).chunk_size, want);
      EXPECT_EQ(info_of(r.out).model, static_cast<uint32_t>(model));
    };
  };
  // The library's archive of a (no search) in that model's automatic layout.
  const auto automatic_of_stdout = [](int32_t model) {
    return [model](const TempDir&, const RunResult& r) {
      // The name and time are those the loop below gives "a". Comparing whole archives also proves
      // that the memory limits, threads and verbosity in these rows leave the output bytes alone.
      EXPECT_TRUE(r.out == library_archive(SMALL, "a", 1400000000, 0, false, model));
      EXPECT_EQ(info_of(r.out).model, static_cast<uint32_t>(model));
    };
  };
  const auto nothing = [](const TempDir&, const RunResult& r) { EXPECT_EQ(r.out, ""); };
  // Nothing written, removed or replaced.
  const auto unchanged_inputs = [](const TempDir& d, const RunResult& r) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(d / "a"), SMALL);
    EXPECT_FALSE(exists(d / "a.dvk"));
    // Some rows name b.z as the output, so it must still hold its original contents after the
    // refusal.
    EXPECT_EQ(decoded(read_file(d / "b.z")), SMALL);
  };
  // An abbreviation must fit one option: "--ch" does, "--s" does not. A full name wins even when
  // it begins longer ones, so --memlimit is accepted beside --memlimit-compress. Sizes count in
  // 1024s: 64KiB and 64k are both 65536, and KB is refused. 4MiB is the largest chunk size, and 5M
  // is over it.
  const Case cases[] = {
      {{"--comp", "--std", "a"}, {}, 0, "", automatic_of_stdout(2)},
      {{"--chunk=64KiB", "-c", "a"}, {}, 0, "", chunk_of_stdout(65536, 2)},
      {{"--chunk", "64k", "-c", "a"}, {}, 0, "", chunk_of_stdout(65536, 2)},
      {{"--ch=2m", "-c", "a"}, {}, 0, "", chunk_of_stdout(2097152, 2)},
      {{"--chunk=4MiB", "-c", "a"}, {}, 0, "", chunk_of_stdout(4194304, 2)},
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
      {{"--member-size=1MiB", "-c", "a"}, {}, 0, "", automatic_of_stdout(2)},
      // --model 2 over a model-1 preset keeps its chunk; model 2's own layout at -6.
      {{"--model=2", "-c", "a"},
       {},
       0,
       "",
       [](const TempDir&, const RunResult& r) {
         EXPECT_EQ(decoded(r.out), SMALL);
         EXPECT_EQ(info_of(r.out).model, 2u);
         EXPECT_STREQ(info_of(r.out).magic, "DVKC");
         EXPECT_EQ(info_of(r.out).chunk_count, 1u);
       }},
      {{"--model", "1", "-c", "a"}, {}, 0, "", automatic_of_stdout(1)},
      {{"--mod", "2", "--fast", "-c", "a"}, {}, 0, "", chunk_of_stdout(65536, 2)},
      {{"--model=2", "--chunk=4K", "-c", "a"}, {}, 0, "", chunk_of_stdout(4096, 2)},
      {{"--model=3", "a"}, {}, 1, "dvk: bad value for --model: 3\n" + TRY, nothing},
      {{"--model=", "a"}, {}, 1, "dvk: bad value for --model: \n" + TRY, nothing},
      {{"--s", "a"},
       {},
       1,
       "dvk: option '--s' is ambiguous; possibilities: '--stdout' '--suffix'\n" + TRY,
       nothing},
      {{"--bogus", "a"}, {}, 1, "dvk: unknown option '--bogus'\n" + TRY, nothing},
      {{"--keep=yes", "a"}, {}, 1, "dvk: option '--keep' takes no value\n" + TRY, nothing},
      // Memory limits as xz reads them: sizes, N% of the memory, 0 for none.
      {{"-M", "1G", "-c", "a"}, {}, 0, "", automatic_of_stdout(2)},
      {{"-M512MiB", "--memlimit=50%", "-c", "a"}, {}, 0, "", automatic_of_stdout(2)},
      {{"--memlimit-compress=0", "--memlimit-decompress=1k", "-c", "a"},
       {},
       0,
       "",
       automatic_of_stdout(2)},
      {{"--memory=100%", "-c", "a"}, {}, 0, "", automatic_of_stdout(2)},
      {{"-M", "101%", "a"},
       {},
       1,
       "dvk: bad memory limit '101%' (SIZE, N% of the memory, or 0 for none)\n" + TRY,
       nothing},
      {{"--memlimit=0%", "a"},
       {},
       1,
       "dvk: bad memory limit '0%' (SIZE, N% of the memory, or 0 for none)\n" + TRY,
       nothing},
      {{"--memlimit-c=1GB", "a"},
       {},
       1,
       "dvk: bad memory limit '1GB' (SIZE, N% of the memory, or 0 for none)\n" + TRY,
       nothing},
      {{"-M", "5K%", "a"},
       {},
       1,
       "dvk: bad memory limit '5K%' (SIZE, N% of the memory, or 0 for none)\n" + TRY,
       nothing},
      {{"--mem=1G", "a"},
       {},
       1,
       "dvk: option '--mem' is ambiguous; possibilities: '--memlimit' '--memory' "
       "'--memlimit-compress' '--memlimit-decompress' '--member-size'\n" +
           TRY,
       nothing},
      // DVK_OPT comes first: the command line overrides it.
      {{"-c", "a"}, {"DVK_OPT=--fast  -T2"}, 0, "", chunk_of_stdout(65536, 1)},
      {{"-3", "-c", "a"}, {"DVK_OPT=-1"}, 0, "", chunk_of_stdout(262144, 1)},
      {{"--model=2", "-c", "a"}, {"DVK_OPT=--model=1 -3"}, 0, "", chunk_of_stdout(262144, 2)},
      {{"-c", "a"},
       {"DVK_OPT=-6 -T1 -M1G --memlimit-compress=50% --memlimit-decompress=0 --member-size=1M "
        "-v -q"},
       0,
       "",
       automatic_of_stdout(2)},
      {{"a"},
       {"DVK_OPT=-T2 b"},
       1,
       "dvk: DVK_OPT holds a word that is not an option: 'b'\n" + TRY,
       nothing},
      // DVK_OPT holds no option that names, replaces or removes a file, or picks the command.
      {{"a"}, {"DVK_OPT=-c"}, 1, "dvk: -c: not allowed in DVK_OPT\n" + TRY, nothing},
      {{"-c", "a"},
       {"DVK_OPT=-f --output=b.z"},
       1,
       "dvk: -f: not allowed in DVK_OPT\n" + TRY,
       unchanged_inputs},
      {{"-c", "a"},
       {"DVK_OPT=--out=b.z"},
       1,
       "dvk: --output: not allowed in DVK_OPT\n" + TRY,
       unchanged_inputs},
      {{"a"}, {"DVK_OPT=--rm"}, 1, "dvk: --rm: not allowed in DVK_OPT\n" + TRY, unchanged_inputs},
      {{"a"}, {"DVK_OPT=-vk"}, 1, "dvk: -k: not allowed in DVK_OPT\n" + TRY, unchanged_inputs},
      {{"a"}, {"DVK_OPT=-S .z"}, 1, "dvk: -S: not allowed in DVK_OPT\n" + TRY, unchanged_inputs},
      {{"a"}, {"DVK_OPT=-d"}, 1, "dvk: -d: not allowed in DVK_OPT\n" + TRY, unchanged_inputs},
      {{"a"},
       {"DVK_OPT=--chunk=32K"},
       1,
       "dvk: --chunk: not allowed in DVK_OPT\n" + TRY,
       unchanged_inputs},
      {{"a"}, {"DVK_OPT=-n"}, 1, "dvk: -n: not allowed in DVK_OPT\n" + TRY, unchanged_inputs},
      {{"a"}, {"DVK_OPT=--help"}, 1, "dvk: --help: not allowed in DVK_OPT\n" + TRY, nothing},
      {{"-S", ".z", "a"},
       {},
       0,
       "",
       [](const TempDir& d, const RunResult&) {
         // -S replaces the usual suffix rather than adding to it, so no a.dvk appears.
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
         const drovik_info info = info_of(r.out);
         EXPECT_EQ(info.name_size, 0u);
         EXPECT_EQ(info.mtime, 0);
       }},
      {{"-nN", "-c", "a"},
       {},
       0,
       "",
       [](const TempDir&, const RunResult& r) {
         // The later letter of the cluster wins: N after n stores the name and time again.
         EXPECT_EQ(std::string(info_of(r.out).name), "a");
         EXPECT_EQ(info_of(r.out).mtime, 1400000000);
       }},
      {{"-qq", "nope"}, {}, 1, "", nothing},
      {{"-q", "nope"}, {}, 1, "dvk: nope: No such file or directory\n", nothing},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& e : c.env) label += e + " ";
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    TempDir dir;
    write_file(dir / "a", SMALL);
    set_mtime(dir / "a", 1400000000, 0);
    // Present in every case, both as an input for the suffix rows and as a file the DVK_OPT rows
    // must not overwrite.
    write_file(dir / "b.z", library_archive(SMALL, "b", 0, 0, false));
    const RunResult r = dvk(c.args, dir.path, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    c.check(dir, r);
  }
}

// A limit one thread does not fit in refuses the file with the library's message, which
// names the need and the limit, and writes nothing.
TEST(DvkHabits, MemoryLimitRefusalNamesNeedAndLimit) {
  // One directory serves all the cases, since a refused run must leave it as it was. The checks
  // after the loop confirm this for both inputs.
  TempDir dir;
  write_file(dir / "a", SMALL);
  write_file(dir / "b.z", library_archive(SMALL, "b", 0, 0, false));
  const struct {
    std::vector<std::string> args;
    // Only the start and the end of the message are compared. The amount needed stands between
    // them and is not fixed here.
    std::string start;  // of the message
    // The file the run would have made. It is empty for -t, which writes none.
    std::string output;
  } cases[] = {
      {{"-M", "1k", "a"}, "dvk: a: compression needs about ", "a.dvk"},
      {{"--memlimit-compress=1k", "a"}, "dvk: a: compression needs about ", "a.dvk"},
      {{"-d", "-S", ".z", "--memlimit=1k", "b.z"}, "dvk: b.z: decompression needs about ", "b"},
      {{"-t", "-S", ".z", "--memlimit-decompress=1k", "b.z"},
       "dvk: b.z: decompression needs about ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args.front());
    const RunResult r = dvk(c.args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << r.err;
    // The limit given as 1k is reported as 1 KiB.
    EXPECT_NE(r.err.find(", over the memory limit of 1 KiB; it does not fit on one thread\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.output.empty()) {
      EXPECT_FALSE(exists(dir / c.output));
    }
  }
  EXPECT_EQ(read_file(dir / "a"), SMALL);
  EXPECT_EQ(decoded(read_file(dir / "b.z")), SMALL);
  // The other direction's limit leaves a run alone.
  const RunResult fine = dvk({"--memlimit-decompress=1k", "-c", "a"}, dir.path);
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(decoded(fine.out), SMALL);
}

}  // namespace
