// drovik: parse the command line, run one command, return its status.
#include <cstdio>
#include <new>
#include <stdexcept>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/environment.h"
#include "cli/standard_output.h"
#include "cli/temp_file.h"

namespace {

int dispatch(const Cli& cli) {
  switch (Command cmd = command_of(cli.command)) {
    case Command::compress:
      return run_compress(cli);
    case Command::benchmark:
      return run_benchmark(cli);
    case Command::none:
      return 2;  // parse_cli has already rejected unknown words
    default:
      return run_archive_command(cli, cmd);
  }
}

// A report or help text that did not reach standard output (a full disk, a closed pipe)
// fails the command; a usage error keeps its own status.
int ended(int status) {
  if (status == 1) return status;
  const std::string reason = standard_output_failure();
  if (reason.empty()) return status;
  std::fprintf(stderr, "drovik: write error on standard output: %s\n", reason.c_str());
  return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  // Whole inputs and outputs live in memory: a machine without enough of it
  // ends the command with a message, not an uncaught exception.
  try {
    Cli cli;
    int status = 0;
    if (!parse_cli(argc, argv, cli, status)) return ended(status);
    drovik::apply_environment(cli.opts);
    install_exit_handlers();
    return ended(dispatch(cli));
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::length_error&) {
    fail("out of memory (buffer size beyond the container limit)");
  }
  return 1;
}
