// Priming benchmark: template priming speed (sequential, reduced-table, parallel), the
// parallel path's peak memory in state buffers, and dictionary index building.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>
#include "common/clock.h"
#include "common/run_context.h"
#include "model/gen1/configs.h"
#include "model/gen1/state.h"
#include "model/tables.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

// Concatenates the files in list order, starting over from the first as often as needed, and cuts
// the last one so the result is exactly len bytes. One missing or empty file makes the whole
// result empty, which main reports as a missing corpus; it also keeps the outer loop from spinning
// without progress.
std::vector<uint8_t> corpus_mix(size_t len) {
  static const char* names[] = {"alice29.txt",    "kppkn.gtb",   "geo.protodata", "html",
                                "fireworks.jpeg", "lcet10.txt",  "urls.10K",      "paper-100k.pdf",
                                "plrabn12.txt",   "asyoulik.txt"};
  std::vector<uint8_t> out;
  while (out.size() < len) {
    for (const char* n : names) {
      std::ifstream f(std::string(DROVIK_SHARED) + "/corpus/" + n, std::ios::binary);
      std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (b.empty()) return {};
      out.insert(out.end(), b.begin(), b.begin() + std::min(b.size(), len - out.size()));
      // Leaves only the inner loop; the outer condition is then false as well.
      if (out.size() == len) break;
    }
  }
  return out;
}

// Every allocation of this program is counted, so the peak of live bytes during one call
// shows how many state buffers it held at once.
std::atomic<int64_t> g_live{0}, g_peak{0};

void note_alloc(int64_t n) {
  // fetch_add returns the total before the addition, so adding n again gives the live total just
  // after this allocation, even when several threads allocate at once.
  const int64_t now = g_live.fetch_add(n) + n;
  int64_t p = g_peak.load();
  // A failed exchange reloads p with the current peak, so the loop ends once this thread has
  // stored its value or another has stored one at least as high.
  while (now > p && !g_peak.compare_exchange_weak(p, now)) {
  }
}

double mib(size_t n) { return n / 1048576.0; }

}  // namespace

// Size-prefixed allocations (16 bytes keep the default alignment).
void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  // Counts the requested size without the 16-byte prefix, the same number that delete later reads
  // back and subtracts.
  note_alloc(static_cast<int64_t>(n));
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // Steps back to the address malloc returned, where the size is stored. The array and sized forms
  // all end up here, so each block they free must come from the operator new above.
  char* b = static_cast<char*>(p) - 16;
  g_live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(b)));
  std::free(b);
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  const size_t prime_len = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : (1u << 20);
  const size_t dict_len = 8u << 20;
  uint32_t ph[256];
  drovik::fill_partial_hashes(ph);
  drovik::Tabs tabs;
  tabs.stretch = drovik::DVK_STRETCH;
  tabs.ph = ph;
  tabs.squash = drovik::DVK_SQUASH;
  tabs.arith = 2;

  // The text configuration of variant 221 (family 76) with the default table word 17.
  drovik::Model1Words v221;
  for (int i = 0; i < drovik::ENCODER_CONFIG_COUNT; i++)
    if (std::strcmp(drovik::ENCODER_CONFIGS[i].name, "v221") == 0)
      v221 = drovik::ENCODER_CONFIGS[i].words;
  const uint64_t sb = drovik::state_bytes(v221);

  // One buffer serves both benchmarks, each reading a prefix: by default it holds 8 MiB, of which
  // priming uses the first 1 MiB.
  const std::vector<uint8_t> data = corpus_mix(std::max(prime_len, dict_len));
  if (data.empty()) {
    std::fprintf(stderr, "prime_bench: corpus not found under %s\n", DROVIK_SHARED);
    return 1;
  }
  std::printf("state buffer %.2f MiB, priming data %.2f MiB, 1 pass, %d hardware threads\n",
              mib(sb), mib(prime_len), drovik::hardware_threads());

  std::vector<uint8_t> tmpl;
  drovik::Scalars sc;
  struct Run {
    const char* name;
    int parallel, r;
  } runs[] = {{"sequential", 0, 0}, {"reduced-table r=1", 0, 1}, {"parallel", 1, 0}};
  for (const Run& r : runs) {
    tmpl.clear();
    // clear alone keeps the capacity, and a buffer left from the previous run would count in base
    // instead of in this run's peak.
    tmpl.shrink_to_fit();
    const int64_t base = g_live.load();
    // Restarting the peak at the current live total lets the later subtraction drop the corpus and
    // anything else already allocated.
    g_peak.store(base);
    // Works on a copy, so the reduced-table setting of one run does not carry into the next.
    drovik::Model1Words p = v221;
    p.set_reduced_tables(r.r);
    const double t0 = steady_ms();
    drovik::prime_template(drovik::TrainSettings{p, tabs, 1, r.parallel != 0},
                           drovik::ByteView{data.data(), prime_len}, drovik::ByteView{}, 65536,
                           drovik::TrainedTemplate{tmpl, sc});
    const double ms = steady_ms() - t0;
    std::printf("prime_template %-18s %8.1f ms  %6.3f MiB/s", r.name, ms,
                mib(prime_len) / (ms / 1e3));
    const int64_t peak = g_peak.load() - base;
    std::printf("  peak +%.1f MiB = %.2f state buffers", mib(peak), static_cast<double>(peak) / sb);
    std::printf("\n");
  }
  // One slice per full 8192 bytes, capped at 24, which is where 196608 >> 13 arrives too. 100000
  // bytes give T = 12 and an expected peak of 13 buffers; the default 1 MiB gives 24 and 25.
  const size_t T = prime_len < 196608 ? prime_len >> 13 : 24;
  std::printf("parallel path: T = %zu slices, expected peak T + 1 = %zu state buffers\n", T, T + 1);

  std::vector<int> h4, h8, p4, p8, o4, o8;
  for (int threads : {1, 4, 8}) {
    const double t0 = steady_ms();
    // The single-thread row times the separate serial builder, giving a baseline for the parallel
    // one.
    if (threads == 1)
      drovik::build_dict_index(data.data(), dict_len, 21, h4, h8, p4, p8, &o4, &o8);
    else
      drovik::build_dict_index_par(data.data(), dict_len, 21, h4, h8, p4, p8, threads, &o4, &o8);
    const double ms = steady_ms() - t0;
    std::printf("dict index %.0f MiB bits=21 threads=%d %8.1f ms  %7.1f MiB/s\n", mib(dict_len),
                threads, ms, mib(dict_len) / (ms / 1e3));
  }
  return 0;
}
