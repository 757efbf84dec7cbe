#include "cli/fileio.h"

#include <cerrno>
#include <csignal>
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

namespace {

// The temporary file being written, for remove_pending_temp_file: the name is complete
// before pending_temp is set, and pending_temp is cleared before the name changes.
char pending_temp_name[4096];
volatile std::sig_atomic_t pending_temp = 0;

void watch_temp(const std::string& tmp) {
  if (tmp.size() >= sizeof pending_temp_name) return;
  std::memcpy(pending_temp_name, tmp.c_str(), tmp.size() + 1);
  pending_temp = 1;
}

void unwatch_temp() { pending_temp = 0; }

// Character devices and FIFOs take the data as it comes: no temporary file, no rename.
bool write_stream_node(const std::string& path, const uint8_t* data, size_t size,
                       std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write " + path + ": " + reason();
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !is_stream_node(st.st_mode)) {
    ::close(fd);  // replaced by something else since it was looked at
    error = "cannot write " + path + ": not a regular file";
    return false;
  }
  if (!write_fd(fd, data, size)) {
    error = "cannot write " + path + ": " + reason();
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = "cannot write " + path + ": " + reason();
    return false;
  }
  return true;
}

}  // namespace

void remove_pending_temp_file() {
  if (pending_temp) {
    pending_temp = 0;
    ::unlink(pending_temp_name);
  }
}

bool write_output(const std::string& path, const uint8_t* data, size_t size,
                  const WriteRules& rules, std::string& error) {
  if (path == "-") {
    if (size && std::fwrite(data, 1, size, stdout) != size) {
      error = "cannot write stdout";
      return false;
    }
    // A failing flush (full disk, closed pipe) is a failed write too.
    if (std::fflush(stdout) != 0) {
      error = "cannot write stdout";
      return false;
    }
    return true;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // Only regular files are ever renamed over: a device, a FIFO, a directory or a
    // socket under the name stays what it is.
    const bool stream_node = is_stream_node(st.st_mode);
    if (!stream_node && !S_ISREG(st.st_mode)) {
      error = "cannot write " + path + ": not a regular file";
      return false;
    }
    if (!rules.force && (!stream_node || rules.devices_need_force)) {
      error = path + " already exists (use --force to overwrite)";
      return false;
    }
    if (stream_node) return write_stream_node(path, data, size, error);
  }
  // A leftover temporary file is removed, then the name is created
  // exclusively, so a symbolic link planted there is never followed.
  const std::string tmp = path + ".dvktmp";
  ::unlink(tmp.c_str());
  int fd =
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, rules.mode >= 0 ? 0600 : 0666);
  if (fd < 0) {
    error = "cannot create " + tmp;
    return false;
  }
  watch_temp(tmp);
  const auto give_up = [&](const std::string& message) {
    ::close(fd);
    unwatch_temp();
    ::unlink(tmp.c_str());
    error = message;
    return false;
  };
  // The data reaches the disk before the rename, so a crash cannot leave an
  // empty file under the final name. fsync is refused (EINVAL) only by
  // files that cannot be synchronised at all.
  if (!write_fd(fd, data, size) || (::fsync(fd) != 0 && errno != EINVAL))
    return give_up("cannot write " + tmp + ": " + reason());
  if (rules.mode >= 0 && ::fchmod(fd, static_cast<mode_t>(rules.mode & 07777)) != 0)
    return give_up("cannot set the mode of " + tmp + ": " + reason());
  if (rules.set_mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(rules.mtime);
    times[1].tv_nsec = 0;
    if (::futimens(fd, times) != 0)
      return give_up("cannot set the time of " + tmp + ": " + reason());
  }
  if (::close(fd) != 0) {
    unwatch_temp();
    ::unlink(tmp.c_str());
    error = "cannot close " + tmp;
    return false;
  }
  // rename replaces the destination in one step: there is never a moment
  // with neither the old nor the new file.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    unwatch_temp();
    ::unlink(tmp.c_str());
    error = "cannot rename to " + path;
    return false;
  }
  unwatch_temp();
  sync_parent_dir(path);
  return true;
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
