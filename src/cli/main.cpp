// drovik: parse the command line, run one command, return its status.
#include <cstdio>
#include <new>
#include <stdexcept>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/environment.h"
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

}  // namespace

int main(int argc, char** argv) {
  // Whole inputs and outputs live in memory: a machine without enough of it
  // ends the command with a message, not an uncaught exception.
  try {
    Cli cli;
    int status = 0;
    if (!parse_cli(argc, argv, cli, status)) return status;
    drovik::apply_environment(cli.opts);
    install_exit_handlers();
    return dispatch(cli);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::length_error&) {
    fail("out of memory (buffer size beyond the container limit)");
  }
  return 1;
}
