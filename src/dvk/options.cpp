#include "dvk/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/args.h"
#include "cli/fileio.h"
#include "drovik.h"

namespace {

const char* const HELP =
    "Usage: dvk [OPTION]... [FILE]...\n"
    "Compress or decompress FILEs with drovik (context mixing over parallel chunks).\n"
    "Without FILE, or when FILE is -, standard input goes to standard output.\n"
    "\n"
    "  -z, --compress     compress (the default); FILE becomes FILE.dvk\n"
    "  -d, --decompress   decompress (also when called as undvk); FILE.dvk becomes FILE\n"
    "  -t, --test         check archives: every chunk's CRC-32 and the SHA-256\n"
    "  -l, --list         list the archives' contents\n"
    "  -c, --stdout       write to standard output; keep input files\n"
    "  -o, --output=FILE  write to FILE (one input only)\n"
    "  -k, --keep         keep input files (the default)\n"
    "      --rm           remove input files after success\n"
    "  -f, --force        overwrite existing files; write compressed data to a terminal\n"
    "  -N, --name         decompress under the stored name (its base name, next to\n"
    "                     the archive)\n"
    "  -T, --threads=N    use at most N threads (0 = all cores; default automatic)\n"
    "      --best         search the encoder's settings for the smallest archive\n"
    "      --member-size=N  original bytes per archive member (1M..2G-1; K, M, G)\n"
    "  -q, --quiet        no warnings, no progress\n"
    "  -v, --verbose      sizes and a progress line (-vv: codec diagnostics)\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 success, 1 error, 2 warning (nothing failed).\n";

void usage_error(const std::string& message, int& status) {
  std::fprintf(stderr, "dvk: %s\nTry 'dvk --help' for more information.\n", message.c_str());
  status = 1;
}

bool parse_threads(const std::string& text, int32_t& threads) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int v = std::atoi(text.c_str());
  if (v > 256) return false;
  if (v == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    v = cores == 0 ? 1 : cores > 256 ? 256 : static_cast<int>(cores);
  }
  threads = v;
  return true;
}

// Applies one option that takes no value; false when the letter or word is unknown.
bool apply_flag(const std::string& name, DvkOptions& o) {
  if (name == "z" || name == "compress")
    o.mode = DvkMode::compress;
  else if (name == "d" || name == "decompress" || name == "uncompress")
    o.mode = DvkMode::decompress;
  else if (name == "t" || name == "test")
    o.mode = DvkMode::test;
  else if (name == "l" || name == "list")
    o.mode = DvkMode::list;
  else if (name == "c" || name == "stdout" || name == "to-stdout")
    o.to_stdout = true;
  else if (name == "k" || name == "keep")
    o.remove_input = false;
  else if (name == "rm")
    o.remove_input = true;
  else if (name == "f" || name == "force")
    o.force = true;
  else if (name == "N" || name == "name")
    o.use_stored_name = true;
  else if (name == "best")
    o.best = true;
  else if (name == "q" || name == "quiet")
    o.verbosity = 0;
  else if (name == "v" || name == "verbose")
    o.verbosity = o.verbosity < 1 ? 2 : o.verbosity + 1;
  else
    return false;
  return true;
}

// Options that take a value: -o/--output, -T/--threads.
bool apply_value(const std::string& name, const std::string& value, DvkOptions& o, int& status) {
  if (name == "o" || name == "output") {
    if (value.empty()) {
      usage_error("the output name is empty", status);
      return false;
    }
    o.output = value;
    return true;
  }
  if (name == "member-size") {
    if (!parse_member_size(value, o.member_size)) {
      usage_error("bad member size '" + value + "' (1M..2G-1, suffix K, M or G)", status);
      return false;
    }
    return true;
  }
  if (!parse_threads(value, o.threads)) {
    usage_error("bad thread count '" + value + "' (0..256)", status);
    return false;
  }
  return true;
}

bool takes_value(const std::string& name) {
  return name == "o" || name == "output" || name == "T" || name == "threads" ||
         name == "member-size";
}

}  // namespace

bool parse_dvk_args(int argc, char** argv, DvkOptions& o, int& status) {
  status = 0;
  if (argc > 0 && basename_of(argv[0]) == "undvk") o.mode = DvkMode::decompress;
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(HELP, stdout);
      return false;
    }
    if (arg == "-V" || arg == "--version") {
      std::printf("dvk (drovik) %s\n", drovik_version());
      return false;
    }
    if (arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (takes_value(name)) {
        std::string value;
        if (eq != std::string::npos) {
          value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          usage_error("option '--" + name + "' needs a value", status);
          return false;
        }
        if (!apply_value(name, value, o, status)) return false;
      } else if (eq != std::string::npos || !apply_flag(name, o)) {
        usage_error("unknown option '" + arg + "'", status);
        return false;
      }
      continue;
    }
    // Short options, combined: -dc, -T4, -T 4, -ofile, -o file.
    for (size_t k = 1; k < arg.size(); k++) {
      const std::string letter(1, arg[k]);
      if (takes_value(letter)) {
        std::string value;
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          usage_error("option '-" + letter + "' needs a value", status);
          return false;
        }
        if (!apply_value(letter, value, o, status)) return false;
        break;
      }
      if (!apply_flag(letter, o)) {
        usage_error("unknown option '-" + letter + "'", status);
        return false;
      }
    }
  }
  if (!o.output.empty() && o.files.size() > 1) {
    usage_error("-o takes one input file only", status);
    return false;
  }
  return true;
}
