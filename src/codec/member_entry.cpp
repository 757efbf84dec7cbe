// The public calls that code, place and decode one member apart from the others (see
// drovik.h), over the member engine's own coding and checked decoding of one member.
#include <cstring>
#include <string>
#include <vector>

#include "codec/api_support.h"
#include "codec/members.h"
#include "drovik.h"
#include "format/checksums.h"
#include "format/container.h"

namespace drovik {
namespace {

using namespace api;

// Fills the caller's struct from a mark but leaves its size field alone, since that belongs to the
// caller. The total size and digest are copied only for a last member and zeroed otherwise, so no
// stale values from an earlier use of the struct remain.
void give_place(const MemberMark& mark, uint64_t length, drovik_member_place* place) {
  place->index = mark.index;
  place->last = mark.last ? 1 : 0;
  place->reserved = 0;
  place->offset = mark.offset;
  place->total_size = mark.last ? mark.total_size : 0;
  if (mark.last)
    std::memcpy(place->total_sha256, mark.total_sha256, 32);
  else
    std::memset(place->total_sha256, 0, 32);
  place->archive_size = length;
}

// The place checked against the member size, so that the member is the one the archive
// of the whole input holds in that place.
int mark_of(const drovik_member_place& place, size_t size, uint64_t member_size, MemberMark& mark,
            std::string& error) {
  const std::string at = "member " + std::to_string(place.index) + ": ";
  if (place.last > 1 || place.reserved != 0) {
    error = at + "last must be 0 or 1 and reserved 0";
    return DROVIK_E_USAGE;
  }
  // With a member size of 1000, a last member of 300 bytes at index 2 passes the checks below only
  // with offset 2000 and total_size 2300.
  if (size > member_size) {
    error = at + std::to_string(size) + " bytes, over the member size of " +
            std::to_string(member_size);
    return DROVIK_E_USAGE;
  }
  // Offsets are computed as index * member size, so a short member before the last would shift all
  // that follow.
  if (!place.last && size != member_size) {
    error = at + std::to_string(size) + " bytes; a member before the last holds exactly " +
            std::to_string(member_size);
    return DROVIK_E_USAGE;
  }
  // Empty input is coded as a single empty member 0. Input that ends exactly on a member boundary
  // ends with a full member: 2000 bytes at member size 1000 end with member 1, not an empty member
  // 2.
  if (place.last && size == 0 && place.index > 0) {
    error = at + "a last member after the first holds at least 1 byte";
    return DROVIK_E_USAGE;
  }
  // The cast makes the product 64-bit before it is compared with the offset.
  if (place.offset != uint64_t(place.index) * member_size) {
    error = at + "offset " + std::to_string(place.offset) + " is not index * member size (" +
            std::to_string(uint64_t(place.index) * member_size) + ")";
    return DROVIK_E_USAGE;
  }
  if (place.last && place.total_size != place.offset + size) {
    error = at + "total_size " + std::to_string(place.total_size) + " is not offset + size (" +
            std::to_string(place.offset + size) + ")";
    return DROVIK_E_USAGE;
  }
  // The mark is written only once every check has passed. For a member before the last, the
  // caller's total fields are ignored and the mark keeps its defaults.
  mark = MemberMark();
  mark.index = place.index;
  mark.last = place.last != 0;
  mark.offset = place.offset;
  if (mark.last) {
    mark.total_size = place.total_size;
    std::memcpy(mark.total_sha256, place.total_sha256, 32);
  }
  return DROVIK_OK;
}

}  // namespace
}  // namespace drovik

using namespace drovik;
using namespace drovik::api;

extern "C" {

void drovik_member_place_init(drovik_member_place* place) {
  if (!place) return;
  std::memset(place, 0, sizeof *place);
  // The calls below hand the struct to place_size_check before using its other fields, so it must
  // be set up here first, even where it only receives results.
  place->size = sizeof *place;
}

int drovik_compress_member(const void* src, size_t size, const char* name, int64_t mtime,
                           const drovik_member_place* place, const drovik_params* params,
                           void** member, size_t* member_size, char* err, size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    drovik_params p;
    // This comes before mark_of, which needs the member size from the effective parameters.
    if (int rc = effective_params(params, p, error)) return rc;
    // A null src is accepted when size is 0, which is how an empty input may be passed.
    if (!place || !member || !member_size || (!src && size)) {
      error = "null pointer argument";
      // The casts give all returns of the lambda the type int, as its deduced return type
      // requires.
      return int(DROVIK_E_USAGE);
    }
    if (int rc = place_size_check(*place, error)) return rc;
    MemberMark mark;
    if (int rc = mark_of(*place, size, p.member_size, mark, error)) return rc;
    // A sole member is coded without a mark, by passing null below. It is also the one case where
    // the total digest can be compared here, because src is then the whole input.
    const bool whole = mark.index == 0 && mark.last;
    if (whole) {
      // One member is the whole input: the digest given must be its own.
      uint8_t digest[32];
      sha256_of(static_cast<const uint8_t*>(src), size, digest);
      if (std::memcmp(digest, mark.total_sha256, 32) != 0) {
        error = "member 0: total_sha256 is not the SHA-256 of the one member's data";
        return int(DROVIK_E_USAGE);
      }
    }
    std::vector<uint8_t> bytes;
    if (int rc = compress_one_member(static_cast<const uint8_t*>(src), size, stored_name(name),
                                     mtime, whole ? nullptr : &mark, p, bytes, error))
      return rc;
    // The vector ends with this lambda, so the caller gets a separate copy.
    if (!copy_out(bytes, member, member_size)) {
      error = "out of memory";
      return int(DROVIK_E_MEMORY);
    }
    return int(DROVIK_OK);
  });
}

int drovik_member_head(const void* head, size_t head_size, drovik_member_place* place, char* err,
                       size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    if (!place || (!head && head_size)) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    if (int rc = place_size_check(*place, error)) return rc;
    MemberMark mark;
    uint64_t length = 0;
    if (int rc =
            read_member_head(static_cast<const uint8_t*>(head), head_size, mark, length, error))
      return rc;
    // Here archive_size comes from the length read out of the head, not from head_size.
    give_place(mark, length, place);
    return int(DROVIK_OK);
  });
}

int drovik_decompress_member(const void* member, size_t size, const drovik_params* params,
                             drovik_member_place* place, void** out, size_t* out_size, char* err,
                             size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    drovik_params p;
    if (int rc = effective_params(params, p, error)) return rc;
    if (!out || !out_size || (!member && size)) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    // The place is optional, and its size is checked before decoding so that a mismatch costs no
    // decoding work.
    if (place) {
      if (int rc = place_size_check(*place, error)) return rc;
    }
    MemberMark mark;
    ZeroedBytes decoded;
    if (int rc =
            decode_one_member(static_cast<const uint8_t*>(member), size, p, mark, decoded, error))
      return rc;
    if (!Block(std::move(decoded)).hand_out(out, out_size)) {
      error = "out of memory";
      return int(DROVIK_E_MEMORY);
    }
    // Filled last, so a failed decode or hand-out leaves the caller's place unchanged. Here
    // archive_size is the size passed in.
    if (place) give_place(mark, size, place);
    return int(DROVIK_OK);
  });
}

}  // extern "C"
