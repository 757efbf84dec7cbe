// The public entry points of include/drovik.h: parameters in, archive or checked
// original out, from buffers or through callbacks. Both kinds run the same member
// engine (codec/members.cpp), which wraps every member's inner archive in its
// container (stored name, time, chunk CRC-32s, SHA-256).
#include "drovik.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/api_support.h"
#include "codec/members.h"
#include "codec/memory.h"
#include "common/machine.h"
#include "common/run_context.h"
#include "model/generation.h"

namespace drovik {
namespace {

using namespace api;

// Adapts the user's write callback to the ByteSink the member engine calls. The callback reports
// success with 0; any other value becomes DROVIK_E_IO, and its own number is not passed on.
ByteSink write_sink(drovik_write_fn write, void* user) {
  return [write, user](const uint8_t* data, size_t size, std::string& error) {
    // An empty block counts as written without a call, so the callback is never handed zero bytes.
    // The status constants are cast to int because a lambda's return statements must all deduce
    // the same type.
    if (size == 0 || write(user, data, size) == 0) return int(DROVIK_OK);
    error = "cannot write the output (the write callback failed)";
    return int(DROVIK_E_IO);
  };
}

// A null info is fine here, since the decompress and test streams take it as optional. Callers
// that need one check for null themselves first.
int info_ok(drovik_info* info, std::string& error) {
  return info ? info_size_check(*info, error) : int(DROVIK_OK);
}

// Decodes an archive in memory into decoded (kept only when keep is set).
int decode_buffer(const void* archive, size_t size, const drovik_params* params, bool keep,
                  Block& decoded, std::string& error) {
  drovik_params p;
  if (int rc = effective_params(params, p, error)) return rc;
  // A null pointer with size 0 passes as an empty archive; what that means is left to
  // walk_members.
  if (!archive && size) {
    error = "archive is a null pointer";
    return DROVIK_E_USAGE;
  }
  BufferSource src(static_cast<const uint8_t*>(archive), size, p.concatenated != 0);
  // A single member's bytes are taken over whole; later ones are appended.
  const MemberSink sink = [&decoded](ZeroedBytes& bytes, std::string&) {
    // The test is on the size so far, not on a member count: after empty members the next one is
    // still moved in rather than appended. With members of 0, 5 and 3 bytes, the 5 are taken over,
    // then the block grows to 8 and the 3 are copied to offset 5.
    if (decoded.size() == 0) {
      decoded = Block(std::move(bytes));
    } else {
      const size_t at = decoded.size();
      decoded.resize(at + bytes.size());
      if (bytes.size()) std::memcpy(decoded.data() + at, bytes.data(), bytes.size());
    }
    return int(DROVIK_OK);
  };
  // Without keep the walk gets no sink, so decoded stays empty and the caller learns only the
  // status.
  return walk_members(src, p, keep ? Walk::decompress : Walk::test, keep ? &sink : nullptr, nullptr,
                      error);
}

}  // namespace
}  // namespace drovik

using namespace drovik;
using namespace drovik::api;

extern "C" {

// Zero is the starting value of every field but two: size, which holds the struct's size as this
// library was built, and member_size. drovik_compress_memory falls back on these values when it is
// given parameters that do not pass.
void drovik_params_init(drovik_params* p) {
  if (!p) return;
  std::memset(p, 0, sizeof *p);
  p->size = sizeof *p;
  p->member_size = DROVIK_MEMBER_SIZE_MAX;
}

void drovik_stats_init(drovik_stats* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  s->size = sizeof *s;
  s->arith = 2;
}

void drovik_info_init(drovik_info* info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  info->size = sizeof *info;
}

int drovik_compress(const void* src, size_t size, const char* name, int64_t mtime,
                    const drovik_params* params, void** archive, size_t* archive_size, char* err,
                    size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    drovik_params p;
    if (int rc = effective_params(params, p, error)) return rc;
    // src may be null only for an empty input, which is still compressed to an archive.
    if (!archive || !archive_size || (!src && size)) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    Input in;
    in.memory = true;
    in.data = static_cast<const uint8_t*>(src);
    in.size = size;
    std::vector<uint8_t> bytes;
    // The engine delivers the archive in pieces, so they are gathered here; the vector ends with
    // this call, and copy_out gives the caller a buffer that outlives it.
    const ByteSink sink = [&bytes](const uint8_t* data, size_t n, std::string&) {
      bytes.insert(bytes.end(), data, data + n);
      return int(DROVIK_OK);
    };
    if (int rc = compress_members(in, sink, stored_name(name), mtime, p, error)) return rc;
    if (!copy_out(bytes, archive, archive_size)) {
      error = "out of memory";
      return int(DROVIK_E_MEMORY);
    }
    return int(DROVIK_OK);
  });
}

int drovik_decompress(const void* archive, size_t size, const drovik_params* params, void** out,
                      size_t* out_size, char* err, size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    // Checked before decoding, so that a call with nowhere to put the result fails at once.
    if (!out || !out_size) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    Block decoded;
    const int rc = decode_buffer(archive, size, params, true, decoded, error);
    if (rc != DROVIK_OK) return rc;
    if (!decoded.hand_out(out, out_size)) {
      error = "out of memory";
      return int(DROVIK_E_MEMORY);
    }
    return int(DROVIK_OK);
  });
}

// Decodes the whole archive into a block of its own before it looks at dst_cap, so dst is written
// in full or not at all. The size is stored in written before the capacity check: for a 1000-byte
// original, a call with a null dst and dst_cap 0 returns DROVIK_E_USAGE with 1000 in written.
int drovik_decompress_into(const void* archive, size_t size, const drovik_params* params, void* dst,
                           size_t dst_cap, size_t* written, char* err, size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    if (!written || (!dst && dst_cap)) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    Block decoded;
    const int rc = decode_buffer(archive, size, params, true, decoded, error);
    if (rc != DROVIK_OK) return rc;
    *written = decoded.size();
    if (decoded.size() > dst_cap) {
      error = "output buffer too small: " + std::to_string(decoded.size()) + " bytes needed";
      return int(DROVIK_E_USAGE);
    }
    if (decoded.size()) std::memcpy(dst, decoded.data(), decoded.size());
    return int(DROVIK_OK);
  });
}

// A result of 0 means the bound does not fit in size_t, which can happen where size_t has 32 bits;
// it must not be taken as a buffer size.
size_t drovik_compress_bound(size_t size) {
  const uint64_t bound = drovik::archive_bound(size);
  return bound > SIZE_MAX ? 0 : static_cast<size_t>(bound);
}

int drovik_test(const void* archive, size_t size, const drovik_params* params, char* err,
                size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    Block decoded;
    return decode_buffer(archive, size, params, false, decoded, error);
  });
}

int drovik_get_info(const void* archive, size_t size, drovik_info* info, char* err,
                    size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    if (!info || (!archive && size)) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    if (int rc = info_ok(info, error)) return rc;
    drovik_params p;
    drovik_params_init(&p);
    BufferSource src(static_cast<const uint8_t*>(archive), size);
    // The walk fills a local struct, and info receives the figures only after the walk has
    // succeeded.
    drovik_info all;
    drovik_info_init(&all);
    if (int rc = walk_members(src, p, Walk::info, nullptr, &all, error)) return rc;
    give_info(all, info);
    return int(DROVIK_OK);
  });
}

int drovik_is_member_archive(const void* head, size_t size) {
  return drovik::container_member_layout(
             drovik::container_version(static_cast<const uint8_t*>(head), size))
             ? 1
             : 0;
}

int drovik_compress_stream(drovik_read_fn read, drovik_write_fn write, void* user, const char* name,
                           int64_t mtime, const drovik_params* params, char* err, size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    drovik_params p;
    if (int rc = effective_params(params, p, error)) return rc;
    if (!read || !write) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    Input in;
    in.read = read;
    in.user = user;
    return compress_members(in, write_sink(write, user), stored_name(name), mtime, p, error);
  });
}

}  // extern "C"

namespace drovik {
namespace {

// The common body of the three stream calls. Only Walk::decompress needs a write callback; the
// other two walks pass null for it.
int walk_stream(drovik_read_fn read, drovik_write_fn write, void* user, const drovik_params* params,
                Walk walk, drovik_info* info, std::string& error) {
  drovik_params p;
  if (int rc = effective_params(params, p, error)) return rc;
  if (!read || (walk == Walk::decompress && !write)) {
    error = "null pointer argument";
    return DROVIK_E_USAGE;
  }
  if (int rc = info_ok(info, error)) return rc;
  StreamSource src(read, user);
  // Stays an empty function when there is no write callback. That is never called, because the
  // sink wrapping it is passed on only for Walk::decompress, where write was checked above. The
  // sink holds bytes_out by reference, so both must live until walk_members returns.
  const ByteSink bytes_out = write ? write_sink(write, user) : ByteSink();
  const MemberSink sink = [&bytes_out](ZeroedBytes& bytes, std::string& e) {
    return bytes_out(bytes.data(), bytes.size(), e);
  };
  return walk_members(src, p, walk, walk == Walk::decompress ? &sink : nullptr, info, error);
}

}  // namespace
}  // namespace drovik

extern "C" {

int drovik_decompress_stream(drovik_read_fn read, drovik_write_fn write, void* user,
                             const drovik_params* params, drovik_info* info, char* err,
                             size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    return walk_stream(read, write, user, params, Walk::decompress, info, error);
  });
}

int drovik_test_stream(drovik_read_fn read, void* user, const drovik_params* params,
                       drovik_info* info, char* err, size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    return walk_stream(read, nullptr, user, params, Walk::test, info, error);
  });
}

int drovik_get_info_stream(drovik_read_fn read, void* user, const drovik_params* params,
                           drovik_info* info, char* err, size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    // Here info is the only result, so unlike in the other stream calls it may not be null.
    if (!info) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    return walk_stream(read, nullptr, user, params, Walk::info, info, error);
  });
}

// Releases with std::free, so each buffer handed to a caller for this function must come from the
// malloc family. Null is allowed and does nothing.
void drovik_free(void* buffer) { std::free(buffer); }

uint64_t drovik_compress_memory(const void* src, uint64_t size, const drovik_params* params) {
  drovik_params p;
  std::string error;
  // This call has no way to report an error, so parameters that do not pass are replaced by the
  // defaults and an estimate is still returned.
  if (effective_params(params, p, error) != DROVIK_OK) drovik_params_init(&p);
  const int cap = p.threads >= 1 ? p.threads : hardware_threads();
  // Members are coded one at a time, each on the threads that fit for it; the call holds
  // the whole archive besides.
  const uint64_t limit = p.member_size;
  uint64_t peak = 0;
  // The at == 0 test gives an empty input one pass, as a member of 0 bytes. Otherwise the input is
  // cut at every limit bytes: size 10 with limit 4 gives members of 4, 4 and 2.
  for (uint64_t at = 0; at == 0 || at < size; at += limit) {
    const uint64_t member = std::min<uint64_t>(size - at, limit);
    // With src the need is worked out from the member's own bytes; without it, from the sizes and
    // parameters alone.
    const MemoryNeed need =
        src ? encode_need_of(static_cast<const uint8_t*>(src) + at, member, p.chunk, p.prime_chunks,
                             static_cast<uint32_t>(p.model))
            : encode_need(member, p.chunk, p.prime_chunks, static_cast<uint32_t>(p.model));
    // At least one thread is counted even when that exceeds memory_limit, so the result can be
    // larger than the limit.
    const int threads =
        p.memory_limit ? std::max(1, need.threads_within(p.memory_limit, cap)) : cap;
    // The largest member decides, not the sum, because members do not overlap in time.
    peak = std::max(peak, need.at(threads));
    if (!src) break;  // every full member has the same bound
  }
  // Added only when the input is split into members. For 1 GiB the bracket is 1024 + 128 + 16 =
  // 1168 MiB, doubled to 2336 MiB.
  const uint64_t archive = size > limit ? 2 * (size + size / 8 + (size >> 12) * 64) : 0;
  return peak + archive;
}

// Needs only the start of an archive, as far as the inner header. Just the first container's
// header is read, so for concatenated archives the figure is that of the first one.
int drovik_decompress_memory(const void* head, size_t head_size, const drovik_params* params,
                             uint64_t* bytes, char* err, size_t err_cap) {
  return guarded(err, err_cap, [&](std::string& error) {
    drovik_params p;
    if (int rc = effective_params(params, p, error)) return rc;
    if (!bytes || (!head && head_size)) {
      error = "null pointer argument";
      return int(DROVIK_E_USAGE);
    }
    const uint8_t* b = static_cast<const uint8_t*>(head);
    size_t offset = 0;
    // Without a container, the bytes given count as the whole inner archive.
    uint64_t inner_size = head_size;
    if (is_container(b, head_size)) {
      const uint64_t length = container_length(b, head_size);
      if (length == 0) {
        error = "corrupt or truncated DVKP container header";
        return int(DROVIK_E_CORRUPT);
      }
      inner_size = container_inner_size(b);
      // Keeps the subtraction below from wrapping around.
      if (inner_size > length) {
        error = "corrupt DVKP container: size mismatch (truncated or trailing bytes)";
        return int(DROVIK_E_CORRUPT);
      }
      // The inner archive is the tail of the container: with length 1000 and an inner size of 900,
      // it starts at offset 100.
      offset = static_cast<size_t>(length - inner_size);
      // Too short a head is a usage error, not corruption: the caller can call again with more
      // bytes. It also keeps head_size - offset from wrapping below.
      if (offset > head_size) {
        error = "the archive's headers end past the bytes given (" + std::to_string(offset) +
                " bytes of container header)";
        return int(DROVIK_E_USAGE);
      }
    }
    InnerHeader h;
    if (!read_inner_header(b + offset, head_size - offset, h, error)) return int(DROVIK_E_CORRUPT);
    // The model words are checked before decode_need works from the header that holds them.
    if (api::damaged_words(h, error)) return int(DROVIK_E_CORRUPT);
    const MemoryNeed need = decode_need(h, inner_size);
    // Under a limit, the threads the decode takes to fit (never fewer than one).
    const int cap = run_threads(p.threads, h.chunk_count);
    *bytes = need.at(p.memory_limit ? std::max(1, need.threads_within(p.memory_limit, cap)) : cap);
    return int(DROVIK_OK);
  });
}

const char* drovik_version(void) { return DROVIK_VERSION_STRING; }

unsigned drovik_version_number(void) { return DROVIK_VERSION_NUMBER; }

const char* drovik_build_flavor(void) { return dvk_build_flavor(); }

int drovik_processors(void) { return machine_processors(); }

}  // extern "C"
