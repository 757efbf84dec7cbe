// Streaming file input and output for the library's callback calls: an input read in
// pieces, and an output written in pieces through a temporary name that takes the
// final one only when the whole command has succeeded.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/fileio.h"
#include "drovik.h"

// A file ("-" = standard input) read in pieces.
struct InputFile {
  std::string path;
  std::FILE* f = nullptr;
  bool owned = false;
  uint64_t bytes = 0;  // read so far
  std::string error;   // why the last read failed
  ~InputFile();
  // Opens path; false with a message when it cannot be read. A symbolic link is not
  // followed unless follow is set.
  bool open(const std::string& name, std::string& message, bool follow = true);
};

// An output ("-" = standard output) written in pieces, by the rules of write_output
// (fileio.h): a new or regular file is written under a temporary name of this run's own
// (temp_file.h) and renamed over path by commit; a character device or FIFO already at
// path is written directly; any other kind of file there is refused. Created by the first
// write (or by commit for an empty output), so a run killed before it has anything to
// write leaves nothing behind; resolve, when set, names the path at that point.
struct OutputFile {
  std::string path;
  bool force = false;
  bool devices_need_force = true;  // a device or FIFO at path counts as an existing file
  OutputAttributes attrs;          // given to a new file by commit
  bool name_in_messages = false;   // failures read "PATH: reason" (dvk's form)
  std::function<bool(std::string& path, std::string& message)> resolve;
  uint64_t bytes = 0;   // written so far
  std::string error;    // why the last write failed
  std::string warning;  // set by commit: an owner or group that could not be given, as root
  ~OutputFile();
  // Names the output and checks it may be written; nothing is created yet.
  bool check(std::string& message);
  // Creates the output (check first): the temporary file, or the device itself.
  bool open(std::string& message);
  bool write(const void* data, size_t n);
  // Makes the output final: attributes, flush, sync and rename. false with a message on
  // failure.
  bool commit(std::string& message);
  // Removes this run's temporary file; the final name is never touched.
  void abort();

 private:
  // message in this program's form, or "PATH: reason" in dvk's.
  std::string failure(const std::string& message, int err) const;
  // A failed write to standard output: "cannot write stdout", or "(stdout): reason".
  std::string stdout_failure(int err) const;
  bool give_attributes(std::string& message);
  int fd_ = -1;
  bool checked_ = false;
  bool opened_ = false;
  bool to_stdout_ = false;
  bool direct_ = false;
  std::string tmp_;
};

// One command's callbacks: the library's read and write go to these.
struct StreamFiles {
  InputFile* in = nullptr;
  OutputFile* out = nullptr;
};
ptrdiff_t stream_read(void* user, void* buf, size_t cap);
int stream_write(void* user, const void* buf, size_t n);
