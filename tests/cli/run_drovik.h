// Runs the built drovik binary with arguments, optional standard input and
// working directory, capturing standard output, standard error and status.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  std::vector<std::string> args;
  std::string input;        // written to standard input
  std::string cwd;          // empty: inherit
  uint64_t mem_limit = 0;   // address-space limit in bytes, 0 = none
  std::string stdout_path;  // write standard output to this file instead of capturing it
  // Standard output is a pipe nobody reads, with SIGPIPE ignored: every write to it fails
  // (EPIPE), as one to a full disk does.
  bool stdout_broken = false;
  std::string stdin_path;  // read standard input from this path (opened with stdin_flags)
  int stdin_flags = O_RDONLY;
  std::string program;           // the binary to run; empty: drovik
  std::vector<std::string> env;  // NAME=VALUE entries added to the environment
};

inline RunResult run_drovik(const RunOptions& run) {
  // A child that exits without reading its input must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    if (!run.stdin_path.empty()) {
      int fd = open(run.stdin_path.c_str(), run.stdin_flags);
      if (fd < 0) _exit(126);
      dup2(fd, 0);
      close(fd);
    } else {
      dup2(in[0], 0);
    }
    int unread[2];
    if (run.stdout_broken) {
      if (pipe(unread) != 0) _exit(126);
      close(unread[0]);
      dup2(unread[1], 1);
      close(unread[1]);
      std::signal(SIGPIPE, SIG_IGN);
    } else if (!run.stdout_path.empty()) {
      int fd = open(run.stdout_path.c_str(), O_WRONLY);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    if (run.mem_limit) {
      struct rlimit rl = {static_cast<rlim_t>(run.mem_limit), static_cast<rlim_t>(run.mem_limit)};
      setrlimit(RLIMIT_AS, &rl);
    }
    for (const std::string& e : run.env) putenv(const_cast<char*>(e.c_str()));
    const std::string program = run.program.empty() ? DROVIK_BIN : run.program;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  RunResult r;
  size_t sent = 0;
  int in_fd = in[1];
  if (run.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    struct pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (!out_open) p[0].fd = -1;
    if (!err_open) p[1].fd = -1;
    if (poll(p, 3, -1) < 0) break;
    for (int k = 0; k < 2; k++) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(p[k].fd);
        (k == 0 ? out_open : err_open) = false;
      }
    }
    if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, run.input.data() + sent, run.input.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 || sent == run.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline RunResult run_drovik(std::vector<std::string> args) {
  RunOptions s;
  s.args = std::move(args);
  return run_drovik(s);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A fresh temporary directory, removed with its files when the test ends.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/drovik-test-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};
