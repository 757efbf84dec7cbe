// Helpers for the public-interface tests: corpus inputs, and calls through drovik.h that
// check the error contract every failing call shares (a code, a NUL-terminated message,
// the caller's output pointers left as they were).
#pragma once
#include <drovik.h>
#include <gtest/gtest.h>

#include "common/fixtures.h"
#include "common/shared_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace api {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The first `limit` bytes of a file of the shared corpus (the whole file by default); on a
// plain clone, as many bytes of the seeded generator's class of that file (its size for
// the whole file), so that the tests run there too.
inline Bytes corpus(const std::string& name, size_t limit = SIZE_MAX) {
  if (!shared_data_present()) {
    const CorpusClass* c = corpus_class(name);
    if (c) return fixtures::generate(c->kind, std::min<uint64_t>(limit, c->size), c->size);
    ADD_FAILURE() << "no seeded class for " << name;
    return {};
  }
  const std::string path = std::string(DROVIK_SHARED) + "/corpus/" + name;
  Bytes b = read_file(path);
  EXPECT_FALSE(b.empty()) << "cannot read " << path;
  if (b.size() > limit) b.resize(limit);
  return b;
}

inline Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(gen() >> 24);
  return b;
}

// What the caller's output variables are set to before a call: a failing call must
// leave them so.
inline void* unset_pointer() {
  static char mark;
  return &mark;
}
constexpr size_t UNSET_SIZE = 0xDEADu;

struct Result {
  int rc = -1;
  std::string err;  // the message when rc != DROVIK_OK
  Bytes out;        // the returned buffer when rc == DROVIK_OK
};

// The checks every call makes of its error buffer and outputs. A failing call filled
// the buffer with one NUL-terminated, non-empty message; its outputs are untouched.
inline void check_contract(const char* what, int rc, const char* err, size_t cap, void* out,
                           size_t out_size, Result& r) {
  r.rc = rc;
  if (rc == DROVIK_OK) return;
  const void* nul = std::memchr(err, '\0', cap);
  if (!nul) {
    ADD_FAILURE() << what << " returned " << rc << " with a message that is not NUL-terminated";
    return;
  }
  r.err = err;
  EXPECT_FALSE(r.err.empty()) << what << " returned " << rc << " without a message";
  EXPECT_EQ(out, unset_pointer()) << what << " set its output although it failed: " << r.err;
  EXPECT_EQ(out_size, UNSET_SIZE) << what << " set its output size although it failed";
}

constexpr size_t ERR_CAP = 512;

// Checks a call that returns a buffer, then keeps the buffer in r and releases it.
inline void take_output(const char* what, int rc, const char* err, size_t err_cap, void* out,
                        size_t out_size, Result& r) {
  check_contract(what, rc, err, err_cap, out, out_size, r);
  if (rc != DROVIK_OK) return;
  const uint8_t* b = static_cast<const uint8_t*>(out);
  r.out.assign(b, b + out_size);
  drovik_free(out);
}

inline Result compress(const Bytes& in, const char* name, int64_t mtime, const drovik_params* p) {
  Result r;
  char err[ERR_CAP];
  std::memset(err, 'x', sizeof err);
  void* out = unset_pointer();
  size_t out_size = UNSET_SIZE;
  const int rc =
      drovik_compress(in.data(), in.size(), name, mtime, p, &out, &out_size, err, sizeof err);
  take_output("drovik_compress", rc, err, sizeof err, out, out_size, r);
  return r;
}

inline Result decompress(const Bytes& archive, const drovik_params* p) {
  Result r;
  char err[ERR_CAP];
  std::memset(err, 'x', sizeof err);
  void* out = unset_pointer();
  size_t out_size = UNSET_SIZE;
  const int rc =
      drovik_decompress(archive.data(), archive.size(), p, &out, &out_size, err, sizeof err);
  take_output("drovik_decompress", rc, err, sizeof err, out, out_size, r);
  return r;
}

inline Result test(const Bytes& archive, const drovik_params* p) {
  Result r;
  char err[ERR_CAP];
  std::memset(err, 'x', sizeof err);
  const int rc = drovik_test(archive.data(), archive.size(), p, err, sizeof err);
  check_contract("drovik_test", rc, err, sizeof err, unset_pointer(), UNSET_SIZE, r);
  return r;
}

inline Result get_info(const Bytes& archive, drovik_info& info) {
  Result r;
  char err[ERR_CAP];
  std::memset(err, 'x', sizeof err);
  drovik_info_init(&info);
  const int rc = drovik_get_info(archive.data(), archive.size(), &info, err, sizeof err);
  check_contract("drovik_get_info", rc, err, sizeof err, unset_pointer(), UNSET_SIZE, r);
  return r;
}

// A fresh directory under gtest's temporary directory, removed with its files.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string tmpl = ::testing::TempDir() + "drovik-api-XXXXXX";
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

}  // namespace api
