#include "dvk/names.h"

#include <cstring>

#include "cli/fileio.h"

bool has_dvk_suffix(const std::string& name) {
  const size_t n = name.size(), s = std::strlen(DVK_SUFFIX);
  return n > s && name.compare(n - s, s, DVK_SUFFIX) == 0 && name[n - s - 1] != '/';
}

std::string compressed_name(const std::string& input) { return input + DVK_SUFFIX; }

std::string decompressed_name(const std::string& archive) {
  if (!has_dvk_suffix(archive)) return "";
  const std::string cut = archive.substr(0, archive.size() - std::strlen(DVK_SUFFIX));
  const std::string base = basename_of(cut);
  return base == "." || base == ".." ? "" : cut;
}

std::string stored_output_name(const std::string& archive, const std::string& stored) {
  const std::string base = basename_of(stored);
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos)
    return "";
  const size_t slash = archive.find_last_of('/');
  return slash == std::string::npos ? base : archive.substr(0, slash + 1) + base;
}
