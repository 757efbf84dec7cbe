// Command-line parser on arbitrary argument vectors (the input split at NUL bytes).
// A command to run must be complete and within every option's range; anything else must
// end with status 0 (answered) or 2 (usage error).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

#include "cli/args.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Help, version and theme texts go to standard output; keep them out of the log.
  int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    dup2(fd, 1);
    close(fd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"drovik"};
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(char(data[i]));
    }
  }
  if (size) words.push_back(cur);
  if (words.size() > 64) return 0;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  Cli cli;
  int status = 0;
  if (parse_cli(int(words.size()), argv.data(), cli, status)) {
    if (status != 0 || command_of(cli.command) == Command::none) std::abort();
    if (cli.files.empty()) std::abort();
    const size_t max_files = command_of(cli.command) == Command::compress ||
                                     command_of(cli.command) == Command::decompress
                                 ? 2
                                 : 1;
    if (cli.files.size() > max_files) std::abort();
    if (!cli.output.empty() && cli.files.size() == 2) std::abort();
    // Model 2 takes chunks up to 4 MiB, model 1 (0 or 1) up to 256 KiB.
    if (cli.opts.model < 0 || cli.opts.model > 2) std::abort();
    const uint64_t chunk_max = cli.opts.model == 2 ? 4194304 : 262144;
    if (cli.opts.chunk != 0 && (cli.opts.chunk < 1024 || cli.opts.chunk > chunk_max)) std::abort();
    if (cli.opts.prime_chunks < 0 || cli.opts.prime_chunks > 4096) std::abort();
    if (cli.opts.threads < 0 || cli.opts.threads > 256) std::abort();
    if (cli.opts.backend > 2) std::abort();
    if (cli.progress != bool(cli.opts.progress)) std::abort();
  } else if (status != 0 && status != 2) {
    std::abort();
  }
  return 0;
}
