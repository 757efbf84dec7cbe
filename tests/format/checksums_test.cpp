// CRC-32 and SHA-256 against published test vectors, and the fast forms against the plain
// ones.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/container.h"

using namespace drovik;

namespace {

// Points into the string without copying, so the string must outlive the use of the pointer.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Hashes in one call and spells each byte as two lowercase digits. The zero padding of %02x keeps
// the result at 64 characters, so a byte of 0x05 adds 05 and not 5.
std::string sha_hex(const std::string& s) {
  uint8_t d[32];
  sha256_of(bytes(s), s.size(), d);
  std::string hex;
  char buf[3];
  for (uint8_t b : d) {
    snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

TEST(Crc32, PublishedVectors) {
  struct Case {
    std::string text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(crc32_of(bytes(c.text), c.text.size(), 0), c.crc) << c.text;
}

// The result for one piece is the starting value for the next. The cuts at 0 and 9 leave one piece
// empty, which must hand its starting value back as it is.
TEST(Crc32, ContinuesAcrossPieces) {
  std::string s = "123456789";
  for (size_t cut = 0; cut <= s.size(); cut++) {
    uint32_t first = crc32_of(bytes(s), cut, 0);
    EXPECT_EQ(crc32_of(bytes(s) + cut, s.size() - cut, first), 0xCBF43926u) << cut;
  }
}

// Eight bytes a step gives the byte-at-a-time CRC for every length, alignment and
// starting value.
TEST(Crc32, EightBytesAStepMatchesBytewise) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(4096 + 16);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t at = 0; at < 8; at++)
    for (size_t n = 0; n <= 300; n++) {
      // Lengths divisible by 3 start a new CRC from 0 and the others continue from a random one.
      // The fixed seed makes a failure repeatable.
      const uint32_t prev = n % 3 == 0 ? 0u : static_cast<uint32_t>(rng());
      ASSERT_EQ(crc32_of(data.data() + at, n, prev),
                checksum_forms::crc32_bytewise(data.data() + at, n, prev))
          << "at " << at << " n " << n;
    }
  EXPECT_EQ(crc32_of(data.data(), 4096, 0), checksum_forms::crc32_bytewise(data.data(), 4096, 0));
}

// The instruction form of the compression function gives the plain form's state, block
// run by block run; skipped on processors without the instructions.
TEST(Sha256, InstructionFormMatchesPlain) {
  if (!checksum_forms::sha256_native())
    GTEST_SKIP() << "this processor has no SHA-256 instructions; only the plain form runs";
  std::mt19937 rng(11);
  std::vector<uint8_t> data(64 * 40);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t blocks = 1; blocks <= 40; blocks++) {
    uint32_t a[8], b[8];
    // Both forms update their state in place, so each gets its own copy of the same random state.
    for (int i = 0; i < 8; i++) a[i] = b[i] = static_cast<uint32_t>(rng());
    checksum_forms::sha256_blocks(true, a, data.data(), blocks);
    checksum_forms::sha256_blocks(false, b, data.data(), blocks);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << blocks << " blocks";
  }
}

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(sha_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes need 9 more for the padding byte and the length, 65 in all, so the message
  // takes two blocks.
  EXPECT_EQ(sha_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, which leaves the padding a block of its own.
  EXPECT_EQ(sha_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around the padding boundaries, where the length field spills into a second block.
TEST(Sha256, PaddingBoundaries) {
  // Padding takes at least 9 bytes: 55 + 9 = 64 fills one block and 56 starts a second; 119 + 9 =
  // 128 fills two and 120 starts a third. At 63 the padding byte is the last of its block, and at
  // 64 it opens the next.
  struct Case {
    size_t n;
    const char* hex;
  } cases[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha_hex(std::string(c.n, 'a')), c.hex) << c.n;
}

}  // namespace
