// The six commands, each returning the process exit status.
#pragma once
#include <string>

#include "cli/args.h"

// Prints "error: message" to standard error; the caller then returns 1.
void fail(const std::string& message);

int run_compress(const Cli& cli);
int run_benchmark(const Cli& cli);
// list, info, test and decompress share reading and checking the archive.
int run_archive_command(const Cli& cli, Command cmd);
