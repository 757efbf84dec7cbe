// Front-end helpers tested directly: sizes, progress lines, names, the stream limit.
// The front end is built only into the executable, so its sources are compiled here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/fileio.h"
#include "cli/printable.h"
#include "cli/report.h"

namespace {

// Most checks are tables that pair an input with the exact text or name a helper must return, with
// rows placed on both sides of a rule's edge. The last two tests give read_stream real temporary
// files, one read up to and past a limit and one that cannot be read. No state passes between
// tests, so a new row or test can go in any order.
TEST(Human, SwitchesUnitAtEachBoundary) {
  // The unit is chosen from the exact size before rounding: 1048575 is below 1 MiB, so it stays in
  // KiB, and 1023.999 prints as 1024.0. GiB is the last unit here, so 5 TiB shows as 5120.00 GiB.
  struct Case {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {(1u << 20) - 1, "1024.0 KiB"},
      {1u << 20, "1.00 MiB"},
      {(1ull << 30) - 1, "1024.00 MiB"},
      {1ull << 30, "1.00 GiB"},
      {5ull << 40, "5120.00 GiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(human(c.n), c.text) << c.n;
}

// A zero or negative time and a zero total give 0 instead of a division. Progress rounds to the
// nearest percent: 99.5 becomes 100 and 99.4 becomes 99, where truncation would give 99 for both.
TEST(Reports, SpeedRatioAndProgress) {
  EXPECT_EQ(speed_mbps(1 << 20, 0.0), 0.0);
  EXPECT_EQ(speed_mbps(1 << 20, -1.0), 0.0);
  EXPECT_DOUBLE_EQ(speed_mbps(3 << 20, 2.0), 1.5);
  EXPECT_EQ(percent_of(100, 0), 0.0);
  EXPECT_DOUBLE_EQ(percent_of(25, 100), 25.0);
  EXPECT_EQ(progress_line(0.995, "done"), "progress 100% done\n");
  EXPECT_EQ(progress_line(0.994, "chunks"), "progress 99% chunks\n");
  EXPECT_EQ(progress_line(0.02, "compressing"), "progress 2% compressing\n");
  EXPECT_EQ(format_mtime(INT64_MAX), "@9223372036854775807");
}

// Well-formed UTF-8 passes unchanged, while controls and malformed bytes become one \xNN per byte.
// The backslash is doubled so that a name holding the four characters \x1b cannot look like an
// escaped byte.
TEST(Reports, PrintableNames) {
  // Some literals are split because a hex escape takes every hex digit after it: "\x9b2J" would
  // read 9b2 as one value. The string with a NUL needs its length, 6, or it would end at "a\nb".
  const struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain text", "notes.txt", "notes.txt"},
      {"a backslash", "a\\b", "a\\\\b"},
      {"an escape sequence", "\x1b[2Jx", "\\x1b[2Jx"},
      {"a newline, a NUL and DEL", std::string("a\nb\0c\x7f", 6), "a\\x0ab\\x00c\\x7f"},
      {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a C1 control (CSI)",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J"},
      {"the first character after C1", "\xc2\xa0", "\xc2\xa0"},
      {"a byte that starts nothing", "\xff\xfe", "\\xff\\xfe"},
      {"a lone continuation byte", "a\x80", "a\\x80"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut short", "x\xe2\x82", "x\\xe2\\x82"},
      {"a lead byte before ASCII",
       "\xc3"
       "A",
       "\\xc3"
       "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.bytes), c.shown) << c.what;
}

TEST(FileNames, BasenameOf) {
  EXPECT_EQ(basename_of("a/b/c"), "c");
  EXPECT_EQ(basename_of("a\\b\\c"), "c");
  EXPECT_EQ(basename_of("a/b\\c"), "c");
  EXPECT_EQ(basename_of("plain"), "plain");
  EXPECT_EQ(basename_of("dir/"), "");
  EXPECT_EQ(basename_of(""), "");
}

// A usable last component of the stored name comes first, then the archive's base name without
// .dvk, then that whole base name plus .out. For "..dvk" the cut would leave ".", so the result is
// "..dvk.out". Directories are dropped from both names, so "../../etc/passwd" gives only "passwd".
TEST(FileNames, DecompressDefaultOutput) {
  struct Case {
    const char* archive;
    bool present;
    std::string stored;
    std::string out;
  } cases[] = {
      {"dir/data.txt.dvk", false, "", "data.txt"},
      {"dir/x.dvk", false, "", "x"},
      {".dvk", false, "", ".dvk.out"},
      {"notes", false, "", "notes.out"},
      {"dir/notes", false, "", "notes.out"},
      {"dir/", false, "", ".out"},
      // A cut that would leave no usable name keeps the whole base name.
      {"dir/.dvk", false, "", ".dvk.out"},
      {"..dvk", false, "", "..dvk.out"},
      {"dir/...dvk", false, "", "...dvk.out"},
      {"-", false, "", "-"},
      {"-", true, "stdin", "stdin"},
      {"z.dvk", true, "a/b/c", "c"},
      {"z.dvk", true, "a\\b\\c", "c"},
      {"z.dvk", true, "../../etc/passwd", "passwd"},
      // Stored names that cannot name a file here fall to the next rule.
      {"z.dvk", true, "", "z"},
      {"z.dvk", true, ".", "z"},
      {"z.dvk", true, "..", "z"},
      {"z.dvk", true, "up/..", "z"},
      {"z.dvk", true, "dir/", "z"},
      {"-", true, "..", "-"},
      {"z.dvk", true, std::string("ab\0cd", 5), "z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decompress_default_output(c.archive, c.present, c.stored), c.out)
        << c.archive << " " << c.stored;
  // Compression keeps the directory of its input, unlike the decompression default above.
  EXPECT_EQ(compress_default_output("dir/a.txt"), "dir/a.txt.dvk");
  EXPECT_EQ(compress_default_output("-"), "-");
  EXPECT_EQ(stored_name_of("-"), "stdin");
  EXPECT_EQ(stored_name_of("dir/a.txt"), "a.txt");
  // Standard input and a missing file both give time 0 instead of an error.
  EXPECT_EQ(stored_mtime_of("-"), 0);
  EXPECT_EQ(stored_mtime_of("/nonexistent/a"), 0);
}

// Standard input has no size to check in advance: reading stops past the limit.
TEST(FileIo, StreamLimit) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  std::vector<uint8_t> data(200000, 'q');
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::string error;
  // The limit is inclusive: 200000 bytes pass at 200000 and fail at 199999.
  struct Case {
    uint64_t limit;
    bool ok;
  } cases[] = {{200000, true}, {199999, false}, {1000, false}};
  for (const Case& c : cases) {
    // Each case reads the same stream, so it must go back to the start; rewind also clears the
    // end-of-file mark.
    std::rewind(f);
    std::vector<uint8_t> got;
    error.clear();
    EXPECT_EQ(read_stream(f, got, c.limit, "too large", error), c.ok) << c.limit;
    // On failure the buffer must be empty, not hold the part read before the limit.
    EXPECT_EQ(c.ok ? got == data : got.empty() && error == "too large", true) << c.limit;
  }
  std::fclose(f);
}

// A read error is not the end of the input: it fails with the system's reason.
TEST(FileIo, StreamReadErrorNamesTheReason) {
  char path[] = "/tmp/drovik-unit-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The mkstemp descriptor is also open for reading, so the file is reopened by name for writing
  // only.
  close(fd);
  std::FILE* f = std::fopen(path, "wb");  // open for writing: reads fail
  ASSERT_TRUE(f);
  std::vector<uint8_t> got;
  std::string error;
  EXPECT_FALSE(read_stream(f, got, 1000, "too large", error, "x"));
  EXPECT_EQ(error, "cannot read x: Bad file descriptor");
  EXPECT_TRUE(got.empty());
  std::fclose(f);
  std::remove(path);
}

}  // namespace
