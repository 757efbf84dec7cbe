// Model benchmark: single-thread coding speed of the chunk entry for every encoder
// configuration on text and on machine code, the cost of preparing one chunk state from a
// template next to coding a 4 KiB and a 64 KiB chunk, and (when installed) `zpaq -m5 -t1`
// on the same files, side by side.
//
// usage: bench_model_bench [--quick] [--no-zpaq] [--no-huge] [--cpu-time] [--config NAME]
//                          [--tbits WORD] [text] [code]
// --cpu-time measures the thread's processor time instead of wall time: on a machine shared
// with other work it leaves out the time the thread waits for a core.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "model/chunk_coder.h"
#include "model/gen1/configs.h"
#include "model/gen1/model.h"
#include "model/gen1/state.h"
#include "model/tables.h"

using namespace drovik;

namespace {

bool g_cpu_time = false;

// Wall time, or the thread's processor time with --cpu-time.
struct Clock {
  using time_point = double;
  static double now() {
    if (g_cpu_time) {
      timespec ts;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
double secs(double a, double b) { return b - a; }

struct Cfg {
  const char* name;
  uint32_t tbits, ext, flags, vw;
  float lr;
};

// The encoder's configurations (model/configs.h), each with the header words the automatic
// choice writes for it.
std::vector<Cfg> encoder_configs() {
  std::vector<Cfg> all;
  for (const drovik::EncoderConfig& e : drovik::ENCODER_CONFIGS)
    if (e.chosen)
      all.push_back(Cfg{e.name, e.words.tbits, e.words.ext_word, e.words.flags,
                        e.words.variant_word, e.words.learning_rate});
  return all;
}

bool read_file(const std::string& path, long off, long len, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  if (len < 0 || off + len > size) len = size - off;
  if (len <= 0) {
    std::fclose(f);
    return false;
  }
  out.resize(static_cast<size_t>(len));
  std::fseek(f, off, SEEK_SET);
  size_t got = std::fread(out.data(), 1, static_cast<size_t>(len), f);
  std::fclose(f);
  return got == static_cast<size_t>(len);
}

drovik::Scalars fresh_scalars() {
  drovik::Scalars sc;
  for (int i = 0; i < 128; i++) sc.mm1[i] = sc.mm2[i] = drovik::CountPair{2, 2};
  sc.word = sc.word1 = sc.word2 = 0;
  return sc;
}

// A state-sized buffer on 2 MiB boundaries, with transparent huge pages requested.
struct HugeBuf {
  uint8_t* p = nullptr;
  size_t n = 0;
  HugeBuf() = default;
  HugeBuf(const HugeBuf&) = delete;
  void alloc(size_t bytes, bool huge) {
    n = bytes;
    size_t al = static_cast<size_t>(2) << 20, sz = (bytes + al - 1) / al * al;
    void* q = nullptr;
    if (posix_memalign(&q, al, sz) != 0) std::abort();
    p = static_cast<uint8_t*>(q);
    if (huge) madvise(p, sz, MADV_HUGEPAGE);
    std::memset(p, 0, bytes);
  }
  ~HugeBuf() { std::free(p); }
  uint8_t* data() { return p; }
  size_t size() const { return n; }
};

bool g_huge = true;

struct Bench {
  Cfg c;
  int nm, nmix;
  uint64_t bytes;
  HugeBuf tmpl, state;
  drovik::Tabs tabs = drovik::default_tabs();
  explicit Bench(const Cfg& cfg) : c(cfg) {
    nm = drovik::nm_of_mask(c.vw);
    nmix = drovik::nmix_of_mask(c.vw);
    bytes = drovik::state_bytes(static_cast<int>(c.tbits), nmix, nm);
    tmpl.alloc(bytes, g_huge);
    state.alloc(bytes, g_huge);
    drovik::init_state_buffer(tmpl.data(), static_cast<int>(c.tbits), nmix, nm);
    prepare();
  }
  void prepare() { std::memcpy(state.data(), tmpl.data(), bytes); }
  // The state holds a copy of the template made outside the timing (prepare), so the entry
  // starts on it without copying again: the speeds are those of the bit step, and the
  // copy has a column of its own.
  drovik::ChunkSource source() {
    words = drovik::ModelWords{c.tbits, c.ext, c.flags, c.vw, c.lr};
    scalars = fresh_scalars();
    return drovik::ChunkSource::primed(words, drovik::ByteView{state.data(), bytes}, scalars,
                                       drovik::DictView{});
  }
  uint32_t encode(const uint8_t* src, uint64_t len, std::vector<uint8_t>& out) {
    uint64_t cap = len + len / 8 + 64;
    out.resize(cap);
    return drovik::ChunkCoder(tabs).encode(source(), state.data(), drovik::ByteView{src, len},
                                           drovik::ByteSpan{out.data(), cap});
  }
  void decode(const std::vector<uint8_t>& in, uint32_t size, uint8_t* dst, uint64_t len) {
    drovik::ChunkCoder(tabs).decode(source(), state.data(), size,
                                    drovik::ByteView{in.data(), in.size()},
                                    drovik::ByteSpan{dst, len});
  }
  drovik::ModelWords words;
  drovik::Scalars scalars;
};

// Codes data in 64 KiB chunks, each from a fresh template copy; returns enc and dec MiB/s.
void speed(Bench& b, const std::vector<uint8_t>& data, double& enc, double& dec, uint64_t& coded,
           bool& ok) {
  const uint64_t chunk = 65536;
  std::vector<uint8_t> out, back(data.size());
  std::vector<std::vector<uint8_t>> outs;
  std::vector<uint32_t> sizes;
  double te = 0, td = 0;
  coded = 0;
  for (uint64_t off = 0; off < data.size(); off += chunk) {
    uint64_t len = std::min<uint64_t>(chunk, data.size() - off);
    b.prepare();
    auto t0 = Clock::now();
    uint32_t s = b.encode(data.data() + off, len, out);
    te += secs(t0, Clock::now());
    outs.push_back(out);
    sizes.push_back(s);
    coded += s & 0x7FFFFFFF;
  }
  size_t i = 0;
  for (uint64_t off = 0; off < data.size(); off += chunk, i++) {
    uint64_t len = std::min<uint64_t>(chunk, data.size() - off);
    b.prepare();
    auto t0 = Clock::now();
    b.decode(outs[i], sizes[i], back.data() + off, len);
    td += secs(t0, Clock::now());
  }
  ok = back == data;
  enc = data.size() / 1048576.0 / te;
  dec = data.size() / 1048576.0 / td;
}

double zpaq_speed(const std::string& path, uint64_t& csize) {
  if (std::system("command -v zpaq >/dev/null 2>&1") != 0) return -1;
  std::string arc = "/tmp/dvk_model_bench_" + std::to_string(static_cast<long>(getpid())) + ".zpaq";
  std::remove(arc.c_str());
  std::string cmd = "zpaq a " + arc + " '" + path + "' -m5 -t1 >/dev/null 2>&1";
  // zpaq runs in a child process: wall time always.
  const auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  FILE* f = std::fopen(arc.c_str(), "rb");
  csize = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    csize = static_cast<uint64_t>(std::ftell(f));
    std::fclose(f);
  }
  std::remove(arc.c_str());
  return rc == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, no_zpaq = false;
  uint32_t tbits_override = 0;
  std::string only;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--quick")
      quick = true;
    else if (a == "--no-zpaq")
      no_zpaq = true;
    else if (a == "--no-huge")
      g_huge = false;
    else if (a == "--cpu-time")
      g_cpu_time = true;
    else if (a == "--config" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--tbits" && i + 1 < argc)  // analysis: override the table word
      tbits_override = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    else
      files.push_back(a);
  }
  std::string text_path =
      files.size() > 0 ? files[0] : std::string(DROVIK_SHARED) + "/corpus/lcet10.txt";
  std::string code_src = files.size() > 1 ? files[1] : "/usr/lib/x86_64-linux-gnu/libz3.so.4";
  const long code_len = quick ? 131072 : 524288;
  std::vector<uint8_t> text, code;
  if (!read_file(text_path, 0, quick ? 131072 : -1, text)) {
    std::fprintf(stderr, "cannot read %s\n", text_path.c_str());
    return 1;
  }
  if (!read_file(code_src, 2097152, code_len, code)) {
    std::fprintf(stderr, "cannot read %s\n", code_src.c_str());
    return 1;
  }
  // The code slice as its own file, so that zpaq sees the same bytes.
  std::string code_path =
      "/tmp/dvk_model_bench_code_" + std::to_string(static_cast<long>(getpid())) + ".bin";
  if (FILE* f = std::fopen(code_path.c_str(), "wb")) {
    std::fwrite(code.data(), 1, code.size(), f);
    std::fclose(f);
  }
  std::string text_cut = text_path;
  if (quick) {
    text_cut = "/tmp/dvk_model_bench_text_" + std::to_string(static_cast<long>(getpid())) + ".txt";
    if (FILE* f = std::fopen(text_cut.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  std::printf("model benchmark, one thread; text %s (%zu bytes), code %s @2MiB (%zu bytes)\n",
              text_path.c_str(), text.size(), code_src.c_str(), code.size());
  std::printf("%-12s %9s | %9s %9s %8s | %9s %9s %8s | %9s %8s %8s %7s %8s\n", "config",
              "state MiB", "text enc", "text dec", "ratio", "code enc", "code dec", "ratio",
              "copy ms", "4K ms", "64K ms", "copy/4K", "setup us");
  std::printf(
      "(enc/dec in MiB/s over 64 KiB chunks; copy = template copy of the whole state; "
      "setup = the entry's per-chunk start on a state that holds the template)\n");
  double sum_text = 0, sum_code = 0;
  int n = 0;
  for (const Cfg& c : encoder_configs()) {
    if (!only.empty() && only != c.name) continue;
    Cfg cc = c;
    if (tbits_override) cc.tbits = tbits_override;
    Bench b(cc);
    double te, tdd, ce, cd;
    uint64_t tcs, ccs;
    bool ok1, ok2;
    speed(b, text, te, tdd, tcs, ok1);
    speed(b, code, ce, cd, ccs, ok2);
    // Preparation (template copy) against coding one 4 KiB and one 64 KiB chunk.
    const int reps = quick ? 5 : 20;
    double tp = 0, t4 = 0, t64 = 0;
    std::vector<uint8_t> out;
    for (int r = 0; r < reps; r++) {
      auto t0 = Clock::now();
      b.prepare();
      auto t1 = Clock::now();
      b.encode(text.data() + 4096 * (r % 8), 4096, out);
      auto t2 = Clock::now();
      b.prepare();
      auto t3 = Clock::now();
      b.encode(text.data(), std::min<uint64_t>(65536, text.size()), out);
      auto t4c = Clock::now();
      tp += secs(t0, t1) + secs(t2, t3);
      t4 += secs(t1, t2);
      t64 += secs(t3, t4c);
    }
    // The entry's per-chunk start on a prepared state (bind, parameter set, registers): an
    // empty chunk.
    double tk = 0;
    for (int r = 0; r < 1000; r++) {
      auto t0 = Clock::now();
      b.encode(text.data(), 0, out);
      tk += secs(t0, Clock::now());
    }
    tk /= 1000;
    tp /= 2 * reps;
    t4 /= reps;
    t64 /= reps;
    std::printf(
        "%-12s %9.1f | %9.3f %9.3f %8.3f | %9.3f %9.3f %8.3f | %9.3f %8.3f %8.2f %6.1f%% %8.2f%s\n",
        c.name, b.bytes / 1048576.0, te, tdd, static_cast<double>(tcs) / text.size(), ce, cd,
        static_cast<double>(ccs) / code.size(), tp * 1e3, t4 * 1e3, t64 * 1e3, 100 * tp / t4,
        tk * 1e6, ok1 && ok2 ? "" : "  ROUND TRIP FAILED");
    std::fflush(stdout);
    sum_text += te;
    sum_code += ce;
    n++;
  }
  if (n) std::printf("mean encode MiB/s: text %.3f, code %.3f\n", sum_text / n, sum_code / n);
  uint64_t zt = 0, zc = 0;
  double zpt = -1, zpc = -1;
  if (!no_zpaq) {
    zpt = zpaq_speed(text_cut, zt);
    zpc = zpaq_speed(code_path, zc);
  }
  if (zpt > 0 && zpc > 0) {
    std::printf("zpaq -m5 -t1: text %.3f MiB/s (ratio %.3f), code %.3f MiB/s (ratio %.3f)\n",
                text.size() / 1048576.0 / zpt, static_cast<double>(zt) / text.size(),
                code.size() / 1048576.0 / zpc, static_cast<double>(zc) / code.size());
    if (n)
      std::printf("speed vs zpaq (mean encode): text %.2fx, code %.2fx\n",
                  sum_text / n / (text.size() / 1048576.0 / zpt),
                  sum_code / n / (code.size() / 1048576.0 / zpc));
  } else if (!no_zpaq) {
    std::printf("zpaq not available: install the Debian package zpaq for the comparison\n");
  }
  std::remove(code_path.c_str());
  if (quick) std::remove(text_cut.c_str());
  return 0;
}
