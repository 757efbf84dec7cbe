// Whole-file input and output, default output names and the stored name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Inputs are held whole and their length must fit a signed 32-bit count.
constexpr uint64_t DVK_INPUT_LIMIT = 0x7FFFFFFFu;

// Reads path ("-" = standard input, named "stdin" in messages) whole into bytes.
// Refuses a directory ("NAME is a directory"); a failing open or read ends it with
// "cannot open NAME: reason" or "cannot read NAME: reason", and bytes left empty.
bool read_all(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Reads a stream to its end; more than limit bytes is refused with too_large, a read
// error with "cannot read NAME: reason".
bool read_stream(std::FILE* f, std::vector<uint8_t>& bytes, uint64_t limit,
                 const std::string& too_large, std::string& error,
                 const std::string& name = "stdin");

// What a new output file is given besides its bytes (dvk copies them from its input).
struct OutputAttributes {
  int mode = -1;  // permission bits, never setuid, setgid or sticky; -1: 0666 less the umask
  // Owner and group, -1: the run's own. When either cannot be given, the group and other
  // permission bits are cleared, so no one gains access the input did not give them.
  int64_t uid = -1;
  int64_t gid = -1;
  bool set_mtime = false;  // give the new file this modification time
  int64_t mtime = 0;
  int64_t mtime_nsec = 0;  // its nanoseconds, 0..999999999
};

// How an output path is written.
//  - No such path, or a regular file (or a link to one, or a link that leads nowhere;
//    with force): a temporary file of this run's own beside it (temp_file.h), flushed to
//    disk, then renamed over NAME (a link is replaced, never followed), so NAME never
//    holds a partial file.
//  - A character device (/dev/null) or a FIFO: written directly, never renamed over;
//    it counts as an existing file unless devices_need_force is false.
//  - Anything else (a directory, a socket, a block device): refused, even with force,
//    with "cannot write NAME: not a regular file".
struct WriteRules {
  bool force = false;              // an existing file may be replaced
  bool devices_need_force = true;  // character devices and FIFOs count as existing
  OutputAttributes attrs;
  // dvk's form of the failures after the checks: "NAME: reason", NAME the output.
  bool name_in_messages = false;
  // A note that did not stop the write (as root: an owner that could not be given).
  std::string* warning = nullptr;
};
// Writes bytes to path ("-" = standard output) by those rules.
bool write_output(const std::string& path, const uint8_t* data, size_t size,
                  const WriteRules& rules, std::string& error);
inline bool write_all(const std::string& path, const uint8_t* data, size_t size, bool force,
                      std::string& error) {
  WriteRules rules;
  rules.force = force;
  return write_output(path, data, size, rules, error);
}
inline bool write_all(const std::string& path, const std::vector<uint8_t>& bytes, bool force,
                      std::string& error) {
  return write_all(path, bytes.data(), bytes.size(), force, error);
}

// Text after the last '/' or '\\'; empty when path ends with one of them.
std::string basename_of(const std::string& path);

// Output paths when -o and the second file argument are absent.
std::string compress_default_output(const std::string& input);
// stored_name is used only when present is true.
std::string decompress_default_output(const std::string& archive, bool present,
                                      const std::string& stored_name);

// Stored name and time of a compressed input.
std::string stored_name_of(const std::string& input);
int64_t stored_mtime_of(const std::string& input);

// Writes all n bytes to fd, retrying short writes and interruptions.
bool write_fd(int fd, const uint8_t* p, size_t n);
// Makes a completed rename durable; a failure here changes nothing written.
void sync_parent_dir(const std::string& path);
// Character devices and FIFOs take the data as it comes: no temporary file, no rename.
bool is_stream_node(unsigned mode);
