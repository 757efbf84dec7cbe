// A buffer of zero bytes whose pages the system hands out on first touch: a large one is
// mapped fresh, so a run that stops early has touched only what it wrote.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace drovik {

class ZeroedBytes {
 public:
  ZeroedBytes() = default;
  // Throws std::bad_alloc when the memory is not there.
  explicit ZeroedBytes(size_t n)
      : bytes_(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1))), size_(n) {
    if (!bytes_) throw std::bad_alloc();
  }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  // Gives up the buffer, which the caller frees with std::free.
  uint8_t* release() {
    size_ = 0;
    return bytes_.release();
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t size_ = 0;
};

}  // namespace drovik
