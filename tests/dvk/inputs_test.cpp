// dvk with inputs it did not write: archives one after another, archives without
// integrity data, what is no archive on standard input, and files longer than a member
// (of 2 GiB or more), which go a member at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "cli/run_drovik.h"
#include "common/temp_files.h"
#include "drovik.h"

namespace {

// Finds undvk beside dvk: build/dvk becomes build/undvk. Without a slash, find_last_of returns
// npos, adding 1 wraps to 0, and the result is the bare name undvk.
std::string undvk() {
  const std::string dvk = DVK_BIN;
  return dvk.substr(0, dvk.find_last_of('/') + 1) + "undvk";
}

// No working directory is set here, so callers pass full paths made from their temporary
// directory. The program can be swapped for undvk, which takes the same options.
RunResult dvk(std::vector<std::string> args, const std::string& input = "",
              const std::string& program = DVK_BIN) {
  RunOptions run;
  run.args = std::move(args);
  run.input = input;
  run.program = program;
  return run_drovik(run);
}

// The library's archive (its own defaults: model 1, automatic layout).
std::string archive_of(const std::string& data, uint64_t member_size = 0, const char* name = "part",
                       int64_t mtime = 1500000000, uint64_t chunk = 0, int32_t model = 1) {
  drovik_params p;
  drovik_params_init(&p);
  if (member_size) p.member_size = member_size;
  p.chunk = chunk;
  p.model = model;
  void* arc = nullptr;
  size_t size = 0;
  char err[256];
  EXPECT_EQ(
      drovik_compress(data.data(), data.size(), name, mtime, &p, &arc, &size, err, sizeof err),
      DROVIK_OK)
      << err;
  std::string s(static_cast<const char*>(arc), size);
  drovik_free(arc);
  return s;
}

// Makes repeatable bytes that hardly compress; equal arguments give equal bytes, and the seed x
// selects the sequence.
std::string noise(size_t n, uint32_t x) {
  std::string s(n, '\0');
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the high bits of this generator have the longest period.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// dvk's default preset, -6: model 2's automatic layout.
constexpr int32_t DVK_DEFAULT_MODEL = 2;

// Two short originals that cannot be mistaken for each other, so a swapped, missing or repeated
// archive shows in the joined output.
const std::string A = "alpha beta gamma alpha beta delta\n";
const std::string B = std::string(2000, 'b') + "end of b\n";
// The library's own wording, which drovik prints after "error: ".
const std::string SIZE_MISMATCH =
    "corrupt DVKP container: size mismatch (truncated or trailing bytes)";

TEST(DvkInputs, ArchivesOneAfterAnotherDecodeInTurn) {
  const std::string multi = noise((1 << 20) + 500, 3) + A;  // two members at 1 MiB
  const std::string a = archive_of(A), b = archive_of(B), empty = archive_of("");
  const std::string m = archive_of(multi, 1 << 20);
  // Refused: standard output holds what passed before the damage, whether the archive
  // comes from a file or a pipe; a file gets nothing under its name.
  struct Case {
    const char* what;
    std::string bytes;
    std::string original;  // ok: all of it; refused: what passed before the refusal
    bool ok;
    std::string drovik_out = "";  // drovik's standard output (one archive, refused)
  };
  const std::string first_member = multi.substr(0, 1 << 20);
  const Case cases[] = {
      {"two", a + b, A + B, true},
      {"three", a + m + b, A + multi + B, true},
      {"with an empty archive", a + empty + b, A + B, true},
      {"garbage after", a + b + "garbage", A + B, false},
      {"a truncated second", a + b.substr(0, b.size() - 5), A, false},
      {"a truncated second member", m.substr(0, m.size() - 5), first_member, false, first_member},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "cat.dvk", c.bytes);
    const int want = c.ok ? 0 : 1;
    RunResult named = dvk({"-dc", dir / "cat.dvk"});
    EXPECT_EQ(named.status, want) << named.err;
    EXPECT_TRUE(named.out == c.original) << named.out.size() << " bytes out";
    RunResult piped = dvk({"-dc"}, c.bytes);
    EXPECT_EQ(piped.status, want) << piped.err;
    EXPECT_TRUE(piped.out == c.original) << piped.out.size() << " bytes out";
    EXPECT_EQ(named.err, piped.err.empty() ? "" : "dvk: " + dir / "cat.dvk" + piped.err.substr(12))
        << "the same message, the file named instead of (stdin)";
    RunResult tested = dvk({"-t", dir / "cat.dvk"});
    EXPECT_EQ(tested.status, want) << tested.err;
    RunResult listed = dvk({"-l", dir / "cat.dvk"});
    EXPECT_EQ(listed.status, want) << listed.err;
    RunResult restored = dvk({"-d", dir / "cat.dvk"}, "", undvk());
    EXPECT_EQ(restored.status, want) << restored.err;
    if (c.ok) {
      EXPECT_TRUE(read_file(dir / "cat") == c.original);
    }
    if (!c.ok) {
      EXPECT_FALSE(exists(dir / "cat"));
    }
    std::remove((dir / "cat").c_str());
    // drovik reads one archive and refuses what follows, in its own words.
    RunResult one = run_drovik({"d", dir / "cat.dvk", dir / "out"});
    EXPECT_EQ(one.status, 1);
    if (c.bytes.compare(0, a.size() + b.size(), a + b) == 0) {
      EXPECT_EQ(one.err, "error: " + SIZE_MISMATCH + "\n");
    }
    EXPECT_FALSE(exists(dir / "out"));
    RunOptions x;
    x.args = {"x", "-", "-o", "-"};
    x.input = c.bytes;
    RunResult streamed = run_drovik(x);
    EXPECT_EQ(streamed.status, 1);
    EXPECT_TRUE(streamed.out == c.drovik_out) << streamed.out.size() << " bytes out";
  }
}

// An inner archive without its container: the container's last inner_size bytes.
std::string bare(const std::string& archive) {
  // The size is a 64-bit little-endian number at offsets 16 to 23. Going from the highest byte
  // down, bytes 00 01 followed by zeros give 256. The cast to uint8_t stops a negative char from
  // filling the upper bits.
  uint64_t inner = 0;
  for (int i = 7; i >= 0; i--) inner = inner << 8 | static_cast<uint8_t>(archive[16 + i]);
  // The argument must be a complete container. If the size read were larger than the archive, the
  // subtraction would wrap and substr would throw.
  return archive.substr(archive.size() - inner);
}

TEST(DvkInputs, ArchivesWithoutIntegrityDataNeedForce) {
  const std::string text = std::string(3000, 'x') + "some text to code, some text to code\n";
  const std::string intact = bare(archive_of(text));
  std::string damaged = intact;
  damaged[damaged.size() - 10] ^= 0x04;
  TempDir dir;
  const std::string refused = "no integrity data";
  for (const std::string* bytes : {&intact, const_cast<const std::string*>(&damaged)}) {
    SCOPED_TRACE(bytes == &intact ? "intact" : "one flipped bit");
    write_file(dir / "x.dvk", *bytes);
    struct Case {
      std::vector<std::string> args;
      bool from_stdin;
      int status;
      bool decodes;  // decodes before it refuses the archive
    };
    const Case cases[] = {
        {{"-dc", dir / "x.dvk"}, false, 1, false},
        {{"-dc"}, true, 1, true},
        {{"-t", dir / "x.dvk"}, false, 1, true},
        {{"-t"}, true, 1, true},
        {{"-d", dir / "x.dvk"}, false, 1, false},
        {{"-dcf", dir / "x.dvk"}, false, 2, true},
        {{"-dcf"}, true, 2, true},
        {{"-tf", dir / "x.dvk"}, false, 2, true},
        {{"-df", dir / "x.dvk"}, false, 2, true},
    };
    for (const Case& c : cases) {
      std::string label;
      for (const std::string& a : c.args) label += " " + a;
      SCOPED_TRACE(label);
      RunResult r = dvk(c.args, c.from_stdin ? *bytes : "");
      // The flipped bit throws the decoder off its record, which fails even with force.
      const bool damage_seen = bytes == &damaged && c.decodes;
      const int status = bytes == &damaged ? 1 : c.status;
      EXPECT_EQ(r.status, status);
      EXPECT_NE(r.err.find(damage_seen ? "coded data ends early" : refused), std::string::npos)
          << r.err;
      if (status == 1) {
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(dir / "x"));
      }
      if (status == 2 && c.args[0] == "-dcf") {
        EXPECT_TRUE(r.out == text);
      }
      std::remove((dir / "x").c_str());
    }
    // Listing shows what is missing and needs nothing.
    RunResult l = dvk({"-l", dir / "x.dvk"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find(" none "), std::string::npos) << l.out;
  }
  // drovik keeps its warning.
  write_file(dir / "x.dvk", intact);
  RunResult d = run_drovik({"d", dir / "x.dvk", dir / "y"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find("warning: legacy DVKB archive has no CRC/SHA to verify"), std::string::npos)
      << d.err;
}

// Feeds an endless stream of one byte into a FIFO until its reader goes away.
struct EndlessWriter {
  // The thread reads path and updates written through this, so both are declared before it and
  // exist when it starts. The object must stay where it is while the thread runs.
  std::string path;
  // Atomic because the thread adds to it while the object belongs to the test.
  std::atomic<uint64_t> written{0};
  std::thread thread;
  EndlessWriter(const std::string& fifo, char byte) : path(fifo) {
    thread = std::thread([this, byte] {
      // This open blocks until dvk opens the other end, so no byte is counted before there is a
      // reader.
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      const std::string block(65536, byte);
      ssize_t n;
      while ((n = ::write(fd, block.data(), block.size())) > 0) written += static_cast<uint64_t>(n);
      ::close(fd);
    });
  }
  ~EndlessWriter() {
    // Destroying a std::thread that is still joinable ends the program. The test normally joins it
    // first, and the check makes a second join unnecessary.
    if (thread.joinable()) thread.join();
  }
};

TEST(DvkInputs, NonArchiveOnStandardInputRefusedOnItsFirstBytes) {
  // Writing to a pipe without a reader raises SIGPIPE, which would kill the test program. Ignored,
  // it lets write return -1 so that the loop ends. The setting lasts for the rest of the process.
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string fifo = dir / "fifo";
  struct Case {
    std::vector<std::string> args;
    char byte;
  };
  // The byte 'D' also begins the real magic DVKP, so that stream is refuted by its second byte and
  // not by its first.
  const Case cases[] = {{{"-dc"}, '\0'}, {{"-t"}, 't'}, {{"-l", "-"}, '\0'}, {{"-dc"}, 'D'}};
  for (const Case& c : cases) {
    // The byte is shown as a number, since '\0' would not be readable in a message.
    SCOPED_TRACE(c.args[0] + " of byte " + std::to_string(int(c.byte)));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    uint64_t taken = 0;
    RunResult r;
    {
      EndlessWriter writer(fifo, c.byte);
      RunOptions run;
      // The -dc rows go through undvk and the others through dvk, so both programs are covered.
      run.program = c.args[0] == "-dc" ? undvk() : DVK_BIN;
      run.args = c.args;
      run.stdin_path = fifo;
      r = run_drovik(run);
      // The reader is gone: the writer's next write fails and it ends.
      writer.thread.join();
      // Read after the join, when the count is final. A program that waited for the end of its
      // input would never return, as the stream has none.
      taken = writer.written;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(stdin): not a drovik archive (bad magic)"), std::string::npos) << r.err;
    // What the pipe and the reader's buffer hold, not the stream.
    EXPECT_LT(taken, uint64_t(4) << 20);
    // The name is freed because the next row creates the FIFO again, and mkfifo fails on an
    // existing path.
    std::remove(fifo.c_str());
  }
}

TEST(DvkInputs, FilesLongerThanAMemberGoAMemberAtATime) {
  TempDir dir;
  // Three members: a first, a middle and a short last one.
  const std::string data = noise((2 << 20) + 12345, 9) + A;
  write_file(dir / "big", data);
  ASSERT_EQ(chmod((dir / "big").c_str(), 0640), 0);
  struct timespec times[2] = {{0, UTIME_NOW}, {1262304000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "big").c_str(), times, 0), 0);
  RunResult c = dvk({"--member-size=1M", "-k", dir / "big"});
  ASSERT_EQ(c.status, 0) << c.err;
  struct stat st;
  ASSERT_EQ(stat((dir / "big.dvk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The archive file takes the input's time to the nanosecond, the container its seconds.
  EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  const std::string arc = read_file(dir / "big.dvk");
  EXPECT_EQ(arc.substr(0, 8), std::string("DVKP\4\0\0\0", 8));  // model 2, in members
  // The library's bytes for the default preset.
  EXPECT_TRUE(arc == archive_of(data, 1 << 20, "big", 1262304000, 0, DVK_DEFAULT_MODEL))
      << "the library's bytes";
  RunResult l = dvk({"-l", dir / "big.dvk"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("\n      3 "), std::string::npos) << l.out;
  EXPECT_EQ(dvk({"-t", dir / "big.dvk"}).status, 0);
  std::remove((dir / "big").c_str());
  // Decompression gives the output the archive file's own time, nanoseconds too, as the
  // whole-file path does; -N the stored seconds.
  struct timespec own[2] = {{0, UTIME_NOW}, {5, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "big.dvk").c_str(), own, 0), 0);
  RunResult d = dvk({"-d", dir / "big.dvk"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(read_file(dir / "big") == data);
  ASSERT_EQ(stat((dir / "big").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 5);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::remove((dir / "big").c_str());
  RunResult named = dvk({"-dN", dir / "big.dvk"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(read_file(dir / "big") == data);
  ASSERT_EQ(stat((dir / "big").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  // A file of 2 GiB and more (sparse: nothing is written) is read like any other: no
  // refusal of its size, and its compression starts as a stream of members.
  const std::string huge = dir / "huge";
  {
    FILE* f = fopen(huge.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t(2) << 30) + 7), 0);
    fclose(f);
  }
  for (const char* mode : {"-t", "-l", "-dc"}) {
    RunResult r = dvk({mode, huge});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.err.find("bad magic"), std::string::npos) << mode << ": " << r.err;
  }
  const std::string fifo = dir / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string head;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[8];
    size_t got = 0;
    ssize_t n;
    while (got < sizeof buf && (n = ::read(fd, buf + got, sizeof buf - got)) > 0)
      got += static_cast<size_t>(n);
    head.assign(buf, got);
    ::close(fd);  // dvk's next write fails: the run ends
  });
  RunOptions run;
  run.program = DVK_BIN;
  // -0, the fastest preset: what is checked is the stream of members, not the model.
  run.args = {"-0", "--member-size=1M", "-c", huge};
  run.stdout_path = fifo;
  RunResult r = run_drovik(run);
  reader.join();
  EXPECT_EQ(head, std::string("DVKP\2\0\0\0", 8)) << r.err;
  EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
}

// A file longer than a member keeps the habits of one held whole: -S, -n, presets, the
// skipped links and hard links, dangling output links and -qq.
TEST(DvkInputs, TheMemberPathKeepsTheHabits) {
  const std::string data = noise((1 << 20) + 4321, 3) + A;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::function<void(const TempDir&)> setup;
    std::function<void(const TempDir&)> check;
  };
  const auto nothing = [](const TempDir&) {};
  const Case cases[] = {
      {"-S names the archive, and -d -S strips it",
       {"-S", ".zz", "big"},
       0,
       "",
       nothing,
       [&](const TempDir& d) {
         EXPECT_TRUE(read_file(d / "big.zz") ==
                     archive_of(data, 1 << 20, "big", 1262304000, 0, DVK_DEFAULT_MODEL));
         std::remove((d / "big").c_str());
         RunOptions run;
         run.program = DVK_BIN;
         run.cwd = d.path;
         run.args = {"-d", "-S", ".zz", "big.zz"};
         const RunResult r = run_drovik(run);
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(read_file(d / "big") == data);
       }},
      {"-n stores no name and no time",
       {"-n", "big"},
       0,
       "",
       nothing,
       [&](const TempDir& d) {
         EXPECT_TRUE(read_file(d / "big.dvk") ==
                     archive_of(data, 1 << 20, "", 0, 0, DVK_DEFAULT_MODEL));
       }},
      {"a preset gives its layout",
       {"-3", "big"},
       0,
       "",
       nothing,
       [&](const TempDir& d) {
         EXPECT_TRUE(read_file(d / "big.dvk") ==
                     archive_of(data, 1 << 20, "big", 1262304000, 256 << 10, 1));
       }},
      {"the bits without setuid, and as root the owner and group",
       {"-f", "big"},
       0,
       "",
       [](const TempDir& d) {
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown((d / "big").c_str(), 65534, 65534), 0);
         }
         ASSERT_EQ(::chmod((d / "big").c_str(), 04604), 0);
       },
       [](const TempDir& d) {
         struct stat st;
         ASSERT_EQ(::stat((d / "big.dvk").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0604u);
         EXPECT_EQ(st.st_mtim.tv_nsec, 5);
         if (::geteuid() == 0) {
           EXPECT_EQ(st.st_uid, 65534u);
           EXPECT_EQ(st.st_gid, 65534u);
         }
       }},
      {"a symbolic link is skipped",
       {"lnk"},
       2,
       "dvk: lnk: is a symbolic link, skipping\n",
       [](const TempDir& d) { ASSERT_EQ(::symlink("big", (d / "lnk").c_str()), 0); },
       [](const TempDir& d) { EXPECT_FALSE(exists(d / "lnk.dvk")); }},
      {"--rm skips an input with another hard link",
       {"--rm", "big"},
       2,
       "dvk: big: has 1 other hard link, skipping (use -f to force)\n",
       [](const TempDir& d) { ASSERT_EQ(::link((d / "big").c_str(), (d / "g").c_str()), 0); },
       [](const TempDir& d) {
         EXPECT_FALSE(exists(d / "big.dvk"));
         EXPECT_TRUE(exists(d / "big"));
       }},
      {"a dangling output link needs -f",
       {"big"},
       1,
       "dvk: big.dvk: File exists (use -f to overwrite)\n",
       [](const TempDir& d) { ASSERT_EQ(::symlink("nowhere", (d / "big.dvk").c_str()), 0); },
       [](const TempDir& d) { EXPECT_FALSE(exists(d / "nowhere")); }},
      {"an error names the output and the reason",
       {"-o", "nodir/x.dvk", "big"},
       1,
       "dvk: nodir/x.dvk: No such file or directory\n",
       nothing,
       nothing},
      {"-qq silences it", {"-qq", "-o", "nodir/x.dvk", "big"}, 1, "", nothing, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "big", data);
    struct timespec times[2] = {{0, UTIME_NOW}, {1262304000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "big").c_str(), times, 0), 0);
    c.setup(dir);
    RunOptions run;
    run.program = DVK_BIN;
    run.cwd = dir.path;
    run.args = {"--member-size=1M"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_drovik(run);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    c.check(dir);
    EXPECT_TRUE(temp_files_in(dir.path).empty());
  }
}

}  // namespace
