// The dvk command line: the DvkOptions record, the presets and the parser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drovik.h"

enum class DvkMode { compress, decompress, test, list };

// The preset used without -0 .. -9, chosen by measurement (man/dvk.1 has the table); the
// levels themselves are the library's (drovik_params_preset).
constexpr int DVK_DEFAULT_PRESET = DROVIK_PRESET_DEFAULT;
// The largest chunk model 1 takes (drovik's own --chunk stops there too): a model-2
// preset's larger chunk gives way to model 1's automatic one under --model=1.
constexpr uint64_t DVK_MODEL1_CHUNK_MAX = 262144;

struct DvkOptions {
  DvkMode mode = DvkMode::compress;
  bool to_stdout = false;           // -c: every output goes to standard output
  bool remove_input = false;        // --rm; inputs are kept by default (-k restates it)
  bool force = false;               // -f: overwrite, follow links, read non-regular inputs
  bool use_stored_name = false;     // -N: decompress under the stored name and time
  bool no_name = false;             // -n: compress storing no name and no time
  int preset = DVK_DEFAULT_PRESET;  // -0 .. -9 (--fast = -1, --best = -9)
  bool extreme = false;             // -e, --extreme
  uint64_t chunk = 0;               // --chunk; 0 = the preset's
  int32_t model = 0;                // --model (1 DVKB, 2 DVKC); 0 = the preset's
  int verbosity = 1;    // -1 -qq (errors too), 0 -q, 1 default, 2 -v, 3 -vv (codec diagnostics)
  int32_t threads = 0;  // drovik_params.threads; -T0 gives every core
  std::string output;   // -o FILE; empty when not given
  std::string suffix = ".dvk";       // -S, --suffix
  uint64_t member_size = 0;          // --member-size; 0 = the model's (256 or 64 MiB)
  uint64_t memlimit_compress = 0;    // -M, --memlimit-compress: bytes; 0 = no limit
  uint64_t memlimit_decompress = 0;  // -M, --memlimit-decompress (also -t): bytes; 0 = none
  std::vector<std::string> files;    // no files: standard input to standard output
};

// The library settings the options ask for (over drovik_params_init's): the preset's
// level (drovik_params_preset, with -e), with --model over its model (keeping its chunk
// when that model takes it, else the automatic one, and taking that model's member size),
// --chunk over its chunk and --member-size over its member size.
drovik_params coding_params(const DvkOptions& o);

// Parses "N", "NK", "NKiB", "Nk", "NM", "NMiB", "Nm", "NG", "NGiB", "Ng" (powers of 1024);
// false when the text is none of these, or the value lies outside min..max.
bool parse_size(const std::string& text, uint64_t min, uint64_t max, uint64_t& value);

// A memory limit as xz reads one: a SIZE of parse_size (0 = no limit), or "N%" (1..100) of
// physical bytes of memory; false when the text is neither (or physical is 0 for N%).
bool parse_memlimit(const std::string& text, uint64_t physical, uint64_t& limit);

// Fills opts from DVK_OPT (env_opt, may be null: options only, split on whitespace, and
// only those that tune the coding: presets, -e, -T, the memory limits, --member-size,
// --model, -v, -q) and then from the arguments. Returns true when files are to be processed; false
// when the parser has answered (help, version) or refused, with the exit status.
bool parse_dvk_args(int argc, char** argv, const char* env_opt, DvkOptions& opts, int& status);
