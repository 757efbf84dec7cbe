// Non-regular files made inside a test's own temporary directory: a null device node,
// a FIFO with a reader, a listening socket.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

// A character device with the null device's numbers at path. Empty when it was made and
// takes writes; otherwise why not (no permission for mknod, or a nodev file system).
inline std::string make_null_device(const std::string& path) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    return std::string("mknod refused: ") + std::strerror(errno);
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return std::string("the node cannot be opened: ") + std::strerror(errno);
  const bool wrote = write(fd, "x", 1) == 1;
  close(fd);
  return wrote ? "" : "the node does not take writes";
}

inline bool is_char_device(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}
inline bool is_fifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
inline bool is_socket(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}
inline bool is_directory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A FIFO at path and a thread that reads everything written into it.
struct FifoReader {
  std::string path, got;
  std::thread reader;
  bool made = false;
  explicit FifoReader(const std::string& p) : path(p) {
    made = mkfifo(path.c_str(), 0644) == 0;
    if (!made) return;
    reader = std::thread([this] {
      int fd = open(path.c_str(), O_RDONLY);  // waits for the writer
      if (fd < 0) return;
      char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      close(fd);
    });
  }
  // Waits for the writer to finish (call after the program has ended).
  std::string collect() {
    if (reader.joinable()) reader.join();
    return got;
  }
  ~FifoReader() {
    if (reader.joinable()) {
      // Nobody wrote into the FIFO: open it for writing once so the reader ends (the
      // open fails until the reader has reached its own).
      int fd;
      while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) usleep(1000);
      close(fd);
      reader.join();
    }
  }
};

// A bound Unix socket at path; closed (the node stays) when it goes.
struct SocketNode {
  int fd = -1;
  explicit SocketNode(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~SocketNode() {
    if (fd >= 0) close(fd);
  }
};
