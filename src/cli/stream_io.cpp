#include "cli/stream_io.h"

#include "cli/fileio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

InputFile::~InputFile() {
  if (owned && f) std::fclose(f);
}

bool InputFile::open(const std::string& name, std::string& message) {
  path = name;
  struct stat st;
  if (name == "-") {
    f = stdin;  // POSIX streams make no newline translation
    if (::fstat(0, &st) == 0 && S_ISDIR(st.st_mode)) {
      message = "stdin is a directory";
      return false;
    }
    return true;
  }
  f = std::fopen(name.c_str(), "rb");
  if (!f) {
    message = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  owned = true;
  if (::fstat(fileno(f), &st) != 0) {
    message = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    message = name + " is a directory";
    return false;
  }
  return true;
}

ptrdiff_t stream_read(void* user, void* buf, size_t cap) {
  InputFile& in = *static_cast<StreamFiles*>(user)->in;
  const size_t got = std::fread(buf, 1, cap, in.f);
  if (got == 0 && std::ferror(in.f)) {
    const int e = errno;
    in.error = "cannot read " + (in.path == "-" ? std::string("stdin") : in.path) + ": " +
               std::strerror(e);
    return -1;
  }
  in.bytes += got;
  return static_cast<ptrdiff_t>(got);
}

int stream_write(void* user, const void* buf, size_t n) {
  return static_cast<StreamFiles*>(user)->out->write(buf, n) ? 0 : 1;
}

OutputFile::~OutputFile() { abort(); }

bool OutputFile::check(std::string& message) {
  if (checked_) return true;
  if (resolve && !resolve(path, message)) return false;
  checked_ = true;
  if (path == "-") return true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  // Only regular files are ever renamed over: a device, a FIFO, a directory or a socket
  // under the name stays what it is.
  direct_ = is_stream_node(st.st_mode);
  if (!direct_ && !S_ISREG(st.st_mode)) {
    message = "cannot write " + path + ": not a regular file";
    return false;
  }
  if (!force && (!direct_ || devices_need_force)) {
    message = path + " already exists (use --force to overwrite)";
    return false;
  }
  return true;
}

bool OutputFile::open(std::string& message) {
  if (opened_) return true;
  if (!check(message)) return false;
  opened_ = true;
  if (path == "-") {
    to_stdout_ = true;
    return true;
  }
  if (direct_) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0) {
      message = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    if (::fstat(fd_, &st) != 0 || !is_stream_node(st.st_mode)) {
      message = "cannot write " + path + ": not a regular file";  // replaced since checked
      return false;
    }
    return true;
  }
  // A leftover temporary file is removed, then the name is created exclusively, so a
  // symbolic link planted there is never followed.
  tmp_ = path + ".dvktmp";
  ::unlink(tmp_.c_str());
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    message = "cannot create " + tmp_;
    tmp_.clear();
    return false;
  }
  return true;
}

bool OutputFile::write(const void* data, size_t n) {
  if (!opened_ && !open(error)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (to_stdout_) {
    if (n && std::fwrite(p, 1, n, stdout) != n) {
      error = "cannot write stdout";
      return false;
    }
  } else if (!write_fd(fd_, p, n)) {
    error = "cannot write " + (direct_ ? path : tmp_) + ": " + std::strerror(errno);
    return false;
  }
  bytes += n;
  return true;
}

bool OutputFile::commit(std::string& message) {
  if (!opened_ && !open(message)) return false;
  if (to_stdout_) {
    // A failing flush (full disk, closed pipe) is a failed write too.
    if (std::fflush(stdout) != 0) {
      message = "cannot write stdout";
      return false;
    }
    return true;
  }
  const std::string written = direct_ ? path : tmp_;
  // The data reaches the disk before the rename, so a crash cannot leave an empty file
  // under the final name. fsync is refused (EINVAL) only by files that cannot be
  // synchronised at all; a device or FIFO is not synchronised.
  if (!direct_ && ::fsync(fd_) != 0 && errno != EINVAL) {
    message = "cannot write " + written + ": " + std::strerror(errno);
    abort();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    message =
        direct_ ? "cannot write " + path + ": " + std::strerror(errno) : "cannot close " + written;
    abort();
    return false;
  }
  if (direct_) return true;
  // rename replaces the destination in one step: there is never a moment with neither
  // the old nor the new file.
  if (::rename(tmp_.c_str(), path.c_str()) != 0) {
    message = "cannot rename to " + path;
    abort();
    return false;
  }
  tmp_.clear();
  sync_parent_dir(path);
  return true;
}

void OutputFile::abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tmp_.empty()) {
    ::unlink(tmp_.c_str());
    tmp_.clear();
  }
}
