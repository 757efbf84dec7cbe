// What dvk does to one file: compress, decompress, test or list it. Each returns the
// file's status: 0 done, 1 an error (reported), 2 a warning only (reported).
#pragma once
#include <string>
#include <vector>

#include "dvk/options.h"

constexpr int DVK_OK = 0, DVK_ERROR = 1, DVK_WARNING = 2;

// -qq (verbosity below 0) silences error messages too.
void set_message_level(int verbosity);
int compress_file(const DvkOptions& o, const std::string& file);
int decompress_file(const DvkOptions& o, const std::string& file);
int test_file(const DvkOptions& o, const std::string& file);
// The whole table for every file, as xz -l prints it.
int list_files(const DvkOptions& o, const std::vector<std::string>& files);
