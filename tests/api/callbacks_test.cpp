// Progress and log callbacks: what they receive, and that the library itself prints
// nothing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/api_support.h"

namespace {

using namespace api;

// Runs compressions and decompressions with recording callbacks attached, then checks the order
// and form of what arrived. watched() hands the address of a Recorder to the library, on_progress
// and on_log fill it during the call, and check_progress and check_lines read it once the call has
// returned. Both callbacks share the inside flag, so a log line arriving during a progress report
// counts as an overlap too. The last test sets no callbacks and redirects descriptors 1 and 2 to a
// file to see whether anything is printed.
struct Recorder {
  std::atomic<bool> inside{false};
  bool overlapped = false;
  std::thread::id caller = std::this_thread::get_id();
  bool progress_off_caller = false;  // progress comes from the calling thread only
  std::vector<double> fractions;
  std::vector<const char*> stages;
  std::vector<std::string> lines;
};

// Log lines may come from worker threads but never two at once; an overlap is recorded
// instead of racing on the vectors.
void on_progress(void* user, double fraction, const char* stage) {
  Recorder* r = static_cast<Recorder*>(user);
  if (std::this_thread::get_id() != r->caller) r->progress_off_caller = true;
  // exchange returns the previous value: false means this call has taken the flag, true means
  // another callback still holds it. The early return leaves the flag set, since the other call
  // has to clear it.
  if (r->inside.exchange(true)) {
    r->overlapped = true;
    return;
  }
  r->fractions.push_back(fraction);
  r->stages.push_back(stage);
  r->inside = false;
}

void on_log(void* user, const char* line) {
  Recorder* r = static_cast<Recorder*>(user);
  if (r->inside.exchange(true)) {
    r->overlapped = true;
    return;
  }
  // A null line becomes text without a newline, so check_lines reports it instead of std::string
  // being built from null.
  r->lines.push_back(line ? line : "(null)");
  r->inside = false;
}

// The Recorder is passed by address and must outlive every call made with these params. It must
// also be constructed on the thread that makes the call, because it notes that thread as the
// caller.
drovik_params watched(Recorder& r, int32_t verbose) {
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 4;
  p.verbose = verbose;
  p.progress = on_progress;
  p.log = on_log;
  p.user = &r;
  return p;
}

// Equal neighbouring fractions pass, a falling one does not. The check for an empty list returns
// early, which keeps back() from running on an empty vector.
void check_progress(const Recorder& r) {
  EXPECT_FALSE(r.overlapped);
  EXPECT_FALSE(r.progress_off_caller);
  ASSERT_FALSE(r.fractions.empty());
  for (size_t i = 0; i < r.fractions.size(); i++) {
    EXPECT_GE(r.fractions[i], 0.0) << "call " << i;
    if (i > 0) {
      EXPECT_GE(r.fractions[i], r.fractions[i - 1]) << "call " << i;
    }
    ASSERT_NE(r.stages[i], nullptr) << "call " << i;
  }
  EXPECT_EQ(r.fractions.back(), 1.0);
}

void check_lines(const Recorder& r) {
  for (const std::string& line : r.lines) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n') << line;
  }
}

bool starts_with_line(const Recorder& r, const std::string& prefix) {
  for (const std::string& line : r.lines)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(ApiCallbacks, ProgressAndLogDuringCompressAndDecompress) {
  const Bytes text = corpus("alice29.txt", 50000);
  Recorder rc;
  drovik_params p = watched(rc, 1);
  const Result c = compress(text, "alice", 0, &p);
  ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
  check_progress(rc);
  check_lines(rc);
  EXPECT_TRUE(starts_with_line(rc, "compressed ")) << rc.lines.size() << " lines";

  // A fresh Recorder per call is needed: fractions start over, and a low one after the earlier 1.0
  // would fail the order check.
  Recorder rd;
  p = watched(rd, 1);
  const Result d = decompress(c.out, &p);
  ASSERT_EQ(d.rc, DROVIK_OK) << d.err;
  EXPECT_TRUE(d.out == text);
  check_progress(rd);
  check_lines(rd);
  EXPECT_FALSE(starts_with_line(rd, "compressed "));

  // Without verbose the log stays quiet (the timing lines need the timing field).
  {
    Recorder rq;
    p = watched(rq, 0);
    ASSERT_EQ(compress(text, "alice", 0, &p).rc, DROVIK_OK);
    // The streamed operand is evaluated only when the expectation fails, so front() is not reached
    // on an empty vector.
    EXPECT_TRUE(rq.lines.empty()) << rq.lines.front();
    check_progress(rq);
  }
}

// Standard output and error go to a file while the calls run.
struct CapturedOutput {
  std::string path;
  int saved_out = -1, saved_err = -1;
  explicit CapturedOutput(const std::string& file) : path(file) {
    // Text buffered before the redirect is flushed first, or it would end up in the captured file.
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    saved_out = dup(1);
    saved_err = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  bool ok() const { return saved_out >= 0 && saved_err >= 0; }
  // Flushes while the redirect still stands, so buffered text reaches the file, then restores the
  // descriptors. Resetting the saved ones to -1 lets the destructor call this again without
  // restoring twice.
  std::string finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (ok()) {
      dup2(saved_out, 1);
      dup2(saved_err, 2);
      close(saved_out);
      close(saved_err);
      saved_out = saved_err = -1;
    }
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
  }
  ~CapturedOutput() { finish(); }
};

TEST(ApiCallbacks, TheLibraryPrintsNothing) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const Bytes text = corpus("asyoulik.txt", 20000);
  drovik_params p;
  drovik_params_init(&p);
  p.verbose = 1;  // with no log callback the lines go nowhere
  // The codes are kept and checked after finish(), because a gtest failure message printed during
  // the capture would land in the file.
  int codes[3];
  std::string printed;
  {
    CapturedOutput capture(dir / "output");
    ASSERT_TRUE(capture.ok());
    const Result c = compress(text, "play", 0, &p);
    codes[0] = c.rc;
    codes[1] = c.rc == DROVIK_OK ? decompress(c.out, &p).rc : -1;
    codes[2] = decompress(noise(100, 1), &p).rc;
    printed = capture.finish();
  }
  EXPECT_EQ(codes[0], DROVIK_OK);
  EXPECT_EQ(codes[1], DROVIK_OK);
  EXPECT_EQ(codes[2], DROVIK_E_CORRUPT);
  EXPECT_EQ(printed, "");
}

}  // namespace
