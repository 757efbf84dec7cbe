// Real-data fixtures for the priming tests: corpus files, or a mix of them cut to a length;
// on a plain clone, seeded stand-ins of the same classes and sizes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/shared_data.h"

// A whole corpus file, or its seeded stand-in on a plain clone.
inline std::vector<uint8_t> corpus_file(const std::string& name) {
  if (!shared_data_present()) return corpus_or_seeded(name);
  std::ifstream f(std::string(DROVIK_SHARED) + "/corpus/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// len bytes of text, tables, binary and markup, cycling through the corpus in a fixed order.
inline std::vector<uint8_t> corpus_mix(size_t len) {
  static const char* names[] = {"alice29.txt",    "kppkn.gtb",   "geo.protodata", "html",
                                "fireworks.jpeg", "lcet10.txt",  "urls.10K",      "paper-100k.pdf",
                                "plrabn12.txt",   "asyoulik.txt"};
  std::vector<uint8_t> out;
  out.reserve(len);
  while (out.size() < len) {
    for (const char* n : names) {
      const std::vector<uint8_t> f = corpus_file(n);
      if (f.empty()) return {};
      out.insert(out.end(), f.begin(), f.begin() + std::min(f.size(), len - out.size()));
      if (out.size() == len) break;
    }
  }
  return out;
}
