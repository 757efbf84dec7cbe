#include "cli/fileio.h"

#include "cli/stream_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string reason() { return std::strerror(errno); }

// Reads fd to its end into bytes; more than limit bytes is refused with too_large.
bool read_fd(int fd, std::vector<uint8_t>& bytes, uint64_t limit, const std::string& too_large,
             const std::string& name, std::string& error) {
  uint8_t block[65536];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + name + ": " + reason();
      bytes.clear();
      bytes.shrink_to_fit();
      return false;
    }
    if (got == 0) return true;
    if (bytes.size() + static_cast<size_t>(got) > limit) {
      bytes.clear();
      bytes.shrink_to_fit();
      error = too_large;
      return false;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
}

}  // namespace

bool read_stream(std::FILE* f, std::vector<uint8_t>& bytes, uint64_t limit,
                 const std::string& too_large, std::string& error, const std::string& name) {
  uint8_t block[65536];
  for (;;) {
    size_t got = std::fread(block, 1, sizeof block, f);
    if (got == 0) break;
    if (bytes.size() + got > limit) {
      bytes.clear();
      bytes.shrink_to_fit();
      error = too_large;
      return false;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
  // The end of the input, or a read error: only the first is a complete input.
  if (std::ferror(f)) {
    error = "cannot read " + name + ": " + reason();
    bytes.clear();
    bytes.shrink_to_fit();
    return false;
  }
  return true;
}

bool read_all(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  struct stat st;
  if (path == "-") {
    if (::fstat(0, &st) == 0 && S_ISDIR(st.st_mode)) {
      error = "stdin is a directory";
      return false;
    }
    return read_fd(0, bytes, DVK_INPUT_LIMIT, "stdin too large (2 GiB or more)", "stdin", error);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + reason();
    return false;
  }
  if (::fstat(fd, &st) != 0) {
    error = "cannot read " + path + ": " + reason();
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = path + " is a directory";
    return false;
  }
  // A regular file's size is checked before anything is read; devices and pipes have
  // none and are read to their end under the same limit.
  const std::string too_large = "cannot size " + path;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > DVK_INPUT_LIMIT) {
      ::close(fd);
      error = too_large;
      return false;
    }
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  const bool ok = read_fd(fd, bytes, DVK_INPUT_LIMIT, too_large, path, error);
  ::close(fd);
  return ok;
}

bool write_fd(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n > (1u << 30) ? (1u << 30) : n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Makes a completed rename durable; a failure here changes nothing written.
void sync_parent_dir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool is_stream_node(unsigned mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

bool write_output(const std::string& path, const uint8_t* data, size_t size,
                  const WriteRules& rules, std::string& error) {
  OutputFile out;
  out.path = path;
  out.force = rules.force;
  out.devices_need_force = rules.devices_need_force;
  out.attrs = rules.attrs;
  out.name_in_messages = rules.name_in_messages;
  if (!out.open(error)) return false;
  if (!out.write(data, size)) {
    error = out.error;
    out.abort();
    return false;
  }
  const bool ok = out.commit(error);
  if (rules.warning) *rules.warning = out.warning;
  return ok;
}

std::string basename_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string compress_default_output(const std::string& input) {
  return input == "-" ? "-" : input + ".dvk";
}

namespace {
// A stored name that cannot name a file in the current directory.
bool usable_name(const std::string& base) {
  return !base.empty() && base != "." && base != ".." && base.find('\0') == std::string::npos;
}
}  // namespace

std::string decompress_default_output(const std::string& archive, bool present,
                                      const std::string& stored_name) {
  if (present) {
    std::string base = basename_of(stored_name);
    if (usable_name(base)) return base;
  }
  if (archive == "-") return "-";
  // Named after the archive, in the current directory. The ".dvk" is cut from
  // the base name only, so "dir/.dvk" gives ".dvk.out" as ".dvk" does, never
  // an empty name; a cut that leaves "." or ".." falls back the same way.
  const std::string base = basename_of(archive);
  const size_t n = base.size();
  if (n > 4 && base.compare(n - 4, 4, ".dvk") == 0) {
    std::string cut = base.substr(0, n - 4);
    if (cut != "." && cut != "..") return cut;
  }
  return base + ".out";
}

std::string stored_name_of(const std::string& input) {
  return input == "-" ? "stdin" : basename_of(input);
}

int64_t stored_mtime_of(const std::string& input) {
  struct stat st;
  if (input == "-" || ::stat(input.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}
