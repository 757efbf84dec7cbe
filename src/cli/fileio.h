// Whole-file input and output, default output names and the stored name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Inputs are held whole and their length must fit a signed 32-bit count.
constexpr uint64_t DVK_INPUT_LIMIT = 0x7FFFFFFFu;

// Reads path ("-" = standard input) whole into bytes.
bool read_all(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Reads a stream to its end; more than limit bytes is refused with too_large.
bool read_stream(std::FILE* f, std::vector<uint8_t>& bytes, uint64_t limit,
                 const std::string& too_large, std::string& error);
// Writes bytes to path ("-" = standard output) through a temporary file and a
// rename, so the final name never holds a partial file.
bool write_all(const std::string& path, const uint8_t* data, size_t size, bool force,
               std::string& error);
inline bool write_all(const std::string& path, const std::vector<uint8_t>& bytes, bool force,
                      std::string& error) {
  return write_all(path, bytes.data(), bytes.size(), force, error);
}

// Text after the last '/' or '\\'; empty when path ends with one of them.
std::string basename_of(const std::string& path);

// Output paths when -o and the second file argument are absent.
std::string compress_default_output(const std::string& input);
// stored_name is used only when present is true.
std::string decompress_default_output(const std::string& archive, bool present,
                                      const std::string& stored_name);

// Stored name and time of a compressed input.
std::string stored_name_of(const std::string& input);
int64_t stored_mtime_of(const std::string& input);
