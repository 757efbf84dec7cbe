// Archives of several members: compression that reads, codes and writes one member at
// a time, and the walk that reads an archive member by member, checks that every
// member is there once and in order, and decodes each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/api_support.h"
#include "drovik.h"

namespace drovik {

namespace api {

// A malloc'd byte buffer that grows with realloc, so that a large one grows by
// remapping its pages rather than by copying them.
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block(Block&& o) noexcept { *this = std::move(o); }
  Block& operator=(Block&& o) noexcept;
  // Takes over a decoder's buffer (malloc'd too) without a copy.
  explicit Block(ZeroedBytes&& bytes) : size_(bytes.size()), cap_(bytes.size()) {
    data_ = bytes.release();
  }
  ~Block();
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  void resize(size_t n);  // keeps the bytes below n; new bytes are undefined
  void clear() { size_ = 0; }
  // Gives the bytes to a caller who frees them with std::free (false when out of memory).
  bool hand_out(void** out, size_t* out_size);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// The input of a compression: a caller's buffer (data) or a read callback.
struct Input {
  bool memory = false;  // data and size hold the whole input
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  drovik_read_fn read = nullptr;
  void* user = nullptr;
  bool ended = false;  // read returned 0; it is not called again
  int carried = -1;    // a byte read ahead to learn whether the input goes on
};

// Fills up to want bytes at dst from a read callback; got is how many. Returns
// DROVIK_E_IO when the callback fails.
int read_up_to(Input& in, uint8_t* dst, size_t want, size_t& got, std::string& error);

// Where archive bytes and restored bytes go; non-zero ends the call with that status.
using ByteSink = std::function<int(const uint8_t* data, size_t size, std::string& error)>;
// A member's restored bytes, which the sink may take over.
using MemberSink = std::function<int(ZeroedBytes& bytes, std::string& error)>;

int compress_members(Input& in, const ByteSink& out, const std::string& name, int64_t mtime,
                     const drovik_params& p, std::string& error);

// One member coded apart from the others, exactly as compress_members codes it in its
// place: out receives the bytes the archive of the whole original holds for it (its
// container head, then its inner archive). A null mark gives the whole archive of an
// input of one member (a version-1 container).
int compress_one_member(const uint8_t* data, size_t size, const std::string& name, int64_t mtime,
                        const MemberMark* mark, const drovik_params& p, std::vector<uint8_t>& out,
                        std::string& error);

// One member (a version-2 container, or a version-1 archive as member 0, the last, whose
// whole-original digest is its own) decoded apart from the others and checked against its
// own container: size, chunk CRC-32s, SHA-256. mark receives its place in the whole.
int decode_one_member(const uint8_t* bytes, size_t size, const drovik_params& p, MemberMark& mark,
                      ZeroedBytes& decoded, std::string& error);

// The place of the member whose container header starts at head, and its length in
// bytes (header and inner archive), as that header says.
int read_member_head(const uint8_t* head, size_t size, MemberMark& mark, uint64_t& length,
                     std::string& error);

// Archive bytes, one member at a time.
class MemberSource {
 public:
  virtual ~MemberSource() = default;
  // The next member's bytes at [bytes, bytes + size), valid until the call after the
  // next one (a member is decoded while the one after it is read); end
  // when the archive has no more bytes. The first member of an archive that is not a
  // multi-member one is everything there is.
  virtual int next(bool first, const uint8_t*& bytes, size_t& size, bool& end,
                   std::string& error) = 0;
  // Whether bytes follow the member given last.
  virtual int more(bool& any, std::string& error) = 0;
  // Whether the archive's end is known without reading past it (a buffer), so that
  // trailing bytes can be refused at no cost; a stream is read no further than the
  // archive unless a concatenation is asked for.
  virtual bool knows_end() const = 0;
};

// An archive in the caller's memory. With concatenated, every container is cut at the
// length its header gives, so that the archives after it can be read in turn.
class BufferSource : public MemberSource {
 public:
  BufferSource(const uint8_t* bytes, size_t size, bool concatenated = false)
      : bytes_(bytes), size_(size), concatenated_(concatenated) {}
  int next(bool first, const uint8_t*& bytes, size_t& size, bool& end, std::string& error) override;
  int more(bool& any, std::string& error) override;
  bool knows_end() const override { return true; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  bool concatenated_;
  size_t pos_ = 0;
};

// An archive from a read callback, one member held at a time.
class StreamSource : public MemberSource {
 public:
  StreamSource(drovik_read_fn read, void* user) {
    in_.read = read;
    in_.user = user;
  }
  int next(bool first, const uint8_t*& bytes, size_t& size, bool& end, std::string& error) override;
  int more(bool& any, std::string& error) override;
  bool knows_end() const override { return false; }

 private:
  int fill(size_t want, std::string& error);  // grows buf() to want bytes while input lasts
  Block& buf() { return bufs_[current_]; }
  Input in_;
  // The member given last and the one before it, which may still be decoding.
  Block bufs_[2];
  int current_ = 0;
  int peeked_ = -1;  // a byte read by more(), given back first
};

enum class Walk { info, test, decompress };

// Walks every member of src: reads its headers (info), or also decodes and verifies it
// (test, decompress: then out receives each member's bytes once verified). info, when
// not null, receives the first member's description before the first output and the
// whole archive's at the end. With p.concatenated, whole archives that follow the first
// are walked in turn, each checked on its own.
int walk_members(MemberSource& src, const drovik_params& p, Walk walk, const MemberSink* out,
                 drovik_info* info, std::string& error);

}  // namespace api

}  // namespace drovik
