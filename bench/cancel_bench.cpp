// Cancellation latency through the public calls: a compression and a decompression of a
// few MiB whose cancel poll starts saying stop a given time into the call; prints, per
// point, the time from the first poll that said stop to the call's return, the time from the
// moment the stop was due (what a user waits), and the polls made (how often the library
// asks).
//
//   bench_cancel_bench [--threads N] [--size MiB] [--model 1|2] [file ...]
//
// Without files the input is the shared corpus's text files, repeated up to the size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <drovik.h>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Poll {
  Clock::time_point start;
  double stop_after_s = 0;
  std::atomic<int> polls{0};
  std::atomic<bool> said_stop{false};
  Clock::time_point first_stop;
};

int poll(void* user) {
  Poll& p = *static_cast<Poll*>(user);
  ++p.polls;
  if (p.said_stop) return 1;
  const double t = std::chrono::duration<double>(Clock::now() - p.start).count();
  if (t < p.stop_after_s) return 0;
  p.first_stop = Clock::now();
  p.said_stop = true;
  return 1;
}

struct Outcome {
  int rc = 0;
  double latency_ms = -1;  // first stop to return; -1 when the call ended before
  double waited_ms = -1;   // from the moment the stop was due to return
  double call_s = 0;
  int polls = 0;
};

Outcome run(bool decode, const Bytes& in, double stop_after_s, int threads, int model) {
  Poll p;
  drovik_params params;
  drovik_params_init(&params);
  params.threads = threads;
  params.model = model;
  params.user = &p;
  params.cancel = poll;
  p.stop_after_s = stop_after_s;
  void* out = nullptr;
  size_t out_size = 0;
  char err[256];
  p.start = Clock::now();
  Outcome o;
  o.rc = decode ? drovik_decompress(in.data(), in.size(), &params, &out, &out_size, err, sizeof err)
                : drovik_compress(in.data(), in.size(), "in", 0, &params, &out, &out_size, err,
                                  sizeof err);
  const Clock::time_point end = Clock::now();
  if (o.rc == DROVIK_OK) drovik_free(out);
  o.call_s = std::chrono::duration<double>(end - p.start).count();
  if (p.said_stop) {
    o.latency_ms = std::chrono::duration<double, std::milli>(end - p.first_stop).count();
    o.waited_ms = o.call_s * 1000.0 - stop_after_s * 1000.0;
  }
  o.polls = p.polls.load();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4, model = 1;
  uint64_t size = 4u << 20;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else if (a == "--size" && i + 1 < argc)
      size = static_cast<uint64_t>(std::atof(argv[++i]) * 1048576.0);
    else if (a == "--model" && i + 1 < argc)
      model = std::atoi(argv[++i]);
    else
      files.push_back(a);
  }
  if (files.empty())
    for (const char* f : {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"})
      files.push_back(std::string(DROVIK_SHARED) + "/corpus/" + f);
  Bytes input;
  while (input.size() < size) {
    const size_t before = input.size();
    for (const std::string& f : files) {
      const Bytes b = read_file(f);
      input.insert(input.end(), b.begin(),
                   b.begin() + std::min<size_t>(b.size(), size - input.size()));
    }
    if (input.size() == before) {
      std::fprintf(stderr, "no input bytes\n");
      return 2;
    }
  }

  // The whole calls first, to place the stops inside them.
  drovik_params plain;
  drovik_params_init(&plain);
  plain.threads = threads;
  plain.model = model;
  void* arc = nullptr;
  size_t arc_size = 0;
  char err[256];
  const Clock::time_point t0 = Clock::now();
  if (drovik_compress(input.data(), input.size(), "in", 0, &plain, &arc, &arc_size, err,
                      sizeof err)) {
    std::fprintf(stderr, "compress: %s\n", err);
    return 1;
  }
  const double compress_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const Bytes archive(static_cast<uint8_t*>(arc), static_cast<uint8_t*>(arc) + arc_size);
  drovik_free(arc);
  const Outcome whole = run(true, archive, 1e9, threads, model);
  std::printf("input %.1f MiB, model %d, %d threads: compress %.2f s, decompress %.2f s\n",
              static_cast<double>(input.size()) / 1048576.0, model, threads, compress_s,
              whole.call_s);
  std::printf("%-10s %8s %12s %10s %8s %8s\n", "call", "stop_at", "latency_ms", "waited_ms",
              "call_s", "polls");
  for (const bool decode : {false, true}) {
    const double total = decode ? whole.call_s : compress_s;
    for (const double share : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      const Outcome o = run(decode, decode ? archive : input, share * total, threads, model);
      std::printf("%-10s %7.0f%% %12.1f %10.1f %8.2f %8d%s\n", decode ? "decompress" : "compress",
                  share * 100, o.latency_ms, o.waited_ms, o.call_s, o.polls,
                  o.rc == DROVIK_E_CANCELLED ? "" : "  (not cancelled)");
    }
  }
  return 0;
}
