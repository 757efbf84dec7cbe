// Hex SHA-256 for pinning digests in tests, computed by the archive layer's own SHA-256
// (which its own tests check against published vectors).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include "format/container.h"

using namespace drovik;

inline std::string sha256_hex(const uint8_t* data, size_t len) {
  uint8_t d[32];
  sha256_of(data, len, d);
  std::string hex;
  char x[3];
  for (uint8_t v : d) {
    std::snprintf(x, sizeof x, "%02x", v);
    hex += x;
  }
  return hex;
}
