// Inner archive: the codec's own header and chunk records ("DVKC" and "DVKB", and the
// read-only generations "DVKA", "DVK9", "DVK8", "DVK7"). This file is the one
// place that knows their layout: one header record, one writer, one reader,
// one walk over the chunk records, and the limits they share.
//
// Layout, all integers little-endian (DVKC and DVKB alike; in DVKC the model's words
// tbits, ext_word, flags, variant_word and learning_rate carry model 2's meanings):
//   0  magic "DVKB"/"DVKC"     28 prime1_chunks (absent in DVK7)
//   4  orig_size (64 bits)     32 ext_word       36 segment_word
//   12 chunk_size              40 train_chunks   44 flags
//   16 tbits                   48 variant_word   52 e8e9
//   20 chunk_count             56 learning_rate (float bits)
//   24 prime_chunks
// DVK7 has no prime1_chunks, so its later fields sit four bytes lower and its
// header is 56 bytes. chunk_count records follow the header, each a chunk word
// (payload length, raw flag) and the payload.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/endian.h"
#include "format/model_words.h"

namespace drovik {

// Chunk word: bits 0-30 payload length, bit 31 set for a chunk stored raw.
constexpr uint32_t DVK_RAW_FLAG = 0x80000000u;
constexpr uint32_t DVK_LEN_MASK = 0x7FFFFFFFu;

// Header sizes: every generation but DVK7, and DVK7.
constexpr size_t INNER_HEADER_BYTES = 60;
constexpr size_t DVK7_HEADER_BYTES = 56;

// Chunk sizes an archive may name.
constexpr uint32_t DVK_CHUNK_MIN = 256;
constexpr uint32_t DVK_CHUNK_MAX = 4194304;
// Largest original size the encoder keeps (it holds sizes in 32 signed bits).
constexpr uint64_t DVK_ORIG_MAX = 0x7FFFFFFFu;
// Most chunk records the front end accepts in one archive.
constexpr uint32_t DVK_COUNT_MAX = 0x4000000u;

inline bool chunk_size_ok(uint64_t chunk_size) {
  return chunk_size >= DVK_CHUNK_MIN && chunk_size <= DVK_CHUNK_MAX;
}

// Largest coded payload the encoder writes for one chunk.
inline uint64_t chunk_bound(uint32_t chunk_size) {
  return static_cast<uint64_t>(chunk_size) + chunk_size / 8 + 64;
}

// Chunks of an original of orig_size bytes: ceil(orig_size / chunk_size), and one
// (empty) chunk for an empty original. 0 for a chunk size of 0, which no archive
// may name.
inline uint64_t chunk_count_for(uint64_t orig_size, uint64_t chunk_size) {
  if (chunk_size == 0) return 0;
  return orig_size == 0 ? 1 : (orig_size - 1) / chunk_size + 1;
}

// Bytes of chunk index of an original of orig_size bytes (0 past the end): the
// length a raw record of that chunk must have.
inline uint64_t chunk_length(uint64_t index, uint64_t chunk_size, uint64_t orig_size) {
  const uint64_t start = index * chunk_size;
  return start < orig_size ? std::min(chunk_size, orig_size - start) : 0;
}

// Every field of every generation's header, as written or as read; the model's
// words travel as one record.
struct InnerHeader {
  int gen = 11;  // 12 "DVKC", 11 "DVKB", 10 "DVKA", 9 "DVK9", 8 "DVK8", 7 "DVK7"
  uint64_t orig_size = 0;
  uint32_t chunk_size = 0;
  uint32_t chunk_count = 0;
  uint32_t prime_chunks = 0;
  uint32_t prime1_chunks = 0;  // 0 for DVK7, which has no such field
  uint32_t segment_word = 0;
  uint32_t train_chunks = 0;
  uint32_t e8e9 = 0;
  // tbits, ext_word, flags (as stored), variant_word (as the decoder uses it, see
  // read_inner_header) and learning_rate.
  ModelWords words;

  // Four characters, e.g. "DVKB"; "" for a generation number no archive has.
  const char* magic() const;
  // The model generation the words belong to: 2 in DVKC, 1 in every older archive.
  uint32_t model() const { return gen >= 12 ? 2 : 1; }
  // Model 1's variant number; 0 for a generation without variants.
  uint32_t variant() const { return model() == 1 ? Model1Words(words).variant() : 0; }
  // 60 bytes, 56 for DVK7.
  uint64_t header_size() const { return header_size_of(gen); }
  static uint64_t header_size_of(int gen) {
    return gen == 7 ? DVK7_HEADER_BYTES : INNER_HEADER_BYTES;
  }
  // Arithmetic generation: 3 integer (DVKC), 2 portable (DVKB), 1 (DVKA) and 0 (older)
  // legacy.
  uint32_t arith() const { return arith_of_generation(gen); }
  static uint32_t arith_of_generation(int gen) {
    return gen >= 12 ? 3 : gen == 11 ? 2 : gen == 10 ? 1 : 0;
  }
  // The generation this library writes for a model: DVKC for model 2, else DVKB.
  static int written_generation(uint32_t model) { return model == 2 ? 12 : 11; }
  // Shortest coded payload of a non-empty chunk: the flush of the generation's coder (4
  // bytes for DVKB's, at least 1 for DVKC's), 0 where the older coders' flush is not
  // checked.
  uint32_t min_coded_bytes() const { return gen >= 12 ? 1 : gen == 11 ? 4 : 0; }
  // The arithmetic's name, as info and list show it: "integer", "portable DVKB", "legacy
  // DVKA" or "legacy DVK7-9".
  const char* arith_name() const;
  // The read-only generations before DVKB, whose coders took the GPU's arithmetic.
  bool legacy_arithmetic() const { return arith() < 2; }
  // Model 1's prime2 chunks went through the GPU kernels (flags bit 1); model 2's words have
  // no such path, and their bit 1 is not read.
  bool prime2_on_gpu() const { return model() == 1 && words.gpu_prime_path(); }

  // segment_word: span + 16 for a segmented dictionary (span in chunks); a value
  // up to 16 is no span, and then the word itself is the legacy segment value.
  int segment_span() const {
    return std::max(static_cast<int32_t>(segment_word), static_cast<int32_t>(16)) - 16;
  }
  int legacy_segment() const {
    return segment_span() == 0 ? static_cast<int32_t>(segment_word) : 0;
  }
  static uint32_t segment_word_for_span(int span) {
    return span ? static_cast<uint32_t>(span) + 16 : 0;
  }
};

// Appends the 60-byte header of h in field order: "DVKC" for h.gen 12, else "DVKB" (the
// older generations are never written).
void append_inner_header(std::vector<uint8_t>& out, const InnerHeader& h);

// Generation number of the magic at bytes (size >= 4), 0 for none of ours.
int inner_generation(const uint8_t* bytes);

// Reads the header with the layout of its generation. For DVK8 and older, bit
// 0x40000 of the variant word is cleared, which is how the decoder takes them. On a
// bad magic or an input shorter than its generation's header, returns false with
// "bad magic (DVKC/DVKB/DVKA/DVK9/DVK8/DVK7 expected)". Sets words.generation from the
// magic. No check of the values.
bool read_inner_header(const uint8_t* bytes, size_t size, InnerHeader& h, std::string& error);

// The decoder's checks of a header read: original size within DVK_ORIG_MAX, chunk
// size within range and a chunk count that matches the original size.
bool check_inner_geometry(const InnerHeader& h, std::string& error);

// One chunk record: its word and where its payload starts in the archive.
struct ChunkRecord {
  uint32_t word = 0;
  uint64_t offset = 0;
  uint32_t length() const { return word & DVK_LEN_MASK; }
  bool raw() const { return (word & DVK_RAW_FLAG) != 0; }
};

// What walk_chunks stopped at.
enum class RecordFault {
  none,
  chunk_table,  // no room for the next chunk word
  length,       // payload longer than chunk_bound
  raw_length,   // a raw payload whose length is not its chunk's
  chunk_data,   // payload past the end
  short_coded,  // a coded payload of a non-empty chunk shorter than its coder's flush
};

struct ChunkWalk {
  std::vector<ChunkRecord> records;  // the records read, all of them on success
  uint32_t raw_chunks = 0;
  uint64_t end = 0;  // offset just past the last record read
  RecordFault fault = RecordFault::none;
  bool all_raw() const { return raw_chunks == records.size(); }
};

// Walks h.chunk_count records from h.header_size(), never reading outside bytes and
// never holding more records than the bytes have room for. On failure returns false
// with walk.fault and the decoder's message: "truncated archive: chunk table",
// "corrupt archive: chunk length out of range" (too long, or raw of the wrong
// length), "truncated archive: chunk data". Bytes past the last record are left
// to the caller (walk.end).
bool walk_chunks(const uint8_t* bytes, size_t size, const InnerHeader& h, ChunkWalk& walk,
                 std::string& error);

// True when a legacy archive holds work its encoder did with GPU arithmetic: the
// GPU prime path, or a coded chunk past the prime pool (whose chunks were coded
// on the CPU even then).
bool legacy_gpu_work(const InnerHeader& h, const std::vector<ChunkRecord>& records);

// The front end's full check: header, plausible values, every record, nothing
// after the last. Model 1's words are checked here; model 2's words are checked by the
// model's own check (check_model2_words), which the layers above run. On failure returns false with
// one message in error; never reads outside bytes.
bool parse_inner(const uint8_t* bytes, size_t size, InnerHeader& h, ChunkWalk& walk,
                 std::string& error);

// A checked inner archive: its header and its chunk records.
struct InnerArchive {
  InnerHeader header;
  ChunkWalk walk;
};
inline bool parse_inner(const uint8_t* bytes, size_t size, InnerArchive& a, std::string& error) {
  return parse_inner(bytes, size, a.header, a.walk, error);
}
inline bool parse_inner(const std::vector<uint8_t>& bytes, InnerArchive& a, std::string& error) {
  return parse_inner(bytes.data(), bytes.size(), a, error);
}

}  // namespace drovik
