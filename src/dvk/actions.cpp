#include "cli/library_buffer.h"
#include "dvk/actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/environment.h"
#include "cli/fileio.h"
#include "cli/printable.h"
#include "cli/report.h"
#include "cli/stream_io.h"
#include "drovik.h"
#include "dvk/names.h"
#include "dvk/progress.h"

namespace {

// Inputs above this size get a progress line on a terminal without -v.
constexpr uint64_t PROGRESS_DEFAULT_BYTES = 4u << 20;

// An archive of at most this many bytes is decoded from memory, a longer one a member at
// a time (model 1's member size: what a one-member archive of dvk's holds at most).
constexpr uint64_t DVK_MEMBER_SIZE = DROVIK_MODEL1_MEMBER_SIZE;

// The member size of a compression: the option's, else the preset's model's.
uint64_t member_size_of(const DvkOptions& o) { return coding_params(o).member_size; }

// -qq (below 0) silences errors too.
int message_level = 1;

void say(const std::string& message) { std::fprintf(stderr, "dvk: %s\n", message.c_str()); }

int error(const std::string& message) {
  if (message_level >= 0) say(message);
  return DVK_ERROR;
}

int warning(const DvkOptions& o, const std::string& message) {
  if (o.verbosity > 0) say(message);
  return DVK_WARNING;
}

std::string shown(const std::string& file) { return file == "-" ? "(stdin)" : file; }

// A named input's bytes (when held whole) and what its output takes from it.
struct Input {
  std::vector<uint8_t> bytes;
  int mode = -1;      // permission bits of a named file
  int64_t mtime = 0;  // its modification time
  int64_t mtime_nsec = 0;
  int64_t uid = -1;  // its owner and group
  int64_t gid = -1;
};

void take_metadata(const struct stat& st, Input& in) {
  in.mode = static_cast<int>(st.st_mode & 07777);
  in.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  in.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  in.uid = static_cast<int64_t>(st.st_uid);
  in.gid = static_cast<int64_t>(st.st_gid);
}

// What an output takes from its named input: the permission bits (never setuid, setgid
// or sticky), as root the owner and group, and the given modification time.
OutputAttributes attributes_of(const Input& from, int64_t mtime, int64_t mtime_nsec) {
  OutputAttributes attrs;
  attrs.mode = from.mode < 0 ? -1 : (from.mode & 0777);
  attrs.uid = from.uid;
  attrs.gid = from.gid;
  attrs.set_mtime = true;
  attrs.mtime = mtime;
  attrs.mtime_nsec = mtime_nsec;
  return attrs;
}

// Reads file ("-" = standard input) whole; message is "NAME: reason" on failure. A
// symbolic link is not followed unless follow is set.
bool read_input(const std::string& file, Input& in, std::string& message, bool follow = true) {
  const std::string name = shown(file);
  const int flags = O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int fd = file == "-" ? 0 : ::open(file.c_str(), flags);
  if (fd < 0) {
    message = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    message = name + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    message = name + ": Is a directory";
    ok = false;
  } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > DVK_INPUT_LIMIT) {
    message = name + ": too large (2 GiB or more)";
    ok = false;
  }
  if (ok && file != "-") take_metadata(st, in);
  if (ok && S_ISREG(st.st_mode)) in.bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t block[65536];
  while (ok) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      message = name + ": " + std::strerror(errno);
      ok = false;
    } else if (got == 0) {
      break;
    } else if (in.bytes.size() + static_cast<size_t>(got) > DVK_INPUT_LIMIT) {
      message = name + ": too large (2 GiB or more)";
      ok = false;
    } else {
      in.bytes.insert(in.bytes.end(), block, block + got);
    }
  }
  if (fd != 0) ::close(fd);
  if (!ok) std::vector<uint8_t>().swap(in.bytes);
  return ok;
}

// Why out may not be written, or empty when it may: an existing regular file, or a
// symbolic link that leads nowhere, needs -f; a device or a FIFO is written through;
// anything else is never replaced.
std::string output_refusal(const std::string& out, bool force) {
  struct stat st;
  if (out == "-") return "";
  if (::stat(out.c_str(), &st) != 0) {
    const bool dangling = ::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return dangling && !force ? out + ": File exists (use -f to overwrite)" : "";
  }
  if (is_stream_node(st.st_mode)) return "";
  if (!S_ISREG(st.st_mode)) return out + ": not a regular file";
  return force ? "" : out + ": File exists (use -f to overwrite)";
}

// counted, when set, holds the bytes read so far: the progress line shows them, over
// size when it is known.
drovik_params params_for(const DvkOptions& o, ProgressLine& line, const std::string& file,
                         uint64_t size, const std::atomic<uint64_t>* counted = nullptr) {
  drovik_params p = coding_params(o);
  if (o.mode != DvkMode::compress) {
    drovik_params_init(&p);
    p.member_size = member_size_of(o);
  }
  p.threads = o.threads;
  p.memory_limit = o.mode == DvkMode::compress ? o.memlimit_compress : o.memlimit_decompress;
  p.concatenated = 1;  // archives one after another decode to their originals in turn
  drovik::apply_environment(p);
  if (o.verbosity >= 3) {
    p.verbose = 1;
    p.log = log_printer();
  }
  const bool wanted = o.verbosity >= 2 || (o.verbosity == 1 && size > PROGRESS_DEFAULT_BYTES);
  if (wanted && ::isatty(2)) attach_progress(p, line, shown(file), size, counted);
  return p;
}

// Named inputs skipped unless -f, as xz does: a symbolic link (followed when writing to
// standard output); a FIFO, device or socket, unless writing to standard output; under
// --rm, a file with other hard links (removing one name would not free the data); a file
// with the setuid, setgid or sticky bit (the output would not carry it). Standard output
// has no name to keep apart and no bits to lose.
int input_skip(const DvkOptions& o, const std::string& file) {
  const bool to_stdout = o.to_stdout || o.output == "-";
  struct stat st;
  if (o.force || file == "-" || ::lstat(file.c_str(), &st) != 0) return DVK_OK;
  if (S_ISLNK(st.st_mode)) {
    if (!to_stdout) return warning(o, file + ": is a symbolic link, skipping");
    if (::stat(file.c_str(), &st) != 0) return DVK_OK;  // the read says why
  }
  if (S_ISDIR(st.st_mode) || to_stdout) return DVK_OK;
  if (!S_ISREG(st.st_mode)) return warning(o, file + ": is not a regular file, skipping");
  if (o.remove_input && st.st_nlink > 1)
    return warning(o, file + ": has " + std::to_string(st.st_nlink - 1) +
                          (st.st_nlink == 2 ? " other hard link" : " other hard links") +
                          ", skipping (use -f to force)");
  if (st.st_mode & (S_ISUID | S_ISGID))
    return warning(o, file + ": has the setuid or setgid bit set, skipped (use -f to force)");
  if (st.st_mode & S_ISVTX)
    return warning(o, file + ": has the sticky bit set, skipped (use -f to force)");
  return DVK_OK;
}

// Whether a named input is read following a symbolic link: input_skip has let one
// through only under -f or to standard output.
bool follows_links(const DvkOptions& o, const std::string& out) { return o.force || out == "-"; }

// Writes an output held whole with the attributes it takes from its input.
bool write_result(const DvkOptions& o, const std::string& out, const uint8_t* data, size_t size,
                  const Input& from, int64_t mtime, int64_t mtime_nsec) {
  WriteRules rules;
  rules.force = o.force;
  rules.devices_need_force = false;
  rules.attrs = attributes_of(from, mtime, mtime_nsec);
  rules.name_in_messages = true;
  std::string message, note;
  rules.warning = &note;
  if (!write_output(out, data, size, rules, message)) {
    error(message);
    return false;
  }
  if (!note.empty()) warning(o, note);
  return true;
}

// --rm: the input goes once its output is complete (never standard input or output).
int finish_input(const DvkOptions& o, const std::string& file, const std::string& out) {
  if (!o.remove_input || file == "-" || out == "-") return DVK_OK;
  if (::unlink(file.c_str()) != 0) return error(file + ": cannot remove: " + std::strerror(errno));
  return DVK_OK;
}

bool same_path(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISREG(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool archive_from_terminal(const std::string& file) { return file == "-" && ::isatty(0); }

// Why an archive without integrity data is not decoded (an inner archive without its
// container: nothing proves what it decodes to), or empty when it may be.
std::string bare_refusal(const DvkOptions& o, const std::string& file, const drovik_info& info) {
  if (info.container || o.force) return "";
  return shown(file) + ": no integrity data (an archive without its container), not decoded" +
         " (use -f to decode it unchecked)";
}

// The warning that goes with a bare archive decoded under -f; the file's status.
int bare_warning(const DvkOptions& o, const std::string& file, const drovik_info& info) {
  if (info.container) return DVK_OK;
  return warning(o, shown(file) + ": no integrity data (an archive without its container): " +
                        "its output is unchecked");
}

ptrdiff_t memory_read(void* user, void* buf, size_t cap) {
  auto& rest = *static_cast<std::pair<const uint8_t*, size_t>*>(user);
  const size_t n = std::min(cap, rest.second);
  if (n) std::memcpy(buf, rest.first, n);
  rest.first += n;
  rest.second -= n;
  return static_cast<ptrdiff_t>(n);
}

// Describes an archive held whole (a concatenation of archives too).
bool describe(const std::vector<uint8_t>& bytes, drovik_info& info, char* err, size_t cap) {
  drovik_params p;
  drovik_params_init(&p);
  p.concatenated = 1;
  std::pair<const uint8_t*, size_t> rest(bytes.data(), bytes.size());
  drovik_info_init(&info);
  return drovik_get_info_stream(memory_read, &rest, &p, &info, err, cap) == DROVIK_OK;
}

// Whether a named file is read whole: a regular file of at most limit bytes (one
// member's worth). Anything else goes a member at a time through the streaming calls.
bool held_whole(const std::string& file, uint64_t limit) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) <= std::min<uint64_t>(limit, DVK_INPUT_LIMIT);
}

// A streaming call's files, the bytes read so far (for the progress line, on another
// thread), and what is refused before the first byte goes out.
struct StreamRun {
  StreamFiles files;
  std::atomic<uint64_t> read{0};
  const DvkOptions* o = nullptr;
  std::string file;
  const drovik_info* info = nullptr;  // of a decompression: filled before the first write
  std::string refusal;
  ProgressLine* line = nullptr;  // redrawn as a pipe is read
};

int run_write(void* user, const void* buf, size_t n) {
  StreamRun& r = *static_cast<StreamRun*>(user);
  if (r.info && (r.refusal = bare_refusal(*r.o, r.file, *r.info)) != "") return 1;
  return stream_write(&r.files, buf, n);
}

ptrdiff_t run_read(void* user, void* buf, size_t cap) {
  StreamRun& r = *static_cast<StreamRun*>(user);
  // A mebibyte at a time, so a pipe's line moves while a whole member is read (the library
  // asks again until it has what it wants).
  constexpr size_t READ_STEP = size_t(1) << 20;
  const ptrdiff_t got = stream_read(&r.files, buf, std::min(cap, READ_STEP));
  if (got > 0) r.read += static_cast<uint64_t>(got);
  if (r.line) progress_read(*r.line);
  return got;
}

// A file ("-" = standard input) through the library's streaming calls: any length, memory
// bounded by the member size. out is "-", a file, or (decompression of a named file with
// -N) empty for the stored name; a test writes nothing.
int stream_file(const DvkOptions& o, DvkMode mode, const std::string& file, const std::string& out,
                drovik_info* described = nullptr) {
  const std::string name = shown(file);
  const bool writes = mode == DvkMode::compress || mode == DvkMode::decompress;
  struct stat st;
  if (file == "-" && ::fstat(0, &st) == 0 && S_ISDIR(st.st_mode))
    return error("(stdin): Is a directory");
  InputFile in;
  std::string message;
  if (file != "-" && ::stat(file.c_str(), &st) != 0)
    return error(name + ": " + std::strerror(errno));
  if (file != "-" && S_ISDIR(st.st_mode)) return error(name + ": Is a directory");
  if (!in.open(file, message, !writes || follows_links(o, out))) {
    // In this program's words: the file, then the system's reason.
    return error(name + ": " + std::strerror(errno));
  }
  // What the output takes from a named input is that of the file opened.
  Input from;
  if (file != "-") {
    if (::fstat(fileno(in.f), &st) != 0) return error(name + ": " + std::strerror(errno));
    take_metadata(st, from);
  }
  drovik_info info;
  drovik_info_init(&info);
  OutputFile output;
  output.path = out;
  output.force = o.force;
  output.devices_need_force = false;
  output.name_in_messages = true;
  // Mode, owner and group before the first write: the file is created private and
  // given them on commit, so it is never readable by more than they allow.
  if (file != "-") output.attrs = attributes_of(from, from.mtime, from.mtime_nsec);
  if (out.empty()) {  // -N: the stored name, next to the archive, once the first member has told it
    output.resolve = [&](std::string& path, std::string& why) {
      if (info.container) path = stored_output_name(file, std::string(info.name, info.name_size));
      if (path.empty()) path = decompressed_name(file, o.suffix);
      if (path.empty()) {
        why = file + ": no usable stored name (use -c or -o)";
        return false;
      }
      if (same_path(file, path)) {
        why = file + ": the output would overwrite the archive";
        return false;
      }
      why = output_refusal(path, o.force);
      return why.empty();
    };
  }
  if (writes && !out.empty() && !output.check(message)) return error(message);
  StreamRun run;
  run.files = {&in, writes ? &output : nullptr};
  run.o = &o;
  run.file = file;
  if (mode == DvkMode::decompress) run.info = &info;
  ProgressLine line;
  const uint64_t size = file != "-" && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  drovik_params p = params_for(o, line, file, size, &run.read);
  run.line = &line;
  char err[1024];
  int rc;
  if (mode == DvkMode::compress) {
    // A pipe has no name to store ("stdin" names no file) and no time; -n stores neither.
    const bool keeps_name = file != "-" && !o.no_name;
    const std::string stored = keeps_name ? basename_of(file) : "";
    rc = drovik_compress_stream(run_read, run_write, &run, stored.c_str(),
                                keeps_name ? from.mtime : 0, &p, err, sizeof err);
  } else if (mode == DvkMode::decompress) {
    rc = drovik_decompress_stream(run_read, run_write, &run, &p, &info, err, sizeof err);
  } else if (mode == DvkMode::test) {
    rc = drovik_test_stream(run_read, &run, &p, &info, err, sizeof err);
  } else {
    rc = drovik_get_info_stream(run_read, &run, &p, &info, err, sizeof err);
  }
  finish_progress(line);
  if (rc == DROVIK_OK && mode != DvkMode::compress && mode != DvkMode::list)
    run.refusal = bare_refusal(o, file, info);
  if (rc != DROVIK_OK || !run.refusal.empty()) {
    output.abort();
    if (!run.refusal.empty()) return error(run.refusal);
    if (rc == DROVIK_E_IO && !in.error.empty()) {
      const std::string prefix =
          "cannot read " + (file == "-" ? std::string("stdin") : file) + ": ";
      return error(name + ": " +
                   (in.error.rfind(prefix, 0) == 0 ? in.error.substr(prefix.size()) : in.error));
    }
    if (rc == DROVIK_E_IO && !output.error.empty()) return error(output.error);
    return error(name + ": " + std::string(err));
  }
  // A decompression's output takes the stored seconds from a pipe (which has no time of
  // its own) or under -N; otherwise the archive file's own time, as on the whole path.
  const bool stored_time = info.container && info.mtime != 0;
  if (mode == DvkMode::decompress && stored_time && (file == "-" || o.use_stored_name)) {
    output.attrs.set_mtime = true;
    output.attrs.mtime = info.mtime;
    output.attrs.mtime_nsec = 0;
  }
  if (writes) {
    if (!output.commit(message)) return error(message);
    if (!output.warning.empty()) warning(o, output.warning);
  }
  if (o.verbosity >= 2 && writes)
    std::fprintf(stderr, "dvk: %s: %s in, %s out\n", name.c_str(), human(in.bytes).c_str(),
                 human(output.bytes).c_str());
  if (o.verbosity >= 2 && mode == DvkMode::test)
    std::fprintf(stderr, "dvk: %s: OK (%s in %u member%s, %s read)\n", name.c_str(),
                 human(info.original_size).c_str(), info.members, info.members == 1 ? "" : "s",
                 human(in.bytes).c_str());
  if (described) *described = info;
  if (mode == DvkMode::list) return DVK_OK;
  int status = mode == DvkMode::compress ? DVK_OK : bare_warning(o, file, info);
  if (mode == DvkMode::compress || mode == DvkMode::decompress) {
    const int finished = finish_input(o, file, output.path);
    if (finished != DVK_OK) status = finished;
  }
  return status;
}

// Compressed over original bytes; "---" for an empty original, where it means nothing.
std::string ratio_text(uint64_t compressed, uint64_t original) {
  if (original == 0) return "---";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5.3f",
                static_cast<double>(compressed) / static_cast<double>(original));
  return buf;
}

}  // namespace

void set_message_level(int verbosity) { message_level = verbosity; }

int compress_file(const DvkOptions& o, const std::string& file) {
  const bool named_output = !o.output.empty();
  if (file != "-" && !o.to_stdout && !named_output && has_suffix(file, o.suffix))
    return warning(o, file + ": already has the " + o.suffix + " suffix, skipped");
  if (const int skipped = input_skip(o, file)) return skipped;
  const std::string out = named_output                   ? o.output
                          : (o.to_stdout || file == "-") ? "-"
                                                         : compressed_name(file, o.suffix);
  if (out == "-" && ::isatty(1) && !o.force)
    return error("compressed data not written to a terminal (use -f to force)");
  if (file != "-" && out != "-" && same_path(file, out))
    return error(file + ": the output would overwrite the input");
  const std::string refusal = output_refusal(out, o.force);
  if (!refusal.empty()) return error(refusal);
  // What is longer than a member, or of a length not known beforehand, goes a member at a time.
  if (file == "-" || !held_whole(file, member_size_of(o)))
    return stream_file(o, DvkMode::compress, file, out);
  Input in;
  std::string message;
  if (!read_input(file, in, message, follows_links(o, out))) return error(message);
  ProgressLine line;
  drovik_params p = params_for(o, line, file, in.bytes.size());
  LibraryBuffer archive;
  char err[1024];
  // The container keeps the name and the whole seconds (-n: neither); the file keeps
  // the input's time to the nanosecond, as xz does.
  const std::string stored = o.no_name ? "" : basename_of(file);
  const int rc =
      drovik_compress(in.bytes.data(), in.bytes.size(), stored.c_str(), o.no_name ? 0 : in.mtime,
                      &p, &archive.data, &archive.size, err, sizeof err);
  finish_progress(line);
  if (rc != DROVIK_OK) return error(shown(file) + ": " + err);
  if (!write_result(o, out, archive.bytes(), archive.size, in, in.mtime, in.mtime_nsec))
    return DVK_ERROR;
  if (o.verbosity >= 2)
    std::fprintf(stderr, "dvk: %s: %s -> %s (%.1f%%)\n", shown(file).c_str(),
                 human(in.bytes.size()).c_str(), human(archive.size).c_str(),
                 percent_of(archive.size, in.bytes.size()));
  return finish_input(o, file, out);
}

int decompress_file(const DvkOptions& o, const std::string& file) {
  if (archive_from_terminal(file)) return error("compressed data not read from a terminal");
  if (const int skipped = input_skip(o, file)) return skipped;
  std::string out;
  if (!o.output.empty())
    out = o.output;
  else if (o.to_stdout || file == "-")
    out = "-";
  else if (!o.use_stored_name) {
    out = decompressed_name(file, o.suffix);
    if (out.empty())
      return warning(o, file + ": no " + o.suffix + " suffix, skipped (use -c or -o)");
  }
  if (!out.empty() && file != "-" && out != "-" && same_path(file, out))
    return error(file + ": the output would overwrite the archive");
  if (!out.empty()) {
    const std::string refusal = output_refusal(out, o.force);
    if (!refusal.empty()) return error(refusal);
  }
  if (file == "-" || !held_whole(file, DVK_MEMBER_SIZE))
    return stream_file(o, DvkMode::decompress, file, out);
  Input in;
  std::string message;
  if (!read_input(file, in, message, follows_links(o, out))) return error(message);
  drovik_info info;
  char err[1024];
  // Several members, or several archives: a member at a time. So is an archive that does
  // not describe (a later member lost, say): the members before the damage are written
  // out as they would be from a pipe, and the stream call reports the damage.
  if (!describe(in.bytes, info, err, sizeof err) || info.members > 1) {
    std::vector<uint8_t>().swap(in.bytes);
    return stream_file(o, DvkMode::decompress, file, out);
  }
  if (out.empty()) {  // -N: the stored name, next to the archive; else the archive's own
    if (info.container) out = stored_output_name(file, std::string(info.name, info.name_size));
    if (out.empty()) out = decompressed_name(file, o.suffix);
    if (out.empty()) return warning(o, file + ": no usable stored name, skipped (use -c or -o)");
    if (same_path(file, out)) return error(file + ": the output would overwrite the archive");
    const std::string refusal = output_refusal(out, o.force);
    if (!refusal.empty()) return error(refusal);
  }
  const std::string unchecked = bare_refusal(o, file, info);
  if (!unchecked.empty()) return error(unchecked);
  ProgressLine line;
  drovik_params p = params_for(o, line, file, info.original_size);
  LibraryBuffer decoded;
  const int rc = drovik_decompress(in.bytes.data(), in.bytes.size(), &p, &decoded.data,
                                   &decoded.size, err, sizeof err);
  finish_progress(line);
  if (rc != DROVIK_OK) return error(shown(file) + ": " + err);
  std::vector<uint8_t>().swap(in.bytes);
  // The archive file's own time, as xz gives it: nanoseconds and any year survive. -N
  // takes the stored seconds when there are any.
  const bool stored_time = o.use_stored_name && info.container && info.mtime != 0;
  if (!write_result(o, out, decoded.bytes(), decoded.size, in, stored_time ? info.mtime : in.mtime,
                    stored_time ? 0 : in.mtime_nsec))
    return DVK_ERROR;
  if (o.verbosity >= 2)
    std::fprintf(stderr, "dvk: %s: %s -> %s\n", shown(file).c_str(),
                 human(info.archive_size).c_str(), human(decoded.size).c_str());
  const int status = bare_warning(o, file, info);
  const int finished = finish_input(o, file, out);
  return finished != DVK_OK ? finished : status;
}

int test_file(const DvkOptions& o, const std::string& file) {
  if (archive_from_terminal(file)) return error("compressed data not read from a terminal");
  return stream_file(o, DvkMode::test, file, "");
}

int list_files(const DvkOptions& o, const std::vector<std::string>& files) {
  int status = DVK_OK;
  bool header = false;
  uint64_t total_in = 0, total_out = 0, total_members = 0, total_chunks = 0;
  size_t listed = 0;
  for (const std::string& file : files) {
    if (archive_from_terminal(file)) {
      status = error("compressed data not read from a terminal");
      continue;
    }
    drovik_info info;
    if (stream_file(o, DvkMode::list, file, "", &info) != DVK_OK) {
      status = DVK_ERROR;
      continue;
    }
    if (!header) {
      std::printf("Members  Chunks   Compressed  Uncompressed  Ratio  Check    Filename\n");
      header = true;
    }
    std::printf("%7u  %6u  %11s  %12s  %5s  %-7s  %s\n", info.members, info.chunk_count,
                human(info.archive_size).c_str(), human(info.original_size).c_str(),
                ratio_text(info.archive_size, info.original_size).c_str(),
                info.container ? "SHA-256" : "none", shown(file).c_str());
    if (o.verbosity >= 2) {
      std::printf(
          "  stored name:  %s\n  modified:     %s\n  format:       %s, chunks of %u bytes\n",
          printable(std::string(info.name, info.name_size)).c_str(),
          info.mtime ? format_mtime(info.mtime).c_str() : "-", info.magic, info.chunk_size);
    }
    total_in += info.archive_size;
    total_out += info.original_size;
    total_members += info.members;
    total_chunks += info.chunk_count;
    listed++;
  }
  if (listed > 1) {
    std::printf("-------------------------------------------------------------------------\n");
    std::printf("%7llu  %6llu  %11s  %12s  %5s           %zu files\n",
                static_cast<unsigned long long>(total_members),
                static_cast<unsigned long long>(total_chunks), human(total_in).c_str(),
                human(total_out).c_str(), ratio_text(total_in, total_out).c_str(), listed);
  }
  return status;
}
