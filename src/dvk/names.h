// Output names: FILE <-> FILE.dvk (or the suffix of -S), and the stored name under -N.
#pragma once
#include <string>

constexpr const char* DVK_SUFFIX = ".dvk";

// True when name ends in suffix with something before it.
bool has_suffix(const std::string& name, const std::string& suffix);
// FILE + suffix for FILE.
std::string compressed_name(const std::string& input, const std::string& suffix);
// FILE for FILE + suffix, or for FILE.dvk; empty when the name has neither to strip.
std::string decompressed_name(const std::string& archive, const std::string& suffix);
// The base name of a stored name, next to the archive; empty when the stored name
// cannot name a file (empty, ".", "..", a NUL byte inside).
std::string stored_output_name(const std::string& archive, const std::string& stored);
