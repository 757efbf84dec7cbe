// Output names: FILE <-> FILE.dvk, and the stored name under -N.
#pragma once
#include <string>

constexpr const char* DVK_SUFFIX = ".dvk";

// True when name ends in ".dvk" with something before it.
bool has_dvk_suffix(const std::string& name);
// FILE.dvk for FILE.
std::string compressed_name(const std::string& input);
// FILE for FILE.dvk; empty when the name has no .dvk to strip.
std::string decompressed_name(const std::string& archive);
// The base name of a stored name, next to the archive; empty when the stored name
// cannot name a file (empty, ".", "..", a NUL byte inside).
std::string stored_output_name(const std::string& archive, const std::string& stored);
