// Memory estimates and the caller's memory limit: each estimate bounds the peak a call
// really takes (measured in a child process of its own), a call over the limit runs on
// fewer threads with the same bytes, and one that does not fit on one thread is refused
// with a message that names its need and the limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_support.h"
#include "common/fixtures.h"

namespace {

using namespace api;

constexpr uint64_t MIB = 1 << 20;

// The resident-set peak the process reaches, in bytes (VmHWM).
uint64_t peak_rss() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// What a measured call gives back: how far it raised the resident peak above what its
// process held when it started, and the bytes it left in the output it was handed.
struct Measured {
  uint64_t growth = UINT64_MAX;
  Bytes out;
};

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool send(int fd, const Measured& m) {
  const uint64_t size = m.out.size();
  return write_all(fd, &m.growth, sizeof m.growth) && write_all(fd, &size, sizeof size) &&
         write_all(fd, m.out.data(), m.out.size());
}

bool receive(int fd, Measured& m) {
  uint64_t size = 0;
  if (!read_all(fd, &m.growth, sizeof m.growth) || !read_all(fd, &size, sizeof size)) return false;
  m.out.resize(size);
  return read_all(fd, m.out.data(), size);
}

using Call = std::function<void(void*& out, size_t& n)>;
using Then = std::function<Measured(const Bytes& out)>;

// Runs body in a child so that nothing the calling process held before counts twice, and
// hands back its growth and output; then, when given, runs in that child afterwards on
// body's output (a second measured call there starts from a heap body has used, as when
// the caller makes the first call itself), and what it gives comes back too.
std::pair<Measured, Measured> peak_growth(const Call& body, const Then& then = nullptr) {
  std::pair<Measured, Measured> got;
  int fd[2];
  if (pipe(fd) != 0) return got;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    // Resets the peak to the pages held now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = peak_rss();
    void* out = nullptr;
    size_t n = 0;
    body(out, n);
    Measured m;
    m.growth = peak_rss() - before;
    if (out) m.out.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
    drovik_free(out);
    const Measured after = then ? then(m.out) : Measured();
    _exit(send(fd[1], m) && send(fd[1], after) ? 0 : 1);
  }
  close(fd[1]);
  if (!receive(fd[0], got.first) || !receive(fd[0], got.second)) got = {};
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

// Text of the repository's own generator, so that the test runs the same on every machine.
Bytes repeated_text(size_t n) { return fixtures::generate(fixtures::Kind::kText, n); }

// Machine-code-like bytes: calls with relative targets among zeros and noise, which pass
// the filter's gate, so that the filter trial and its local templates are measured too.
Bytes code_like(size_t n) {
  Bytes b = noise(n, 9);
  for (size_t i = 0; i + 8 < n; i += 8) {
    if (i % 24 == 0) {
      b[i] = 0xE8;
      b[i + 3] = 0;
      b[i + 4] = 0;
    } else {
      b[i + 5] = b[i + 6] = b[i + 7] = 0;
    }
  }
  return b;
}

enum class Kind { text, noise, code };

struct Case {
  const char* name;
  size_t size;
  Kind kind;
  uint64_t chunk;
  int threads;
};

// Inputs of different sizes, kinds, layouts and thread counts; the measured peak of each
// direction stays under its estimate.
TEST(Memory, EstimatesBoundTheMeasuredPeak) {
  const Case cases[] = {
      {"small text, automatic", 150000, Kind::text, 0, 0},
      {"2 MiB text, 2 threads", 2 * MIB, Kind::text, 0, 2},
      {"3 MiB text, 4 threads, 64 KiB chunks", 3 * MIB, Kind::text, 65536, 4},
      {"2 MiB noise, 1 thread", 2 * MIB, Kind::noise, 0, 1},
      {"2 MiB code-like, 3 threads", 2 * MIB, Kind::code, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = c.kind == Kind::text    ? repeated_text(c.size)
                     : c.kind == Kind::noise ? noise(c.size, 5)
                                             : code_like(c.size);
    drovik_params p;
    drovik_params_init(&p);
    p.chunk = c.chunk;
    p.threads = c.threads;
    const uint64_t enc_estimate = drovik_compress_memory(in.data(), in.size(), &p);
    // Without the bytes, the bound holds for any input of the size: never below.
    EXPECT_GE(drovik_compress_memory(nullptr, in.size(), &p), enc_estimate);
    // The decoder is measured on the measured compression's archive, in a child of the
    // process that made it.
    const auto [enc, dec] = peak_growth(
        [&](void*& out, size_t& n) {
          drovik_compress(in.data(), in.size(), "x", 0, &p, &out, &n, nullptr, 0);
        },
        [&](const Bytes& archive) {
          return peak_growth([&](void*& out, size_t& n) {
                   drovik_decompress(archive.data(), archive.size(), &p, &out, &n, nullptr, 0);
                 })
              .first;
        });
    ASSERT_NE(enc.growth, UINT64_MAX);
    ASSERT_FALSE(enc.out.empty()) << "the measured compression gave no archive";
    const uint64_t enc_peak = enc.growth, dec_peak = dec.growth;
    uint64_t dec_estimate = 0;
    char err[256] = "";
    ASSERT_EQ(drovik_decompress_memory(enc.out.data(), enc.out.size(), &p, &dec_estimate, err,
                                       sizeof err),
              DROVIK_OK)
        << err;
    EXPECT_TRUE(dec.out == in) << "the measured decompression gave " << dec.out.size() << " bytes";
    std::printf(
        "[memory] %-40s compress peak %6.1f MiB estimate %6.1f MiB | decompress peak "
        "%6.1f MiB estimate %6.1f MiB\n",
        c.name, double(enc_peak) / MIB, double(enc_estimate) / MIB, double(dec_peak) / MIB,
        double(dec_estimate) / MIB);
    ASSERT_NE(dec_peak, UINT64_MAX);
    EXPECT_GT(enc_peak, 0u);
    EXPECT_LE(enc_peak, enc_estimate);
    EXPECT_LE(dec_peak, dec_estimate);
  }
}

// The headers alone are enough for the decompression estimate; too few bytes are refused.
TEST(Memory, DecompressionEstimateFromTheHeaders) {
  const Bytes in = repeated_text(MIB);
  const Result archive = compress(in, "name", 0, nullptr);
  ASSERT_EQ(archive.rc, DROVIK_OK) << archive.err;
  drovik_info info;
  drovik_info_init(&info);
  ASSERT_EQ(get_info(archive.out, info).rc, DROVIK_OK);
  const size_t head = archive.out.size() - info.inner_size + 64;
  uint64_t whole = 0, part = 0, few = 0;
  char err[256] = "";
  ASSERT_EQ(drovik_decompress_memory(archive.out.data(), archive.out.size(), nullptr, &whole, err,
                                     sizeof err),
            DROVIK_OK)
      << err;
  ASSERT_EQ(drovik_decompress_memory(archive.out.data(), head, nullptr, &part, err, sizeof err),
            DROVIK_OK)
      << err;
  EXPECT_EQ(part, whole);
  EXPECT_GT(whole, 2 * info.state_bytes) << "at least the states of the templates";
  EXPECT_NE(drovik_decompress_memory(archive.out.data(), 40, nullptr, &few, err, sizeof err),
            DROVIK_OK);
  // More threads need more.
  drovik_params one, many;
  drovik_params_init(&one);
  drovik_params_init(&many);
  one.threads = 1;
  many.threads = 8;
  uint64_t e1 = 0, e8 = 0;
  ASSERT_EQ(drovik_decompress_memory(archive.out.data(), head, &one, &e1, err, sizeof err),
            DROVIK_OK);
  ASSERT_EQ(drovik_decompress_memory(archive.out.data(), head, &many, &e8, err, sizeof err),
            DROVIK_OK);
  EXPECT_GT(e8, e1 + 6 * info.state_bytes);
}

// A limit between the one-thread and the many-thread estimates: both directions run on the
// most threads whose estimate fits (which the stats tell) and give the same bytes as
// without it; a limit below one thread refuses both with the need and the limit.
TEST(Memory, LimitThinsThreadsAndRefusesBelowOne) {
  const Bytes in = repeated_text(2 * MIB);
  drovik_stats stats;
  drovik_stats_init(&stats);
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 12;
  p.stats = &stats;
  const Result plain = compress(in, "x", 0, &p);
  ASSERT_EQ(plain.rc, DROVIK_OK) << plain.err;
  EXPECT_EQ(stats.threads, 12);
  const auto decode_estimate = [&](const drovik_params& q) {
    uint64_t bytes = 0;
    char err[256] = "";
    EXPECT_EQ(
        drovik_decompress_memory(plain.out.data(), plain.out.size(), &q, &bytes, err, sizeof err),
        DROVIK_OK)
        << err;
    return bytes;
  };
  drovik_params one = p;
  one.threads = 1;
  const uint64_t e12 = decode_estimate(p), e1 = decode_estimate(one);
  ASSERT_GT(e12, e1);

  drovik_params limited = p;
  limited.memory_limit = (e1 + e12) / 2;
  const uint64_t within = decode_estimate(limited);
  EXPECT_LE(within, limited.memory_limit);
  EXPECT_GE(within, e1);
  stats.threads = 0;
  const Result thinned = decompress(plain.out, &limited);
  ASSERT_EQ(thinned.rc, DROVIK_OK) << thinned.err;
  EXPECT_EQ(thinned.out, in);
  ASSERT_GE(stats.threads, 1);
  ASSERT_LT(stats.threads, 12);
  drovik_params more = p;
  more.threads = stats.threads + 1;
  EXPECT_GT(decode_estimate(more), limited.memory_limit) << "not the most threads that fit";

  drovik_params squeezed = p;
  squeezed.memory_limit = drovik_compress_memory(in.data(), in.size(), &one) + MIB;
  ASSERT_LT(squeezed.memory_limit, drovik_compress_memory(in.data(), in.size(), &p));
  EXPECT_LE(drovik_compress_memory(in.data(), in.size(), &squeezed), squeezed.memory_limit);
  stats.threads = 0;
  const Result thin = compress(in, "x", 0, &squeezed);
  ASSERT_EQ(thin.rc, DROVIK_OK) << thin.err;
  EXPECT_EQ(thin.out, plain.out) << "fewer threads, the same archive";
  EXPECT_GE(stats.threads, 1);
  EXPECT_LT(stats.threads, 12);

  drovik_params tiny = p;
  tiny.memory_limit = 8 * MIB;
  const Result no_enc = compress(in, "x", 0, &tiny);
  EXPECT_EQ(no_enc.rc, DROVIK_E_MEMORY);
  EXPECT_EQ(no_enc.err.rfind("compression needs about ", 0), 0u) << no_enc.err;
  EXPECT_NE(no_enc.err.find("on 12 threads, over the memory limit of 8 MiB; it does not fit on "
                            "one thread"),
            std::string::npos)
      << no_enc.err;
  EXPECT_TRUE(no_enc.out.empty());
  const Result no_dec = decompress(plain.out, &tiny);
  EXPECT_EQ(no_dec.rc, DROVIK_E_MEMORY);
  EXPECT_EQ(no_dec.err.rfind("decompression needs about ", 0), 0u) << no_dec.err;
  EXPECT_NE(no_dec.err.find("over the memory limit of 8 MiB; it does not fit on one thread"),
            std::string::npos)
      << no_dec.err;
  EXPECT_TRUE(no_dec.out.empty());
}

}  // namespace
