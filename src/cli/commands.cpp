#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/fileio.h"
#include "cli/report.h"
#include "drovik.h"

void fail(const std::string& message) { std::fprintf(stderr, "error: %s\n", message.c_str()); }

namespace {

// A buffer the library returned, released when it goes.
struct LibraryBuffer {
  void* data = nullptr;
  size_t size = 0;
  ~LibraryBuffer() { drovik_free(data); }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(data); }
};

drovik_stats fresh_stats() {
  drovik_stats s;
  drovik_stats_init(&s);
  return s;
}

// Prints a failed library call the way this program reports it: a failed model-state
// allocation in the form of a backend failure, a refused legacy archive under its path,
// anything else as an error line.
void report_failure(int rc, const char* message, const std::string& path) {
  if (rc == DROVIK_E_BACKEND) {
    std::fprintf(stderr, "drovik: %s\n", message);
    std::fflush(stderr);
  } else if (rc == DROVIK_E_LEGACY) {
    fail(path + " is " + message);
  } else {
    fail(message);
  }
}

// Reads the input and compresses it into a complete archive stored under name.
bool compress_input(const Cli& cli, const std::string& name, int64_t mtime,
                    std::vector<uint8_t>& input, LibraryBuffer& archive, drovik_stats& run) {
  std::string error;
  if (!read_all(cli.files[0], input, error)) {
    fail(error);
    return false;
  }
  drovik_params p = cli.opts;
  run = fresh_stats();
  p.stats = &run;
  char message[1024];
  const int rc = drovik_compress(input.data(), input.size(), name.c_str(), mtime, &p,
                                 &archive.data, &archive.size, message, sizeof message);
  if (rc != DROVIK_OK) {
    report_failure(rc, message, cli.files[0]);
    return false;
  }
  return true;
}

}  // namespace

int run_compress(const Cli& cli) {
  const std::string& in_path = cli.files[0];
  std::vector<uint8_t> input;
  LibraryBuffer archive;
  drovik_stats run;
  if (!compress_input(cli, stored_name_of(in_path), stored_mtime_of(in_path), input, archive, run))
    return 1;
  std::string out = !cli.output.empty()    ? cli.output
                    : cli.files.size() > 1 ? cli.files[1]
                                           : compress_default_output(in_path);
  std::string error;
  if (!write_all(out, archive.bytes(), archive.size, cli.force, error)) {
    fail(error);
    return 1;
  }
  if (!cli.quiet) print_compress_summary(in_path, out, input.size(), archive.size, run);
  return 0;
}

int run_benchmark(const Cli& cli) {
  std::vector<uint8_t> input;
  LibraryBuffer archive, decoded;
  drovik_stats enc;
  if (!compress_input(cli, stored_name_of(cli.files[0]), 0, input, archive, enc)) return 1;
  drovik_info info;
  drovik_info_init(&info);
  char message[1024];
  if (drovik_get_info(archive.data, archive.size, &info, message, sizeof message) != DROVIK_OK) {
    fail(std::string("internal: ") + message);
    return 1;
  }
  drovik_params p = cli.opts;
  drovik_stats dec = fresh_stats();
  p.stats = &dec;
  const int rc =
      drovik_decompress(archive.data, archive.size, &p, &decoded.data, &decoded.size, message,
                        sizeof message);
  if (rc != DROVIK_OK && rc != DROVIK_E_CORRUPT) {
    report_failure(rc, message, cli.files[0]);
    return 1;
  }
  // A round trip that fails its checks is this report's MISMATCH, not an error line.
  const bool ok = rc == DROVIK_OK && decoded.size == input.size() &&
                  (input.empty() || std::memcmp(decoded.data, input.data(), input.size()) == 0);
  print_benchmark_report(cli.files[0], input.size(), info, enc, dec, ok);
  return ok ? 0 : 1;
}

int run_archive_command(const Cli& cli, Command cmd) {
  const std::string& path = cli.files[0];
  std::vector<uint8_t> bytes;
  std::string error;
  if (!read_all(path, bytes, error)) {
    fail(error);
    return 1;
  }
  drovik_info info;
  drovik_info_init(&info);
  char message[1024];
  int rc = drovik_get_info(bytes.data(), bytes.size(), &info, message, sizeof message);
  if (rc != DROVIK_OK) {
    report_failure(rc, message, path);
    return 1;
  }
  if (cmd == Command::list || cmd == Command::info) {
    print_archive_report(path, info, cmd == Command::list);
    return 0;
  }
  drovik_params p = cli.opts;
  drovik_stats run = fresh_stats();
  p.stats = &run;
  LibraryBuffer decoded;
  rc = drovik_decompress(bytes.data(), bytes.size(), &p, &decoded.data, &decoded.size, message,
                         sizeof message);
  if (rc != DROVIK_OK) {
    report_failure(rc, message, path);
    return 1;
  }
  std::vector<uint8_t>().swap(bytes);
  if (!info.container && !cli.quiet) print_legacy_warning(info);
  if (cmd == Command::test) {
    if (!cli.quiet) print_test_line(path, decoded.size, info.chunk_count, run);
    return 0;
  }
  std::string out = !cli.output.empty()    ? cli.output
                    : cli.files.size() > 1 ? cli.files[1]
                                           : decompress_default_output(
                                                 path, info.container != 0,
                                                 std::string(info.name, info.name_size));
  if (out == path && path != "-") {
    fail("output would overwrite the archive");
    return 1;
  }
  if (!write_all(out, decoded.bytes(), decoded.size, cli.force, error)) {
    fail(error);
    return 1;
  }
  if (!cli.quiet) print_decompress_summary(path, out, decoded.size, run, info.container != 0);
  return 0;
}
