// Outer container "DVKP": stored name and time, per-chunk CRC-32 and a SHA-256 of
// the original data, wrapped around an inner archive.
//
// Version 1 is a whole archive of one member. An archive of several members is a
// sequence of version-2 containers, one per member: the same fields (the SHA-256 at 48
// is the member's own), then at 84 an extension that places the member in the whole:
//   84 member index   88 flags (bit 0: last member)   92 offset of its data in the
//   whole original (64 bits)   100 total original size (64 bits, last member only)
//   108 SHA-256 of the whole original (last member only; zeros before it)
// The stored name follows at 140; the header CRC at 80 covers the extension too.
//
// Versions 3 and 4 are versions 1 and 2 around a "DVKC" inner archive (model 2), byte for
// byte the same layout: a reader that does not know model 2 refuses them as an
// unsupported container version instead of failing on the inner magic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/checksums.h"
#include "format/inner.h"

namespace drovik {

constexpr size_t DVKP_HEADER = 84;      // fixed part of version 1, up to the stored name
constexpr size_t DVKP_HEADER_V2 = 140;  // fixed part of version 2, with its extension
constexpr uint32_t DVKP_NAME_MAX = 4096;
constexpr uint32_t DVKP_LAST_MEMBER = 1;

// Where a version-2 member sits in its archive.
struct MemberMark {
  uint32_t index = 0;
  bool last = false;
  uint64_t offset = 0;            // of the member's data in the whole original
  uint64_t total_size = 0;        // of the whole original; last member only
  uint8_t total_sha256[32] = {};  // last member only
};

// What each container version means, in one place: whether it places a member in a
// whole of several (the 140-byte layout) and which inner generation it holds ("DVKC",
// generation 12, in 3 and 4; any older generation in 1 and 2).
struct ContainerVersion {
  uint32_t version;
  bool member_mark;
  bool holds_dvkc;
};
constexpr ContainerVersion CONTAINER_VERSIONS[] = {
    {1, false, false}, {2, true, false}, {3, false, true}, {4, true, true}};
// The row of a version; null for one this reader does not know.
inline const ContainerVersion* container_version_row(uint32_t version) {
  for (const ContainerVersion& v : CONTAINER_VERSIONS)
    if (v.version == version) return &v;
  return nullptr;
}
// Versions that place a member in its archive (the 140-byte layout): 2 and 4.
inline bool container_member_layout(uint32_t version) {
  const ContainerVersion* v = container_version_row(version);
  return v && v->member_mark;
}
// The version a container of this layout around an inner archive of generation gen has:
// 1 or 2 around DVKB, 3 or 4 around DVKC.
inline uint32_t container_version_for(bool member_layout, int gen) {
  for (const ContainerVersion& v : CONTAINER_VERSIONS)
    if (v.member_mark == member_layout && v.holds_dvkc == (gen == 12)) return v.version;
  return 0;
}
// Whether a container version may hold an inner archive of generation gen.
inline bool container_holds(uint32_t version, int gen) {
  const ContainerVersion* v = container_version_row(version);
  return v && v->holds_dvkc == (gen == 12);
}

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
  uint32_t version = 1;
  MemberMark member;  // versions 2 and 4 only
  // Versions 2 and 4 place a member in a whole of several.
  bool has_member_mark() const { return container_member_layout(version); }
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

// The header part of a container (everything before the inner archive) for the
// original and its inner archive's header h, inner_size bytes long: version 1 (3 around
// DVKC) when mark is null, else version 2 (4 around DVKC) with that mark. sha256, when not null, is
// the original's digest already taken.
std::vector<uint8_t> build_container_head(const std::string& name, int64_t mtime,
                                          const uint8_t* original, size_t original_size,
                                          uint64_t inner_size, const InnerHeader& h,
                                          const MemberMark* mark, const uint8_t* sha256 = nullptr);

// Length in bytes of the container whose header starts at head (avail bytes of it),
// as that header says; 0 when it cannot say: not a DVKP header, a version this reader
// does not know, fewer bytes than the fixed part, or fields out of range.
uint64_t container_length(const uint8_t* head, size_t avail);
// The place in its archive of the container whose header starts at head (avail bytes of
// it, at least its fixed part), read without checks: the header CRC also covers the name
// and chunk CRCs that follow. Versions 2 and 4 give their extension; 1 and 3 are the one member
// of its archive (index 0, the last, with its own size and digest as the whole's). False
// without a header of a known version.
bool peek_member_mark(const uint8_t* head, size_t avail, MemberMark& mark);
// Bytes of the fixed part of a DVKP header of this version; 0 for an unknown one.
size_t container_fixed_size(uint32_t version);
// True when bytes (size of them) start with the "DVKP" magic.
bool is_container(const uint8_t* bytes, size_t size);
// Version of the container starting at bytes: 0 without the magic or with fewer than
// the 8 bytes of magic and version.
uint32_t container_version(const uint8_t* bytes, size_t size);
// Most bytes the inner archive of the container header at head (DVKP_HEADER bytes) may
// take: what the encoder can write for its original size, chunk size and chunk count.
// A header asking for more is damaged; reading it whole would only fill memory.
uint64_t container_inner_bound(const uint8_t* head);
// Most bytes an archive of an original of size bytes can take, with any chunk size, any
// member size and any stored name: per member a version-2 header, the longest name and an
// inner header; per chunk a chunk word and a CRC-32 around a payload no longer than the
// chunk (a chunk that would code longer is stored raw). 0 when it exceeds 64 bits.
uint64_t archive_bound(uint64_t size);
// The inner archive's size as the container header at head (DVKP_HEADER bytes) says.
uint64_t container_inner_size(const uint8_t* head);

// Detects and reads a container at the start of file. Without one, present is
// false and the whole file is the inner archive. On success inner_offset is
// where the inner archive starts; on failure error holds the message.
bool read_container(const uint8_t* file, size_t size, Container& c, size_t& inner_offset,
                    std::string& error);

// Checks decoded data against a present container: size, chunk CRCs, digest.
bool verify_container(const Container& c, const uint8_t* data, size_t size, std::string& error);

}  // namespace drovik
