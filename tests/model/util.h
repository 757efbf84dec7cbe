// Helpers of the model tests: configurations, files, SHA-256, one-chunk coding.
#pragma once
#include "common/digest.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/configs.h"
#include "model/kernels.h"
#include "model/model.h"
#include "model/state.h"
#include "model/tables.h"

using namespace drovik;

namespace mt {

// One model configuration: a name and the header words.
struct Cfg {
  const char* name;
  ModelWords words;
};

// Every configuration of the encoder's table (model/configs.h), with its header words.
inline std::vector<Cfg> encoder_configs() {
  std::vector<Cfg> all;
  for (int i = 0; i < ENCODER_CONFIG_COUNT; i++)
    all.push_back(Cfg{ENCODER_CONFIGS[i].name, ENCODER_CONFIGS[i].words});
  return all;
}

// Optional parts of the model that the encoder's configurations leave off but the
// format allows.
struct Extras {
  bool estimators = false;  // per-component estimators
  bool match_mode1 = false;
  bool match_mode2 = false;
};
inline void switch_on(ModelWords& w, const Extras& x) {
  if (x.estimators) w.set_component_estimators(true);
  if (x.match_mode1) w.set_match_mode1_bit(true);
  if (x.match_mode2) w.set_match_mode2_bit(true);
}

inline bool read_file(const std::string& path, long off, long len, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  if (len < 0) len = size - off;
  if (off + len > size) {
    std::fclose(f);
    return false;
  }
  out.resize(static_cast<size_t>(len));
  std::fseek(f, off, SEEK_SET);
  size_t got = len ? std::fread(out.data(), 1, static_cast<size_t>(len), f) : 0;
  std::fclose(f);
  return got == static_cast<size_t>(len);
}

inline std::string corpus(const char* name) {
  return std::string(DROVIK_SHARED) + "/corpus/" + name;
}

inline drovik::Scalars fresh_scalars() {
  drovik::Scalars sc;
  for (int i = 0; i < 128; i++) sc.mm1[i] = sc.mm2[i] = drovik::CountPair{2, 2};
  sc.word = sc.word1 = sc.word2 = 0;
  return sc;
}

// A model buffer for a configuration.
struct Model {
  int nm, nmix;
  uint64_t bytes;
  std::vector<uint8_t> buf;
  explicit Model(const Cfg& c) {
    nm = drovik::nm_of_mask(c.words.variant_word);
    nmix = drovik::nmix_of_mask(c.words.variant_word);
    bytes = drovik::state_bytes(static_cast<int>(c.words.tbits), nmix, nm);
    buf.resize(bytes);
    drovik::init_state_buffer(buf.data(), static_cast<int>(c.words.tbits), nmix, nm);
  }
};

// Optional dictionary for the kernels: bytes plus the six index arrays.
struct Dict {
  std::vector<uint8_t> bytes;
  std::vector<int> idx[6];
  int param = 0;
};

// Codes one chunk (the whole input) with the compress kernel from a copy of tmpl; returns
// the chunk word and the payload.
inline uint32_t encode_chunk(const Cfg& c, const std::vector<uint8_t>& tmpl,
                             const drovik::Scalars& sc, const std::vector<uint8_t>& in,
                             const drovik::Tabs& t, std::vector<uint8_t>& payload,
                             const Dict* d = nullptr) {
  std::vector<uint8_t> st = tmpl;
  uint64_t chunk = in.size() ? in.size() : 4096;
  uint64_t cap = chunk + chunk / 8 + 64;
  payload.assign(cap, 0);
  uint32_t size = 0;
  const int* di[6] = {};
  if (d)
    for (int i = 0; i < 6; i++) di[i] = d->idx[i].empty() ? nullptr : d->idx[i].data();
  compress_kernel_impl(0, in.data(), in.size(), chunk, st.data(), st.size(),
                       static_cast<int>(c.words.tbits), sc, static_cast<int>(c.words.ext_word),
                       c.words.learning_rate, t, payload.data(), cap, &size, 1, nullptr,
                       d ? d->bytes.data() : nullptr, d ? static_cast<int>(d->bytes.size()) : 0,
                       static_cast<int>(c.words.flags), c.words.variant_word, di[0], di[1],
                       d ? d->param : 0, di[2], di[3], nullptr, 0, 0, di[4], di[5]);
  payload.resize(size & 0x7FFFFFFF);
  return size;
}

inline std::vector<uint8_t> decode_chunk(const Cfg& c, const std::vector<uint8_t>& tmpl,
                                         const drovik::Scalars& sc, uint32_t size,
                                         const std::vector<uint8_t>& payload, uint64_t len,
                                         const drovik::Tabs& t, const Dict* d = nullptr) {
  std::vector<uint8_t> st = tmpl;
  uint64_t chunk = len ? len : 4096;
  std::vector<uint8_t> in = payload;
  in.resize(chunk + chunk / 8 + 64);
  std::vector<uint8_t> out(len + 1, 0xEE);
  const int* di[6] = {};
  if (d)
    for (int i = 0; i < 6; i++) di[i] = d->idx[i].empty() ? nullptr : d->idx[i].data();
  decompress_kernel_impl(0, in.data(), &size, in.size(), out.data(), len, chunk, st.data(),
                         st.size(), static_cast<int>(c.words.tbits), sc,
                         static_cast<int>(c.words.ext_word), c.words.learning_rate, t, 1, nullptr,
                         d ? d->bytes.data() : nullptr, d ? static_cast<int>(d->bytes.size()) : 0,
                         static_cast<int>(c.words.flags), c.words.variant_word, di[0], di[1],
                         d ? d->param : 0, di[2], di[3], nullptr, 0, 0, di[4], di[5]);
  out.resize(len);
  return out;
}

}  // namespace mt
