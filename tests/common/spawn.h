// Starts a built program as a child without waiting for it: environment entries, standard
// input from a file, a file-size limit, another user. The test then waits for it to stop
// (a program's own test hook stops it before its rename), signals it, or waits for its end.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct Spawn {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::string stdin_path;        // empty: /dev/null
  std::vector<std::string> env;  // NAME=VALUE entries added to the environment
  long long fsize_limit = -1;    // RLIMIT_FSIZE in bytes, -1: none
  long long uid = -1;            // run as this user (and group gid), -1: as the test
  long long gid = -1;
};

struct Ended {
  int status = -1;  // exit status when it exited
  int signal = 0;   // the signal that ended it
  std::string out, err;
};

struct Child {
  pid_t pid = -1;
  std::string out_path, err_path;

  // Starts job; standard output and error go to files named by tag in job.cwd.
  bool start(const Spawn& job, const std::string& tag = "child") {
    out_path = job.cwd + "/." + tag + ".out";
    err_path = job.cwd + "/." + tag + ".err";
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const std::string in_path = job.stdin_path.empty() ? "/dev/null" : job.stdin_path;
    const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::signal(SIGPIPE, SIG_DFL);
      if (::chdir(job.cwd.c_str()) != 0) ::_exit(126);
      if (job.fsize_limit >= 0) {
        struct rlimit rl = {static_cast<rlim_t>(job.fsize_limit),
                            static_cast<rlim_t>(job.fsize_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
      }
      if (job.gid >= 0 && ::setgid(static_cast<gid_t>(job.gid)) != 0) ::_exit(126);
      if (job.uid >= 0 && ::setuid(static_cast<uid_t>(job.uid)) != 0) ::_exit(126);
      for (const std::string& e : job.env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(job.program.c_str())};
      for (const std::string& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(job.program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    return pid > 0;
  }

  // Waits until the child stops itself; false when it ended first.
  bool wait_stopped() {
    int st = 0;
    if (::waitpid(pid, &st, WUNTRACED) != pid) return false;
    if (WIFSTOPPED(st)) return true;
    ended_status_ = st;
    ended_ = true;
    return false;
  }

  Ended wait_end() {
    int st = ended_status_;
    if (!ended_) ::waitpid(pid, &st, 0);
    ended_ = true;
    Ended e;
    if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
    e.out = slurp(out_path);
    e.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return e;
  }

  ~Child() {
    if (pid > 0 && !ended_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

 private:
  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  bool ended_ = false;
  int ended_status_ = 0;
};

inline Ended run_to_end(const Spawn& job, const std::string& tag = "child") {
  Child c;
  if (!c.start(job, tag)) return {};
  return c.wait_end();
}

// Whether this process may start children as uid:gid: it is root, and that user exists
// in its user namespace.
inline bool can_run_as(long long uid, long long gid) {
  if (::geteuid() != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(::setgid(static_cast<gid_t>(gid)) == 0 && ::setuid(static_cast<uid_t>(uid)) == 0 ? 0
                                                                                             : 1);
  int st = 0;
  return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// A copy of program in dir/bin that every user may run, under the same file name (which
// picks a multi-call program's role): another user may not reach the build tree, in a
// private home for one. "" when the copy fails.
inline std::string copy_for_any_user(const std::string& program, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path bin = fs::path(dir) / "bin";
  fs::create_directories(bin, ec);
  const fs::path copy = bin / fs::path(program).filename();
  if (ec || !fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec) ||
      ::chmod(bin.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0)
    return "";
  return copy.string();
}
