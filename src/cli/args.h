// The command line: the Cli record and its parser.
#pragma once
#include <string>
#include <vector>

#include "codec/codec.h"

extern const char* const DROVIK_VERSION;

struct Cli {
  std::string command;             // first positional argument, as typed
  std::vector<std::string> files;  // every later positional argument
  DvkOptions opts;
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

void print_usage();
void print_version();
