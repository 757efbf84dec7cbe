// The command line: the Cli record and its parser.
#pragma once
#include <string>
#include <vector>

#include "drovik.h"

extern const char* const DROVIK_VERSION;

// The library's parameters at their defaults.
inline drovik_params default_params() {
  drovik_params p;
  drovik_params_init(&p);
  return p;
}

struct Cli {
  std::string command;             // first positional argument, as typed
  std::vector<std::string> files;  // every later positional argument
  drovik_params opts = default_params();
  bool force = false;
  bool quiet = false;
  bool progress = false;
  bool force_legacy_cpu = false;
  std::string output;  // -o/--output; empty when none was given
};

// The six commands behind the 13 command words.
enum class Command { none, compress, decompress, test, list, info, benchmark };
Command command_of(const std::string& word);

// Fills cli from the arguments. Returns true when a command is to be run;
// false when the parser has already answered (help, version, theme list,
// usage error) and the program ends with status.
bool parse_cli(int argc, char** argv, Cli& cli, int& status);

// A member size: decimal digits with an optional K, M or G (binary units), 1 MiB .. 2 GiB - 1.
bool parse_member_size(const std::string& text, uint64_t& value);
// A memory limit in bytes, in the same digits and units, 0 (no limit) .. 1 PiB.
bool parse_memory_limit(const std::string& text, uint64_t& value);

void print_usage();
void print_version();
