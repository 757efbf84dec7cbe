// Helpers of the model tests: configurations, files, SHA-256, one-chunk coding.
#pragma once
#include "common/digest.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/chunk_coder.h"
#include "model/model.h"
#include "model/state.h"
#include "model/tables.h"

using namespace drovik;

namespace mt {

// One model configuration: the four parameter words and the learning rate.
struct Cfg {
  const char* name;
  uint32_t tbits, ext, flags, vw;
  float lr;
};

// Every configuration that the automatic parameter choice produces, with the
// header words it writes (inputs below 64 MiB unless the name says otherwise).
inline std::vector<Cfg> encoder_configs() {
  return {
      {"v25", 0x11, 0x1, 0x0, 0x1903FFFF, 0.0024f},
      {"v42small", 0x11, 0x1, 0x0, 0x2A03FFFF, 0.0096f},
      {"v42large", 0x80011, 0x070CF601, 0x20C, 0x2A07FFFF, 0.006f},
      {"v42huge", 0x80011, 0x000CF601, 0x20C, 0x2A07FFFF, 0.006f},
      {"v43", 0x11, 0x2740001, 0x1A4, 0x2B07FFFF, 0.0036f},
      {"v57", 0x4088F1, 0x29C0001, 0x1C0, 0x3903FFFF, 0.002f},
      {"v131", 0x31, 0x29C0001, 0x0, 0x8303FFFF, 0.00135f},
      {"v197", 0x1CE50F1, 0xD901, 0x2000, 0xC507FFFF, 0.0036f},
      {"v221", 0x98F70F1, 0x508E701, 0x244, 0xDD07BFFA, 0.0048f},
      {"v234", 0x48EF4F1, 0x488DD01, 0x32C, 0xEA07FFFF, 0.0096f},
      {"v238", 0x8E8CF1, 0x70CDB01, 0x204, 0xEE07FFFF, 0.0036f},
      {"v239", 0x9148DCF1, 0x78CEF01, 0x1000, 0xEF03FFFF, 0.0048f},
      {"v239seg", 0x11, 0x78CEF01, 0x100C, 0xEF07FFFF, 0.0048f},
  };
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
    nm = drovik::nm_of_mask(c.vw);
    nmix = drovik::nmix_of_mask(c.vw);
    bytes = drovik::state_bytes(static_cast<int>(c.tbits), nmix, nm);
    buf.resize(bytes);
    drovik::init_state_buffer(buf.data(), static_cast<int>(c.tbits), nmix, nm);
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
  const ModelWords w{c.tbits, c.ext, c.flags, c.vw, c.lr};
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
  const ModelWords w{c.tbits, c.ext, c.flags, c.vw, c.lr};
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
