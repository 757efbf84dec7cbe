/*
 * Turns the program name, DVK_OPT and the argument vector into one DvkOptions record, and such a
 * record into the library's coding settings. parse_dvk_args sets the starting mode, then sends the
 * environment's words and after them the arguments through parse_words, so a later word overrides
 * an earlier one. parse_words looks each option up in OPTIONS and passes it with its value to
 * apply, which writes the record. The first option that is refused, or that answers by itself,
 * stops the parse, and the exit status travels back through an int reference. coding_params reads
 * a filled record and lays explicit settings over the preset's.
 */
#include "dvk/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cli/fileio.h"
#include "drovik.h"

namespace {

// Written by hand, not generated from OPTIONS: a new option needs a row there, a case in apply and
// a line here.
const char* const HELP =
    "Usage: dvk [OPTION]... [FILE]...\n"
    "Compress or decompress FILEs with drovik (context mixing over parallel chunks).\n"
    "Without FILE, or when FILE is -, standard input goes to standard output.\n"
    "Called as dvkcat, dvk decompresses to standard output (dvk -dc).\n"
    "Long options may be abbreviated while the abbreviation is unambiguous.\n"
    "\n"
    "  -z, --compress     compress (the default); FILE becomes FILE.dvk\n"
    "  -d, --decompress   decompress (also when called as undvk); FILE.dvk becomes FILE\n"
    "  -t, --test         check archives: every chunk's CRC-32 and the SHA-256\n"
    "  -l, --list         list the archives' contents\n"
    "  -c, --stdout       write to standard output; keep input files\n"
    "  -o, --output=FILE  write to FILE (one input only)\n"
    "  -k, --keep         keep input files (the default)\n"
    "      --rm           remove input files after success\n"
    "  -f, --force        overwrite existing files; write compressed data to a terminal;\n"
    "                     follow symbolic links; read FIFOs and devices\n"
    "  -S, --suffix=.SUF  use .SUF in place of .dvk\n"
    "  -n, --no-name      compress: store no name and time; decompress: name the output\n"
    "                     after the archive, with the archive's time (the default)\n"
    "  -N, --name         compress: store the name and time (the default); decompress:\n"
    "                     use the stored name (next to the archive) and the stored time\n"
    "  -0 ... -9          preset: -0 .. -3 model 1 (automatic, then 64 .. 256 KiB chunks),\n"
    "                     -4 .. -8 model 2 (512 KiB, 1 MiB, automatic, 2 MiB, 4 MiB\n"
    "                     chunks), -9 model 2's search (default -6)\n"
    "  -e, --extreme      add the search for the smallest archive (slower) to any preset\n"
    "      --fast         -1\n"
    "      --best         -9\n"
    "      --chunk=SIZE   chunk size, 256 .. 4M (over the preset's)\n"
    "      --model=N      1: DVKB; 2: DVKC (over the preset's model; a chunk over 256 KiB\n"
    "                     gives way to model 1's automatic one)\n"
    "  -T, --threads=N    use at most N threads (0 = all cores; default automatic)\n"
    "  -M, --memlimit=LIMIT  memory that compression and decompression may use: fewer\n"
    "                     threads when more would not fit, an error when one does not\n"
    "      --memlimit-compress=LIMIT, --memlimit-decompress=LIMIT  one direction only\n"
    "      --member-size=SIZE  original bytes per archive member (1M .. 2G-1)\n"
    "  -q, --quiet        no warnings, no progress; -qq: no error messages either\n"
    "  -v, --verbose      sizes and a progress line (-vv: codec diagnostics)\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "SIZE takes a suffix K, KiB or k (1024), M, MiB or m, G, GiB or g; LIMIT is a SIZE,\n"
    "N% of the physical memory, or 0 for none.\n"
    "DVK_OPT holds default options, read before the command line's; it may hold only\n"
    "-0 ... -9, -e, --fast, --best, -T, -M and the memory limits, --member-size,\n"
    "--model, -v and -q.\n"
    "Exit status: 0 success, 1 error, 2 warning (nothing failed).\n";

// Both bounds are inclusive and in bytes: 4096 * 1024 = 4194304 is the 4M of the help text.
constexpr uint64_t KIB = 1024;
constexpr uint64_t CHUNK_MIN = 256, CHUNK_MAX = 4096 * KIB;

// What an option means, apart from how it is spelled: rows that are synonyms share one value, and
// find_long compares these values to tell synonyms from a real ambiguity. The switch in apply
// handles every value and has no default.
enum class Opt {
  compress,
  decompress,
  test,
  list,
  to_stdout,
  output,
  keep,
  rm,
  force,
  suffix,
  no_name,
  name,
  extreme,
  fast,
  best,
  chunk,
  model,
  threads,
  memlimit,
  memlimit_compress,
  memlimit_decompress,
  member_size,
  quiet,
  verbose,
  help,
  version
};

// Whether DVK_OPT may hold an option: only those that tune how a file is coded, never one
// that names, replaces or removes a file, or that changes what the command does.
enum class InEnv { refused, allowed };

// One spelling of an option; value tells parse_words whether to fetch an argument for it. A letter
// of 0 cannot match in find_short, since the words come from C strings and hold no NUL.
struct LongOption {
  const char* name;
  char letter;  // 0: no short form
  bool value;
  Opt opt;
  InEnv env;
};

// The digits -0 .. -9 have no row: parse_words handles them before it looks here, and so accepts
// them from DVK_OPT too.
const LongOption OPTIONS[] = {
    {"compress", 'z', false, Opt::compress, InEnv::refused},
    {"decompress", 'd', false, Opt::decompress, InEnv::refused},
    {"uncompress", 0, false, Opt::decompress, InEnv::refused},
    {"test", 't', false, Opt::test, InEnv::refused},
    {"list", 'l', false, Opt::list, InEnv::refused},
    {"stdout", 'c', false, Opt::to_stdout, InEnv::refused},
    {"to-stdout", 0, false, Opt::to_stdout, InEnv::refused},
    {"output", 'o', true, Opt::output, InEnv::refused},
    {"keep", 'k', false, Opt::keep, InEnv::refused},
    {"rm", 0, false, Opt::rm, InEnv::refused},
    {"force", 'f', false, Opt::force, InEnv::refused},
    {"suffix", 'S', true, Opt::suffix, InEnv::refused},
    {"no-name", 'n', false, Opt::no_name, InEnv::refused},
    {"name", 'N', false, Opt::name, InEnv::refused},
    {"extreme", 'e', false, Opt::extreme, InEnv::allowed},
    {"fast", 0, false, Opt::fast, InEnv::allowed},
    {"best", 0, false, Opt::best, InEnv::allowed},
    {"chunk", 0, true, Opt::chunk, InEnv::refused},
    {"model", 0, true, Opt::model, InEnv::allowed},
    {"threads", 'T', true, Opt::threads, InEnv::allowed},
    {"memlimit", 'M', true, Opt::memlimit, InEnv::allowed},
    {"memory", 0, true, Opt::memlimit, InEnv::allowed},
    {"memlimit-compress", 0, true, Opt::memlimit_compress, InEnv::allowed},
    {"memlimit-decompress", 0, true, Opt::memlimit_decompress, InEnv::allowed},
    {"member-size", 0, true, Opt::member_size, InEnv::allowed},
    {"quiet", 'q', false, Opt::quiet, InEnv::allowed},
    {"verbose", 'v', false, Opt::verbose, InEnv::allowed},
    {"help", 'h', false, Opt::help, InEnv::refused},
    {"version", 'V', false, Opt::version, InEnv::refused},
};

// Prints and sets the status but does not leave the program: the caller must still return
// Outcome::refused or false.
void usage_error(const std::string& message, int& status) {
  std::fprintf(stderr, "dvk: %s\nTry 'dvk --help' for more information.\n", message.c_str());
  status = 1;
}

// The option a long name stands for: itself, or the one option it begins. Several
// options that share one meaning (--stdout, --to-stdout) count once.
const LongOption* find_long(const std::string& name, std::string& why) {
  const LongOption* found = nullptr;
  std::string candidates;
  bool ambiguous = false;
  for (const LongOption& l : OPTIONS) {
    // An exact name wins even after other rows have matched as prefixes; otherwise --memlimit
    // could not be told from --memlimit-compress.
    if (name == l.name) return &l;
    // An empty name, as in "--=x", would begin every row; skipping it makes it an unknown option
    // instead of an ambiguous one.
    if (name.empty() || std::strncmp(l.name, name.c_str(), name.size()) != 0) continue;
    candidates += std::string(" '--") + l.name + "'";
    // The scan goes on after an ambiguity, so that the message lists every candidate and a later
    // exact match can still win. "--ver" fits verbose and version, which differ in meaning, so it
    // is refused; "--vers" fits version alone.
    if (found && found->opt != l.opt) ambiguous = true;
    if (!found) found = &l;
  }
  if (ambiguous) {
    why = "option '--" + name + "' is ambiguous; possibilities:" + candidates;
    return nullptr;
  }
  if (!found) why = "unknown option '--" + name + "'";
  return found;
}

const LongOption* find_short(char letter) {
  for (const LongOption& l : OPTIONS)
    if (l.letter == letter) return &l;
  return nullptr;
}

// Takes plain digits only, 0 .. 256, and leaves threads alone on failure. The limit of four
// characters keeps atoi far from overflow; "0256" passes, "00000" does not.
bool parse_threads(const std::string& text, int32_t& threads) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int v = std::atoi(text.c_str());
  if (v > 256) return false;
  // 0 is replaced by the processor count here, because a stored 0 is the record's default and
  // would be indistinguishable from no -T at all. The cap keeps a larger machine within the same
  // 256.
  if (v == 0) v = std::min(drovik_processors(), 256);
  threads = v;
  return true;
}

// The machine's physical memory in bytes, for N% limits; 0 when unknown.
uint64_t physical_memory() {
  // sysconf gives -1 for a value it cannot tell, hence the sign tests; both factors are widened
  // before the product, which may not fit a 32-bit long.
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
}

// How parsing stands after an option: go_on continues, answered means the text was printed and the
// status is still 0, refused means usage_error has run and the status is 1.
enum class Outcome { go_on, answered, refused };

// An option DVK_OPT may not hold ends the parse as a usage error.
bool refused_in_env(const LongOption& l, bool from_env, const std::string& shown, int& status) {
  if (!from_env || l.env == InEnv::allowed) return false;
  usage_error(shown + ": not allowed in DVK_OPT", status);
  return true;
}

// Applies one option with its value (when it takes one).
Outcome apply(const LongOption& l, const std::string& value, DvkOptions& o, int& status) {
  // The mode is one field, so the last of -z, -d, -t and -l stands, while -c has a field of its
  // own: -dc sets both.
  switch (l.opt) {
    case Opt::compress:
      o.mode = DvkMode::compress;
      break;
    case Opt::decompress:
      o.mode = DvkMode::decompress;
      break;
    case Opt::test:
      o.mode = DvkMode::test;
      break;
    case Opt::list:
      o.mode = DvkMode::list;
      break;
    case Opt::to_stdout:
      o.to_stdout = true;
      break;
    case Opt::keep:
      o.remove_input = false;
      break;
    case Opt::rm:
      o.remove_input = true;
      break;
    case Opt::force:
      o.force = true;
      break;
    case Opt::no_name:
      // Each of -n and -N clears the other's flag, so the last one given decides and both are
      // never set together.
      o.no_name = true, o.use_stored_name = false;
      break;
    case Opt::name:
      o.use_stored_name = true, o.no_name = false;
      break;
    case Opt::extreme:
      o.extreme = true;
      break;
    case Opt::fast:
      // Shares its field with the digits, so the last preset wins: "--fast -7" ends at 7. An -e
      // given before or after stays in force.
      o.preset = 1;
      break;
    case Opt::best:
      o.preset = 9;
      break;
    case Opt::quiet:
      // From the default 1, one -q gives 0 and a second gives -1, where further ones stay. After
      // -v (2), a single -q goes straight to 0.
      o.verbosity = o.verbosity > 0 ? 0 : -1;
      break;
    case Opt::verbose:
      // Lifts any quiet level to 2 in one step, as it does the default 1; each further -v adds
      // one, so -vv gives 3.
      o.verbosity = o.verbosity < 1 ? 2 : o.verbosity + 1;
      break;
    case Opt::help:
      // Answers on the spot: words after it are not looked at, while a bad word before it has
      // already ended the parse with status 1.
      std::fputs(HELP, stdout);
      return Outcome::answered;
    case Opt::version:
      std::printf("dvk (drovik) %s\n", drovik_version());
      return Outcome::answered;
    case Opt::output:
      // An empty output field means that no -o was given, so an empty value would otherwise be
      // lost without a word.
      if (value.empty()) {
        usage_error("the output name is empty", status);
        return Outcome::refused;
      }
      o.output = value;
      break;
    case Opt::suffix:
      // The suffix is joined to the input's name: an empty one would give back that same name, and
      // a '/' would turn the result into another path.
      if (value.empty() || value.find('/') != std::string::npos) {
        usage_error("bad suffix '" + value + "' (not empty, no '/')", status);
        return Outcome::refused;
      }
      o.suffix = value;
      break;
    case Opt::chunk:
      // parse_size writes o.chunk only on success. Since the minimum is 256, the user cannot enter
      // 0, which stays reserved for "the preset's".
      if (!parse_size(value, CHUNK_MIN, CHUNK_MAX, o.chunk)) {
        usage_error("bad chunk size '" + value + "' (256..4M, suffix K, M or G)", status);
        return Outcome::refused;
      }
      break;
    case Opt::model:
      // Compared as text, so "02" is refused although its number would fit.
      if (value != "1" && value != "2") {
        usage_error("bad value for --model: " + value, status);
        return Outcome::refused;
      }
      o.model = value == "2" ? 2 : 1;
      break;
    case Opt::member_size:
      if (!parse_size(value, DROVIK_MEMBER_SIZE_MIN, DROVIK_MEMBER_SIZE_MAX, o.member_size)) {
        usage_error("bad member size '" + value + "' (1M..2G-1, suffix K, M or G)", status);
        return Outcome::refused;
      }
      break;
    case Opt::threads:
      if (!parse_threads(value, o.threads)) {
        usage_error("bad thread count '" + value + "' (0..256)", status);
        return Outcome::refused;
      }
      break;
    case Opt::memlimit:
    case Opt::memlimit_compress:
    case Opt::memlimit_decompress: {
      uint64_t limit = 0;
      // 0 is a valid result and means no limit; N% fails when the physical memory is unknown.
      if (!parse_memlimit(value, physical_memory(), limit)) {
        usage_error("bad memory limit '" + value + "' (SIZE, N% of the memory, or 0 for none)",
                    status);
        return Outcome::refused;
      }
      // Each test excludes the opposite direction, so plain -M passes both and sets two limits.
      // "-M 1G --memlimit-decompress=0" then keeps 1 GiB for compression and lifts the limit for
      // decompression.
      if (l.opt != Opt::memlimit_decompress) o.memlimit_compress = limit;
      if (l.opt != Opt::memlimit_compress) o.memlimit_decompress = limit;
      break;
    }
  }
  return Outcome::go_on;
}

// Parses args; DVK_OPT's words (from_env) may hold options only.
Outcome parse_words(const std::vector<std::string>& args, bool from_env, DvkOptions& o,
                    int& status) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    // "-" alone and the empty word count as files, not options. Files and options may be mixed: "a
    // -k b" gives two files and -k.
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      if (from_env) {
        usage_error("DVK_OPT holds a word that is not an option: '" + arg + "'", status);
        return Outcome::refused;
      }
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // On the command line the words after this are files even when they begin with '-'. DVK_OPT
      // may hold no files, so there the word is just skipped.
      options_done = !from_env;
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      // In "--chunk=64K" the '=' is at index 7, so 5 characters from index 2 give "chunk". The '='
      // cannot come before index 2, as the word begins with two dashes.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string why;
      const LongOption* l = find_long(name, why);
      if (!l) {
        usage_error(why, status);
        return Outcome::refused;
      }
      // Tested before the value is fetched, so a forbidden option is reported as such and not as
      // one that lacks a value. The message shows the full name even when an abbreviation was
      // typed.
      if (refused_in_env(*l, from_env, std::string("--") + l->name, status))
        return Outcome::refused;
      std::string value;
      if (l->value) {
        if (eq != std::string::npos) {
          value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          // The next word is taken whatever it looks like: "--output -k" names a file "-k".
          // Advancing i keeps it from being parsed again as an option.
          value = args[++i];
        } else {
          usage_error(std::string("option '--") + l->name + "' needs a value", status);
          return Outcome::refused;
        }
      } else if (eq != std::string::npos) {
        usage_error(std::string("option '--") + l->name + "' takes no value", status);
        return Outcome::refused;
      }
      const Outcome r = apply(*l, value, o, status);
      if (r != Outcome::go_on) return r;
      continue;
    }
    // Short options, combined: -dc, -6e, -T4, -T 4, -ofile, -o file.
    for (size_t k = 1; k < arg.size(); k++) {
      // Digits come before the table lookup, and each one overwrites the preset: "-6e" sets 6 and
      // extreme, "-19" ends at 9.
      if (std::isdigit(static_cast<unsigned char>(arg[k]))) {
        o.preset = arg[k] - '0';
        continue;
      }
      const LongOption* l = find_short(arg[k]);
      if (!l) {
        usage_error("unknown option '-" + std::string(1, arg[k]) + "'", status);
        return Outcome::refused;
      }
      if (refused_in_env(*l, from_env, "-" + std::string(1, arg[k]), status))
        return Outcome::refused;
      std::string value;
      if (l->value) {
        // The rest of the word is the value, so an option with a value must stand last in its
        // group: "-kofile" is -k and -o with "file".
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          usage_error("option '-" + std::string(1, arg[k]) + "' needs a value", status);
          return Outcome::refused;
        }
      }
      const Outcome r = apply(*l, value, o, status);
      if (r != Outcome::go_on) return r;
      // The value used up the rest of the word. Without the break, the 4 of "-T4" would be read
      // again as preset 4.
      if (l->value) break;
    }
  }
  return Outcome::go_on;
}

// Splits on runs of whitespace with no quoting or escapes, so a word cannot contain a space. Empty
// words do not arise: "  -e   -T4 " gives two.
std::vector<std::string> split_on_space(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text; *p; p++) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

// Settings go from weakest to strongest: the library's defaults, the preset, the model, then
// explicit sizes. o.threads and the memory limits are not carried over here.
drovik_params coding_params(const DvkOptions& o) {
  drovik_params p;
  drovik_params_init(&p);
  // The parser keeps the level within 0 .. 9; anything else would be the default's.
  const int level = o.preset >= 0 && o.preset < DROVIK_PRESET_COUNT ? o.preset : DVK_DEFAULT_PRESET;
  drovik_params_preset(&p, level, o.extreme ? 1 : 0);
  // Naming the model the preset already has changes nothing. For -8 --model=1 the preset's chunk
  // of 4194304 exceeds 262144 and becomes 0, automatic, and the member size follows the new model.
  if (o.model != 0 && o.model != p.model) {
    p.model = o.model;
    if (p.model == 1 && p.chunk > DVK_MODEL1_CHUNK_MAX) p.chunk = 0;
    p.member_size = p.model == 2 ? DROVIK_MODEL2_MEMBER_SIZE : DROVIK_MODEL1_MEMBER_SIZE;
  }
  // These come after the model's change, which would otherwise overwrite them; 0 means not given.
  if (o.chunk) p.chunk = o.chunk;
  if (o.member_size) p.member_size = o.member_size;
  return p;
}

bool parse_size(const std::string& text, uint64_t min, uint64_t max, uint64_t& value) {
  size_t digits = 0;
  uint64_t v = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    v = v * 10 + static_cast<uint64_t>(text[digits] - '0');
    // Stopping as soon as v passes max keeps the next v * 10 within 64 bits for the limits used
    // here, the largest being 2^60. Nothing valid is lost, since a unit can only make the value
    // larger.
    if (v > max) return false;
    digits++;
  }
  // Refuses the empty text, a bare unit such as "K" and a leading sign or space.
  if (digits == 0) return false;
  const std::string unit = text.substr(digits);
  int shift = -1;
  if (unit.empty())
    shift = 0;
  else if (unit == "K" || unit == "KiB" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "MiB" || unit == "m")
    shift = 20;
  else if (unit == "G" || unit == "GiB" || unit == "g")
    shift = 30;
  // An unknown unit leaves shift at -1, which must be caught before the shift, where it would be
  // undefined. Shifting back and comparing reveals high bits lost on the way.
  if (shift < 0 || (v << shift) >> shift != v) return false;
  v <<= shift;
  // The range applies to the scaled value: "5M" against a maximum of 4194304 passes the loop with
  // 5 and fails here with 5242880.
  if (v < min || v > max) return false;
  value = v;
  return true;
}

bool parse_memlimit(const std::string& text, uint64_t physical, uint64_t& limit) {
  if (!text.empty() && text.back() == '%') {
    // The whole hundreds and the remainder are scaled apart, so physical * percent cannot
    // overflow: 50% of 250 is 2 * 50 + 50 * 50 / 100 = 125. For 1% of 50 both parts are 0, and the
    // result is raised to 1.
    uint64_t percent = 0;
    if (physical == 0 || !parse_size(text.substr(0, text.size() - 1), 1, 100, percent) ||
        text.find_first_not_of("0123456789%") != std::string::npos)
      return false;
    // At least one byte: a percentage is a limit, never "none".
    limit = std::max<uint64_t>(physical / 100 * percent + physical % 100 * percent / 100, 1);
    return true;
  }
  return parse_size(text, 0, uint64_t(1) << 60, limit);
}

bool parse_dvk_args(int argc, char** argv, const char* env_opt, DvkOptions& o, int& status) {
  status = 0;
  const std::string called_as = argc > 0 ? basename_of(argv[0]) : std::string();
  // Only a starting value: "undvk -z" compresses. The standard output set for dvkcat stays, as no
  // option clears it.
  if (called_as == "undvk" || called_as == "dvkcat") o.mode = DvkMode::decompress;
  if (called_as == "dvkcat") o.to_stdout = true;
  Outcome r = Outcome::go_on;
  // The environment goes first so that the command line can override it: -9 in DVK_OPT and -3 as
  // an argument give 3. Verbosity adds up, so -v in both gives 3. A refusal here means the
  // arguments are not parsed at all.
  if (env_opt) r = parse_words(split_on_space(env_opt), true, o, status);
  if (r == Outcome::go_on)
    r = parse_words(std::vector<std::string>(argv + 1, argv + argc), false, o, status);
  if (r != Outcome::go_on) return false;
  // Can be tested only after all words are read, since files may follow -o. With no file at all -o
  // is accepted.
  if (!o.output.empty() && o.files.size() > 1) {
    usage_error("-o takes one input file only", status);
    return false;
  }
  return true;
}
