// Codec benchmark: whole-file compress and decompress speed through the public library
// calls with 1, 2, 4 and all threads on real files, peak memory of each run, the share of
// worker time spent copying templates into chunk states, the time each run spends outside
// its wave loop with the speed-up that leaves possible, and xz -9e / zpaq -m5 on the same
// files with each run's speed and size against theirs.
//
//   bench_codec_bench [--large] [--no-peers] [--threads a,b,c] [file ...]
//
// Without files it builds its inputs from the shared corpus and the system libraries:
// 1 MiB and 8 MiB of text, 8 MiB of x86-64 machine code, and with --large 100 MiB of both.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <drovik.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Concatenates the given files (cycling through them) up to `size` bytes.
Bytes build(const std::vector<std::string>& paths, uint64_t size, uint64_t skip = 0) {
  Bytes out;
  for (int round = 0; out.size() < size && round < 1000; round++) {
    for (const std::string& p : paths) {
      Bytes b = read_file(p);
      if (b.size() <= skip) continue;
      out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(skip), b.end());
      if (out.size() >= size) break;
    }
    if (out.empty()) break;
  }
  if (out.size() > size) out.resize(size);
  return out;
}

// Every C header below dir, in a fixed order: many megabytes of distinct source text.
std::vector<std::string> headers(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".h") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
  double c_mibs = 0, d_mibs = 0, ratio = 0, copy_share_c = 0, copy_share_d = 0;
  // The library's own wall time of the run and of its wave loop, ms.
  double c_total = 0, c_waves = 0, d_total = 0, d_waves = 0;
  long peak_mib = 0;
  int ok = 0;
};

// One compress + decompress in a child process, so that its peak memory is its own.
Result run_child(const Bytes& in, int threads) {
  int fd[2];
  Result r;
  if (pipe(fd) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    drovik_stats ct, dt;
    drovik_stats_init(&ct);
    drovik_stats_init(&dt);
    drovik_params o;
    drovik_params_init(&o);
    o.threads = threads;
    char err[256] = "";
    void* arc = nullptr;
    void* back = nullptr;
    size_t arc_size = 0, back_size = 0;
    Result x;
    double mib = static_cast<double>(in.size()) / 1048576.0;
    double t = now_s();
    o.stats = &ct;
    int rc =
        drovik_compress(in.data(), in.size(), "input", 0, &o, &arc, &arc_size, err, sizeof err);
    double tc = now_s() - t;
    t = now_s();
    o.stats = &dt;
    if (rc == DROVIK_OK)
      rc = drovik_decompress(arc, arc_size, &o, &back, &back_size, err, sizeof err);
    double td = now_s() - t;
    if (rc != DROVIK_OK) std::fprintf(stderr, "drovik: %s\n", err);
    x.ok = rc == DROVIK_OK && back_size == in.size() &&
           (in.empty() || std::memcmp(back, in.data(), in.size()) == 0);
    x.c_mibs = mib / tc;
    x.d_mibs = mib / td;
    x.ratio = in.empty() ? 0 : static_cast<double>(arc_size) / static_cast<double>(in.size());
    drovik_free(arc);
    drovik_free(back);
    // Worker time in the wave loop: its wall time times the workers it ran.
    const double w = static_cast<double>(threads);
    x.copy_share_c = ct.waves_ms > 0 ? ct.broadcast_ms / (ct.waves_ms * w) : 0;
    x.copy_share_d = dt.waves_ms > 0 ? dt.broadcast_ms / (dt.waves_ms * w) : 0;
    x.c_total = ct.total_ms;
    x.c_waves = ct.waves_ms;
    x.d_total = dt.total_ms;
    x.d_waves = dt.waves_ms;
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    x.peak_mib = ru.ru_maxrss / 1024;
    if (write(fd[1], &x, sizeof x) != static_cast<ssize_t>(sizeof x)) _exit(2);
    _exit(0);
  }
  close(fd[1]);
  if (read(fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Result{};
  close(fd[0]);
  int st;
  waitpid(pid, &st, 0);
  return r;
}

// Runs a peer compressor on a file; returns compress and decompress MiB/s and the ratio.
bool peer(const std::string& name, const std::string& file, uint64_t size, int cores,
          double& c_mibs, double& d_mibs, double& ratio) {
  std::string dir = "/tmp/drovik_bench_peer";
  std::string c, d, arc;
  if (name == "xz") {
    arc = dir + "/f.xz";
    c = "xz -9e -k -c -T1 " + file + " > " + arc;
    d = "xz -d -c " + arc + " > /dev/null";
  } else {
    arc = dir + "/f.zpaq";
    c = "rm -f " + arc + " && zpaq a " + arc + " " + file + " -m5 -t" + std::to_string(cores) +
        " > /dev/null 2>&1";
    d = "rm -rf " + dir + "/x && zpaq x " + arc + " -to " + dir + "/x -t" + std::to_string(cores) +
        " > /dev/null 2>&1";
  }
  double t = now_s();
  if (std::system(c.c_str()) != 0) return false;
  double tc = now_s() - t;
  t = now_s();
  if (std::system(d.c_str()) != 0) return false;
  double td = now_s() - t;
  std::ifstream f(arc, std::ios::binary | std::ios::ate);
  double mib = static_cast<double>(size) / 1048576.0;
  c_mibs = mib / tc;
  d_mibs = mib / td;
  ratio = static_cast<double>(f.tellg()) / static_cast<double>(size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shared = DROVIK_SHARED;
  const std::string corpus = shared + "/corpus/";
  const std::string lib = "/usr/lib/x86_64-linux-gnu/";
  bool large = false, peers = true;
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> threads = {1, 2, 4, all};
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--large")
      large = true;
    else if (a == "--no-peers")
      peers = false;
    else if (a == "--threads" && i + 1 < argc) {
      threads.clear();
      for (char* p = std::strtok(argv[++i], ","); p; p = std::strtok(nullptr, ","))
        threads.push_back(std::atoi(p) > 0 ? std::atoi(p) : all);
    } else {
      inputs.emplace_back(a, read_file(a));
    }
  }
  if (inputs.empty()) {
    // Text that does not repeat itself: the corpus, then the system's C headers.
    std::vector<std::string> text = {corpus + "lcet10.txt",  corpus + "plrabn12.txt",
                                     corpus + "alice29.txt", corpus + "asyoulik.txt",
                                     corpus + "html",        corpus + "urls.10K"};
    for (const std::string& h : headers("/usr/include")) text.push_back(h);
    std::vector<std::string> code = {lib + "libz3.so.4", lib + "libLLVM-15.so.1",
                                     lib + "libstdc++.so.6", lib + "libc.so.6"};
    inputs.emplace_back("text 1 MiB", build(text, 1 << 20));
    inputs.emplace_back("text+code 8 MiB", build(text, 8 << 20));
    inputs.emplace_back("x86 code 8 MiB", build(code, 8 << 20, 1 << 20));
    if (large) {
      inputs.emplace_back("text+code 100 MiB", build(text, 100 << 20));
      inputs.emplace_back("x86 code 100 MiB", build(code, 100 << 20, 1 << 20));
    }
  }
  std::printf("drovik codec benchmark, %d hardware threads\n", all);
  std::printf("%-18s %7s %9s %9s %7s %8s %8s %8s %5s\n", "input", "threads", "comp MiB/s",
              "dec MiB/s", "ratio", "peak MiB", "copy% c", "copy% d", "ok");
  for (auto& [name, data] : inputs) {
    if (data.empty()) {
      std::printf("%-18s (missing)\n", name.c_str());
      continue;
    }
    Result first;  // the run of the list's first thread count, the base of the scaling
    std::vector<std::pair<int, Result>> rows;
    for (int t : threads) {
      Result r = run_child(data, t);
      rows.emplace_back(t, r);
      if (t == threads.front()) first = r;
      std::printf("%-18s %7d %9.3f %9.3f %7.4f %8ld %7.1f%% %7.1f%% %5s", name.c_str(), t, r.c_mibs,
                  r.d_mibs, r.ratio, r.peak_mib, 100 * r.copy_share_c, 100 * r.copy_share_d,
                  r.ok ? "yes" : "NO");
      if (t != threads.front() && first.c_mibs > 0) {
        std::printf("   scaling c %.2fx d %.2fx", r.c_mibs / first.c_mibs, r.d_mibs / first.d_mibs);
        if (threads.front() == 1 && first.c_total > 0 && first.d_total > 0) {
          // What stays outside the wave loop on t threads is taken as serial: the speed-up
          // t threads could give at most is then T1 / (serial + (T1 - serial) / t).
          const double n = static_cast<double>(t);
          auto bound = [n](double t1, double serial) {
            serial = std::min(std::max(serial, 0.0), t1);
            return t1 / (serial + (t1 - serial) / n);
          };
          const double sc = r.c_total - r.c_waves, sd = r.d_total - r.d_waves;
          const double bc = bound(first.c_total, sc), bd = bound(first.d_total, sd);
          std::printf(
              "; serial c %.0f ms (%.1f%% of one thread) d %.0f ms (%.1f%%); bound c "
              "%.2fx d %.2fx, reached %.0f%% and %.0f%%",
              sc, 100 * sc / first.c_total, sd, 100 * sd / first.d_total, bc, bd,
              100 * first.c_total / r.c_total / bc, 100 * first.d_total / r.d_total / bd);
        }
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    if (peers) {
      std::system("mkdir -p /tmp/drovik_bench_peer");
      std::string file = "/tmp/drovik_bench_peer/input";
      {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
      }
      for (const char* p : {"xz", "zpaq"}) {
        double c, d, ratio;
        if (peer(p, file, data.size(), all, c, d, ratio)) {
          std::printf("%-18s %7s %9.3f %9.3f %7.4f   (%s)\n", name.c_str(),
                      p[0] == 'x' ? "1" : "all", c, d, ratio, p[0] == 'x' ? "xz -9e" : "zpaq -m5");
          for (const auto& [t, r] : rows)
            std::printf("%-18s %7d   vs %-8s compress %.2fx  decompress %.2fx  size %.3fx\n",
                        name.c_str(), t, p[0] == 'x' ? "xz -9e" : "zpaq -m5", r.c_mibs / c,
                        r.d_mibs / d, ratio > 0 ? r.ratio / ratio : 0);
        } else {
          std::printf("%-18s %s not available\n", name.c_str(), p);
        }
        std::fflush(stdout);
      }
      std::system("rm -rf /tmp/drovik_bench_peer");
    }
  }
  return 0;
}
