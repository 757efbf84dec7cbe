// The shared corpus and reference vectors live beside the repository (DROVIK_SHARED, set
// by the build). A plain clone has neither: the tests that read them skip with a message
// instead of failing, and CI, which provides them, runs every one.
//
// REQUIRE_SHARED_DATA() / REQUIRE_SHARED_VECTORS() go first in a TEST body or in a
// fixture's SetUp, before anything reads the files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fixtures.h"

inline bool shared_file_present(const std::string& relative) {
  std::ifstream f(std::string(DROVIK_SHARED) + "/" + relative, std::ios::binary);
  return f.good();
}

// Every corpus user reads alice29.txt or files shipped with it.
inline bool shared_data_present() {
  static const bool present = shared_file_present("corpus/alice29.txt");
  return present;
}

// The reference vectors name corpus cuts, so they need both.
inline bool shared_vectors_present() {
  static const bool present = shared_data_present() && shared_file_present("vectors/reference.tsv");
  return present;
}

#define REQUIRE_SHARED_DATA()                                                           \
  do {                                                                                  \
    if (!shared_data_present())                                                         \
      GTEST_SKIP() << "needs the shared corpus at " DROVIK_SHARED "/corpus; not found"; \
  } while (0)

#define REQUIRE_SHARED_VECTORS()                                                        \
  do {                                                                                  \
    if (!shared_vectors_present())                                                      \
      GTEST_SKIP() << "needs the shared corpus and reference vectors at " DROVIK_SHARED \
                      "; not found";                                                    \
  } while (0)

// Bytes [offset, offset + length) of a corpus file where the corpus is present; on a plain
// clone, length bytes of the seeded generator's class (seeded by the offset, so that two
// cuts differ) or, for a file that is already compressed, seeded noise. For tests that
// need a real file only as input: they run everywhere, and on the corpus where it is.
inline std::vector<uint8_t> corpus_cut_or(const std::string& name, uint64_t offset, uint64_t length,
                                          fixtures::Kind kind, bool noise = false) {
  if (shared_data_present()) {
    std::ifstream f(std::string(DROVIK_SHARED) + "/corpus/" + name, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (offset + length <= all.size())
      return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(offset),
                                  all.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return {};  // a cut past the end: the caller's size check fails
  }
  if (!noise) return fixtures::generate(kind, length, offset + 1);
  fixtures::Rng r(offset + 1);
  std::vector<uint8_t> b(length);
  for (uint8_t& v : b) v = static_cast<uint8_t>(r.next() >> 56);
  return b;
}

// The class and size of the corpus files, for their seeded stand-ins (noise: a file that
// is compressed already).
struct CorpusClass {
  const char* name;
  fixtures::Kind kind;
  uint64_t size;
  bool noise = false;
};
inline const CorpusClass* corpus_class(const std::string& name) {
  using fixtures::Kind;
  static const CorpusClass classes[] = {{"alice29.txt", Kind::kText, 152089},
                                        {"asyoulik.txt", Kind::kText, 125179},
                                        {"lcet10.txt", Kind::kText, 426754},
                                        {"plrabn12.txt", Kind::kText, 481861},
                                        {"html", Kind::kCode, 102400},
                                        {"urls.10K", Kind::kCode, 702087},
                                        {"kppkn.gtb", Kind::kTable, 184320},
                                        {"geo.protodata", Kind::kTable, 118588},
                                        {"fireworks.jpeg", Kind::kTable, 123093, true},
                                        {"paper-100k.pdf", Kind::kTable, 102400, true}};
  for (const CorpusClass& c : classes)
    if (name == c.name) return &c;
  return nullptr;
}

// corpus_cut_or for a file of the table above; length -1 is the rest of the file.
inline std::vector<uint8_t> corpus_or_seeded(const std::string& name, uint64_t offset = 0,
                                             int64_t length = -1) {
  const CorpusClass* c = corpus_class(name);
  if (!c) {
    ADD_FAILURE() << "no seeded class for " << name;
    return {};
  }
  const uint64_t n = length < 0 ? c->size - offset : static_cast<uint64_t>(length);
  return corpus_cut_or(name, offset, n, c->kind, c->noise);
}
