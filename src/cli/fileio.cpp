#include "cli/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool read_stream(std::FILE* f, std::vector<uint8_t>& bytes, uint64_t limit,
                 const std::string& too_large, std::string& error) {
  uint8_t block[65536];
  for (;;) {
    size_t got = std::fread(block, 1, sizeof block, f);
    if (got == 0) return true;  // end of input; a read error also ends it
    if (bytes.size() + got > limit) {
      bytes.clear();
      bytes.shrink_to_fit();
      error = too_large;
      return false;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
}

bool read_all(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  if (path == "-") {
    // POSIX streams make no newline translation; binary mode is the default.
    return read_stream(stdin, bytes, DVK_INPUT_LIMIT, "stdin too large (2 GiB or more)", error);
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || static_cast<uint64_t>(size) > DVK_INPUT_LIMIT ||
      std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    error = "cannot size " + path;
    return false;
  }
  if (size == 0) {
    std::fclose(f);
    return true;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (got != bytes.size()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

namespace {

bool write_fd(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n > (1u << 30) ? (1u << 30) : n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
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

}  // namespace

bool write_all(const std::string& path, const uint8_t* data, size_t size, bool force,
               std::string& error) {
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
  if (!force && ::stat(path.c_str(), &st) == 0) {
    error = path + " already exists (use --force to overwrite)";
    return false;
  }
  // A leftover temporary file is removed, then the name is created
  // exclusively, so a symbolic link planted there is never followed.
  const std::string tmp = path + ".dvktmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot create " + tmp;
    return false;
  }
  // The data reaches the disk before the rename, so a crash cannot leave an
  // empty file under the final name. fsync is refused (EINVAL) only by
  // files that cannot be synchronised at all.
  if (!write_fd(fd, data, size) || (::fsync(fd) != 0 && errno != EINVAL)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    error = "cannot write " + tmp;
    return false;
  }
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    error = "cannot close " + tmp;
    return false;
  }
  // rename replaces the destination in one step: there is never a moment
  // with neither the old nor the new file.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    error = "cannot rename to " + path;
    return false;
  }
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
