// Variant table, component table sizes, layout and initial contents.
#include <gtest/gtest.h>

#include <algorithm>

#include "model/gen1/configs.h"
#include "model/state_buffer.h"
#include "model/util.h"

using namespace drovik;

// Pins the byte offset of each region for one size, so a change in order, element size or padding
// shows up here. Templates and working states share this layout.
TEST(State, LayoutCaseTbits20) {
  const int bits[20] = {12, 18, 20, 21, 22, 22, 22, 20, 21, 20,
                        20, 21, 4,  15, 21, 20, 22, 4,  22, 22};
  uint64_t T = 0;
  for (int k = 0; k < 20; k++) {
    EXPECT_EQ(component_bits(20, k), bits[k]) << k;
    // A component table has 2^bits entries of two bytes, so 12 bits take 8192 bytes. The smallest,
    // with 4 bits, takes 32, which keeps the sum T a multiple of 16.
    T += 2ull << bits[k];
  }
  EXPECT_EQ(T % 16, 0u);
  std::vector<uint8_t> buf(state_bytes(20, 4096, 20));
  State s;
  bind_state(s, buf.data(), 20, 4096, 20);
  // After the component tables come four match tables of 0x80000 bytes, 0x200000 together, then
  // two next-byte tables of 0x20000 each, which puts the mixer weights at T + 0x240000.
  EXPECT_EQ((uint8_t*)s.mix_w - buf.data(), (ptrdiff_t)(T + 0x240000));
  EXPECT_EQ((uint8_t*)s.mf_tab[0] - buf.data(), (ptrdiff_t)T);
  EXPECT_EQ(s.o2_next - buf.data(), (ptrdiff_t)(T + 0x200000));
  EXPECT_EQ(s.o3_next - buf.data(), (ptrdiff_t)(T + 0x220000));
  // Each of the 4096 weight sets has 21 floats: one for each of the 20 components and one bias.
  EXPECT_EQ((uint8_t*)s.apm_final - (uint8_t*)s.mix_w, 4096 * 21 * 4);
  EXPECT_EQ((uint8_t*)s.apm_comp - (uint8_t*)s.apm_final, 4096 * 32 * 4);
  EXPECT_EQ((uint8_t*)s.mf_aux[0] - (uint8_t*)s.apm_comp, 20 * 512 * 4);
  EXPECT_EQ((uint8_t*)s.mm1_cnt - (uint8_t*)s.mf_aux[0], 0x80000);
  EXPECT_EQ((uint8_t*)s.mm2_cnt - (uint8_t*)s.mf_aux[0], 0x80200);
  // The second count array is the last region and takes 128 pairs of four bytes, 512 in all. The
  // total is rounded up to a multiple of 256, so it may exceed this end.
  uint64_t end = static_cast<uint64_t>(reinterpret_cast<uint8_t*>(s.mm2_cnt) - buf.data()) + 512;
  EXPECT_EQ(state_bytes(20, 4096, 20) % 256, 0u);
  EXPECT_GE(state_bytes(20, 4096, 20), end);
  EXPECT_EQ(s.cm_mask[16], (1u << 22) - 1);
}

// The low bits of the word give the base size, here 17, and higher bits widen single components.
// Bits 8 to 27 each add one bit to components 0 to 19 in order.
TEST(State, ExtensionBits) {
  for (int k = 0; k < 20; k++)
    EXPECT_EQ(component_bits(17 | (1 << (8 + k)), k), component_bits(17, k) + 1);
  EXPECT_EQ(component_bits(17 | 64, 11), component_bits(17, 11) + 1);
  // Bit 6 must widen component 11 and leave the others as they were.
  for (int k = 0; k < 20; k++)
    if (k != 11) {
      EXPECT_EQ(component_bits(17 | 64, k), component_bits(17, k));
    }
  EXPECT_EQ(component_bits(17 | 32, 9), 18);
  EXPECT_EQ(component_bits(17 | 128, 16), 20);
  EXPECT_EQ(component_bits((int)(17u | 1u << 28), 3), 19);
  EXPECT_EQ(component_bits((int)(17u | 1u << 29), 7), 18);
  EXPECT_EQ(component_bits((int)(17u | 1u << 30), 8), 19);
  EXPECT_EQ(component_bits((int)(17u | 1u << 31), 14), 19);  // a negative word
  // With bit 31 set the argument is negative. Component 13 must stay at 15 bits, so a sign bit
  // smeared by a right shift must not be taken for its own extension bit.
  EXPECT_EQ(component_bits((int)(17u | 1u << 31), 13), 15);
}

TEST(State, VariantTable) {
  // Builds a variant word with the id in the top byte above a fixed component mask, so 239 gives
  // 0xEF03FFFF. With the mask constant, differences in the results come from the id alone.
  auto m = [](int id) { return static_cast<unsigned>(id) << 24 | 0x03FFFF; };
  EXPECT_EQ(nm_of_mask(m(86)), 20);
  EXPECT_EQ(nmix_of_mask(m(86)), 4096);
  EXPECT_EQ(mixmode_of_mask(m(86)), 9);
  EXPECT_EQ(parent_variant(86), 76);
  EXPECT_EQ(parent_variant(239), 53);
  EXPECT_EQ(parent_variant(242), 53);
  EXPECT_EQ(mixmode_of_mask(m(239)), 27);
  EXPECT_EQ(mixmode_of_mask(m(242)), 28);
  const int parents[][2] = {{239, 53}, {197, 72}, {221, 76}, {43, 43},  {57, 57},
                            {131, 57}, {42, 42},  {234, 83}, {238, 81}, {25, 25}};
  for (auto& p : parents) EXPECT_EQ(parent_variant(p[0]), p[1]) << p[0];
  EXPECT_EQ(nm_of_mask(m(25)), 18);
  EXPECT_EQ(nm_of_mask(m(197)), 19);
  EXPECT_EQ(nm_of_mask(m(221)), 20);
  EXPECT_EQ(nm_of_mask(m(234)), 20);
  EXPECT_EQ(nm_of_mask(m(238)), 20);
  EXPECT_EQ(nmix_of_mask(m(59)), 8192);
  EXPECT_EQ(mixmode_of_mask(m(42)), 16);
  EXPECT_EQ(nm_of_mask(m(131)), 18);
  // Each base starts a run of six ids that map to the same six parents in this order, so 86 maps
  // to 76, 87 to 53 and 161 to 57. They take their component and mixer set counts from the parent.
  for (int base : {86, 106, 116, 126, 136, 146, 156}) {
    const int fam[6] = {76, 53, 83, 72, 81, 57};
    for (int i = 0; i < 6; i++) {
      EXPECT_EQ(parent_variant(base + i), fam[i]);
      EXPECT_EQ(nm_of_mask(m(base + i)), nm_of_mask(m(fam[i])));
      EXPECT_EQ(nmix_of_mask(m(base + i)), nmix_of_mask(m(fam[i])));
    }
  }
}

TEST(State, InitialContents) {
  const int tb = 17, nmix = 4096, nm = 19;
  // The 0x5A fill ensures that the zeros checked below were written by init_state_buffer and were
  // not there already.
  std::vector<uint8_t> buf(state_bytes(tb, nmix, nm), 0x5A);
  init_state_buffer(buf.data(), tb, nmix, nm);
  State s;
  bind_state(s, buf.data(), tb, nmix, nm);
  EXPECT_EQ(s.cm_tab[3][5], 0);
  EXPECT_EQ(s.mf_tab[2][77], -1);
  EXPECT_EQ(s.mf_aux[1][65535], -1);
  // With 19 components a set has 20 weights, so this is the last of the 4096 sets, which shows
  // that initialisation reaches the end of the array.
  const float* w = s.mix_w + 4095 * 20;
  EXPECT_EQ(w[0], 0.08f);
  EXPECT_EQ(w[2], 0.30f);
  EXPECT_EQ(w[3], 0.45f);
  EXPECT_EQ(w[4], 0.25f);
  EXPECT_EQ(w[7], 0.30f);
  EXPECT_EQ(w[12], 0.40f);
  EXPECT_EQ(w[17], 0.25f);
  EXPECT_EQ(w[18], 0.15f);
  EXPECT_EQ(w[19], 0.0f);  // bias
  // Cells come in rows of 32, and cell 5 starts with counts 27 and 5, which add up to 32. Cell 31
  // of the component table below likewise starts with n0 at 1.
  EXPECT_EQ(s.apm_final[7 * 32 + 5].n0, 27);
  EXPECT_EQ(s.apm_final[7 * 32 + 5].n1, 5);
  EXPECT_EQ(s.apm_comp[18 * 512 + 15 * 32 + 31].n0, 1);
  EXPECT_EQ(s.mm1_cnt[0].n0, 0);
  EXPECT_EQ(s.mm2_cnt[127].n1, 0);
}

TEST(State, SetupState) {
  State s;
  // The second word packs several fields: the lowest digit 1 is the final weight, bits 8 to 15 are
  // 0xF6 or 246, and the top byte is 7. In the fourth word, the top byte 0x2A is variant 42 and
  // the low 18 bits are the component mask.
  setup_state(s, ModelWords{17, 0x070CF601, 0x21C | 16, 0x2A07FFFF, 0.5f});
  EXPECT_EQ(s.final_weight, 1);
  EXPECT_EQ(s.mixer_select, 246u);
  EXPECT_EQ(s.context_param2, 7);
  EXPECT_FALSE(s.component_estimators);  // flags bit 0 clear
  EXPECT_EQ(s.component_mask, 0x7FFFFu & 0x3FFFFu);
  EXPECT_TRUE(s.order3_next);
  EXPECT_EQ(s.mf_keep_prev, 1);
  EXPECT_EQ(s.mf_keep_older, 1);
  // Flags bits 3 and 4 are both set here, and bit 3 wins. With bit 4 alone, as in the next setup,
  // the mode is 2.
  EXPECT_EQ(s.match_mode, 1);
  EXPECT_EQ(s.variant, 42u);
  EXPECT_EQ(s.mixer_mode, 16);
  setup_state(s, ModelWords{17, 1, 16, 0x2A03FFFF, 0.5f});
  EXPECT_EQ(s.match_mode, 2);
  // This follows bit 18 of the variant word, clear in 0x2A03FFFF and set in 0x2A07FFFF, and not
  // the flags.
  EXPECT_EQ(s.mf_keep_prev, 0);
  setup_state(s, ModelWords{17, 1, 0, 0x2A07FFFF, 0.5f});
  EXPECT_EQ(s.match_mode, 0);
  EXPECT_EQ(s.mf_keep_prev, 1);
  EXPECT_EQ(s.mf_keep_older, 0);
}

// After the accepted configurations, the refusals from the second on each change one field of the
// words for variant 239. The error text is searched for the field's name, to show that the
// intended check refused them.
TEST(Config, AcceptsEncoderConfigurationsOnly) {
  std::string err;
  for (const mt::Cfg& c : mt::encoder_configs())
    EXPECT_TRUE(check_config(c.words, err)) << c.name << ": " << err;
  EXPECT_FALSE(check_config(ModelWords{17, 1, 0, 0x5003FFFF}, err));
  EXPECT_NE(err.find("variant_word"), std::string::npos) << err;
  EXPECT_FALSE(check_config(ModelWords{17, 0x068CEF01, 0x1000, 0xEF03FFFF},
                            err));  // cparam[2] of 239 changed
  EXPECT_NE(err.find("ext_word"), std::string::npos) << err;
  EXPECT_FALSE(
      check_config(ModelWords{17, 0x078CEF01 ^ 0x100, 0x1000, 0xEF03FFFF}, err));  // mixsel
  EXPECT_NE(err.find("ext_word"), std::string::npos) << err;
  EXPECT_FALSE(
      check_config(ModelWords{17, 0x078CEF01 | 5, 0x1000, 0xEF03FFFF}, err));       // apm weight 5
  EXPECT_FALSE(check_config(ModelWords{17, 0x078CEF01, 0x1020, 0xEF03FFFF}, err));  // flags class
  EXPECT_NE(err.find("flags"), std::string::npos) << err;
  EXPECT_FALSE(check_config(ModelWords{9, 0x078CEF01, 0x1000, 0xEF03FFFF}, err));
  EXPECT_NE(err.find("tbits"), std::string::npos) << err;
  EXPECT_FALSE(check_config(ModelWords{21, 0x078CEF01, 0x1000, 0xEF03FFFF}, err));
}

TEST(State, StateBufferIsZeroedAlignedAndMovable) {
  const uint64_t n = (3u << 20) + 17;  // not a whole number of 2 MiB pages
  StateBuffer a(n);
  ASSERT_NE(a.data(), nullptr);
  EXPECT_EQ(a.size(), n);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % (2u << 20), 0u);
  uint64_t nonzero = 0;
  for (uint64_t i = 0; i < n; i++) nonzero += a.data()[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  // Writing the last byte shows that the full odd length is usable, and the value then identifies
  // the memory after the move.
  a.data()[n - 1] = 7;
  uint8_t* p = a.data();
  // Moving must hand over the same memory, not a copy, and leave the source with a null pointer so
  // that the block has one owner.
  StateBuffer b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.data(), p);
  EXPECT_EQ(b.data()[n - 1], 7);
  b = StateBuffer(0);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.size(), 0u);
}

// A template is trained in a vector sized this way: whatever it held before, it is then
// exactly the state's length of zeros.
TEST(State, StateBytesReplaceEarlierContents) {
  std::vector<uint8_t> v(100, 0xAB);
  const uint64_t n = (5u << 20) + 3;
  assign_state_bytes(v, n);
  ASSERT_EQ(v.size(), n);
  // Counting n zeros in a vector of size n proves that every byte is zero, including the first
  // 100, which held 0xAB.
  EXPECT_EQ(std::count(v.begin(), v.end(), 0), static_cast<ptrdiff_t>(n));
  assign_state_bytes(v, 0);
  EXPECT_TRUE(v.empty());
}
