/*
 * Formats sizes, speeds, times and the library's result structs as text and prints them. Reports
 * meant as a command's result (themes, test line, archive, members, benchmark) go to standard
 * output; summaries, progress, log lines and the legacy warning go to standard error, so they stay
 * out of data written to standard output. The print functions share the small converters human,
 * speed_mbps, percent_of and ratio_of, which return 0 rather than divide by zero. Print results
 * are not checked here; standard_output_failure finds a failed write to standard output when the
 * run ends.
 */
#include "cli/report.h"

#include <cstdio>
#include <ctime>

#include "cli/printable.h"

// The length is fixed here and in the header's extern declaration, so adding a name means changing
// both. Too few names would leave null pointers at the end, which is_theme and print_themes would
// then use as strings.
const char* const THEMES[20] = {
    "github-dark",
    "one-dark",
    "dracula",
    "monokai",
    "tokyo-night",
    "catppuccin-mocha",
    "nord",
    "solarized-dark",
    "gruvbox-dark",
    "github-light",
    "catppuccin-latte",
    "solarized-light",
    "flower",
    "toy",
    "hot-pink",
    "boy-blue",
    "muscle-car",
    "candy",
    "rainbow",
    "vintage-radio",
};

namespace {
// Assumed single-stream speed of the reference compressor at level 5, MB/s.
constexpr double TARN5_MBPS = 0.4;

double ratio_of(uint64_t out, uint64_t in) {
  return in ? static_cast<double>(out) / static_cast<double>(in) : 0.0;
}
}  // namespace

// The match is exact and case-sensitive: "nord" is found, "Nord" is not.
bool is_theme(const std::string& name) {
  for (const char* t : THEMES)
    if (name == t) return true;
  return false;
}

void print_themes() {
  std::printf("Available themes (--theme <name>):\n");
  for (const char* t : THEMES) std::printf("  %s\n", t);
}

// The unit is chosen from the exact byte count before any rounding: 1536 gives "1.5 KiB", and
// 1048575, the last value shown in KiB, gives "1024.0 KiB".
std::string human(uint64_t n) {
  char buf[64];
  if (n <= 1023)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  else if (n <= 0xFFFFF)
    std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(n) / 1024.0);
  else if (n <= 0x3FFFFFFF)
    std::snprintf(buf, sizeof buf, "%.2f MiB", static_cast<double>(n) / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(n) / 1073741824.0);
  return buf;
}

double speed_mbps(uint64_t bytes, double seconds) {
  // A zero, negative or NaN time fails the test and gives 0, so no infinity reaches a report.
  return seconds > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds : 0.0;
}

double percent_of(uint64_t out, uint64_t in) {
  // Both counts become double before the division, since an integer quotient would drop the
  // fraction: 250 of 1000 gives 25.0.
  return in ? 100.0 * static_cast<double>(out) / static_cast<double>(in) : 0.0;
}

std::string progress_line(double fraction, const char* label) {
  char buf[32];
  // Adding 0.5 and cutting off the fraction rounds: 0.125 becomes 13.0 and prints 13%, while 0.996
  // already prints 100%. The fraction is not clamped, so its range is up to the caller.
  std::snprintf(buf, sizeof buf, "progress %d%% ", static_cast<int>(100.0 * fraction + 0.5));
  // The label is joined as a string outside buf, so its length is not limited by the 32 bytes; a
  // null label counts as empty.
  return buf + std::string(label ? label : "") + "\n";
}

// The lambda captures nothing, which is what lets it convert to the plain function pointer the
// library takes; the user pointer is ignored.
ProgressPrinter progress_printer() {
  // One whole line per write and a flush: worker threads may report.
  return [](void*, double fraction, const char* label) {
    std::fputs(progress_line(fraction, label).c_str(), stderr);
    std::fflush(stderr);
  };
}

LogPrinter log_printer() {
  // fputs prints the line as data, so a percent sign in it is not read as a format, and no newline
  // is added.
  return [](void*, const char* line) { std::fputs(line, stderr); };
}

void print_compress_summary(const std::string& in_path, const std::string& out_path,
                            uint64_t in_size, uint64_t out_size, const drovik_stats& info) {
  // Speed counts input bytes, not compressed ones. Divided by the assumed TARN5_MBPS it gives the
  // estimate at the end of the line: 2 MB/s prints as ~5.0x.
  double speed = speed_mbps(in_size, info.seconds);
  std::fprintf(
      stderr,
      "%s -> %s: %s -> %s (%.1f%%, ratio %.3f) backend=%s %.3fs %.2f MB/s (~%.1fx vs tarn5 est.)\n",
      in_path.c_str(), out_path.c_str(), human(in_size).c_str(), human(out_size).c_str(),
      percent_of(out_size, in_size), ratio_of(out_size, in_size), info.backend, info.seconds, speed,
      speed / TARN5_MBPS);
}

// The verified flag only selects the wording; no check is made here.
void print_decompress_summary(const std::string& archive, const std::string& out_path,
                              uint64_t size, const drovik_stats& info, bool verified) {
  std::fprintf(stderr, "%s -> %s: %s backend=%s %.3fs %.2f MB/s verified=%s\n", archive.c_str(),
               out_path.c_str(), human(size).c_str(), info.backend, info.seconds,
               speed_mbps(size, info.seconds), verified ? "crc+sha" : "none(legacy)");
}

void print_test_line(const std::string& archive, uint64_t size, uint32_t chunks,
                     const drovik_stats& info) {
  std::printf("%s: OK (%s, %u chunks verified, backend=%s, %.2f MB/s)\n", archive.c_str(),
              human(size).c_str(), chunks, info.backend, speed_mbps(size, info.seconds));
}

void print_legacy_warning(const drovik_info& info) {
  std::fprintf(stderr, "warning: legacy %s archive has no CRC/SHA to verify\n", info.magic);
}

std::string format_mtime(int64_t mtime) {
  // Where time_t is narrower than 64 bits this cast can change the value, which the comparison
  // below detects.
  std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  char buf[64];
  // A time the conversion cannot represent is shown as raw seconds.
  if (static_cast<int64_t>(t) != mtime || !localtime_r(&t, &tm) ||
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0)
    std::snprintf(buf, sizeof buf, "@%lld", static_cast<long long>(mtime));
  return buf;
}

void print_archive_report(const std::string& archive, const drovik_info& inner, bool list) {
  const uint64_t file_size = inner.archive_size;
  std::printf("archive: %s (%s)\n", archive.c_str(), human(file_size).c_str());
  // Passing the length keeps zero bytes inside the name, which printable then shows as \x00
  // instead of the name ending there.
  const std::string name = printable(std::string(inner.name, inner.name_size));
  if (inner.container) {
    if (inner.members > 1)
      std::printf("  container: DVKP v%u, %u members, stored name '%s'", inner.container_version,
                  inner.members, name.c_str());
    else
      std::printf("  container: DVKP v%u, stored name '%s'", inner.container_version, name.c_str());
    // A time of 0 is treated as not stored, so the field is left out.
    if (inner.mtime != 0) std::printf(", mtime %s", format_mtime(inner.mtime).c_str());
    std::printf("\n  sha256: ");
    // Two digits per byte keep leading zeros: 0x0a prints as 0a.
    for (uint8_t b : inner.sha256) std::printf("%02x", b);
    std::printf("\n  integrity: per-chunk CRC32 x%u + SHA-256\n", inner.chunk_count);
  } else {
    std::printf("  container: none (legacy %s archive, no CRC/SHA)\n", inner.magic);
  }
  std::printf(
      "  inner: %s (arith %s), %s, chunk %u, chunks %u, prime %u/%u, e8e9 %u, raw chunks %d\n",
      inner.magic, inner.arith_name, inner.words_name, inner.chunk_size, inner.chunk_count,
      inner.prime_chunks, inner.prime1_chunks, inner.e8e9, static_cast<int>(inner.raw_chunks));
  // The percentage uses the size of the whole archive, container included.
  std::printf("  original: %s, compressed: %s (%.1f%%)\n", human(inner.original_size).c_str(),
              human(file_size).c_str(), percent_of(file_size, inner.original_size));
  if (list) std::printf("  %s\n", inner.container ? name.c_str() : "(no stored name)");
}

void print_member_lines(const std::vector<drovik_member>& members, const drovik_info& info) {
  for (const drovik_member& m : members)
    std::printf("  member %u: %s -> %s (%.1f%%), %u chunks, at %llu\n", m.index,
                human(m.original_size).c_str(), human(m.archive_size).c_str(),
                percent_of(m.archive_size, m.original_size), m.chunk_count,
                static_cast<unsigned long long>(m.offset));
  // The totals come from info and are not summed from the lines above, so members and info must
  // describe the same archive.
  std::printf("  total: %u members, %s -> %s (%.1f%%)\n", info.members,
              human(info.original_size).c_str(), human(info.archive_size).c_str(),
              percent_of(info.archive_size, info.original_size));
}

void print_benchmark_report(const std::string& in_path, uint64_t in_size, const drovik_info& inner,
                            const drovik_stats& enc, const drovik_stats& dec, bool roundtrip_ok) {
  // The ratio here is based on inner_size, not on archive_size as in the archive report.
  const uint64_t inner_size = inner.inner_size;
  double cspeed = speed_mbps(in_size, enc.seconds);
  std::printf("benchmark %s (%s)\n", in_path.c_str(), human(in_size).c_str());
  std::printf("  backend %s, chunk %u, chunks %u, %s, prime %u, raw chunks %d\n", enc.backend,
              inner.chunk_size, inner.chunk_count, inner.words_name, inner.prime_chunks,
              static_cast<int>(inner.raw_chunks));
  std::printf("  compressed %s (ratio %.3f, %.1f%% of original)\n", human(inner_size).c_str(),
              ratio_of(inner_size, in_size), percent_of(inner_size, in_size));
  std::printf("  compress   %.3f s  %.2f MB/s  (~%.1fx vs tarn5 est.)\n", enc.seconds, cspeed,
              cspeed / TARN5_MBPS);
  // Decompression speed also counts the original bytes, so both speeds can be compared directly.
  std::printf("  decompress %.3f s  %.2f MB/s  roundtrip %s\n", dec.seconds,
              speed_mbps(in_size, dec.seconds), roundtrip_ok ? "OK" : "MISMATCH");
}
