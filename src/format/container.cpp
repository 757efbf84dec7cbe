/*
 * Builds, measures, parses and checks the DVKP container: a fixed header, the name, one CRC-32 per
 * chunk, then the coded inner bytes. The builders take sizes, checksums and digest from the
 * original data; read_container takes the same fields apart again, and verify_container compares
 * them with the decoded data. The functions between them work from the head alone, for callers
 * that don't yet hold the whole archive. Of the readers, read_container alone checks the header's
 * CRC, so the others return what the bytes claim.
 */
#include "format/container.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace drovik {

namespace {

// CRC of chunk i of data: bytes [i*cs, min((i+1)*cs, size)), empty past the end.
uint32_t chunk_crc(const uint8_t* data, size_t size, uint32_t cs, uint32_t i) {
  // Widened before the product: chunk 1024 of 4 MiB starts at 2^32, which would wrap to 0 in 32
  // bits.
  uint64_t start = static_cast<uint64_t>(i) * cs;
  // Returns the CRC of no bytes, so the one chunk of an empty original stores 0; it also keeps end
  // - start below from going negative.
  if (start >= size) return 0;
  uint64_t end = std::min<uint64_t>(start + cs, size);
  return crc32_of(data + start, static_cast<size_t>(end - start), 0);
}

// Header CRC: bytes 0-79, then from 84 to the end of the chunk CRC list.
uint32_t header_crc(const uint8_t* bytes, size_t tail_end) {
  // Bytes 80-83 hold this CRC itself and are left out. tail_end must not be below DVKP_HEADER, or
  // the length would wrap; the callers start it from a fixed size at least that large. A member
  // mark lies from byte 84 on and is covered.
  uint32_t c = crc32_of(bytes, 80, 0);
  return crc32_of(bytes + DVKP_HEADER, tail_end - DVKP_HEADER, c);
}

}  // namespace

std::vector<uint8_t> build_container_head(const std::string& name, int64_t mtime,
                                          const uint8_t* original, size_t original_size,
                                          uint64_t inner_size, const InnerHeader& h,
                                          const MemberMark* mark, const uint8_t* sha256) {
  // The result ends where the inner bytes begin. Without a mark, a 5-byte name and 3 chunks give
  // 84 + 5 + 4 * 3 = 101 bytes.
  const size_t fixed = mark ? DVKP_HEADER_V2 : DVKP_HEADER;
  const size_t tail_end = fixed + name.size() + 4 * static_cast<size_t>(h.chunk_count);
  std::vector<uint8_t> out(tail_end);
  uint8_t* p = out.data();
  std::memcpy(p, "DVKP", 4);
  store_le32(p + 4, container_version_for(mark != nullptr, h.gen));
  store_le64(p + 8, original_size);
  store_le64(p + 16, inner_size);
  store_le32(p + 24, h.chunk_size);
  store_le32(p + 28, h.chunk_count);
  store_le32(p + 32, 1);
  store_le32(p + 36, static_cast<uint32_t>(name.size()));
  store_le64(p + 40, static_cast<uint64_t>(mtime));
  // A digest handed in saves hashing here, but original is still read for the chunk CRCs below.
  if (sha256)
    std::memcpy(p + 48, sha256, 32);
  else
    sha256_of(original, original_size, p + 48);
  if (mark) {
    // Only the last member carries the total size and digest; in the others these bytes stay zero,
    // as the vector was created.
    store_le32(p + 84, mark->index);
    store_le32(p + 88, mark->last ? DVKP_LAST_MEMBER : 0);
    store_le64(p + 92, mark->offset);
    store_le64(p + 100, mark->last ? mark->total_size : 0);
    if (mark->last) std::memcpy(p + 108, mark->total_sha256, 32);
  }
  if (!name.empty()) std::memcpy(p + fixed, name.data(), name.size());
  uint8_t* crcs = p + fixed + name.size();
  for (uint32_t i = 0; i < h.chunk_count; i++)
    store_le32(crcs + 4 * static_cast<size_t>(i),
               chunk_crc(original, original_size, h.chunk_size, i));
  // Has to be the last store: the CRC covers the fields, the name and the chunk CRCs, and
  // read_container would reject a head changed after it.
  store_le32(p + 80, header_crc(p, tail_end));
  return out;
}

std::vector<uint8_t> build_container(const std::string& name, int64_t mtime,
                                     const uint8_t* original, size_t original_size,
                                     const std::vector<uint8_t>& inner, const InnerHeader& h) {
  std::vector<uint8_t> out =
      build_container_head(name, mtime, original, original_size, inner.size(), h, nullptr);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

// 0 stands for an unknown version, and the readers below treat it as a refusal.
size_t container_fixed_size(uint32_t version) {
  if (!container_version_row(version)) return 0;
  return container_member_layout(version) ? DVKP_HEADER_V2 : DVKP_HEADER;
}

bool is_container(const uint8_t* bytes, size_t size) {
  return size >= 4 && std::memcmp(bytes, "DVKP", 4) == 0;
}

uint32_t container_version(const uint8_t* bytes, size_t size) {
  return size >= 8 && is_container(bytes, size) ? load_le32(bytes + 4) : 0;
}

uint64_t archive_bound(uint64_t size) {
  constexpr uint64_t member_min = 1048576;  // the smallest member size an encoder takes
  // Rounds up without adding to size, which could overflow: 1048576 bytes make 1 member, 1048577
  // make 2, and an empty input still makes 1.
  const uint64_t members = size <= member_min ? 1 : (size - 1) / member_min + 1;
  // Every member ends in one partial chunk at most; an empty one has a chunk too.
  const uint64_t chunks = size / DVK_CHUNK_MIN + members;
  const uint64_t per_member = DVKP_HEADER_V2 + DVKP_NAME_MAX + INNER_HEADER_BYTES;
  const uint64_t overhead = members * per_member + chunks * 8;
  // 0 reports a bound that does not fit 64 bits; the test subtracts so that it cannot wrap itself.
  return size > UINT64_MAX - overhead ? 0 : size + overhead;
}

uint64_t container_inner_size(const uint8_t* head) { return load_le64(head + 16); }

uint64_t container_inner_bound(const uint8_t* head) {
  // The stored fields are clamped first, so a damaged head cannot ask for an unlimited bound, and
  // a chunk size of 0 does not reach chunk_count_for. The caller must supply at least 32 bytes.
  const uint64_t orig = std::min<uint64_t>(load_le64(head + 8), DVK_ORIG_MAX);
  const uint32_t chunk = std::clamp<uint32_t>(load_le32(head + 24), DVK_CHUNK_MIN, DVK_CHUNK_MAX);
  const uint64_t count = std::min<uint64_t>(load_le32(head + 28), chunk_count_for(orig, chunk));
  // For 8000 bytes in one chunk this is INNER_HEADER_BYTES + 4096 + 76 + 8000 + 1000.
  return INNER_HEADER_BYTES + 4096 + count * (4 + 64 + 8) + orig + orig / 8;
}

uint64_t container_length(const uint8_t* head, size_t avail) {
  if (avail < DVKP_HEADER || std::memcmp(head, "DVKP", 4) != 0) return 0;
  const size_t fixed = container_fixed_size(load_le32(head + 4));
  // The second length test is needed because the layout with a mark is longer than the DVKP_HEADER
  // bytes tested first.
  if (fixed == 0 || avail < fixed) return 0;
  const uint64_t inner_size = load_le64(head + 16);
  const uint32_t chunk_count = load_le32(head + 28);
  const uint32_t name_len = load_le32(head + 36);
  // With these two bounded, the sum below stays small and only inner_size can make the total wrap.
  if (name_len > DVKP_NAME_MAX || chunk_count > DVK_COUNT_MAX) return 0;
  const uint64_t tail_end = fixed + uint64_t(name_len) + 4 * uint64_t(chunk_count);
  if (inner_size > UINT64_MAX - tail_end) return 0;
  return tail_end + inner_size;
}

bool peek_member_mark(const uint8_t* head, size_t avail, MemberMark& mark) {
  if (avail < DVKP_HEADER || std::memcmp(head, "DVKP", 4) != 0) return false;
  const uint32_t version = load_le32(head + 4);
  const size_t fixed = container_fixed_size(version);
  if (fixed == 0 || avail < fixed) return false;
  mark = MemberMark();
  // A container without a mark is presented as the last member, with its own size and digest as
  // the totals.
  if (!container_member_layout(version)) {
    mark.last = true;
    mark.total_size = load_le64(head + 8);
    std::memcpy(mark.total_sha256, head + 48, 32);
    return true;
  }
  mark.index = load_le32(head + 84);
  // Other flag bits are ignored here, whereas read_container refuses them.
  mark.last = (load_le32(head + 88) & DVKP_LAST_MEMBER) != 0;
  mark.offset = load_le64(head + 92);
  mark.total_size = load_le64(head + 100);
  std::memcpy(mark.total_sha256, head + 108, 32);
  return true;
}

bool read_container(const uint8_t* file, size_t size, Container& c, size_t& inner_offset,
                    std::string& error) {
  c = Container();
  // Missing magic is no error: the call succeeds with offset 0, so the caller must look at
  // c.present to know whether a container was found.
  if (size < 4 || std::memcmp(file, "DVKP", 4) != 0) {
    inner_offset = 0;
    return true;
  }
  if (size < DVKP_HEADER) {
    error = "truncated DVKP container header";
    return false;
  }
  c.version = load_le32(file + 4);
  const size_t fixed = container_fixed_size(c.version);
  if (fixed == 0) {
    error = "unsupported DVKP container version";
    return false;
  }
  if (size < fixed) {
    error = "truncated DVKP container header";
    return false;
  }
  c.orig_size = load_le64(file + 8);
  c.inner_size = load_le64(file + 16);
  c.chunk_size = load_le32(file + 24);
  c.chunk_count = load_le32(file + 28);
  c.reserved = load_le32(file + 32);
  uint32_t name_len = load_le32(file + 36);
  c.mtime = static_cast<int64_t>(load_le64(file + 40));
  std::memcpy(c.sha256, file + 48, 32);
  // Tested before the name and the CRC list are allocated, so a damaged count cannot demand
  // unbounded memory.
  if (name_len > DVKP_NAME_MAX || c.chunk_count > 0x4000000u) {
    error = "corrupt DVKP header";
    return false;
  }
  // No overflow: name and CRC list are bounded, so only inner_size can wrap.
  uint64_t tail_end =
      fixed + static_cast<uint64_t>(name_len) + 4 * static_cast<uint64_t>(c.chunk_count);
  // This must come before the name and CRCs are read, as it proves they lie inside the file. The
  // match is exact, so an archive of several members has to be passed one member at a time, cut to
  // container_length.
  if (c.inner_size > UINT64_MAX - tail_end || tail_end + c.inner_size != size) {
    error = "corrupt DVKP container: size mismatch (truncated or trailing bytes)";
    return false;
  }
  c.name.assign(reinterpret_cast<const char*>(file + fixed), name_len);
  c.chunk_crcs.resize(c.chunk_count);
  const uint8_t* crcs = file + fixed + name_len;
  for (uint32_t i = 0; i < c.chunk_count; i++)
    c.chunk_crcs[i] = load_le32(crcs + 4 * static_cast<size_t>(i));
  if (header_crc(file, static_cast<size_t>(tail_end)) != load_le32(file + 80)) {
    error = "corrupt DVKP header (CRC mismatch)";
    return false;
  }
  if (c.has_member_mark()) {
    MemberMark& m = c.member;
    m.index = load_le32(file + 84);
    const uint32_t flags = load_le32(file + 88);
    m.last = (flags & DVKP_LAST_MEMBER) != 0;
    m.offset = load_le64(file + 92);
    m.total_size = load_le64(file + 100);
    std::memcpy(m.total_sha256, file + 108, 32);
    if ((flags & ~DVKP_LAST_MEMBER) != 0) {
      error = "corrupt DVKP header (unknown member flags)";
      return false;
    }
  }
  // Set only after every check; after a failure c may be partly filled and should not be used.
  c.present = true;
  inner_offset = static_cast<size_t>(tail_end);
  return true;
}

bool verify_container(const Container& c, const uint8_t* data, size_t size, std::string& error) {
  // First, because the chunk CRCs and the digest are both taken over this size.
  if (size != c.orig_size) {
    error = "corrupt archive: decoded size mismatch";
    return false;
  }
  // The chunks go before the digest because a mismatch here can name the damaged chunk.
  for (uint32_t i = 0; i < c.chunk_count; i++) {
    if (chunk_crc(data, size, c.chunk_size, i) != c.chunk_crcs[i]) {
      error = "corrupt archive: chunk " + std::to_string(i) +
              " CRC32 mismatch (data corruption detected)";
      return false;
    }
  }
  uint8_t digest[32];
  // Covers the whole output, including bytes that chunk_count * chunk_size might not reach.
  sha256_of(data, size, digest);
  if (std::memcmp(digest, c.sha256, 32) != 0) {
    error = "corrupt archive: SHA-256 mismatch";
    return false;
  }
  return true;
}

}  // namespace drovik
