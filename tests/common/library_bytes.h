// The library's own archive of some data, and the data an archive holds: what the tests
// of the programs compare a program's output with.
#pragma once
#include <cstdint>
#include <string>

#include "drovik.h"

// The archive of data under name and mtime with params (defaults when null); "" when the
// library refuses.
inline std::string library_archive(const std::string& data, const char* name, int64_t mtime,
                                   const drovik_params* params = nullptr) {
  void* arc = nullptr;
  size_t size = 0;
  char err[256];
  if (drovik_compress(data.data(), data.size(), name, mtime, params, &arc, &size, err,
                      sizeof err) != DROVIK_OK)
    return "";
  std::string s(static_cast<const char*>(arc), size);
  drovik_free(arc);
  return s;
}

// The data an archive holds; "<not an archive>" when it does not decode.
inline std::string decoded(const std::string& archive) {
  void* out = nullptr;
  size_t size = 0;
  char err[256];
  if (drovik_decompress(archive.data(), archive.size(), nullptr, &out, &size, err, sizeof err) !=
      DROVIK_OK)
    return "<not an archive>";
  std::string s(static_cast<const char*>(out), size);
  drovik_free(out);
  return s;
}
