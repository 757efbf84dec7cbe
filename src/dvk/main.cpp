// dvk: a compressor in the manner of xz and zstd over the drovik library.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "cli/standard_output.h"
#include "cli/temp_file.h"
#include "dvk/actions.h"
#include "dvk/options.h"

namespace {

int run_one(const DvkOptions& o, const std::string& file) {
  switch (o.mode) {
    case DvkMode::decompress:
      return decompress_file(o, file);
    case DvkMode::test:
      return test_file(o, file);
    default:
      return compress_file(o, file);
  }
}

// The table of -l, the help or the version that did not reach standard output (a full
// disk, a closed pipe) is an error, in the form of dvk's other write errors.
int ended(const DvkOptions& o, int status) {
  if (status == DVK_ERROR) return status;
  const std::string reason = standard_output_failure();
  if (reason.empty()) return status;
  if (o.verbosity >= 0) std::fprintf(stderr, "dvk: (stdout): %s\n", reason.c_str());
  return DVK_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
  DvkOptions o;
  int status = 0;
  if (!parse_dvk_args(argc, argv, std::getenv("DVK_OPT"), o, status)) return ended(o, status);
  set_message_level(o.verbosity);
  if (o.files.empty()) o.files.push_back("-");
  // An interrupted run leaves no temporary file behind, then ends as the signal would.
  install_exit_handlers();
  // Several files: an error stops only its own file; the worst outcome is the status,
  // an error (1) above a warning (2).
  bool error = false, warned = false;
  const auto note = [&](int s) {
    error = error || s == DVK_ERROR;
    warned = warned || s == DVK_WARNING;
  };
  try {
    if (o.mode == DvkMode::list) {
      note(list_files(o, o.files));
    } else {
      for (const std::string& file : o.files) note(run_one(o, file));
    }
  } catch (const std::bad_alloc&) {
    if (o.verbosity >= 0) std::fputs("dvk: out of memory\n", stderr);
    error = true;
  } catch (const std::length_error&) {
    if (o.verbosity >= 0) std::fputs("dvk: out of memory\n", stderr);
    error = true;
  }
  return ended(o, error ? DVK_ERROR : warned ? DVK_WARNING : DVK_OK);
}
