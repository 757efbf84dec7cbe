// The command line as a table: every usage message, the help, version and
// theme answers, with their streams and exit statuses.
#include <gtest/gtest.h>

#include "cli/run_drovik.h"

namespace {

// Runs the drovik program once per table row and compares its exit status, standard output and
// standard error with what the row expects. Each test builds a local array of Case rows and hands
// them one by one to check, which matches the output exactly or, for the USAGE marker, through
// is_usage. The expected texts are constants shared by the tests, and usage_error builds the text
// for command lines that are refused with a message.
const std::string USAGE_BLOCK = R"(Usage:
  drovik compress   <file> [archive.dvk]   (aliases: c, a)
  drovik decompress <archive.dvk> [file]   (aliases: d, x)
  drovik test       <archive.dvk>          (alias: t) verify CRC+SHA
  drovik list       <archive.dvk>          (alias: l)
  drovik info       <archive.dvk>
  drovik benchmark  <file>                 compress+decompress in memory
  drovik --help | --version | --theme [name]

Options:
  --auto            GPU if a CUDA device is present, else CPU (default)
  --gpu             require GPU backend
  --cpu             CPU fallback (same archive format, slower)
  --chunk N         chunk size bytes (1024..262144; default auto)
  --prime-chunks K  prime-chunk count (default auto)
  --threads N       CPU thread cap (default auto)
  --best            search the settings for the smallest archive (slower)
  --model N         1 DVKB (default), 2 DVKC: --chunk to 4194304, --best searches its words
  --member-size N   input bytes per archive member (1M..2G-1; suffix K, M or G)
  --memory-limit N  memory cap: fewer threads to fit (suffix K, M or G; 0 = none)
  -o, --output F    output path ('-' = stdout; input '-' = stdin)
  -f, --force       overwrite existing output
  --progress        print 'progress NN% label' lines to stderr
  --verbose         codec diagnostics to stderr
  --quiet           suppress summary
  --force-legacy-cpu  try CPU decode of legacy GPU-arithmetic archives
  --theme [name]    list the 20 Quillpane themes, or validate a name
                    (console has no colours to theme; drovik-gui applies it)

Exit codes: 0 ok, 1 runtime/corruption error, 2 usage error.
Whole file is held in memory.  Speedup figures vs tarn level 5 are
estimates assuming ~0.40 MB/s single-stream tarn5 (corpus median).
)";

// Compared byte for byte, so the order, the two-space indent and the final newline all count. The
// same list is expected with status 0 when it is asked for and, beside an error, when a name is
// unknown.
const std::string THEME_LIST =
    "Available themes (--theme <name>):\n  github-dark\n  one-dark\n  dracula\n  monokai\n"
    "  tokyo-night\n  catppuccin-mocha\n  nord\n  solarized-dark\n  gruvbox-dark\n"
    "  github-light\n  catppuccin-latte\n  solarized-light\n  flower\n  toy\n  hot-pink\n"
    "  boy-blue\n  muscle-car\n  candy\n  rainbow\n  vintage-radio\n";

// Matched in full, backend and GPU wording included, so the version rows pass only with a build
// without CUDA. The version number also stands in is_usage, and the two must change together.
const std::string VERSION_LINE =
    "drovik 0.1.0 (cpu-only (no CUDA in this build); GPU: no CUDA device available; "
    "format DVKP/DVKB, legacy DVKA/DVK9/8/7 decode)\n";

// The output must start with the program name and version and end with USAGE_BLOCK; the text
// between is not compared. The size test has to come before compare: on a shorter output the
// unsigned subtraction could wrap and compare would throw std::out_of_range. The newline added in
// front makes the block start on its own line.
bool is_usage(const std::string& out) {
  return out.rfind("drovik 0.1.0", 0) == 0 && out.size() > USAGE_BLOCK.size() + 2 &&
         out.compare(out.size() - USAGE_BLOCK.size() - 1, std::string::npos, "\n" + USAGE_BLOCK) ==
             0;
}

std::string usage_error(const std::string& message) {
  return "error: " + message + "\ntry --help\n";
}

// Expected standard output: exact text, or one of these markers.
const std::string USAGE = "<usage>";
// check has no branch for this one: unlike USAGE, it goes through the exact comparison as ordinary
// text.
const std::string NONE = "";

// Rows are plain brace lists, so the field order matters: exchanging out and err would still
// compile and would swap the two streams.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Uses EXPECT rather than ASSERT, so a wrong status still lets both streams be compared.
void check(const Case& c) {
  RunResult r = run_drovik(c.args);
  std::string what;
  // Brackets keep empty values and word boundaries visible in a failure message, as in [c] [f]
  // [--chunk=].
  for (const std::string& a : c.args) what += "[" + a + "] ";
  EXPECT_EQ(r.status, c.status) << what;
  if (c.out == USAGE)
    EXPECT_TRUE(is_usage(r.out)) << what << "\n" << r.out;
  else
    EXPECT_EQ(r.out, c.out) << what;
  // Exact for successful rows too, so a stray warning on standard error fails the row.
  EXPECT_EQ(r.err, c.err) << what;
}

// Options are taken from left to right, and --help or --version answers at once: --help --bogus
// succeeds, while --bogus --help stops at the unknown option with status 2. Help also wins over
// surplus words, as in c x --help y z.
TEST(CommandLine, HelpVersionAndUsageText) {
  // Without a command word the usage text goes to standard output and standard error stays empty,
  // with or without options. Only the status, 2 instead of 0, tells this from --help.
  const Case cases[] = {
      {{}, 2, USAGE, ""},
      {{"--verbose"}, 2, USAGE, ""},
      {{"--quiet", "-f", "--cpu"}, 2, USAGE, ""},
      {{"--help"}, 0, USAGE, ""},
      {{"-h"}, 0, USAGE, ""},
      {{"--help", "--bogus"}, 0, USAGE, ""},
      {{"c", "x", "--help", "y", "z"}, 0, USAGE, ""},
      {{"--bogus", "--help"}, 2, NONE, usage_error("unknown option --bogus")},
      {{"--version"}, 0, VERSION_LINE, ""},
      {{"--version", "--bogus"}, 0, VERSION_LINE, ""},
  };
  for (const Case& c : cases) check(c);
}

// The name after --theme is optional, so a next word that starts with a dash is not taken as one:
// --theme -x and --theme --help both print the list and end with status 0. In contrast, --theme=
// gives an empty name, which is unknown.
TEST(CommandLine, Themes) {
  // After a valid name, reading goes on: --theme nord alone ends in the usage text for want of a
  // command, and --theme nord t complains about t's missing file. Names are case-sensitive, and an
  // unknown one ends the run before a later --help is reached.
  const Case cases[] = {
      {{"--theme"}, 0, THEME_LIST, ""},
      {{"--theme", "-x"}, 0, THEME_LIST, ""},
      {{"--theme", "--help"}, 0, THEME_LIST, ""},
      {{"--theme", "nord"}, 2, USAGE, ""},
      {{"--theme=vintage-radio"}, 2, USAGE, ""},
      {{"--theme", "nord", "t"}, 2, NONE, usage_error("t needs a file argument")},
      {{"--theme="}, 2, THEME_LIST, usage_error("unknown theme ''")},
      {{"--theme", "Nord"}, 2, THEME_LIST, usage_error("unknown theme 'Nord'")},
      {{"--theme=bogus", "--help"}, 2, THEME_LIST, usage_error("unknown theme 'bogus'")},
      {{"--themes"}, 2, NONE, usage_error("unknown option --themes")},
  };
  for (const Case& c : cases) check(c);
}

// For --chunk, --prime-chunks and --threads the message tells two refusals apart. Zero, malformed
// text and numbers too large to be read are a "bad value"; a number that was read but breaks the
// option's limit gets the limit quoted. Thus --chunk=100000000 is answered with 1024..262144,
// while 100000001 is already a bad value.
TEST(CommandLine, NumericOptions) {
  // Size suffixes are binary: 1023K is 1047552 bytes, below the 1M (1048576) minimum of
  // --member-size, and 2048M equals 2G, one byte over the maximum. A value is taken even when it
  // starts with a dash, so --threads --help reports a bad value instead of printing the help.
  const Case cases[] = {
      {{"c", "f", "--chunk=0"}, 2, NONE, usage_error("bad value for --chunk: 0")},
      {{"c", "f", "--chunk="}, 2, NONE, usage_error("bad value for --chunk: ")},
      {{"c", "f", "--chunk", "12a4"}, 2, NONE, usage_error("bad value for --chunk: 12a4")},
      {{"c", "f", "--chunk", "+4096"}, 2, NONE, usage_error("bad value for --chunk: +4096")},
      {{"c", "f", "--chunk=100000001"}, 2, NONE, usage_error("bad value for --chunk: 100000001")},
      {{"c", "f", "--chunk=99999999999999"},
       2,
       NONE,
       usage_error("bad value for --chunk: 99999999999999")},
      {{"c", "f", "--chunk", "-5"}, 2, NONE, usage_error("bad value for --chunk: -5")},
      {{"c", "f", "--chunk", "1023"}, 2, NONE, usage_error("--chunk must be 1024..262144")},
      {{"c", "f", "--chunk=262145"}, 2, NONE, usage_error("--chunk must be 1024..262144")},
      {{"c", "f", "--chunk=100000000"}, 2, NONE, usage_error("--chunk must be 1024..262144")},
      {{"c", "f", "--chunk"}, 2, NONE, usage_error("--chunk needs a value")},
      {{"c", "f", "--model", "3"}, 2, NONE, usage_error("bad value for --model: 3")},
      {{"c", "f", "--model=0"}, 2, NONE, usage_error("bad value for --model: 0")},
      {{"c", "f", "--model=02"}, 2, NONE, usage_error("bad value for --model: 02")},
      {{"c", "f", "--model="}, 2, NONE, usage_error("bad value for --model: ")},
      {{"benchmark", "f", "--model", "x"}, 2, NONE, usage_error("bad value for --model: x")},
      {{"c", "f", "--model"}, 2, NONE, usage_error("--model needs a value")},
      // Model 2 takes chunks up to 4 MiB, whichever comes first; model 1 stays at 256 KiB.
      {{"c", "f", "--chunk=262145", "--model", "1"},
       2,
       NONE,
       usage_error("--chunk must be 1024..262144")},
      {{"c", "f", "--model=2", "--chunk=4194305"},
       2,
       NONE,
       usage_error("--chunk must be 1024..4194304")},
      {{"c", "f", "--prime-chunks", "0"}, 2, NONE, usage_error("bad value for --prime-chunks: 0")},
      {{"c", "f", "--prime-chunks=4097"}, 2, NONE, usage_error("--prime-chunks must be <= 4096")},
      {{"c", "f", "--prime-chunks"}, 2, NONE, usage_error("--prime-chunks needs a value")},
      {{"c", "f", "--threads", "257"}, 2, NONE, usage_error("--threads must be <= 256")},
      {{"c", "f", "--threads", "--help"}, 2, NONE, usage_error("bad value for --threads: --help")},
      {{"c", "f", "--member-size=0"}, 2, NONE, usage_error("bad value for --member-size: 0")},
      {{"c", "f", "--member-size=1048575"},
       2,
       NONE,
       usage_error("bad value for --member-size: 1048575")},
      {{"c", "f", "--member-size=1023K"},
       2,
       NONE,
       usage_error("bad value for --member-size: 1023K")},
      {{"c", "f", "--member-size=2G"}, 2, NONE, usage_error("bad value for --member-size: 2G")},
      {{"c", "f", "--member-size=2048M"},
       2,
       NONE,
       usage_error("bad value for --member-size: 2048M")},
      {{"c", "f", "--member-size=1.5M"}, 2, NONE, usage_error("bad value for --member-size: 1.5M")},
      {{"c", "f", "--member-size=1m"}, 2, NONE, usage_error("bad value for --member-size: 1m")},
      {{"c", "f", "--member-size=4MiB"}, 2, NONE, usage_error("bad value for --member-size: 4MiB")},
      {{"c", "f", "--member-size=-1M"}, 2, NONE, usage_error("bad value for --member-size: -1M")},
      {{"c", "f", "--member-size="}, 2, NONE, usage_error("bad value for --member-size: ")},
      {{"c", "f", "--member-size"}, 2, NONE, usage_error("--member-size needs a value")},
      {{"c", "f", "--threads"}, 2, NONE, usage_error("--threads needs a value")},
      {{"c", "f", "--memory-limit"}, 2, NONE, usage_error("--memory-limit needs a value")},
      {{"c", "f", "--memory-limit="}, 2, NONE, usage_error("bad value for --memory-limit: ")},
      {{"c", "f", "--memory-limit=1.5G"},
       2,
       NONE,
       usage_error("bad value for --memory-limit: 1.5G")},
      {{"c", "f", "--memory-limit=1GiB"},
       2,
       NONE,
       usage_error("bad value for --memory-limit: 1GiB")},
      {{"c", "f", "--memory-limit", "-1"},
       2,
       NONE,
       usage_error("bad value for --memory-limit: -1")},
      {{"c", "f", "--memory-limit=50%"}, 2, NONE, usage_error("bad value for --memory-limit: 50%")},
      {{"c", "f", "--memory-limit=2000000G"},
       2,
       NONE,
       usage_error("bad value for --memory-limit: 2000000G")},
      // The limits themselves are accepted; the command then runs and fails on the missing file.
      {{"t", "--chunk", "262144", "--prime-chunks=4096", "--threads", "256", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"t", "--chunk=4194304", "--model=2", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"t", "--model", "2", "--chunk", "4194304", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"t", "--chunk=1024", "--prime-chunks=1", "--threads=1", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"t", "--memory-limit=0", "--memory-limit", "3G", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"t", "--memory-limit=1048576K", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
  };
  // The accepted rows prove their options by the failure that follows: status 1 with the open
  // error means the command line got through, where status 2 would mean it was refused. Model 2
  // with a chunk of 4194304 comes in both orders because the chunk limit depends on --model, which
  // may be read later.
  for (const Case& c : cases) check(c);
}

// The short -o takes its value only as the next word, so -o=x and -ox are unknown options, while
// --output also has the = form. That next word is taken whatever it looks like: -o --help names an
// output file, and the run goes on to open its input.
TEST(CommandLine, OutputOptionAndFlags) {
  // The -o --help row needs a working directory without a file named f. A lone dash is not an
  // option, so in first place it is read as a command word.
  const Case cases[] = {
      {{"c", "f", "-o"}, 2, NONE, usage_error("-o needs a value")},
      {{"c", "f", "--output"}, 2, NONE, usage_error("--output needs a value")},
      {{"c", "f", "-o=x"}, 2, NONE, usage_error("unknown option -o=x")},
      {{"c", "f", "-ox"}, 2, NONE, usage_error("unknown option -ox")},
      {{"c", "f", "-o", "--help"}, 1, NONE, "error: cannot open f: No such file or directory\n"},
      // An empty --output= leaves the output unset, so two files are not "given twice".
      {{"c", "/nonexistent/a", "b", "--output="},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"--auto", "--gpu", "--cpu", "-f", "--force", "--force-legacy-cpu", "--verbose", "--quiet",
        "--progress", "l", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"--verbos", "l", "a"}, 2, NONE, usage_error("unknown option --verbos")},
      {{"-", "a"}, 2, NONE, usage_error("unknown command '-'")},
  };
  for (const Case& c : cases) check(c);
}

// Compressing and decompressing take a second file as the output, so a third is too many, and a
// second one together with -o or --output is an output given twice. The other commands take one
// file.
TEST(CommandLine, CommandsAndArgumentCounts) {
  // Messages repeat the command word as typed, aliases included: "x needs a file argument".
  // Options do not count as files, so compress --cpu still lacks one.
  const Case cases[] = {
      {{"frobnicate", "a"}, 2, NONE, usage_error("unknown command 'frobnicate'")},
      {{"Compress", "a"}, 2, NONE, usage_error("unknown command 'Compress'")},
      {{"x"}, 2, NONE, usage_error("x needs a file argument")},
      {{"compress", "--cpu"}, 2, NONE, usage_error("compress needs a file argument")},
      {{"bench"}, 2, NONE, usage_error("bench needs a file argument")},
      {{"c", "a", "b", "c"}, 2, NONE, usage_error("too many arguments")},
      {{"d", "a", "b", "c"}, 2, NONE, usage_error("too many arguments")},
      {{"t", "a", "b"}, 2, NONE, usage_error("too many arguments")},
      {{"l", "a", "b"}, 2, NONE, usage_error("too many arguments")},
      {{"info", "a", "b"}, 2, NONE, usage_error("too many arguments")},
      {{"benchmark", "a", "b"}, 2, NONE, usage_error("too many arguments")},
      {{"c", "a", "b", "-o", "z"}, 2, NONE, usage_error("output given twice")},
      {{"x", "a", "b", "--output=z"}, 2, NONE, usage_error("output given twice")},
      // Every command word reaches its command: each one reads its file.
      {{"compress", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"a", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"d", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"test", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"list", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"info", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
      {{"bench", "/nonexistent/a"},
       1,
       NONE,
       "error: cannot open /nonexistent/a: No such file or directory\n"},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
