// Generation-2 model benchmark: emulates the archive's chunk pipeline on each file and
// prints its coded size and one-thread speed both ways.
//
// usage: bench_model2_bench [--chunk MIB] [--threads N] [--region MIB] [--e8e9] [--cold]
//                           [--no-dict] [--ctx-bits B] [--rate R] [--sse S]
//                           [--flags-off MASK] FILE...
//
// The prime chunks (the first and two spread ones, at most 3 MiB) are coded cold; a
// template learns over them; every other chunk is coded from a copy of the template with
// a dictionary of the prime pool and the region before the chunk (--region MiB, default
// 8), then decoded and compared. Speeds are bytes over the summed thread processor time
// of coding alone (not the template copies or the dictionary indexes).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "codec/e8e9.h"
#include "codec/waves.h"
#include "model/chunk_coder.h"
#include "model/generation.h"
#include "model/gen2/model2_words.h"
#include "model/state_buffer.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

double thread_secs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Options {
  uint64_t chunk = 1 << 20;
  int threads = 6;
  uint64_t region = 8ull << 20;
  bool e8e9 = false, cold = false, dict = true;
  int ctx_bits = 0, rate = 0, sse = 0;
  uint32_t flags_off = 0;  // flag bits to clear (components to leave out)
};

struct Totals {
  std::atomic<uint64_t> coded{0};
  std::atomic<uint64_t> enc_ns{0}, dec_ns{0};
  std::atomic<int> bad{0};
  std::atomic<uint64_t> digest{0};  // sum over chunks of a hash of each one's coded bytes
};

// FNV-1a over bytes, seeded, so equal outputs can be checked across builds.
uint64_t fnv64(const uint8_t* p, uint64_t n, uint64_t seed) {
  uint64_t h = 0xCBF29CE484222325ull ^ seed;
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

void code_chunk(const Model2Words& w, const ChunkSource& src, const uint8_t* data, uint64_t n,
                uint8_t* buf, Totals& tot, uint64_t index) {
  ChunkCoder coder(default_tabs());
  std::vector<uint8_t> slot(n + 64), back(n);
  (void)w;
  const double t0 = thread_secs();
  const uint32_t word =
      coder.encode(src, buf, ByteView{data, n}, ByteSpan{slot.data(), slot.size()});
  const double t1 = thread_secs();
  coder.decode(src, buf, word, ByteView{slot.data(), slot.size()}, ByteSpan{back.data(), n});
  const double t2 = thread_secs();
  tot.coded += (word & 0x80000000u) ? n : word;
  const uint64_t stored = (word & 0x80000000u) ? 0 : std::min<uint64_t>(word, slot.size());
  tot.digest += fnv64(slot.data(), stored, index * 0x9E3779B97F4A7C15ull + word);
  tot.enc_ns += static_cast<uint64_t>((t1 - t0) * 1e9);
  tot.dec_ns += static_cast<uint64_t>((t2 - t1) * 1e9);
  if (std::memcmp(back.data(), data, n) != 0) ++tot.bad;
}

void run_file(const char* path, const Options& o) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return;
  }
  std::vector<uint8_t> in;
  uint8_t tmp[1 << 16];
  size_t got;
  while ((got = std::fread(tmp, 1, sizeof tmp, f)) > 0) in.insert(in.end(), tmp, tmp + got);
  std::fclose(f);
  if (o.e8e9) e8e9_forward(in.data(), in.size());
  const uint64_t n = in.size();
  const uint64_t chunks = (n + o.chunk - 1) / o.chunk;
  Model2Words w = model2_words_for(n, static_cast<uint32_t>(o.chunk));
  if (o.ctx_bits) w.set_m2_context_bits(o.ctx_bits);
  if (o.rate) w.set_m2_mixer_rate(o.rate);
  if (o.sse) w.set_m2_sse_shift(o.sse);
  w.flags &= ~o.flags_off;
  std::string err;
  if (!check_model2_words(w, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return;
  }
  const uint64_t sbytes = model_generation(w).state_bytes(w);
  // Prime chunks: the first and the ones at a third and two thirds.
  std::vector<uint64_t> prime;
  for (uint64_t k : {uint64_t{0}, chunks / 3, 2 * chunks / 3})
    if (k < chunks && (prime.empty() || prime.back() != k)) prime.push_back(k);
  if (o.cold) {
    prime.clear();
    for (uint64_t k = 0; k < chunks; ++k) prime.push_back(k);
  }
  std::vector<uint8_t> pool;
  for (uint64_t k : prime)
    pool.insert(pool.end(), in.begin() + static_cast<long>(k * o.chunk),
                in.begin() + static_cast<long>(std::min(n, (k + 1) * o.chunk)));
  std::vector<char> is_prime(chunks, 0);
  for (uint64_t k : prime) is_prime[k] = 1;

  StateBuffer tmpl(sbytes);
  const double tl0 = thread_secs();
  {
    ChunkSource cold = ChunkSource::cold(w);
    LearningState ls(cold, default_tabs(), tmpl.data());
    if (!o.cold) ls.pass(pool.data(), pool.size());
  }
  const double tl1 = thread_secs();
  Scalars sc{};
  Totals tot;
  std::atomic<uint64_t> next{0};
  auto worker = [&]() {
    StateBuffer sb(sbytes);
    uint8_t* buf = sb.data();
    IndexedDict d;  // the archive's own dictionary record and index
    for (;;) {
      const uint64_t k = next++;
      if (k >= chunks) break;
      const uint8_t* data = in.data() + k * o.chunk;
      const uint64_t len = std::min(n, (k + 1) * o.chunk) - k * o.chunk;
      if (is_prime[k]) {
        code_chunk(w, ChunkSource::cold(w), data, len, buf, tot, k);
        continue;
      }
      DictView dv;
      if (o.dict) {
        d.bytes = pool;
        const uint64_t start = k * o.chunk > o.region ? k * o.chunk - o.region : 0;
        d.bytes.insert(d.bytes.end(), in.begin() + static_cast<long>(start),
                       in.begin() + static_cast<long>(k * o.chunk));
        index_dict(d, 1);
        dv = d.view();
      }
      const ChunkSource src = ChunkSource::primed(w, ByteView{tmpl.data(), tmpl.size()}, sc, dv);
      code_chunk(w, src, data, len, buf, tot, k);
    }
  };
  std::vector<std::thread> pool_threads;
  for (int t = 0; t < o.threads; ++t) pool_threads.emplace_back(worker);
  for (auto& t : pool_threads) t.join();
  const double mib = static_cast<double>(n) / 1048576.0;
  std::printf(
      "%-28s %10llu -> %10llu  %.4f bpc  enc %.2f MiB/s  dec %.2f MiB/s  learn %.2f "
      "MiB/s  state %.1f MiB  digest %016llx %016llx%s\n",
      path, static_cast<unsigned long long>(n), static_cast<unsigned long long>(tot.coded.load()),
      8.0 * static_cast<double>(tot.coded.load()) / static_cast<double>(n ? n : 1),
      mib / (1e-9 * static_cast<double>(tot.enc_ns.load()) + 1e-12),
      mib / (1e-9 * static_cast<double>(tot.dec_ns.load()) + 1e-12),
      static_cast<double>(pool.size()) / 1048576.0 / (tl1 - tl0 + 1e-12),
      static_cast<double>(sbytes) / 1048576.0,
      static_cast<unsigned long long>(fnv64(tmpl.data(), sbytes, 0)),
      static_cast<unsigned long long>(tot.digest.load()), tot.bad ? "  MISMATCH" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto num = [&]() { return i + 1 < argc ? std::atoll(argv[++i]) : 0; };
    if (a == "--chunk")
      o.chunk = static_cast<uint64_t>(num()) << 20;
    else if (a == "--threads")
      o.threads = static_cast<int>(num());
    else if (a == "--region")
      o.region = static_cast<uint64_t>(num()) << 20;
    else if (a == "--e8e9")
      o.e8e9 = true;
    else if (a == "--cold")
      o.cold = true;
    else if (a == "--no-dict")
      o.dict = false;
    else if (a == "--ctx-bits")
      o.ctx_bits = static_cast<int>(num());
    else if (a == "--rate")
      o.rate = static_cast<int>(num());
    else if (a == "--flags-off")
      o.flags_off = static_cast<uint32_t>(num());
    else if (a == "--sse")
      o.sse = static_cast<int>(num());
    else
      break;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: bench_model2_bench [options] FILE...\n");
    return 2;
  }
  for (; i < argc; ++i) run_file(argv[i], o);
  return 0;
}
