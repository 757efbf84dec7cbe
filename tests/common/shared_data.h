// The shared corpus and reference vectors live beside the repository (DROVIK_SHARED, set
// by the build). A plain clone has neither: the tests that read them skip with a message
// instead of failing, and CI, which provides them, runs every one.
//
// REQUIRE_SHARED_DATA() / REQUIRE_SHARED_VECTORS() go first in a TEST body or in a
// fixture's SetUp, before anything reads the files.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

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
