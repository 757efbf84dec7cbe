// Archives of several members (see members.h).
#include "codec/members.h"

#include "codec/e8e9.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace drovik {

namespace api {

Block& Block::operator=(Block&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
  }
  return *this;
}

Block::~Block() { std::free(data_); }

void Block::resize(size_t n) {
  if (n > cap_) {
    void* p = std::realloc(data_, n);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
    cap_ = n;
  }
  size_ = n;
}

int read_up_to(Input& in, uint8_t* dst, size_t want, size_t& got, std::string& error) {
  got = 0;
  if (in.memory) {
    got = std::min(want, in.size - in.pos);
    if (got) std::memcpy(dst, in.data + in.pos, got);
    in.pos += got;
    return DROVIK_OK;
  }
  while (got < want && !in.ended) {
    const ptrdiff_t n = in.read(in.user, dst + got, want - got);
    if (n < 0 || static_cast<size_t>(n) > want - got) {
      error = "cannot read the input (the read callback failed)";
      return DROVIK_E_IO;
    }
    if (n == 0) in.ended = true;
    got += static_cast<size_t>(n);
  }
  return DROVIK_OK;
}

namespace {

constexpr size_t GROW_MIN = size_t(1) << 20;

// Progress of one codec run after another as one rising fraction of the whole call,
// whose length is known only as far as the members read so far tell.
struct ProgressMap {
  const drovik_params* p = nullptr;
  double shown = 0;
  uint64_t done = 0;   // bytes of the members finished
  uint64_t cur = 0;    // bytes of the member being coded
  uint64_t ahead = 0;  // bytes expected after it
  void report(double fraction, const char* stage) {
    // One member alone reports the codec's own fractions.
    double f = fraction;
    if (done > 0 || ahead > 0)
      f = (double(done) + fraction * double(cur)) / double(done + cur + ahead);
    if (ahead > 0) f = std::min(f, 0.999);
    f = std::max(f, shown);
    shown = f;
    p->progress(p->user, f, stage);
  }
  void finish() {
    if (p->progress && shown < 1.0) {
      shown = 1.0;
      p->progress(p->user, 1.0, "done");
    }
  }
};

// The call's run settings, their progress going through map.
RunSettings mapped_settings(const drovik_params& p, ProgressMap& map) {
  RunSettings s = run_settings(p);
  map.p = &p;
  if (p.progress) s.sinks.progress = [&map](double f, const char* stage) { map.report(f, stage); };
  return s;
}

// The caller's cancellation poll, asked before every member and before its bytes go out.
bool cancel_asked(const drovik_params& p, std::string& error) {
  if (!p.cancel || p.cancel(p.user) == 0) return false;
  error = "cancelled";
  return true;
}

void tell_member(const drovik_params& p, const drovik_member& m) {
  if (p.member) p.member(p.user, &m);
}

// One member's original: a slice of the caller's buffer, or bytes read into owned,
// which then becomes the encoder's working copy.
struct MemberInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> owned;
  uint8_t sha256[32] = {};  // of the original, taken before it is coded
};

// Reads the next member (up to limit bytes). A full member is followed by a look at one
// more byte, so that when it is coded the input is known to end with it (in.ended) or not.
int take_member(Input& in, size_t limit, bool full_before, MemberInput& m, Sha256& whole,
                std::string& error) {
  std::vector<uint8_t>().swap(m.owned);
  m.size = 0;
  m.data = nullptr;
  if (in.memory) {
    m.data = in.data + in.pos;
    m.size = std::min(limit, in.size - in.pos);
    in.pos += m.size;
    if (in.pos == in.size) in.ended = true;
  } else {
    // After a full member the next one is most likely full too: its room is taken at
    // once (pages are only used as bytes arrive) rather than grown by copies.
    if (full_before) m.owned.reserve(limit);
    if (in.carried >= 0) {
      m.owned.push_back(static_cast<uint8_t>(in.carried));
      in.carried = -1;
    }
    std::vector<uint8_t> piece(std::min(limit, GROW_MIN));
    while (m.owned.size() < limit && !in.ended) {
      size_t got = 0;
      const size_t want = std::min(piece.size(), limit - m.owned.size());
      if (int rc = read_up_to(in, piece.data(), want, got, error)) return rc;
      m.owned.insert(m.owned.end(), piece.data(), piece.data() + got);
    }
    m.data = m.owned.data();
    m.size = m.owned.size();
    if (m.size == limit && !in.ended) {
      uint8_t b = 0;
      size_t got = 0;
      if (int rc = read_up_to(in, &b, 1, got, error)) return rc;
      if (got) in.carried = b;
    }
  }
  if (m.size < limit) in.ended = true;
  whole.update(m.data, m.size);
  return DROVIK_OK;
}

// Codes one member's original into its inner archive, checked, with its digest taken
// first (cur.sha256). With owned, cur.owned serves as the encoder's working copy and is
// given back unfiltered. coded tells whether the codec ran (its timings are in run).
int code_member(MemberInput& cur, bool owned, const RunSettings& settings,
                std::vector<uint8_t>& inner, InnerHeader& ih, CodecInfo& run, bool& coded,
                std::string& error) {
  int code_rc;
  try {
    sha256_of(cur.data, cur.size, cur.sha256);
    // Bytes read for this call serve as the encoder's working copy.
    code_rc = owned ? dvk_encode_owned(cur.owned, settings, inner, run, error)
                    : dvk_encode(cur.data, cur.size, settings, inner, run, error);
    coded = true;
    // The encoder's own archive is checked before it is wrapped.
    ChunkWalk iw;
    if (code_rc == DROVIK_OK && !parse_inner(inner.data(), inner.size(), ih, iw, error)) {
      error = "internal: " + error;
      code_rc = DROVIK_E_INTERNAL;
    }
    if (code_rc == DROVIK_OK && owned) {
      // The working copy back to the input: unfiltered, then checked against the
      // digest taken before coding. It changes only when the filter was taken.
      cur.data = cur.owned.data();
      bool restored = cur.owned.size() == cur.size;
      if (restored && ih.e8e9 != 0) {
        e8e9_inverse(cur.owned.data(), cur.owned.size());
        uint8_t digest[32];
        sha256_of(cur.data, cur.size, digest);
        restored = std::memcmp(digest, cur.sha256, 32) == 0;
      }
      if (!restored) {
        error = "internal: the encoder's working copy does not restore the input";
        code_rc = DROVIK_E_INTERNAL;
      }
    }
  } catch (...) {
    code_rc = failure_of(std::current_exception(), error);
  }
  return code_rc;
}

// Joins a thread when its scope ends, however it ends.
struct Joiner {
  std::thread& t;
  ~Joiner() {
    if (t.joinable()) t.join();
  }
};

}  // namespace

// One member at a time, in two phases that never overlap: the member is coded while
// nothing else is held (its bytes, the encoder's work and its output: at most about
// three member sizes plus the model states); then its archive bytes are written while
// the next member is read. The input's end is known before a member is coded, so its
// container can say whether it is the last.
int compress_members(Input& in, const ByteSink& out, const std::string& name, int64_t mtime,
                     const drovik_params& p, std::string& error) {
  const size_t limit = static_cast<size_t>(p.member_size);
  ProgressMap map;
  const RunSettings settings = mapped_settings(p, map);
  CodecInfo runs;
  bool ran = false;
  Sha256 whole;
  MemberInput cur;
  int rc = take_member(in, limit, false, cur, whole, error);
  if (rc) return rc;
  uint64_t offset = 0;
  for (uint32_t k = 0;; k++) {
    const bool last = in.memory ? in.pos == in.size : in.ended && in.carried < 0;
    map.done = offset;
    map.cur = cur.size;
    map.ahead = last ? 0 : limit;
    if (cancel_asked(p, error)) {
      if (ran) fill_stats(p, runs);
      return DROVIK_E_CANCELLED;
    }
    std::vector<uint8_t> inner;
    CodecInfo run;
    InnerHeader ih;
    bool coded = false;
    int code_rc = code_member(cur, !in.memory, settings, inner, ih, run, coded, error);
    if (coded) {
      ran = true;
      add_run(runs, run);
    }
    if (code_rc == DROVIK_OK && cancel_asked(p, error)) code_rc = DROVIK_E_CANCELLED;
    if (code_rc != DROVIK_OK) {
      if (ran) fill_stats(p, runs);
      return code_rc;
    }
    MemberMark mark;
    mark.index = k;
    mark.last = last;
    mark.offset = offset;
    if (last) {
      mark.total_size = offset + cur.size;
      whole.finish(mark.total_sha256);
    }
    // A whole input of one member is a version-1 container, as it always was.
    const std::vector<uint8_t> head =
        build_container_head(name, mtime, cur.data, cur.size, inner.size(), ih,
                             k == 0 && last ? nullptr : &mark, cur.sha256);
    drovik_member m{};
    m.size = sizeof m;
    m.index = k;
    m.last = last ? 1 : 0;
    m.chunk_count = ih.chunk_count;
    m.offset = offset;
    m.original_size = cur.size;
    m.archive_size = head.size() + inner.size();
    offset += cur.size;
    const bool full = cur.size == limit;
    cur = MemberInput();  // the member's bytes go before the next are read

    // The archive bytes go out while the next member comes in.
    std::thread reader;
    int read_rc = DROVIK_OK;
    std::string read_error;
    Joiner reader_joiner{reader};
    if (!last) {
      reader = std::thread([&]() {
        try {
          read_rc = take_member(in, limit, full, cur, whole, read_error);
        } catch (...) {
          read_rc = failure_of(std::current_exception(), read_error);
        }
      });
    }
    int write_rc = DROVIK_OK;
    try {
      write_rc = out(head.data(), head.size(), error);
      if (write_rc == DROVIK_OK) write_rc = out(inner.data(), inner.size(), error);
    } catch (...) {
      write_rc = failure_of(std::current_exception(), error);
    }
    std::vector<uint8_t>().swap(inner);
    if (reader.joinable()) reader.join();
    if (write_rc == DROVIK_OK && read_rc != DROVIK_OK) {
      write_rc = read_rc;
      error = read_error;
    }
    if (write_rc != DROVIK_OK) {
      fill_stats(p, runs);
      return write_rc;
    }
    tell_member(p, m);
    if (last) break;
  }
  fill_stats(p, runs);
  map.finish();
  return DROVIK_OK;
}

int compress_one_member(const uint8_t* data, size_t size, const std::string& name, int64_t mtime,
                        const MemberMark* mark, const drovik_params& p, std::vector<uint8_t>& out,
                        std::string& error) {
  ProgressMap map;
  const RunSettings settings = mapped_settings(p, map);
  if (cancel_asked(p, error)) return DROVIK_E_CANCELLED;
  MemberInput cur;
  cur.data = data;
  cur.size = size;
  std::vector<uint8_t> inner;
  CodecInfo run;
  InnerHeader ih;
  bool coded = false;
  int rc = code_member(cur, false, settings, inner, ih, run, coded, error);
  if (rc == DROVIK_OK && cancel_asked(p, error)) rc = DROVIK_E_CANCELLED;
  if (coded) fill_stats(p, run);
  if (rc != DROVIK_OK) return rc;
  const std::vector<uint8_t> head =
      build_container_head(name, mtime, data, size, inner.size(), ih, mark, cur.sha256);
  out.clear();
  out.reserve(head.size() + inner.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), inner.begin(), inner.end());
  map.finish();
  return DROVIK_OK;
}

// ---- reading archives member by member ----

namespace {

const char* const SIZE_MISMATCH =
    "corrupt DVKP container: size mismatch (truncated or trailing bytes)";

bool is_member_head(const uint8_t* p, size_t n) {
  return container_member_layout(container_version(p, n));
}

}  // namespace

int BufferSource::next(bool first, const uint8_t*& bytes, size_t& size, bool& end, std::string&) {
  end = !first && pos_ == size_;
  bytes = bytes_ + pos_;
  size = size_ - pos_;
  if (end) return DROVIK_OK;
  if (is_member_head(bytes, size) || (concatenated_ && is_container(bytes, size))) {
    const uint64_t length = container_length(bytes, size);
    if (length != 0 && length <= size) size = static_cast<size_t>(length);
  }
  pos_ += size;
  return DROVIK_OK;
}

int BufferSource::more(bool& any, std::string&) {
  any = pos_ < size_;
  return DROVIK_OK;
}

int StreamSource::fill(size_t want, std::string& error) {
  while (buf_.size() < want && !in_.ended) {
    const size_t have = buf_.size();
    size_t step = std::min(want, std::max(have + GROW_MIN, 2 * have));
    buf_.resize(step);
    size_t at = have;
    if (peeked_ >= 0 && at < step) {
      buf_.data()[at++] = static_cast<uint8_t>(peeked_);
      peeked_ = -1;
    }
    size_t got = 0;
    const int rc = read_up_to(in_, buf_.data() + at, step - at, got, error);
    buf_.resize(at + got);
    if (rc) return rc;
  }
  if (peeked_ >= 0 && buf_.size() < want) {
    const size_t at = buf_.size();
    buf_.resize(at + 1);
    buf_.data()[at] = static_cast<uint8_t>(peeked_);
    peeked_ = -1;
  }
  return DROVIK_OK;
}

int StreamSource::next(bool first, const uint8_t*& bytes, size_t& size, bool& end,
                       std::string& error) {
  buf_.clear();
  end = false;
  // The magic decides first, so that what is no archive is not read on.
  int rc = fill(4, error);
  if (rc) return rc;
  const bool container = buf_.size() == 4 && is_container(buf_.data(), buf_.size());
  if (container || (first && buf_.size() == 4 && inner_generation(buf_.data()) == 0)) {
    // A container's fixed part, or enough bytes of something else for the parser to
    // name it by its magic.
    if ((rc = fill(DVKP_HEADER, error))) return rc;
  }
  const uint8_t* head = buf_.data();
  const size_t have = buf_.size();
  if (have == 0 && !first) {
    end = true;
  } else if (!container) {
    // A bare inner archive is read whole, as it always was.
    if (first && have == 4 && inner_generation(head) != 0 &&
        (rc = fill(size_t(DVK_ORIG_MAX) * 2, error)))
      return rc;
  } else if (have == DVKP_HEADER) {
    const size_t fixed = container_fixed_size(container_version(head, have));
    if (fixed && (rc = fill(fixed, error))) return rc;
    head = buf_.data();
    const uint64_t length = container_length(head, buf_.size());
    if (length != 0) {
      if (container_inner_size(head) > container_inner_bound(head)) {
        error = SIZE_MISMATCH;
        return DROVIK_E_CORRUPT;
      }
      if ((rc = fill(static_cast<size_t>(length), error))) return rc;
    }
  }
  // Whatever is short or wrong here, the container reader names.
  bytes = buf_.data();
  size = buf_.size();
  return DROVIK_OK;
}

int StreamSource::more(bool& any, std::string& error) {
  any = peeked_ >= 0;
  if (any || in_.ended) return DROVIK_OK;
  uint8_t b = 0;
  size_t got = 0;
  if (int rc = read_up_to(in_, &b, 1, got, error)) return rc;
  if (got) peeked_ = b;
  any = got != 0;
  return DROVIK_OK;
}

int read_member_head(const uint8_t* head, size_t size, MemberMark& mark, uint64_t& length,
                     std::string& error) {
  const uint32_t version = container_version(head, size);
  if (version == 0) {
    error = size < 8 ? "corrupt archive: a member header needs at least 8 bytes"
                     : "corrupt archive: not a member (no DVKP container)";
    return DROVIK_E_CORRUPT;
  }
  const size_t fixed = container_fixed_size(version);
  if (fixed == 0) {
    error = "unsupported DVKP container version " + std::to_string(version);
    return DROVIK_E_UNSUPPORTED;
  }
  if (size < fixed) {
    error = "corrupt archive: a member header of version " + std::to_string(version) + " needs " +
            std::to_string(fixed) + " bytes, " + std::to_string(size) + " given";
    return DROVIK_E_CORRUPT;
  }
  length = container_length(head, size);
  if (length == 0 || container_inner_size(head) > container_inner_bound(head)) {
    error = "corrupt or truncated DVKP container header";
    return DROVIK_E_CORRUPT;
  }
  // Its CRC is checked when the member is decoded.
  peek_member_mark(head, size, mark);
  return DROVIK_OK;
}

int decode_one_member(const uint8_t* bytes, size_t size, const drovik_params& p, MemberMark& mark,
                      std::vector<uint8_t>& decoded, std::string& error) {
  uint64_t length = 0;
  MemberMark place;
  if (int rc = read_member_head(bytes, size, place, length, error)) return rc;
  if (length != size) {
    error = length > size ? "corrupt archive: the member is truncated (" + std::to_string(size) +
                                " of " + std::to_string(length) + " bytes)"
                          : "corrupt archive: trailing bytes after the member";
    return DROVIK_E_CORRUPT;
  }
  ProgressMap map;
  const RunSettings settings = mapped_settings(p, map);
  if (cancel_asked(p, error)) return DROVIK_E_CANCELLED;
  Parsed a;
  if (int rc = parse_archive(bytes, size, a, error)) return rc;
  const Container& c = a.container;
  if (c.has_member_mark()) {
    mark = c.member;
    if (mark.last && mark.total_size != mark.offset + a.inner.orig_size) {
      error = "corrupt archive: the last member starts at byte " + std::to_string(mark.offset) +
              " and holds " + std::to_string(a.inner.orig_size) +
              " bytes, but says the whole has " + std::to_string(mark.total_size);
      return DROVIK_E_CORRUPT;
    }
  } else {
    mark = MemberMark();
    mark.last = true;
    mark.total_size = a.inner.orig_size;
    std::memcpy(mark.total_sha256, c.sha256, 32);
  }
  CodecInfo run;
  decoded.clear();
  const int rc = decode_parsed(bytes, size, a, settings, decoded, run, error);
  fill_stats(p, run);
  if (rc == DROVIK_OK) map.finish();
  return rc;
}

int walk_members(MemberSource& src, const drovik_params& p, Walk walk, const MemberSink* out,
                 drovik_info* info, std::string& error) {
  ProgressMap map;
  const RunSettings settings = mapped_settings(p, map);
  CodecInfo runs;
  bool ran = false;
  auto done = [&](int rc) {
    if (ran) fill_stats(p, runs);
    return rc;
  };
  Sha256 whole;
  uint64_t offset = 0;     // in the original of the archive being walked
  uint64_t delivered = 0;  // in the originals of all archives walked
  uint32_t archive = 0;    // archives of a concatenation walked before this one
  uint32_t members_before = 0;
  drovik_info total;
  drovik_info_init(&total);
  std::vector<uint8_t> decoded;
  for (uint32_t k = 0;; k++) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool end = false;
    if (cancel_asked(p, error)) return done(DROVIK_E_CANCELLED);
    if (int rc = src.next(k == 0 && archive == 0, bytes, size, end, error)) return done(rc);
    const std::string at =
        (archive > 0 ? "archive " + std::to_string(archive + 1) + ", " : std::string()) +
        "member " + std::to_string(k);
    if (end) {
      error = "corrupt archive: " + at + " is missing (the archive ends early)";
      return done(DROVIK_E_CORRUPT);
    }
    if (k == 0 && archive > 0 && !is_container(bytes, size)) {
      error = "corrupt archive: the bytes after archive " + std::to_string(archive) +
              " are not an archive";
      return done(DROVIK_E_CORRUPT);
    }
    if (k > 0 && !is_member_head(bytes, size)) {
      error = "corrupt archive: " + at + " is not a member of this archive";
      return done(DROVIK_E_CORRUPT);
    }
    const bool named = k > 0 || archive > 0;  // errors say where they are
    Parsed a;
    if (int rc = parse_archive(bytes, size, a, error)) {
      if (named)
        error = error.rfind("corrupt", 0) == 0 ? error + " (" + at + ")"
                                               : "corrupt archive: " + at + ": " + error;
      return done(rc);
    }
    const Container& c = a.container;
    const bool multi = c.present && c.has_member_mark();
    const bool last = !multi || c.member.last;
    const uint64_t orig = a.inner.orig_size;
    if (multi && c.member.index != k) {
      error = "corrupt archive: member " + std::to_string(c.member.index) + " found where " + at +
              " belongs (a member is missing, repeated or out of order)";
      return done(DROVIK_E_CORRUPT);
    }
    if (multi && c.member.offset != offset) {
      error = "corrupt archive: " + at + " starts at byte " + std::to_string(c.member.offset) +
              " of the original, not at " + std::to_string(offset);
      return done(DROVIK_E_CORRUPT);
    }
    if (multi && last && c.member.total_size != offset + orig) {
      error = "corrupt archive: the members hold " + std::to_string(offset + orig) +
              " bytes, the last member says " + std::to_string(c.member.total_size);
      return done(DROVIK_E_CORRUPT);
    }
    // After the last member: the end, another archive of a concatenation, or bytes that
    // are refused. A stream is not read past the archive unless a concatenation may follow.
    bool another = false;
    if (last && (p.concatenated || src.knows_end())) {
      if (int rc = src.more(another, error)) return done(rc);
      if (another && !p.concatenated) {
        error = multi ? "corrupt archive: trailing bytes after the last member" : SIZE_MISMATCH;
        return done(DROVIK_E_CORRUPT);
      }
    }
    if (k == 0 && archive == 0) {
      total = info_of(a, size);
      if (info) give_info(total, info);
    } else {
      total.archive_size += size;
      total.inner_size += size - a.inner_offset;
      total.original_size += orig;
      total.chunk_count += a.inner.chunk_count;
      total.raw_chunks += a.records.raw_chunks;
      if (k == 0) total.container &= c.present ? 1 : 0;
    }
    if (walk != Walk::info) {
      map.done = delivered;
      map.cur = orig;
      map.ahead = last && !another ? 0 : orig;
      CodecInfo run;
      decoded.clear();
      const int rc = decode_parsed(bytes, size, a, settings, decoded, run, error);
      ran = true;
      add_run(runs, run);
      if (rc != DROVIK_OK) {
        if (named) error += " (" + at + ")";
        return done(rc);
      }
      if (multi) whole.update(decoded.data(), decoded.size());
      if (multi && last) {
        uint8_t digest[32];
        whole.finish(digest);
        if (std::memcmp(digest, c.member.total_sha256, 32) != 0) {
          error = "corrupt archive: SHA-256 mismatch over the whole original" +
                  (archive > 0 ? " (archive " + std::to_string(archive + 1) + ")" : std::string());
          return done(DROVIK_E_CORRUPT);
        }
      }
    }
    if (multi && last) std::memcpy(total.sha256, c.member.total_sha256, 32);
    drovik_member m{};
    m.size = sizeof m;
    m.index = k;
    m.last = last ? 1 : 0;
    m.chunk_count = a.inner.chunk_count;
    m.offset = offset;
    m.original_size = orig;
    m.archive_size = size;
    tell_member(p, m);
    offset += orig;
    delivered += orig;
    if (out) {
      if (cancel_asked(p, error)) return done(DROVIK_E_CANCELLED);
      if (int rc = (*out)(decoded, error)) return done(rc);
    }
    if (last) {
      total.members = members_before + k + 1;
      total.archives = archive + 1;
      if (!another) break;
      // The next archive of the concatenation starts over: its own members, its own
      // whole-original digest.
      members_before = total.members;
      archive++;
      offset = 0;
      whole = Sha256();
      k = UINT32_MAX;  // the loop's increment makes it 0
    }
  }
  // A concatenation has no one digest.
  if (total.archives > 1) std::memset(total.sha256, 0, sizeof total.sha256);
  if (info) give_info(total, info);
  if (walk != Walk::info) map.finish();
  return done(DROVIK_OK);
}

}  // namespace api

}  // namespace drovik
