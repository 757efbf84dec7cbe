#include "cli/stream_io.h"

#include "cli/fileio.h"
#include "cli/temp_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

InputFile::~InputFile() {
  if (owned && f) std::fclose(f);
}

bool InputFile::open(const std::string& name, std::string& message, bool follow) {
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
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (!f) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    errno = e;  // the caller may word the reason its own way
    message = "cannot open " + name + ": " + std::strerror(e);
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
  if (::stat(path.c_str(), &st) != 0) {
    // A symbolic link that leads nowhere is there all the same: renaming over it would
    // replace the link, so it needs force like any existing file.
    const bool dangling = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (dangling && !force) {
      message = path + " already exists (use --force to overwrite)";
      return false;
    }
    return true;
  }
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

std::string OutputFile::failure(const std::string& message, int err) const {
  return name_in_messages ? path + ": " + std::strerror(err) : message;
}

std::string OutputFile::stdout_failure(int err) const {
  return name_in_messages ? "(stdout): " + std::string(std::strerror(err)) : "cannot write stdout";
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
      message = failure("cannot write " + path + ": " + std::strerror(errno), errno);
      return false;
    }
    if (::fstat(fd_, &st) != 0 || !is_stream_node(st.st_mode)) {
      message = "cannot write " + path + ": not a regular file";  // replaced since checked
      return false;
    }
    return true;
  }
  // A file of this run's own, created exclusively: a symbolic link or another run's
  // file under a candidate name is never followed, truncated or removed. With
  // attributes to give, nobody else can open it meanwhile.
  std::string tmp;
  fd_ = create_temp_beside(path, attrs.mode >= 0 ? 0600 : 0666, tmp);
  if (fd_ < 0) {
    message = failure("cannot create " + tmp, errno);
    return false;
  }
  tmp_ = tmp;
  return true;
}

bool OutputFile::write(const void* data, size_t n) {
  if (!opened_ && !open(error)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (to_stdout_) {
    if (n && std::fwrite(p, 1, n, stdout) != n) {
      error = stdout_failure(errno);
      return false;
    }
  } else if (!write_fd(fd_, p, n)) {
    error = failure("cannot write " + (direct_ ? path : tmp_) + ": " + std::strerror(errno), errno);
    return false;
  }
  bytes += n;
  return true;
}

bool OutputFile::give_attributes(std::string& message) {
  if (attrs.mode >= 0 || attrs.uid >= 0 || attrs.gid >= 0) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      message = failure("cannot set the mode of " + tmp_ + ": " + std::strerror(errno), errno);
      return false;
    }
    // As root the owner can be given; a user gets only his own, and a group he is in.
    const bool root = ::geteuid() == 0;
    bool given = true;
    const auto give = [&](int64_t want, unsigned have, bool owner) {
      if (want < 0 || static_cast<int64_t>(have) == want) return;
      const uid_t u = owner ? static_cast<uid_t>(want) : static_cast<uid_t>(-1);
      const gid_t g = owner ? static_cast<gid_t>(-1) : static_cast<gid_t>(want);
      if (::fchown(fd_, u, g) == 0) return;
      given = false;
      if (root && warning.empty())
        warning = path + ": cannot set the file " + (owner ? "owner" : "group") + ": " +
                  std::strerror(errno);
    };
    give(attrs.uid, st.st_uid, true);
    give(attrs.gid, st.st_gid, false);
    if (attrs.mode >= 0) {
      // Never setuid, setgid or sticky: a program from another user's bytes must not
      // run with this run's privileges.
      mode_t mode = static_cast<mode_t>(attrs.mode) & 0777;
      if (!given) mode &= 0700;
      if (::fchmod(fd_, mode) != 0) {
        message = failure("cannot set the mode of " + tmp_ + ": " + std::strerror(errno), errno);
        return false;
      }
    }
  }
  if (attrs.set_mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(attrs.mtime);
    times[1].tv_nsec = static_cast<long>(attrs.mtime_nsec);
    if (::futimens(fd_, times) != 0) {
      message = failure("cannot set the time of " + tmp_ + ": " + std::strerror(errno), errno);
      return false;
    }
  }
  return true;
}

bool OutputFile::commit(std::string& message) {
  if (!opened_ && !open(message)) return false;
  if (to_stdout_) {
    // A failing flush (full disk, closed pipe) is a failed write too.
    if (std::fflush(stdout) != 0) {
      message = stdout_failure(errno);
      return false;
    }
    return true;
  }
  const std::string written = direct_ ? path : tmp_;
  if (!direct_ && !give_attributes(message)) {
    abort();
    return false;
  }
  // The data reaches the disk before the rename, so a crash cannot leave an empty file
  // under the final name. fsync is refused (EINVAL) only by files that cannot be
  // synchronised at all; a device or FIFO is not synchronised.
  if (!direct_ && ::fsync(fd_) != 0 && errno != EINVAL) {
    message = failure("cannot write " + written + ": " + std::strerror(errno), errno);
    abort();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    message = direct_ ? failure("cannot write " + path + ": " + std::strerror(errno), errno)
                      : failure("cannot close " + written, errno);
    abort();
    return false;
  }
  if (direct_) return true;
  // rename replaces the destination in one step: there is never a moment with neither
  // the old nor the new file.
  if (!rename_temp_over(tmp_, path)) {
    message = failure("cannot rename to " + path, errno);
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
    discard_temp(tmp_);
    tmp_.clear();
  }
}
