// The container's checksums: CRC-32 of every chunk and SHA-256 of the whole original.
// Both run over every byte a command handles, outside the parallel coding, so each has a
// fast form; the plain form stays compiled beside it and the tests compare the two.
#pragma once
#include <cstddef>
#include <cstdint>

namespace drovik {

// CRC-32 (IEEE 802.3, reflected 0xEDB88320). Continues previous; 0 starts fresh.
uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t previous);
// FIPS 180-4 SHA-256 of data, 32 bytes written to out.
void sha256_of(const uint8_t* data, size_t length, uint8_t out[32]);

// SHA-256 over data handed in pieces; finish gives the digest of all of them.
struct Sha256 {
  uint32_t h[8];
  uint8_t block[64];
  size_t held = 0;      // bytes waiting in block
  uint64_t length = 0;  // bytes seen
  Sha256();
  void update(const uint8_t* data, size_t n);
  void finish(uint8_t out[32]);
};

namespace checksum_forms {
// CRC-32 one byte per table step (the fast form takes eight bytes a step).
uint32_t crc32_bytewise(const uint8_t* data, size_t length, uint32_t previous);
// True when the processor has the SHA-256 instructions the fast form uses.
bool sha256_native();
// The compression function over whole 64-byte blocks: in the instruction form when native
// is asked for and the processor has it, else in the plain form.
void sha256_blocks(bool native, uint32_t h[8], const uint8_t* data, size_t blocks);
}  // namespace checksum_forms

}  // namespace drovik
