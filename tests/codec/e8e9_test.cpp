// CALL/JMP operand filter: both directions and the statistics gate.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/e8e9.h"

using namespace drovik;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(E8E9, ForwardEdgeCases) {
  struct Case {
    const char* name;
    Bytes in, fwd;
  } cases[] = {
      {"opcode at 0", {0xE8, 0, 0, 0, 0}, {0xE8, 5, 0, 0, 0}},
      {"jump at 0", {0xE9, 1, 0, 0, 0, 7}, {0xE9, 6, 0, 0, 0, 7}},
      // The second E8 lies inside the first one's operand and is not an opcode.
      {"opcode in operand", {0xE8, 0xE8, 0, 0, 0, 0}, {0xE8, 0xED, 0, 0, 0, 0}},
      // Operand would run past the end: left alone.
      {"tail", {1, 2, 0xE8, 0, 0, 0}, {1, 2, 0xE8, 0, 0, 0}},
      {"four bytes", {0xE8, 0, 0, 0}, {0xE8, 0, 0, 0}},
      // v + i + 5 wraps modulo 2^32.
      {"wrap", {0, 0xE8, 0xFE, 0xFF, 0xFF, 0xFF}, {0, 0xE8, 0x04, 0, 0, 0}},
      {"other opcode", {0xE7, 0, 0, 0, 0, 0}, {0xE7, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes b = c.in;
    e8e9_forward(b.data(), b.size());
    EXPECT_EQ(b, c.fwd) << c.name;
    e8e9_inverse(b.data(), b.size());
    EXPECT_EQ(b, c.in) << c.name;
  }
}

TEST(E8E9, InverseRestoresDenseOpcodes) {
  std::mt19937 rng(7);
  Bytes b(100000);
  for (auto& x : b)
    x = (rng() % 4 == 0) ? static_cast<uint8_t>(0xE8 + rng() % 2) : static_cast<uint8_t>(rng());
  Bytes orig = b;
  e8e9_forward(b.data(), b.size());
  EXPECT_NE(b, orig);
  e8e9_inverse(b.data(), b.size());
  EXPECT_EQ(b, orig);
}

TEST(E8E9, GateAndEntropy) {
  Bytes text(4000, 'a');
  E8Gate g = e8e9_gate(text.data(), text.size());
  EXPECT_FALSE(g.pass);
  EXPECT_DOUBLE_EQ(g.printable, 1.0);
  EXPECT_DOUBLE_EQ(g.entropy, 0.0);

  // Half zeros, half 0xE8: passes, one bit per byte.
  Bytes code(4000, 0);
  for (size_t i = 0; i < code.size(); i += 2) code[i] = 0xE8;
  g = e8e9_gate(code.data(), code.size());
  EXPECT_TRUE(g.pass);
  EXPECT_DOUBLE_EQ(g.zero, 0.5);
  EXPECT_DOUBLE_EQ(g.entropy, 1.0);

  // Exactly 2% zeros is not more than 2%; exactly 60% printable is not fewer than 60%.
  Bytes edge(1000, 0x80);
  for (int i = 0; i < 20; i++) edge[i] = 0;
  EXPECT_FALSE(e8e9_gate(edge.data(), edge.size()).pass);
  edge[20] = 0;
  EXPECT_TRUE(e8e9_gate(edge.data(), edge.size()).pass);
  for (int i = 100; i < 700; i++) edge[i] = 'x';
  EXPECT_FALSE(e8e9_gate(edge.data(), edge.size()).pass);
  edge[699] = 0x80;
  EXPECT_TRUE(e8e9_gate(edge.data(), edge.size()).pass);

  // A failed gate leaves its line for the run's log, a passed one nothing.
  drovik::Notes notes;
  EXPECT_FALSE(e8e9_gate(text.data(), text.size(), &notes).pass);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "e8e9 auto: stats gate off printable=1.000 zero=0.000\n");
  EXPECT_TRUE(e8e9_gate(code.data(), code.size(), &notes).pass);
  EXPECT_EQ(notes.size(), 1u);

  // All 256 values equally often: 8 bits per byte.
  Bytes flat(256 * 16);
  for (size_t i = 0; i < flat.size(); i++) flat[i] = static_cast<uint8_t>(i);
  EXPECT_NEAR(e8e9_gate(flat.data(), flat.size()).entropy, 8.0, 1e-12);
}

}  // namespace
