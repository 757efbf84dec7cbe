// Outer container reader and verifier on arbitrary bytes. An accepted container must
// place the inner archive inside the file, and verifying any data against it must end in
// a verdict, never a read past the CRC list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/container.h"
#include "fuzz_util.h"

using namespace drovik;

namespace {

int check_one(const uint8_t* data, size_t size) {
  Container c;
  size_t inner_offset = 0;
  std::string error;
  if (!read_container(data, size, c, inner_offset, error)) {
    if (error.empty() || c.present) std::abort();
    return 0;
  }
  if (!c.present) {
    if (inner_offset != 0) std::abort();
    return 0;
  }
  if (inner_offset > size || size - inner_offset != c.inner_size) std::abort();
  if (c.chunk_crcs.size() != c.chunk_count) std::abort();
  // The inner bytes stand in for decoded data: of the right or the wrong length, the
  // verifier must give a verdict with a message when it refuses.
  const uint8_t* inner = data + inner_offset;
  size_t inner_len = size - inner_offset;
  if (!verify_container(c, inner, inner_len, error) && error.empty()) std::abort();
  // Data of exactly orig_size exercises every chunk CRC, as long as it is small.
  if (c.orig_size <= (1u << 20) && c.orig_size <= inner_len &&
      !verify_container(c, inner, size_t(c.orig_size), error) && error.empty())
    std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_one(data, size);
  // Most mutations break the header CRC; a copy with the CRC made right again lets the
  // checks behind it see the mutated fields too.
  std::vector<uint8_t> fixed(data, data + size);
  if (fix_header_crc(fixed)) {
    // The helper's CRC must be the reader's, or the other targets would never get past it.
    Container c;
    size_t inner_offset = 0;
    std::string error;
    if (!read_container(fixed.data(), fixed.size(), c, inner_offset, error) &&
        error == "corrupt DVKP header (CRC mismatch)")
      std::abort();
    check_one(fixed.data(), fixed.size());
  }
  return 0;
}
