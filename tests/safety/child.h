// Runs the built drovik as a child process: optional address-space limit, a time limit
// after which it is killed, its peak memory, and hooks to kill it part-way.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace safety {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool path_exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

struct Outcome {
  int status = -1;  // exit status when the child exited
  int signal = 0;   // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool killed_by_us = false;  // a watch hook asked for the kill
  long max_rss_kb = 0;
  std::string err;  // standard error
  std::string out;  // standard output
};

struct ChildRun {
  std::vector<std::string> args;
  fs::path cwd;            // working directory; the files go there too
  uint64_t mem_limit = 0;  // RLIMIT_AS in bytes, 0 = none
  double timeout_s = 60;   // killed (SIGKILL) and marked timed out after this
  // Called every poll while the child runs; returning true sends it kill_signal.
  std::function<bool()> kill_when;
  int kill_signal = SIGKILL;
};

// Starts the child with standard output and error in files of cwd, waits for it.
inline Outcome run_child(const ChildRun& job) {
  const fs::path out_path = job.cwd / ".child.out", err_path = job.cwd / ".child.err";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(job.cwd.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (job.mem_limit) {
      struct rlimit rl = {static_cast<rlim_t>(job.mem_limit), static_cast<rlim_t>(job.mem_limit)};
      setrlimit(RLIMIT_AS, &rl);
    }
    std::vector<char*> argv{const_cast<char*>(DROVIK_BIN)};
    for (const std::string& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(DROVIK_BIN, argv.data());
    _exit(127);
  }
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  int wstatus = 0;
  struct rusage ru {};
  for (;;) {
    pid_t r = wait4(pid, &wstatus, WNOHANG, &ru);
    if (r == pid) break;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.killed_by_us && !o.timed_out) {
      if (job.kill_when && job.kill_when()) {
        kill(pid, job.kill_signal);
        o.killed_by_us = true;
      } else if (secs > job.timeout_s) {
        kill(pid, SIGKILL);
        o.timed_out = true;
      }
    }
    // A kill hook must see phases of a few milliseconds; without one, waiting is enough.
    struct timespec ts = {0, job.kill_when ? 50000 : 1000000};
    nanosleep(&ts, nullptr);
  }
  if (WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) o.signal = WTERMSIG(wstatus);
  o.max_rss_kb = ru.ru_maxrss;
  o.out = read_file(out_path);
  o.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return o;
}

// A fresh directory under the system's temporary directory, removed by the destructor.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / ("drovik-safety-" + tag + "-XXXXXX")).string();
    path = mkdtemp(&tmpl[0]) ? fs::path(tmpl) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Built with a sanitizer, the program reserves far more address space than it uses, so
// an address-space limit says nothing about its allocations.
constexpr bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace safety
