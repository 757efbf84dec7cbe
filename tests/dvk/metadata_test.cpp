// The permission bits and owners outputs get. dvk copies an input's permission bits
// without setuid, setgid or sticky (an input with one is skipped unless -f) and, as root,
// its owner and group; a run that cannot give the owner clears the group and other bits.
// drovik copies nothing: its outputs have the umask's bits. Cases that need another user
// (an input owned by it, a run as it) need root and that user, and are skipped with a note
// without them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/library_bytes.h"
#include "cli/run_drovik.h"
#include "common/spawn.h"
#include "common/temp_files.h"
#include "drovik.h"

namespace {

const std::string DATA = "data whose archive carries its permission bits\n";
constexpr long long NOBODY = 65534;  // a user and group other than root's
constexpr int ABSENT = -1;
constexpr int UMASKED = -2;  // 0666 less the umask

std::string archive_of(const std::string& data) { return library_archive(data, "f", 0); }

struct MetaCase {
  const char* what;
  bool dvk;
  bool decompress;
  bool from_stdin;
  unsigned in_mode;
  bool in_nobody;    // the input belongs to nobody:nogroup (needs root)
  bool as_nobody;    // the program runs as nobody (needs root)
  const char* flag;  // "", "-f" or "-c"
  int status;
  int out_mode;     // ABSENT, UMASKED or the bits
  bool out_nobody;  // the output belongs to nobody:nogroup, else to the runner
  const char* err;
};

const char* const SUID_SKIP =
    "dvk: f: has the setuid or setgid bit set, skipped (use -f to force)\n";

const MetaCase CASES[] = {
    {"dvk keeps plain bits", true, false, false, 0640, false, false, "", 0, 0640, false, ""},
    {"dvk as root gives the owner", true, false, false, 0751, true, false, "", 0, 0751, true, ""},
    {"dvk skips setuid", true, false, false, 04755, false, false, "", 2, ABSENT, false, SUID_SKIP},
    {"dvk skips setgid", true, false, false, 02750, false, false, "", 2, ABSENT, false, SUID_SKIP},
    {"dvk skips sticky", true, false, false, 01755, false, false, "", 2, ABSENT, false,
     "dvk: f: has the sticky bit set, skipped (use -f to force)\n"},
    {"dvk -f drops setuid, keeps the owner", true, false, false, 04755, true, false, "-f", 0, 0755,
     true, ""},
    {"dvk -f drops sticky", true, false, false, 01644, false, false, "-f", 0, 0644, false, ""},
    {"undvk skips a setuid archive", true, true, false, 04755, true, false, "", 2, ABSENT, false,
     SUID_SKIP},
    {"undvk -f drops setuid and setgid", true, true, false, 06755, true, false, "-f", 0, 0755, true,
     ""},
    {"undvk as root gives the owner", true, true, false, 0604, true, false, "", 0, 0604, true, ""},
    {"dvk -c writes a setuid input", true, false, false, 04755, false, false, "-c", 0, ABSENT,
     false, ""},
    {"undvk from stdin copies nothing", true, true, true, 04755, true, false, "-f", 0, UMASKED,
     false, ""},
    {"a user cannot give the owner", true, false, false, 0644, false, true, "", 0, 0600, true, ""},
    {"drovik c copies nothing", false, false, false, 04755, true, false, "", 0, UMASKED, false, ""},
    {"drovik d copies nothing", false, true, false, 06755, true, false, "", 0, UMASKED, false, ""},
};

TEST(OutputMetadata, BitsAndOwnersTable) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Root, with the user mapped in its namespace.
  const bool other_user = can_run_as(NOBODY, NOBODY);
  for (const MetaCase& c : CASES) {
    SCOPED_TRACE(c.what);
    if ((c.in_nobody || c.as_nobody || c.out_nobody) && !other_user) {
      std::printf("[   NOTE   ] '%s' not run: needs root and a user %lld to give files to\n",
                  c.what, NOBODY);
      continue;
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);  // writable by the run as nobody
    const std::string f = dir / "f";
    write_file(f, c.decompress ? archive_of(DATA) : DATA);
    // The owner first: a change of owner clears setuid and setgid.
    if (c.in_nobody) {
      ASSERT_EQ(::chown(f.c_str(), NOBODY, NOBODY), 0);
    }
    ASSERT_EQ(::chmod(f.c_str(), c.in_mode), 0);
    Spawn job;
    job.cwd = dir.path;
    job.program = c.dvk ? DVK_BIN : DROVIK_BIN;
    if (c.as_nobody) {
      // From a copy that user can reach: the build tree may be private.
      job.uid = job.gid = NOBODY;
      job.program = copy_for_any_user(job.program, dir.path);
      ASSERT_NE(job.program, "");
    }
    const std::string input = c.from_stdin ? "-" : "f";
    if (c.from_stdin) job.stdin_path = f;
    const std::string flag = c.flag;
    if (c.dvk) {
      job.args = {c.decompress ? "-d" : "-z"};
      if (!flag.empty()) job.args.push_back(flag);
      if (flag != "-c") job.args.insert(job.args.end(), {"-o", "out"});
      job.args.push_back(input);
    } else {
      job.args = {c.decompress ? "d" : "c", input, "-o", "out", "--quiet"};
    }
    const Ended e = run_to_end(job);
    EXPECT_EQ(e.status, c.status) << e.err;
    EXPECT_EQ(e.err, c.err);
    struct stat st;
    const bool made = ::stat((dir / "out").c_str(), &st) == 0;
    EXPECT_TRUE(temp_files_in(dir.path).empty());
    if (flag == "-c") {
      EXPECT_EQ(decoded(e.out), DATA);
    }
    if (c.out_mode == ABSENT) {
      EXPECT_FALSE(made);
      continue;
    }
    ASSERT_TRUE(made);
    const unsigned want =
        c.out_mode == UMASKED ? (0666 & ~mask) : static_cast<unsigned>(c.out_mode);
    EXPECT_EQ(st.st_mode & 07777, want) << std::oct << (st.st_mode & 07777);
    const long long owner = c.out_nobody ? NOBODY : static_cast<long long>(::geteuid());
    EXPECT_EQ(static_cast<long long>(st.st_uid), owner);
    if (!c.as_nobody) {
      EXPECT_EQ(static_cast<long long>(st.st_gid),
                c.out_nobody ? NOBODY : static_cast<long long>(::getegid()));
    }
    // The content is the whole output.
    const std::string got = read_file(dir / "out");
    EXPECT_EQ(c.decompress ? got : decoded(got), DATA);
  }
}

}  // namespace
