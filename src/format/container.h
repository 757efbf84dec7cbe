// Outer container "DVKP" v1: stored name and time, per-chunk CRC-32 and a
// SHA-256 of the original data, wrapped around an inner archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/inner.h"

// CRC-32 (IEEE 802.3, reflected 0xEDB88320). Continues previous; 0 starts fresh.
uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t previous);
// FIPS 180-4 SHA-256 of data, 32 bytes written to out.
void sha256_of(const uint8_t* data, size_t length, uint8_t out[32]);

constexpr size_t DVKP_HEADER = 84;      // fixed part, up to the stored name
constexpr uint32_t DVKP_NAME_MAX = 4096;

// The outer container as read.
struct Container {
  bool present = false;
  uint64_t orig_size = 0;
  uint64_t inner_size = 0;
  int64_t mtime = 0;
  uint32_t chunk_size = 0;
  uint32_t chunk_count = 0;
  uint32_t reserved = 0;
  std::string name;
  uint8_t sha256[32] = {};
  std::vector<uint32_t> chunk_crcs;
};

// Container bytes: header, name, chunk CRCs of original, then a copy of inner.
// h is the header of inner (source of chunk_size and chunk_count).
std::vector<uint8_t> build_container(const std::string& name, int64_t mtime,
                                     const uint8_t* original, size_t original_size,
                                     const std::vector<uint8_t>& inner, const InnerHeader& h);
inline std::vector<uint8_t> build_container(const std::string& name, int64_t mtime,
                                            const std::vector<uint8_t>& original,
                                            const std::vector<uint8_t>& inner,
                                            const InnerHeader& h) {
  return build_container(name, mtime, original.data(), original.size(), inner, h);
}

// Detects and reads a container at the start of file. Without one, present is
// false and the whole file is the inner archive. On success inner_offset is
// where the inner archive starts; on failure error holds the message.
bool read_container(const uint8_t* file, size_t size, Container& c, size_t& inner_offset,
                    std::string& error);

// Checks decoded data against a present container: size, chunk CRCs, digest.
bool verify_container(const Container& c, const uint8_t* data, size_t size, std::string& error);
