// Inner archive reader, walk and parser on arbitrary bytes: none may read outside them,
// the walk's records must tile the bytes it accepted, and the parser must accept only
// what the reader and the walk accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/inner.h"

using namespace drovik;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InnerHeader h;
  ChunkWalk walk;
  std::string error;
  const bool read = read_inner_header(data, size, h, error);
  bool walked = false;
  if (!read) {
    check(error == "bad magic (DVKC/DVKB/DVKA/DVK9/DVK8/DVK7 expected)");
  } else {
    check(h.header_size() <= size);
    // A DVKB or DVKC header written again gives back its bytes.
    check(h.words.generation == (h.gen == 12 ? 2u : 1u));
    if (h.gen == 11 || h.gen == 12) {
      std::vector<uint8_t> again;
      append_inner_header(again, h);
      check(again.size() == INNER_HEADER_BYTES && std::memcmp(again.data(), data, 60) == 0);
    }
    error.clear();
    walked = walk_chunks(data, size, h, walk, error);
    check(walked == error.empty() && walked == (walk.fault == RecordFault::none));
    // The records read, complete or not, follow each other from the header on.
    uint64_t p = h.header_size();
    uint32_t raw = 0;
    for (const ChunkRecord& r : walk.records) {
      check(r.offset == p + 4 && r.length() <= chunk_bound(h.chunk_size));
      p = r.offset + r.length();
      check(p <= size);
      if (r.raw()) raw++;
    }
    check(p == walk.end && raw == walk.raw_chunks);
    if (walked) check(walk.records.size() == h.chunk_count);
  }

  InnerHeader ph;
  ChunkWalk pw;
  error.clear();
  if (!parse_inner(data, size, ph, pw, error)) {
    check(!error.empty());  // every refusal carries a message
    return 0;
  }
  check(read && walked && pw.end == size);
  check(pw.records.size() == walk.records.size() && pw.raw_chunks == walk.raw_chunks);
  check(chunk_size_ok(ph.chunk_size) &&
        ph.chunk_count == chunk_count_for(ph.orig_size, ph.chunk_size));
  return 0;
}
