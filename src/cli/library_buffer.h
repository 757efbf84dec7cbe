// A buffer the library returned, released with drovik_free when it goes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "drovik.h"

struct LibraryBuffer {
  void* data = nullptr;
  size_t size = 0;
  LibraryBuffer() = default;
  LibraryBuffer(const LibraryBuffer&) = delete;
  LibraryBuffer& operator=(const LibraryBuffer&) = delete;
  ~LibraryBuffer() { drovik_free(data); }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(data); }
};
