#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string standard_output_failure() {
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  // The C library keeps what it could not write and tries it again here, so a failed
  // write is seen once more with its reason.
  if (std::fflush(stdout) != 0) return std::strerror(errno != 0 ? errno : EIO);
  return failed_before ? std::strerror(EIO) : "";
}
