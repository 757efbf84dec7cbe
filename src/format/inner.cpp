/*
 * Writes the inner header, reads it back for six generations and lists the chunk records behind it
 * without copying payloads. parse_inner runs the full path: it finds the generation, calls
 * read_inner_header, checks the values, lets walk_chunks note each record's word and offset, and
 * accepts the input only if the walk ends at its last byte. read_inner_header alone checks no
 * values, and walk_chunks takes the header's fields as given, so value checks belong between the
 * two. A failure puts one message in error and can leave the outputs partly filled.
 */
#include "format/inner.h"

#include <cstring>

namespace drovik {

namespace {

struct Generation {
  const char* magic;
  int gen;
};

// Serves both lookups, number to magic and magic to number; a generation without a row here is
// refused as a bad magic.
const Generation GENERATIONS[] = {
    {"DVKC", 12}, {"DVKB", 11}, {"DVKA", 10}, {"DVK9", 9}, {"DVK8", 8}, {"DVK7", 7},
};

const char* BAD_MAGIC = "bad magic (DVKC/DVKB/DVKA/DVK9/DVK8/DVK7 expected)";

bool fail(std::string& error, const char* message) {
  error = message;
  return false;
}

}  // namespace

const char* InnerHeader::magic() const {
  for (const Generation& g : GENERATIONS)
    if (g.gen == gen) return g.magic;
  return "";
}

void append_inner_header(std::vector<uint8_t>& out, const InnerHeader& h) {
  const char magic[4] = {'D', 'V', 'K', h.gen == 12 ? 'C' : 'B'};
  out.insert(out.end(), magic, magic + 4);
  append_le64(out, h.orig_size);
  append_le32(out, h.chunk_size);
  // The order of these calls is the stored layout: tbits goes before chunk_count, at bytes 16 and
  // 20, where read_inner_header loads them.
  append_le32(out, h.words.tbits);
  append_le32(out, h.chunk_count);
  append_le32(out, h.prime_chunks);
  append_le32(out, h.prime1_chunks);
  append_le32(out, h.words.ext_word);
  append_le32(out, h.segment_word);
  append_le32(out, h.train_chunks);
  append_le32(out, h.words.flags);
  append_le32(out, h.words.variant_word);
  append_le32(out, h.e8e9);
  uint32_t lr_bits;
  // Copies the float's bits; a numeric conversion would turn 0.0024 into 0.
  std::memcpy(&lr_bits, &h.words.learning_rate, 4);
  append_le32(out, lr_bits);
}

const char* InnerHeader::arith_name() const {
  switch (arith()) {
    case 3:
      return "integer";
    case 2:
      return "portable DVKB";
    case 1:
      return "legacy DVKA";
    default:
      return "legacy DVK7-9";
  }
}

int inner_generation(const uint8_t* bytes) {
  for (const Generation& g : GENERATIONS)
    if (std::memcmp(bytes, g.magic, 4) == 0) return g.gen;
  return 0;
}

bool read_inner_header(const uint8_t* b, size_t size, InnerHeader& h, std::string& error) {
  // The shortest header comes first, so the magic can be read; then 58 bytes are enough for DVK7
  // but not for the others, which need 60.
  if (size < DVK7_HEADER_BYTES) return fail(error, BAD_MAGIC);
  const int gen = inner_generation(b);
  if (gen == 0) return fail(error, BAD_MAGIC);
  if (size < InnerHeader::header_size_of(gen)) return fail(error, BAD_MAGIC);
  h.gen = gen;
  h.orig_size = load_le64(b + 4);
  h.chunk_size = load_le32(b + 12);
  h.words.tbits = load_le32(b + 16);
  h.chunk_count = load_le32(b + 20);
  h.prime_chunks = load_le32(b + 24);
  // DVK7 lacks prime1_chunks; every later field sits four bytes lower.
  size_t o = 28;
  if (gen == 7) {
    // Set explicitly because h may still hold another archive's value.
    h.prime1_chunks = 0;
  } else {
    h.prime1_chunks = load_le32(b + 28);
    o = 32;
  }
  h.words.ext_word = load_le32(b + o);
  h.segment_word = load_le32(b + o + 4);
  h.train_chunks = load_le32(b + o + 8);
  h.words.flags = load_le32(b + o + 12);
  h.words.variant_word = load_le32(b + o + 16);
  h.e8e9 = load_le32(b + o + 20);
  // This is byte 52 in DVK7 and 56 in the others, the last four bytes of either header.
  const uint32_t lr_bits = load_le32(b + o + 24);
  std::memcpy(&h.words.learning_rate, &lr_bits, 4);
  // The words in h can then differ from the stored ones: 0x1907FFFF becomes 0x1903FFFF.
  if (gen <= 8) {
    Model1Words m(h.words);
    m.set_second_candidate(false);
    h.words = m;
  }
  // cold_parts() picks the model by this field, and h.words may have come in with another
  // generation.
  h.words.generation = h.model();
  return true;
}

bool check_inner_geometry(const InnerHeader& h, std::string& error) {
  if (h.orig_size > DVK_ORIG_MAX)
    return fail(error, "corrupt archive: original size beyond the 2147483647-byte limit");
  if (!chunk_size_ok(h.chunk_size) || h.chunk_count != chunk_count_for(h.orig_size, h.chunk_size))
    return fail(error,
                "corrupt archive: chunk size or chunk count does not match the original size");
  return true;
}

bool walk_chunks(const uint8_t* b, size_t size, const InnerHeader& h, ChunkWalk& walk,
                 std::string& error) {
  walk = ChunkWalk();
  uint64_t p = h.header_size();
  walk.end = p;
  // Every record takes at least its four-byte word, so the bytes bound the list.
  const uint64_t room = p <= size ? (size - p) / 4 : 0;
  // With 100 bytes of input and a 60-byte header, at most 10 records are reserved, whatever count
  // the header claims.
  walk.records.reserve(static_cast<size_t>(std::min<uint64_t>(h.chunk_count, room)));
  const uint64_t bound = chunk_bound(h.chunk_size);
  for (uint64_t c = 0; c < h.chunk_count; c++) {
    // p > size is tested first, since size - p is unsigned and would wrap.
    if (p > size || size - p < 4) {
      walk.fault = RecordFault::chunk_table;
      return fail(error, "truncated archive: chunk table");
    }
    const uint32_t w = load_le32(b + p);
    const uint64_t len = w & DVK_LEN_MASK;
    const bool raw = (w & DVK_RAW_FLAG) != 0;
    if (len > bound)
      walk.fault = RecordFault::length;
    else if (raw && len != chunk_length(c, h.chunk_size, h.orig_size))
      walk.fault = RecordFault::raw_length;
    if (walk.fault != RecordFault::none)
      return fail(error, "corrupt archive: chunk length out of range");
    // The coders of DVKB and DVKC end every coded chunk with their flush, so a shorter
    // coded record of a non-empty chunk can only be damage.
    if (!raw && len < h.min_coded_bytes() && chunk_length(c, h.chunk_size, h.orig_size) > 0) {
      walk.fault = RecordFault::short_coded;
      return fail(error, "corrupt archive: coded chunk shorter than the coder's flush");
    }
    p += 4;
    // Comparing with the bytes left avoids adding len to p before it is known to fit.
    if (size - p < len) {
      walk.fault = RecordFault::chunk_data;
      return fail(error, "truncated archive: chunk data");
    }
    walk.records.push_back(ChunkRecord{w, p});
    if (raw) walk.raw_chunks++;
    p += len;
    // Moves only after a whole record, so after a failure it still marks the end of the last good
    // one.
    walk.end = p;
  }
  return true;
}

// Does not test the generation itself; legacy_arithmetic() tells that.
bool legacy_gpu_work(const InnerHeader& h, const std::vector<ChunkRecord>& records) {
  if (h.words.gpu_prime_path()) return true;
  // Added in 64 bits so that two large counts cannot wrap. With 4 and 2 prime chunks the loop
  // starts at chunk 6; a sum past the list leaves nothing to check.
  const uint64_t prime_end = static_cast<uint64_t>(h.prime_chunks) + h.prime1_chunks;
  for (size_t c = prime_end; c < records.size(); c++)
    if (!records[c].raw()) return true;
  return false;
}

bool parse_inner(const uint8_t* b, size_t size, InnerHeader& h, ChunkWalk& walk,
                 std::string& error) {
  walk = ChunkWalk();
  // These checks repeat the reader's own to give each case its own message.
  if (size < DVK7_HEADER_BYTES) return fail(error, "archive too small / truncated header");
  const int gen = inner_generation(b);
  if (gen == 0) return fail(error, "not a drovik archive (bad magic)");
  if (size < InnerHeader::header_size_of(gen)) return fail(error, "truncated archive header");
  if (!read_inner_header(b, size, h, error)) return false;  // cannot fail after the above

  if (!chunk_size_ok(h.chunk_size)) return fail(error, "corrupt archive: implausible chunk size");
  // For example, 100000 bytes in chunks of 65536 need 99999 / 65536 + 1 = 2 records, and an empty
  // original needs 1, not 0.
  if (h.chunk_count != chunk_count_for(h.orig_size, h.chunk_size) || h.chunk_count > DVK_COUNT_MAX)
    return fail(error, "corrupt archive: chunk count mismatch");
  if (h.model() == 1) {
    const Model1Words m(h.words);
    // The field holds 0 to 31 and the extension mask can have 24 bits set, so both need a limit.
    const int table_bits = m.table_bits();
    if (table_bits < 10 || table_bits > 20 || m.extension_count() > 14)
      return fail(error, "corrupt archive: implausible table bits");
    // Written so that NaN fails too.
    if (!(h.words.learning_rate > 0.0f) || h.words.learning_rate > 1.0f)
      return fail(error, "corrupt archive: implausible learning rate");
  }
  if (h.e8e9 > 2) return fail(error, "corrupt archive: implausible e8e9 flag");
  // DVKC knows no legacy priming value: its segment word is 0 or a span.
  if (h.model() == 2 && h.segment_word != 0 && h.segment_span() == 0)
    return fail(error, "corrupt archive: implausible segment word");

  if (!walk_chunks(b, size, h, walk, error)) {
    // walk_chunks gives one message for both length faults; the fault code tells them apart here.
    if (walk.fault == RecordFault::raw_length) error = "corrupt archive: raw chunk length mismatch";
    return false;
  }
  if (walk.end != size) return fail(error, "corrupt archive: trailing bytes");
  return true;
}

}  // namespace drovik
