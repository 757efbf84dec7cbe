// This run's own temporary file beside an output, and the signals that must not leave it
// behind. The name is unique to the run and created exclusively, so two runs writing one
// output never share, remove or rename each other's files. One temporary file at a time
// per process.
#pragma once
#include <string>

#include <sys/types.h>

// Installs the exit handlers: SIGINT, SIGTERM and SIGHUP remove the temporary file
// being written, then end the program as the signal would (a signal ignored at start
// stays ignored); SIGXFSZ is ignored, so a write over the file-size limit fails with
// its reason instead of ending the program.
void install_exit_handlers();

// Creates a temporary file in the directory of path, named "." + a prefix of its base
// name + "." + six random characters + ".dvktmp" (no longer than a 255-byte base name),
// with O_EXCL and the given mode. Returns the descriptor, or -1 with errno set; tmp is
// the name made (the last one tried on failure).
int create_temp_beside(const std::string& path, mode_t mode, std::string& tmp);

// Renames the temporary file over path; a signal arriving meanwhile waits until the
// rename is done. false with errno set when the rename fails (the file is still this
// run's to remove).
bool rename_temp_over(const std::string& tmp, const std::string& path);

// Removes the temporary file this run created (never the final name).
void discard_temp(const std::string& tmp);
