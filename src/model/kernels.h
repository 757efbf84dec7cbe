// Chunk kernels: one call codes one slot of a launch.
#pragma once
#include <cstdint>
#include "model/state.h"
#include "model/tables.h"

namespace drovik {

int compress_kernel_impl(int slot, const uint8_t* src, uint64_t total, uint64_t chunk,
                         uint8_t* states, uint64_t state_stride, int tcfg, drovik::Scalars scalars,
                         int kparam, float lr, drovik::Tabs tabs, uint8_t* out, uint64_t out_cap,
                         uint32_t* sizes, int count, const int* map, const uint8_t* dict,
                         int dict_len, int feat, uint32_t vmask, const int* di0, const int* di1,
                         int dict_param, const int* di2, const int* di3,
                         const drovik::Scalars* per_chunk, int num, int den, const int* di4,
                         const int* di5);

void decompress_kernel_impl(int slot, const uint8_t* in, const uint32_t* sizes, uint64_t in_stride,
                            uint8_t* dst, uint64_t total, uint64_t chunk, uint8_t* states,
                            uint64_t state_stride, int tcfg, drovik::Scalars scalars, int kparam,
                            float lr, drovik::Tabs tabs, int count, const int* map,
                            const uint8_t* dict, int dict_len, int feat, uint32_t vmask,
                            const int* di0, const int* di1, int dict_param, const int* di2,
                            const int* di3, const drovik::Scalars* per_chunk, int num, int den,
                            const int* di4, const int* di5);

}  // namespace drovik
