// Variant table, component table sizes, state-buffer layout and parameter set-up.
#include "model/gen1/state.h"

#include <cstring>
#include <initializer_list>

namespace drovik {

namespace {

struct VariantRow {
  uint8_t parent, nm, mixmode;
  // Number of weight sets; it must exceed the largest index mixer_context can return for the row's
  // mode. Mode 9, for instance, peaks at 3 << 8 | 3 << 10 | 255 = 4095, hence 4096 sets, while
  // mode 0 peaks at 1023.
  uint16_t nmix;
};

// One row per possible variant byte, so a lookup by the top byte of a mask needs no bounds check.
// The constructor first fills all 256 rows with defaults, then overwrites the listed ids; a later
// call wins over an earlier one.
struct VariantTable {
  VariantRow row[256];
  void set(int id, int parent, int nm, int nmix, int mode) {
    row[id] = VariantRow{static_cast<uint8_t>(parent), static_cast<uint8_t>(nm),
                         static_cast<uint8_t>(mode), static_cast<uint16_t>(nmix)};
  }
  // Both ends are included. A negative parent makes each id its own parent instead of giving the
  // whole range a common one.
  void range(int a, int b, int parent, int nm, int nmix, int mode) {
    for (int i = a; i <= b; i++) set(i, parent < 0 ? i : parent, nm, nmix, mode);
  }
  VariantTable() {
    // Unlisted ids: themselves, NM 19 from 66 upward and 18 below, NMIX 1024, mode 0.
    for (int i = 0; i < 256; i++) set(i, i, i >= 66 ? 19 : 18, 1024, 0);
    const int S = -1;  // "self"
    range(0, 25, S, 18, 1024, 0);
    range(27, 38, S, 18, 1024, 0);
    set(43, 43, 18, 1024, 0);
    set(57, 57, 18, 1024, 0);
    for (int i : {26, 39, 48, 49, 54, 55}) set(i, i, 18, 4096, 9);
    for (int i : {40, 58}) set(i, i, 18, 4096, 18);
    for (int i : {41, 44, 45, 46, 47, 50, 51, 52, 53}) set(i, i, 18, 4096, 15);
    for (int i : {42, 56}) set(i, i, 18, 1024, 16);
    set(59, 59, 18, 8192, 21);
    for (int i : {60, 63}) set(i, i, 18, 8192, 22);
    set(61, 61, 18, 4096, 23);
    set(62, 62, 18, 8192, 24);
    set(64, 64, 18, 8192, 25);
    set(65, 65, 18, 8192, 26);
    for (int i : {66, 67, 80}) set(i, i, 19, 4096, 15);
    for (int i : {68, 69, 73}) set(i, i, 19, 4096, 9);
    for (int i : {70, 71}) set(i, i, 19, 1024, 16);
    set(72, 72, 19, 4096, 18);
    for (int i : {74, 75, 79}) set(i, i, 19, 1024, 0);
    set(76, 76, 20, 4096, 9);
    for (int i : {77, 83}) set(i, i, 20, 1024, 16);
    set(78, 78, 20, 4096, 18);
    for (int i : {81, 82, 85}) set(i, i, 20, 1024, 0);
    set(84, 84, 20, 4096, 15);
    // The run from 92 is 14 ids long (92..105); the others cover four ids each, such as 112..115,
    // and fill the gaps between the repeated families below.
    for (int a : {92, 112, 122, 132, 142, 152}) range(a, a == 92 ? 105 : a + 3, S, 19, 1024, 0);
    // The six repeated families: 86..91 and 106..111, 116..121, ..., 156..161.
    for (int base : {86, 106, 116, 126, 136, 146, 156}) {
      set(base + 0, 76, 20, 4096, 9);
      set(base + 1, 53, 18, 4096, 15);
      set(base + 2, 83, 20, 1024, 16);
      set(base + 3, 72, 19, 4096, 18);
      set(base + 4, 81, 20, 1024, 0);
      set(base + 5, 57, 18, 1024, 0);
    }
    range(190, 196, 76, 20, 4096, 9);
    for (int i : {208, 212, 221, 225, 226, 245, 246, 247}) set(i, 76, 20, 4096, 9);
    range(162, 189, 53, 18, 4096, 15);
    range(216, 220, 53, 18, 4096, 15);
    for (int i : {222, 223, 224, 227, 228, 229, 231, 232, 233, 235, 236, 237, 244})
      set(i, 53, 18, 4096, 15);
    // These ids have parent 53 but not its mode 15, so a mixer mode has to be read from the id's
    // own row, never through the parent.
    range(239, 241, 53, 18, 4096, 27);
    range(242, 243, 53, 18, 4096, 28);
    range(200, 202, 83, 20, 1024, 16);
    for (int i : {210, 213, 234, 251, 252, 253}) set(i, 83, 20, 1024, 16);
    range(197, 199, 72, 19, 4096, 18);
    for (int i : {209, 214, 230, 248, 249, 250}) set(i, 72, 19, 4096, 18);
    range(203, 205, 81, 20, 1024, 0);
    for (int i : {211, 215, 238, 254, 255}) set(i, 81, 20, 1024, 0);
    range(206, 207, 57, 18, 1024, 0);
  }
};

const VariantTable& vtab() {
  static const VariantTable t;
  return t;
}

// Layout offsets of one buffer.
struct Layout {
  // Byte offsets from the start of the buffer, not slot numbers.
  uint64_t tab_off[20];
  uint64_t T, W, apm_final, apm_comp, Q;
};

// Places the parts back to back. The component tables must come first and in component order,
// because StreamSetup addresses every slot relative to cm_tab[0].
Layout layout_of(int tbits, int nmix, int nm) {
  Layout L;
  uint64_t off = 0;
  for (int k = 0; k < nm; k++) {
    L.tab_off[k] = off;
    // A slot takes two bytes, so 2 << bits is the table's size in bytes: 22 bits give 8 MiB.
    off += 2ull << component_bits(tbits, k);
  }
  for (int k = nm; k < 20; k++) L.tab_off[k] = off;
  L.T = off;
  // The block at T takes 0x240000 bytes: four tables of 0x80000 and two of 0x20000, as bind_state
  // divides it. Adding 15 more and masking rounds the weights up to a 16-byte boundary.
  L.W = (L.T + 0x24000F) & ~15ull;
  L.apm_final = L.W + static_cast<uint64_t>(nmix) * (nm + 1) * 4;
  L.apm_comp = L.apm_final + static_cast<uint64_t>(nmix) * 32 * 4;
  // Each component has 512 count pairs of four bytes: 16 rows, chosen by the last byte's high
  // nibble, of 32 buckets.
  L.Q = L.apm_comp + static_cast<uint64_t>(nm) * 512 * 4;
  return L;
}

}  // namespace

int nm_of_mask(unsigned mask) { return vtab().row[mask >> 24].nm; }
int nmix_of_mask(unsigned mask) { return vtab().row[mask >> 24].nmix; }
int mixmode_of_mask(unsigned mask) { return vtab().row[mask >> 24].mixmode; }
// Ids outside the table are returned unchanged rather than indexed.
int parent_variant(int id) { return (id < 0 || id > 255) ? id : vtab().row[id].parent; }

// Returns log2 of component k's slot count. The low five bits of tbits are the common base, and
// bit 8 + k adds one for component k. Seven components can gain a second bit from the positions
// left over: 5 to 7 and 28 to 31. With base 22 and bits 5 and 17 set, component 9 gets 22 + 0 + 1
// + 1 = 24.
int component_bits(int tbits, int k) {
  static const int add[20] = {0, -2, 0, 1, 2, 2, 2, 0, 1, 0, 0, 1, 0, 0, 1, 0, 2, 0, 2, 2};
  // Unsigned, so that shifting down bit 31 brings in no sign bits.
  uint32_t w = static_cast<uint32_t>(tbits);
  int tb = static_cast<int>(w & 31);
  int b;
  if (k == 0)
    b = 12;
  else if (k == 12 || k == 17)
    b = 4;
  else if (k == 13)
    b = 15;
  else
    b = tb + add[k];
  b += static_cast<int>((w >> (8 + k)) & 1);
  switch (k) {
    case 9:
      b += (w >> 5) & 1;
      break;
    case 11:
      b += (w >> 6) & 1;
      break;
    case 16:
      b += (w >> 7) & 1;
      break;
    case 3:
      b += (w >> 28) & 1;
      break;
    case 7:
      b += (w >> 29) & 1;
      break;
    case 8:
      b += (w >> 30) & 1;
      break;
    case 14:
      b += (w >> 31) & 1;
      break;
    default:
      break;
  }
  return b;
}

// Must stay in step with layout_of and bind_state: a part added or enlarged there has to be
// counted here too.
uint64_t state_bytes(int tbits, int nmix, int nm) {
  uint64_t T = layout_of(tbits, nmix, nm).T;
  // The constant is 0x240000 for the block at T, 0x80400 for the block at Q, and 511 spare.
  // Rounding down to 256 takes at most 255 of the spare, which leaves more than the 15 bytes that
  // aligning W may use.
  uint64_t n = static_cast<uint64_t>(nmix) * 128 +
               (static_cast<uint64_t>(nmix) * (nm + 1) + static_cast<uint64_t>(nm) * 512) * 4 + T +
               2885119ull;
  return n & ~255ull;
}

// Only sets pointers, masks and the two counts; the buffer's contents are untouched and it stays
// the caller's. The three shape arguments must be those the buffer was sized and initialised with,
// or the parts land at other offsets.
void bind_state(State& s, uint8_t* buf, int tbits, int nmix, int nm) {
  Layout L = layout_of(tbits, nmix, nm);
  s.nm = nm;
  s.nmix = nmix;
  for (int k = 0; k < 20; k++) {
    if (k < nm) {
      s.cm_tab[k] = reinterpret_cast<uint16_t*>(buf + L.tab_off[k]);
      s.cm_mask[k] = (1u << component_bits(tbits, k)) - 1;
    } else {
      // Components the variant lacks get no table, so code must stay below nm when it follows
      // these pointers.
      s.cm_tab[k] = nullptr;
      s.cm_mask[k] = 0;
    }
  }
  for (int i = 0; i < 4; i++) s.mf_tab[i] = reinterpret_cast<int32_t*>(buf + L.T + 0x80000ull * i);
  s.o2_next = buf + L.T + 0x200000;
  s.o3_next = buf + L.T + 0x220000;
  s.mix_w = reinterpret_cast<float*>(buf + L.W);
  s.apm_final = reinterpret_cast<CountPair*>(buf + L.apm_final);
  s.apm_comp = reinterpret_cast<CountPair*>(buf + L.apm_comp);
  s.mf_aux[0] = reinterpret_cast<int32_t*>(buf + L.Q);
  s.mf_aux[1] = reinterpret_cast<int32_t*>(buf + L.Q + 0x40000);
  // Each match model has 0x200 bytes, or 128 cells. That just holds match_cell's largest result,
  // 31 * 4 + 3 = 127 in match mode 1.
  s.mm1_cnt = reinterpret_cast<CountPair*>(buf + L.Q + 0x80000);
  s.mm2_cnt = reinterpret_cast<CountPair*>(buf + L.Q + 0x80200);
}

// Writes the starting contents through a local State, so the caller still has to bind its own. buf
// must hold state_bytes for the same arguments.
void init_state_buffer(uint8_t* buf, int tbits, int nmix, int nm) {
  uint64_t size = state_bytes(tbits, nmix, nm);
  std::memset(buf, 0, size);
  State s;
  bind_state(s, buf, tbits, nmix, nm);
  // Every 32-bit entry becomes -1, so this has to follow the zero fill.
  for (int i = 0; i < 4; i++) std::memset(s.mf_tab[i], 0xFF, 0x80000);
  for (int i = 0; i < 2; i++) std::memset(s.mf_aux[i], 0xFF, 0x40000);
  float set[21];
  for (int k = 0; k < nm; k++) set[k] = 0.08f;
  set[2] = 0.30f;
  set[3] = 0.45f;
  set[4] = 0.25f;
  set[7] = 0.30f;
  set[12] = 0.40f;
  set[17] = 0.25f;
  if (nm > 18) set[18] = 0.15f;
  if (nm > 19) set[19] = 0.15f;
  // The entry after the last component is the bias, from which predict_bit starts its sum.
  set[nm] = 0.0f;
  for (int v = 0; v < nmix; v++)
    std::memcpy(s.mix_w + static_cast<uint64_t>(v) * (nm + 1), set, (nm + 1) * 4);
  // Bucket q starts with 32 - q zeros and q ones, so an untrained estimator roughly returns the
  // probability that selected it: bucket 16 holds 16 and 16, an even chance.
  CountPair block[32];
  for (int q = 0; q < 32; q++)
    block[q] = CountPair{static_cast<uint16_t>(32 - q), static_cast<uint16_t>(q)};
  for (int b = 0; b < nmix; b++) std::memcpy(s.apm_final + b * 32, block, sizeof block);
  for (int b = 0; b < nm * 16; b++) std::memcpy(s.apm_comp + b * 32, block, sizeof block);
}

// Clears only the running history; tables, weights and estimators keep what they have learned, and
// the word hashes are left to setup_state.
void reset_stream(State& s) {
  s.m1.clear();
  s.m2.clear();
  s.o3_hash = 0;
  s.col = 0;
  s.roll = 0;
  for (int i = 0; i < 16; i++) s.roll_ring[i] = 0;
}

// Fills in the fields that come from the header words. Table pointers, nm and nmix come from
// bind_state, so both calls are needed before coding.
void setup_state(State& s, const ModelWords& words) {
  const Model1Words w(words);
  s.final_weight = w.final_weight();
  s.mixer_select = w.mixer_select();
  s.context_param2 = w.context_param(2);
  s.learning_rate = w.learning_rate;
  s.component_mask = w.component_mask();
  s.component_estimators = w.component_estimators();
  s.order3_next = w.component_on(14);
  s.mf_keep_older = w.older_candidates() ? 1 : 0;
  // Keeping older candidates also turns this on, so mf_keep_older is never set alone.
  s.mf_keep_prev = (w.older_candidates() || w.second_candidate()) ? 1 : 0;
  s.match_mode = w.match_mode();
  s.variant = w.variant();
  s.mixer_mode = mixmode_of_mask(w.variant_word);
  reset_stream(s);
  s.word = s.word1 = s.word2 = 0;
}

}  // namespace drovik
