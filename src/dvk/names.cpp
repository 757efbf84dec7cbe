/*
 * Derives output names by string work alone, without asking the file system; what
 * decompressed_name strips is never a whole path component, because has_suffix wants a character
 * other than '/' before the suffix.
 */
#include "dvk/names.h"

#include "cli/fileio.h"

bool has_suffix(const std::string& name, const std::string& suffix) {
  const size_t n = name.size(), s = suffix.size();
  return n > s && name.compare(n - s, s, suffix) == 0 && name[n - s - 1] != '/';
}

std::string compressed_name(const std::string& input, const std::string& suffix) {
  return input + suffix;
}

std::string decompressed_name(const std::string& archive, const std::string& suffix) {
  // The -S suffix goes first, .dvk second, so a.dvk still gives a under -S .x.
  for (const std::string& s : {suffix, std::string(DVK_SUFFIX)}) {
    if (!has_suffix(archive, s)) continue;
    const std::string cut = archive.substr(0, archive.size() - s.size());
    const std::string base = basename_of(cut);
    // "...dvk" would cut to "..", a directory.
    return base == "." || base == ".." ? "" : cut;
  }
  return "";
}

std::string stored_output_name(const std::string& archive, const std::string& stored) {
  const std::string base = basename_of(stored);
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos)
    return "";
  const size_t slash = archive.find_last_of('/');
  return slash == std::string::npos ? base : archive.substr(0, slash + 1) + base;
}
