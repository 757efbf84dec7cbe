// Chunk kernels: one call codes one slot of a launch.
#include "model/kernels.h"

#include <cstring>

#include "model/model.h"

namespace drovik {

namespace {

// Common set-up of both kernels (steps 2..6); returns the chunk's length.
uint64_t kernel_setup(drovik::State& s, int slot, int c, uint64_t total, uint64_t chunk,
                      uint8_t* states, uint64_t state_stride, int tcfg,
                      const drovik::Scalars& scalars, int kparam, float lr, const uint8_t* dict,
                      int dict_len, int feat, uint32_t vmask, const int* di0, const int* di1,
                      int dict_param, const int* di2, const int* di3,
                      const drovik::Scalars* per_chunk, int num, int den, const int* di4,
                      const int* di5) {
  const drovik::Scalars* ps = &scalars;
  if (per_chunk)
    ps = (num != 0 && den != 0) ? &per_chunk[(static_cast<int64_t>(num) * c) / den] : &per_chunk[0];
  const int nm = drovik::nm_of_mask(vmask), nmix = drovik::nmix_of_mask(vmask);
  drovik::bind_state(s, states + static_cast<uint64_t>(slot) * state_stride, tcfg, nmix, nm);
  for (int i = 0; i < 128; i++) s.mm1_cnt[i] = s.mm2_cnt[i] = drovik::CountPair{2, 2};
  std::memcpy(s.mm1_cnt, ps->mm1, sizeof ps->mm1);
  std::memcpy(s.mm2_cnt, ps->mm2, sizeof ps->mm2);
  drovik::setup_state(s,
                      drovik::ModelWords{static_cast<uint32_t>(tcfg), static_cast<uint32_t>(kparam),
                                         static_cast<uint32_t>(feat), vmask, lr});
  s.word = ps->word;
  s.word1 = ps->word1;
  s.word2 = ps->word2;
  s.dict = dict;
  s.dict_len = dict_len;
  s.dict_idx[0] = di0;
  s.dict_idx[1] = di1;
  s.dict_idx[2] = di2;
  s.dict_idx[3] = di3;
  s.dict_idx[4] = di4;
  s.dict_idx[5] = di5;
  s.dict_param = dict_param;
  uint64_t start = static_cast<uint64_t>(c) * chunk;
  return start >= total ? 0 : (total - start < chunk ? total - start : chunk);
}

}  // namespace

int compress_kernel_impl(int slot, const uint8_t* src, uint64_t total, uint64_t chunk,
                         uint8_t* states, uint64_t state_stride, int tcfg, drovik::Scalars scalars,
                         int kparam, float lr, drovik::Tabs tabs, uint8_t* out, uint64_t out_cap,
                         uint32_t* sizes, int count, const int* map, const uint8_t* dict,
                         int dict_len, int feat, uint32_t vmask, const int* di0, const int* di1,
                         int dict_param, const int* di2, const int* di3,
                         const drovik::Scalars* per_chunk, int num, int den, const int* di4,
                         const int* di5) {
  if (slot >= count) return 0;
  const int c = map ? map[slot] : slot;
  drovik::State s;
  uint64_t len = kernel_setup(s, slot, c, total, chunk, states, state_stride, tcfg, scalars, kparam,
                              lr, dict, dict_len, feat, vmask, di0, di1, dict_param, di2, di3,
                              per_chunk, num, den, di4, di5);
  s.hist = const_cast<uint8_t*>(src + static_cast<uint64_t>(c) * chunk);
  uint8_t* o = out + static_cast<uint64_t>(slot) * out_cap;
  uint64_t size = drovik::code_stream(s, tabs, 0, len, o, out_cap, nullptr, 0);
  if (size < len) {
    sizes[c] = static_cast<uint32_t>(size);
  } else {
    if (len) std::memcpy(o, s.hist, len);
    sizes[c] = static_cast<uint32_t>(len) | 0x80000000u;
  }
  return 0;
}

void decompress_kernel_impl(int slot, const uint8_t* in, const uint32_t* sizes, uint64_t in_stride,
                            uint8_t* dst, uint64_t total, uint64_t chunk, uint8_t* states,
                            uint64_t state_stride, int tcfg, drovik::Scalars scalars, int kparam,
                            float lr, drovik::Tabs tabs, int count, const int* map,
                            const uint8_t* dict, int dict_len, int feat, uint32_t vmask,
                            const int* di0, const int* di1, int dict_param, const int* di2,
                            const int* di3, const drovik::Scalars* per_chunk, int num, int den,
                            const int* di4, const int* di5) {
  if (slot >= count) return;
  const int c = map ? map[slot] : slot;
  const uint8_t* islot = in + static_cast<uint64_t>(slot) * in_stride;
  uint64_t start = static_cast<uint64_t>(c) * chunk;
  uint64_t len0 = start >= total ? 0 : (total - start < chunk ? total - start : chunk);
  if (sizes[c] & 0x80000000u) {
    if (len0) std::memcpy(dst + start, islot, len0);
    return;
  }
  drovik::State s;
  uint64_t len = kernel_setup(s, slot, c, total, chunk, states, state_stride, tcfg, scalars, kparam,
                              lr, dict, dict_len, feat, vmask, di0, di1, dict_param, di2, di3,
                              per_chunk, num, den, di4, di5);
  s.hist = dst + start;
  drovik::code_stream(s, tabs, 1, len, nullptr, 0, islot, sizes[c]);
}

}  // namespace drovik
