#include "cli/library_buffer.h"
#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "cli/fileio.h"
#include "cli/report.h"
#include "cli/stream_io.h"
#include "drovik.h"

void fail(const std::string& message) { std::fprintf(stderr, "error: %s\n", message.c_str()); }

namespace {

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
  const int rc = drovik_compress(input.data(), input.size(), name.c_str(), mtime, &p, &archive.data,
                                 &archive.size, message, sizeof message);
  if (rc != DROVIK_OK) {
    report_failure(rc, message, cli.files[0]);
    return false;
  }
  return true;
}

// A streaming call that failed: a failed read or write under the file's own message,
// anything else as the library put it.
void report_stream_failure(int rc, const char* message, const std::string& path,
                           const InputFile& in, const OutputFile& out) {
  if (rc == DROVIK_E_IO && !in.error.empty())
    fail(in.error);
  else if (rc == DROVIK_E_IO && !out.error.empty())
    fail(out.error);
  else
    report_failure(rc, message, path);
}

// Whether name is the file in reads (by device and inode, so "./notes" is "notes").
bool same_file(const InputFile& in, const std::string& name) {
  struct stat a, b;
  if (name == in.path) return true;
  return ::fstat(fileno(in.f), &a) == 0 && ::stat(name.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Archives of one member and bare inner archives are read whole, as they always were,
// and must fit the whole-file limit; an archive of several members may be any size.
bool archive_fits(InputFile& in, std::string& error) {
  struct stat st;
  if (in.path == "-" || ::fstat(fileno(in.f), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) <= DVK_INPUT_LIMIT)
    return true;
  uint8_t head[8] = {};
  const bool members = std::fread(head, 1, 8, in.f) == 8 && drovik_is_member_archive(head, 8);
  if (members && std::fseek(in.f, 0, SEEK_SET) == 0) return true;
  error = "cannot size " + in.path;
  return false;
}

// One archive read through the stream calls, which read no byte past its end: what
// follows the last member is refused here, before that member's bytes go out.
struct ArchiveRead {
  StreamFiles files;
  std::vector<drovik_member> members;
  std::string trailing;  // the refusal, once bytes are found after the archive
};

void note_member(void* user, const drovik_member* m) {
  ArchiveRead& r = *static_cast<ArchiveRead*>(user);
  r.members.push_back(*m);
  if (!m->last || std::fgetc(r.files.in->f) == EOF) return;
  r.trailing = m->index > 0 ? "corrupt archive: trailing bytes after the last member"
                            : "corrupt DVKP container: size mismatch (truncated or trailing bytes)";
}

ptrdiff_t archive_read(void* user, void* buf, size_t cap) {
  return stream_read(&static_cast<ArchiveRead*>(user)->files, buf, cap);
}

int archive_write(void* user, const void* buf, size_t n) {
  ArchiveRead& r = *static_cast<ArchiveRead*>(user);
  if (!r.trailing.empty()) return 1;
  return stream_write(&r.files, buf, n);
}

}  // namespace

int run_compress(const Cli& cli) {
  const std::string& in_path = cli.files[0];
  std::string error;
  InputFile in;
  if (!in.open(in_path, error)) {
    fail(error);
    return 1;
  }
  OutputFile out;
  out.path = !cli.output.empty()    ? cli.output
             : cli.files.size() > 1 ? cli.files[1]
                                    : compress_default_output(in_path);
  out.force = cli.force;
  if (!out.check(error)) {
    fail(error);
    return 1;
  }
  StreamFiles files{&in, &out};
  drovik_params p = cli.opts;
  drovik_stats run = fresh_stats();
  p.stats = &run;
  char message[1024];
  const int rc =
      drovik_compress_stream(stream_read, stream_write, &files, stored_name_of(in_path).c_str(),
                             stored_mtime_of(in_path), &p, message, sizeof message);
  if (rc != DROVIK_OK) {
    out.abort();
    report_stream_failure(rc, message, in_path, in, out);
    return 1;
  }
  if (!out.commit(error)) {
    fail(error);
    return 1;
  }
  if (!cli.quiet) print_compress_summary(in_path, out.path, in.bytes, out.bytes, run);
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
  const int rc = drovik_decompress(archive.data, archive.size, &p, &decoded.data, &decoded.size,
                                   message, sizeof message);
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
  std::string error;
  InputFile in;
  if (!in.open(path, error) || !archive_fits(in, error)) {
    fail(error);
    return 1;
  }
  ArchiveRead read;
  read.files = {&in, nullptr};
  drovik_info info;
  drovik_info_init(&info);
  drovik_params p = cli.opts;
  drovik_stats run = fresh_stats();
  p.stats = &run;
  p.user = &read;
  p.member = note_member;
  char message[1024];
  if (cmd == Command::list || cmd == Command::info) {
    const int rc = drovik_get_info_stream(archive_read, &read, &p, &info, message, sizeof message);
    if (!read.trailing.empty()) {
      fail(read.trailing);
      return 1;
    }
    if (rc != DROVIK_OK) {
      report_stream_failure(rc, message, path, in, OutputFile());
      return 1;
    }
    print_archive_report(path, info, cmd == Command::list);
    if (info.members > 1) print_member_lines(read.members, info);
    return 0;
  }
  if (cmd == Command::test) {
    const int rc = drovik_test_stream(archive_read, &read, &p, &info, message, sizeof message);
    if (!read.trailing.empty()) {
      fail(read.trailing);
      return 1;
    }
    if (rc != DROVIK_OK) {
      report_stream_failure(rc, message, path, in, OutputFile());
      return 1;
    }
    if (!info.container && !cli.quiet) print_legacy_warning(info);
    if (!cli.quiet) {
      print_test_line(path, info.original_size, info.chunk_count, run);
      if (info.members > 1) print_member_lines(read.members, info);
    }
    return 0;
  }
  // The output is named when the first member has told the stored name.
  OutputFile out;
  out.force = cli.force;
  const std::string given = !cli.output.empty()    ? cli.output
                            : cli.files.size() > 1 ? cli.files[1]
                                                   : std::string();
  out.resolve = [&](std::string& name, std::string& why) {
    name = !given.empty() ? given
                          : decompress_default_output(path, info.container != 0,
                                                      std::string(info.name, info.name_size));
    if (path != "-" && same_file(in, name)) {
      why = "output would overwrite the archive";
      return false;
    }
    return true;
  };
  read.files.out = &out;
  const int rc = drovik_decompress_stream(archive_read, archive_write, &read, &p, &info, message,
                                          sizeof message);
  if (rc != DROVIK_OK || !read.trailing.empty()) {
    out.abort();
    if (!read.trailing.empty())
      fail(read.trailing);
    else
      report_stream_failure(rc, message, path, in, out);
    return 1;
  }
  if (!out.commit(error)) {
    fail(error);
    return 1;
  }
  if (!info.container && !cli.quiet) print_legacy_warning(info);
  if (!cli.quiet) print_decompress_summary(path, out.path, out.bytes, run, info.container != 0);
  return 0;
}
