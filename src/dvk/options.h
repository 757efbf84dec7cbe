// The dvk command line: the DvkOptions record and its parser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class DvkMode { compress, decompress, test, list };

struct DvkOptions {
  DvkMode mode = DvkMode::compress;
  bool to_stdout = false;          // -c: every output goes to standard output
  bool remove_input = false;       // --rm; inputs are kept by default (-k restates it)
  bool force = false;              // -f: overwrite, write compressed data to a terminal
  bool use_stored_name = false;    // -N: decompress under the stored name
  bool best = false;               // --best
  int verbosity = 1;               // 0 -q, 1 default, 2 -v, 3 -vv (codec diagnostics)
  int32_t threads = 0;             // drovik_params.threads; -T0 gives every core
  std::string output;              // -o FILE; empty when not given
  uint64_t member_size = 0;        // --member-size; 0 = the library's default
  std::vector<std::string> files;  // no files: standard input to standard output
};

// Fills opts from the arguments. Returns true when files are to be processed; false
// when the parser has answered (help, version) or refused, with the exit status.
bool parse_dvk_args(int argc, char** argv, DvkOptions& opts, int& status);
