// Helpers of the model tests: configurations, files, SHA-256, one-chunk coding.
#pragma once
#include "common/digest.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/chunk_coder.h"
#include "model/gen1/configs.h"
#include "model/gen1/model.h"
#include "model/gen1/state.h"
#include "model/tables.h"

using namespace drovik;

namespace mt {

// One model configuration: a name and the header words.
struct Cfg {
  const char* name;
  Model1Words words;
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
inline void switch_on(Model1Words& w, const Extras& x) {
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

// Optional dictionary of a chunk: bytes plus the six index arrays.
struct Dict {
  std::vector<uint8_t> bytes;
  std::vector<int> idx[6];
  int param = 0;
};

inline DictView view_of(const Dict* d) {
  DictView v;
  if (!d) return v;
  v.bytes = d->bytes.data();
  v.len = static_cast<int>(d->bytes.size());
  for (int i = 0; i < 6; i++) v.idx[i] = d->idx[i].empty() ? nullptr : d->idx[i].data();
  v.index_mask = d->param;
  return v;
}

// Codes one chunk (the whole input) through the chunk entry from a copy of tmpl; returns
// the chunk word and the payload.
inline uint32_t encode_chunk(const Cfg& c, const std::vector<uint8_t>& tmpl,
                             const drovik::Scalars& sc, const std::vector<uint8_t>& in,
                             const drovik::Tabs& t, std::vector<uint8_t>& payload,
                             const Dict* d = nullptr) {
  const Model1Words& w = c.words;
  std::vector<uint8_t> st(tmpl.size());
  uint64_t chunk = in.size() ? in.size() : 4096;
  uint64_t cap = chunk + chunk / 8 + 64;
  payload.assign(cap, 0);
  const ChunkSource src =
      ChunkSource::primed(w, ByteView{tmpl.data(), tmpl.size()}, sc, view_of(d));
  uint32_t size = ChunkCoder(t).encode(src, st.data(), ByteView{in.data(), in.size()},
                                       ByteSpan{payload.data(), cap});
  payload.resize(size & 0x7FFFFFFF);
  return size;
}

inline std::vector<uint8_t> decode_chunk(const Cfg& c, const std::vector<uint8_t>& tmpl,
                                         const drovik::Scalars& sc, uint32_t size,
                                         const std::vector<uint8_t>& payload, uint64_t len,
                                         const drovik::Tabs& t, const Dict* d = nullptr) {
  const Model1Words& w = c.words;
  std::vector<uint8_t> st(tmpl.size());
  uint64_t chunk = len ? len : 4096;
  std::vector<uint8_t> in = payload;
  in.resize(chunk + chunk / 8 + 64);
  std::vector<uint8_t> out(len + 1, 0xEE);
  const ChunkSource src =
      ChunkSource::primed(w, ByteView{tmpl.data(), tmpl.size()}, sc, view_of(d));
  ChunkCoder(t).decode(src, st.data(), size, ByteView{in.data(), in.size()},
                       ByteSpan{out.data(), len});
  out.resize(len);
  return out;
}

}  // namespace mt
