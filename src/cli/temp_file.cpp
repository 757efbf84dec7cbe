#include "cli/temp_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Who holds the temporary file. A signal handler (on any thread) removes it only in
// the writing state; during a step of the run's own (creating, renaming, removing) the
// signal is left pending and the step's end acts on it. Both sides store first and then
// read the other's word, so at least one of them sees the signal.
enum TempState : int { IDLE, CREATING, WRITING, RENAMING, REMOVING };
std::atomic<int> temp_state{IDLE};
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");
char temp_name[8192];

// Ends the program as the signal would have without a handler.
[[noreturn]] void end_by(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  ::raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);  // inside its handler the signal is blocked
  ::_exit(128 + sig);
}

// Removes the file when it is being written, then ends the program. Returns only when
// another thread holds the file: that thread ends the program when it is done.
void remove_and_end(int sig) {
  int held = WRITING;
  if (temp_state.compare_exchange_strong(held, REMOVING)) {
    ::unlink(temp_name);
    end_by(sig);
  }
  if (held == IDLE) end_by(sig);
}

void on_exit_signal(int sig) {
  pending_signal.store(sig);
  const int held = temp_state.load();
  if (held == CREATING || held == RENAMING || held == REMOVING) return;
  remove_and_end(sig);
}

// The end of one of the run's own steps: a signal that came meanwhile is acted on now.
void finish_step(int next) {
  temp_state.store(next);
  if (const int sig = pending_signal.load()) {
    remove_and_end(sig);
    for (;;) ::pause();  // a handler on another thread is removing the file
  }
}

// Moves the file from writing to a step of the run's own; false when a handler has it.
void begin_step(int step) {
  int held = WRITING;
  if (!temp_state.compare_exchange_strong(held, step))
    for (;;) ::pause();  // being removed by a handler that then ends the program
}

std::string random_tag() {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet: the clock, the process and a counter still differ between runs.
    static uint64_t counter = 0;
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                 (static_cast<uint64_t>(::getpid()) << 20) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (uint8_t& b : bytes) {
      x ^= x >> 31, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 27;
      b = static_cast<uint8_t>(x >> 56);
    }
  }
  std::string tag;
  for (uint8_t b : bytes) tag += ALPHABET[b % (sizeof ALPHABET - 1)];
  return tag;
}

// "." + prefix + "." + six characters + ".dvktmp" fits a 255-byte name.
constexpr size_t NAME_MAX_BYTES = 255;
constexpr size_t TEMP_EXTRA_BYTES = 1 + 1 + 6 + 7;

std::string temp_candidate(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base.substr(0, NAME_MAX_BYTES - TEMP_EXTRA_BYTES) + "." + random_tag() +
         ".dvktmp";
}

// Set while a test runs: the program stops itself before the rename, so that the test
// can run a second writer (or send a signal) with this run's file complete and pending.
bool stop_before_rename() {
  const char* v = std::getenv("DROVIK_TEST_STOP_BEFORE_RENAME");
  return v && *v;
}

}  // namespace

void install_exit_handlers() {
  struct sigaction sa = {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup
    ::sigaction(sig, &sa, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

int create_temp_beside(const std::string& path, mode_t mode, std::string& tmp) {
  // Another run's file under a candidate name is left alone: a fresh name is tried.
  for (int attempt = 0; attempt < 100; attempt++) {
    tmp = temp_candidate(path);
    const bool tracked = tmp.size() < sizeof temp_name && temp_state.load() == IDLE;
    if (tracked) {
      temp_state.store(CREATING);
      std::memcpy(temp_name, tmp.c_str(), tmp.size() + 1);
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const int why = errno;
    if (tracked) finish_step(fd >= 0 ? WRITING : IDLE);
    if (fd >= 0) return fd;
    errno = why;
    if (why != EEXIST) return -1;
  }
  return -1;
}

bool rename_temp_over(const std::string& tmp, const std::string& path) {
  if (stop_before_rename()) ::raise(SIGSTOP);
  const bool tracked = temp_state.load() == WRITING && tmp == temp_name;
  if (tracked) begin_step(RENAMING);
  const bool ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  const int why = errno;
  if (tracked) finish_step(ok ? IDLE : WRITING);
  errno = why;
  return ok;
}

void discard_temp(const std::string& tmp) {
  const bool tracked = temp_state.load() == WRITING && tmp == temp_name;
  if (tracked) begin_step(REMOVING);
  ::unlink(tmp.c_str());
  if (tracked) finish_step(IDLE);
}
