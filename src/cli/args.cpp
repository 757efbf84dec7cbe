/*
 * Turns argv into a filled Cli, or answers the user directly and tells the caller to stop.
 * parse_cli walks the arguments once from left to right, storing options in cli.opts and the other
 * Cli fields as it meets them, then checks the rules that depend on several arguments together.
 * The number parsers accept a text only as a whole and leave their output alone on failure. Only
 * usage failures write status, setting it to 2, so the caller must set it beforehand to the value
 * wanted after help, version or a theme list.
 */
#include "cli/args.h"

#include <cstdio>
#include <cstring>

#include "cli/report.h"

const char* const DROVIK_VERSION = "0.1.0";

namespace {

// One printf format; its only conversion receives the version string.
const char* const USAGE =
    "drovik %s - GPU-chunked context-mixing compressor\n"
    "\n"
    "Auto mode picks the model variant, chunk size and prime chunks by file class.\n"
    "Archives are portable between GPU and CPU: DVKB inner format in a DVKP container\n"
    "with per-chunk CRC32 and whole-file SHA-256. Legacy DVKA/DVK9/DVK8/DVK7 archives\n"
    "decode.\n"
    "\n"
    "Usage:\n"
    "  drovik compress   <file> [archive.dvk]   (aliases: c, a)\n"
    "  drovik decompress <archive.dvk> [file]   (aliases: d, x)\n"
    "  drovik test       <archive.dvk>          (alias: t) verify CRC+SHA\n"
    "  drovik list       <archive.dvk>          (alias: l)\n"
    "  drovik info       <archive.dvk>\n"
    "  drovik benchmark  <file>                 compress+decompress in memory\n"
    "  drovik --help | --version | --theme [name]\n"
    "\n"
    "Options:\n"
    "  --auto            GPU if a CUDA device is present, else CPU (default)\n"
    "  --gpu             require GPU backend\n"
    "  --cpu             CPU fallback (same archive format, slower)\n"
    "  --chunk N         chunk size bytes (1024..262144; default auto)\n"
    "  --prime-chunks K  prime-chunk count (default auto)\n"
    "  --threads N       CPU thread cap (default auto)\n"
    "  --best            search the settings for the smallest archive (slower)\n"
    "  --model N         1 DVKB (default), 2 DVKC: --chunk to 4194304, --best searches its words\n"
    "  --member-size N   input bytes per archive member (1M..2G-1; suffix K, M or G)\n"
    "  --memory-limit N  memory cap: fewer threads to fit (suffix K, M or G; 0 = none)\n"
    "  -o, --output F    output path ('-' = stdout; input '-' = stdin)\n"
    "  -f, --force       overwrite existing output\n"
    "  --progress        print 'progress NN%% label' lines to stderr\n"
    "  --verbose         codec diagnostics to stderr\n"
    "  --quiet           suppress summary\n"
    "  --force-legacy-cpu  try CPU decode of legacy GPU-arithmetic archives\n"
    "  --theme [name]    list the 20 Quillpane themes, or validate a name\n"
    "                    (console has no colours to theme; drovik-gui applies it)\n"
    "\n"
    "Exit codes: 0 ok, 1 runtime/corruption error, 2 usage error.\n"
    "Whole file is held in memory.  Speedup figures vs tarn level 5 are\n"
    "estimates assuming ~0.40 MB/s single-stream tarn5 (corpus median).\n";

struct CommandWord {
  const char* word;
  Command command;
};

// Words are compared whole, so their order does not matter, and a new alias needs only a row here.
const CommandWord cmds[] = {
    {"compress", Command::compress}, {"c", Command::compress},
    {"a", Command::compress},        {"decompress", Command::decompress},
    {"d", Command::decompress},      {"x", Command::decompress},
    {"test", Command::test},         {"t", Command::test},
    {"list", Command::list},         {"l", Command::list},
    {"info", Command::info},         {"benchmark", Command::benchmark},
    {"bench", Command::benchmark},
};

// Only reports and sets the status; the caller must still return false itself.
void usage_error(int& status, const std::string& message) {
  std::fprintf(stderr, "error: %s\ntry --help\n", message.c_str());
  status = 2;
}

// Decimal digits only, at most 100000000, not 0.
bool parse_count(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  int32_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
    // Checking after each digit keeps the next step within 32 bits: at most 100000000 * 10 + 9 =
    // 1000000009.
    if (v > 100000000) return false;
  }
  // Zero is refused, also as "000"; the automatic setting is had by leaving the option out.
  if (v == 0) return false;
  value = v;
  return true;
}

}  // namespace

namespace {

// Decimal digits with an optional K, M or G (binary units), min .. max (max below 2^60).
bool parse_binary_size(const std::string& text, uint64_t min, uint64_t max, uint64_t& value) {
  size_t digits = 0;
  uint64_t v = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    v = v * 10 + static_cast<uint64_t>(text[digits] - '0');
    // With v at most max, and max below 2^60, the next v * 10 + 9 still fits in 64 bits. Stopping
    // before the unit is read is right, since a unit can only enlarge the number.
    if (v > max) return false;
    digits++;
  }
  if (digits == 0) return false;
  const std::string unit = text.substr(digits);
  // The whole remainder must be one capital letter: "64K" shifts by 10, while "64k" and "64KB"
  // give -1.
  const int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  // The negative shift is ruled out first because shifting by it is undefined. Shifting there and
  // back then reveals lost high bits: 1125899906842624G is 2^50 shifted by 30, which wraps to 0
  // and would otherwise pass as a memory limit of 0, meaning none.
  if (shift < 0 || (v << shift) >> shift != v) return false;
  v <<= shift;
  // The minimum can be judged only after scaling: the 1 in "1M" is far too small until it becomes
  // 1048576.
  if (v < min || v > max) return false;
  value = v;
  return true;
}

}  // namespace

bool parse_member_size(const std::string& text, uint64_t& value) {
  return parse_binary_size(text, DROVIK_MEMBER_SIZE_MIN, DROVIK_MEMBER_SIZE_MAX, value);
}

bool parse_memory_limit(const std::string& text, uint64_t& value) {
  return parse_binary_size(text, 0, uint64_t(1) << 50, value);
}

// The match is exact and case-sensitive; Command::none stands for an unknown word.
Command command_of(const std::string& word) {
  for (const CommandWord& c : cmds)
    if (word == c.word) return c.command;
  return Command::none;
}

void print_usage() { std::printf(USAGE, DROVIK_VERSION); }

void print_version() {
  // This build has no GPU backend, so no device is ever named.
  std::printf("drovik %s (%s; GPU: %s; format DVKP/DVKB, legacy DVKA/DVK9/8/7 decode)\n",
              DROVIK_VERSION, drovik_build_flavor(), "no CUDA device available");
}

bool parse_cli(int argc, char** argv, Cli& cli, int& status) {
  // Remembers that the user chose a size, which the value in cli.opts alone cannot tell from a
  // default.
  bool member_size_given = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    // Only the first '=' splits, so "--output=a=b" yields the value "a=b". Plain flags are
    // compared with the whole argument, so "--best=1" ends as an unknown option.
    const size_t eq = arg.find('=');
    const bool has_eq = eq != std::string::npos;
    const std::string key = has_eq ? arg.substr(0, eq) : arg;
    const bool has_next = i + 1 < argc;

    if (arg == "--help" || arg == "-h") {
      print_usage();
      return false;
    }
    if (arg == "--version") {
      print_version();
      return false;
    }
    if (key == "--theme") {
      // Without a name, at the end or before another option, the themes are listed; otherwise the
      // next argument is taken as the name.
      if (!has_eq && (!has_next || argv[i + 1][0] == '-')) {
        print_themes();
        return false;
      }
      const std::string name = has_eq ? arg.substr(eq + 1) : argv[++i];
      if (!is_theme(name)) {
        print_themes();
        usage_error(status, "unknown theme '" + name + "'");
        return false;
      }
      continue;  // a valid name has no further effect in the console program
    }
    if (arg == "--auto" || arg == "--gpu" || arg == "--cpu") {
      // 0 is automatic, 1 GPU and 2 CPU; the last of these flags given wins.
      cli.opts.backend = arg == "--auto" ? 0 : arg == "--gpu" ? 1 : 2;
      continue;
    }
    if (arg == "--best") {
      cli.opts.best = 1;
      continue;
    }
    if (arg == "--force" || arg == "-f") {
      cli.force = true;
      continue;
    }
    if (arg == "--force-legacy-cpu") {
      cli.force_legacy_cpu = true;
      continue;
    }
    if (arg == "--verbose" || arg == "--quiet" || arg == "--progress") {
      if (arg == "--verbose")
        cli.opts.verbose = 1;
      else
        (arg == "--quiet" ? cli.quiet : cli.progress) = true;
      continue;
    }
    if (key == "--model") {
      if (!has_eq && !has_next) {
        usage_error(status, key + " needs a value");
        return false;
      }
      const std::string value = has_eq ? arg.substr(eq + 1) : argv[++i];
      if (value != "1" && value != "2") {
        usage_error(status, "bad value for --model: " + value);
        return false;
      }
      cli.opts.model = value == "2" ? 2 : 1;
      continue;
    }
    if (key == "--chunk" || key == "--prime-chunks" || key == "--threads") {
      if (!has_eq && !has_next) {
        usage_error(status, key + " needs a value");
        return false;
      }
      // The next argument is taken even if it starts with '-', so "--chunk --cpu" fails as a bad
      // value instead of selecting the CPU.
      const std::string value = has_eq ? arg.substr(eq + 1) : argv[++i];
      int32_t v = 0;
      if (!parse_count(value, v)) {
        usage_error(status, "bad value for " + key + ": " + value);
        return false;
      }
      if (key == "--chunk") {
        // Model 2's larger chunks: a --model that comes later is checked after the loop.
        if (v < 1024 || v > 4194304) {
          usage_error(status, cli.opts.model == 2 ? "--chunk must be 1024..4194304"
                                                  : "--chunk must be 1024..262144");
          return false;
        }
        cli.opts.chunk = static_cast<uint64_t>(v);
      } else if (key == "--prime-chunks") {
        if (v > 4096) {
          usage_error(status, "--prime-chunks must be <= 4096");
          return false;
        }
        cli.opts.prime_chunks = v;
      } else {
        if (v > 256) {
          usage_error(status, "--threads must be <= 256");
          return false;
        }
        cli.opts.threads = v;
      }
      continue;
    }
    if (key == "--member-size" || key == "--memory-limit") {
      if (!has_eq && !has_next) {
        usage_error(status, key + " needs a value");
        return false;
      }
      const std::string value = has_eq ? arg.substr(eq + 1) : argv[++i];
      const bool member = key == "--member-size";
      if (!(member ? parse_member_size(value, cli.opts.member_size)
                   : parse_memory_limit(value, cli.opts.memory_limit))) {
        usage_error(status, "bad value for " + key + ": " + value);
        return false;
      }
      // Once true it stays true, so a later --memory-limit does not undo it.
      member_size_given = member_size_given || member;
      continue;
    }
    if (key == "--output" || arg == "-o") {
      // -o takes its value only from the next argument; "-o=f" does not match here and is refused
      // as unknown.
      if (arg == "-o" || !has_eq) {
        if (!has_next) {
          usage_error(status, arg == "-o" ? "-o needs a value" : "--output needs a value");
          return false;
        }
        cli.output = argv[++i];
      } else {
        cli.output = arg.substr(eq + 1);
      }
      continue;
    }
    // A lone "-" has size 1 and passes on as a positional argument, standing for standard input or
    // output.
    if (arg.size() > 1 && arg[0] == '-') {
      usage_error(status, "unknown option " + arg);
      return false;
    }
    if (cli.command.empty())
      cli.command = arg;
    else
      cli.files.push_back(arg);
  }

  // Checked here because --model may follow --chunk: "--chunk 1048576 --model 2" is valid, while
  // the same chunk with model 1 stops here.
  if (cli.opts.model != 2 && cli.opts.chunk > 262144) {
    usage_error(status, "--chunk must be 1024..262144");
    return false;
  }
  // Model 2 holds about 3 bytes per original byte of a member besides its states: without
  // --member-size its members are 64 MiB, which keeps any input within 1.5 GiB.
  if (cli.opts.model == 2 && !member_size_given) cli.opts.member_size = DROVIK_MODEL2_MEMBER_SIZE;
  // The usage text goes to standard output as for --help, but the status is that of a usage error.
  if (cli.command.empty()) {
    print_usage();
    status = 2;
    return false;
  }
  const Command cmd = command_of(cli.command);
  if (cmd == Command::none) {
    usage_error(status, "unknown command '" + cli.command + "'");
    return false;
  }
  if (cli.files.empty()) {
    usage_error(status, cli.command + " needs a file argument");
    return false;
  }
  // The second file of compress and decompress is the output path; the other commands take just
  // the input.
  const size_t max_files = (cmd == Command::compress || cmd == Command::decompress) ? 2 : 1;
  if (cli.files.size() > max_files) {
    usage_error(status, "too many arguments");
    return false;
  }
  // A second file and -o both name the output, so neither is silently preferred.
  if (!cli.output.empty() && cli.files.size() == 2) {
    usage_error(status, "output given twice");
    return false;
  }
  // Progress lines are opt-in, while the log printer is installed for every command that gets this
  // far.
  if (cli.progress) cli.opts.progress = progress_printer();
  cli.opts.log = log_printer();
  cli.opts.force_legacy = cli.force_legacy_cpu ? 1 : 0;
  return true;
}
