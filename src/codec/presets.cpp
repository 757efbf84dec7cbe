// The compression levels 0 .. 9, as dvk's -0 .. -9 and Python's preset= name them: one
// table, so every program that offers levels writes the same archive for the same level.
#include <cstddef>
#include <cstdint>

#include "drovik.h"

namespace {

constexpr uint64_t KIB = 1024;

struct Preset {
  int32_t model;         // drovik_params.model
  uint64_t chunk;        // drovik_params.chunk; 0 = the model's automatic choice
  bool best;             // drovik_params.best: the search for the smallest archive
  uint64_t member_size;  // drovik_params.member_size
};

// Fastest first: model 1 (automatic, then larger chunks), model 2 with chunks that grow
// (its tables grow with them), and model 2's search. Model 2's members are smaller, as its
// members need more memory per byte.
constexpr uint64_t M1 = DROVIK_MODEL1_MEMBER_SIZE, M2 = DROVIK_MODEL2_MEMBER_SIZE;
constexpr Preset PRESETS[DROVIK_PRESET_COUNT] = {
    {1, 0, false, M1},           // 0: model 1's automatic layout, the fastest
    {1, 64 * KIB, false, M1},    // 1
    {1, 128 * KIB, false, M1},   // 2
    {1, 256 * KIB, false, M1},   // 3: model 1's largest chunk
    {2, 512 * KIB, false, M2},   // 4
    {2, 1024 * KIB, false, M2},  // 5
    {2, 0, false, M2},           // 6, the default: model 2's automatic layout
    {2, 2048 * KIB, false, M2},  // 7
    {2, 4096 * KIB, false, M2},  // 8
    {2, 0, true, M2},            // 9: model 2's search
};
static_assert(PRESETS[9].best && !PRESETS[DROVIK_PRESET_DEFAULT].best);

}  // namespace

extern "C" int drovik_params_preset(drovik_params* p, int level, int extreme) {
  // The record must reach the model field, the last one a level sets.
  if (!p || p->size < offsetof(drovik_params, model) + sizeof p->model) return DROVIK_E_USAGE;
  if (level < 0 || level >= DROVIK_PRESET_COUNT) return DROVIK_E_USAGE;
  const Preset& preset = PRESETS[level];
  p->model = preset.model;
  p->chunk = preset.chunk;
  p->best = preset.best || extreme ? 1 : 0;
  p->member_size = preset.member_size;
  return DROVIK_OK;
}
