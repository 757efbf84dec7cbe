// Archives of several members (see members.h).
#include "codec/members.h"

#include "codec/e8e9.h"
#include "codec/memory.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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

bool Block::hand_out(void** out, size_t* out_size) {
  if (!data_) data_ = static_cast<uint8_t*>(std::malloc(1));
  if (!data_) return false;
  *out = std::exchange(data_, nullptr);
  *out_size = std::exchange(size_, 0);
  cap_ = 0;
  return true;
}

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
  while (buf().size() < want && !in_.ended) {
    const size_t have = buf().size();
    size_t step = std::min(want, std::max(have + GROW_MIN, 2 * have));
    buf().resize(step);
    size_t at = have;
    if (peeked_ >= 0 && at < step) {
      buf().data()[at++] = static_cast<uint8_t>(peeked_);
      peeked_ = -1;
    }
    size_t got = 0;
    const int rc = read_up_to(in_, buf().data() + at, step - at, got, error);
    buf().resize(at + got);
    if (rc) return rc;
  }
  if (peeked_ >= 0 && buf().size() < want) {
    const size_t at = buf().size();
    buf().resize(at + 1);
    buf().data()[at] = static_cast<uint8_t>(peeked_);
    peeked_ = -1;
  }
  return DROVIK_OK;
}

int StreamSource::next(bool first, const uint8_t*& bytes, size_t& size, bool& end,
                       std::string& error) {
  current_ ^= 1;
  buf().clear();
  end = false;
  // The magic decides first, so that what is no archive is not read on.
  int rc = fill(4, error);
  if (rc) return rc;
  const bool container = buf().size() == 4 && is_container(buf().data(), buf().size());
  if (container || (first && buf().size() == 4 && inner_generation(buf().data()) == 0)) {
    // A container's fixed part, or enough bytes of something else for the parser to
    // name it by its magic.
    if ((rc = fill(DVKP_HEADER, error))) return rc;
  }
  const uint8_t* head = buf().data();
  const size_t have = buf().size();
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
    head = buf().data();
    const uint64_t length = container_length(head, buf().size());
    if (length != 0) {
      if (container_inner_size(head) > container_inner_bound(head)) {
        error = SIZE_MISMATCH;
        return DROVIK_E_CORRUPT;
      }
      if ((rc = fill(static_cast<size_t>(length), error))) return rc;
    }
  }
  // Whatever is short or wrong here, the container reader names.
  bytes = buf().data();
  size = buf().size();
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
                      ZeroedBytes& decoded, std::string& error) {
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
  decoded = ZeroedBytes();
  const int rc = decode_parsed(bytes, size, a, settings, decoded, run, error);
  fill_stats(p, run);
  if (rc == DROVIK_OK) map.finish();
  return rc;
}

namespace {

// One member of a walk: what reading and checking it found, and its decode, which may run on
// a thread of its own beside the decode of the member before it.
struct WalkedMember {
  int rc = DROVIK_OK;  // what reading it found; the walk reports it in its turn
  std::string error;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  Parsed a;
  std::string at;  // "member 3", "archive 2, member 0"
  bool named = false, multi = false, last = false, another = false;
  uint32_t index = 0, archive = 0, members_before = 0;
  uint64_t offset = 0;  // in the original of its archive
  uint32_t order = 0;   // its place among the decodes of the walk
  // Seats the walk holds for its prime stage beside the member before it, given back when
  // its rest chunks begin or its decode ends.
  std::atomic<int> prime_seats{0};
  // Its decode: the bytes, the run's figures and its status.
  ZeroedBytes decoded;
  CodecInfo run;
  int decode_rc = DROVIK_OK;
  std::string decode_error;
  std::thread thread;
  // Guarded by mu: its rest chunks have begun, its decode has ended.
  std::mutex mu;
  std::condition_variable cv;
  bool rest_begun = false, ended = false;

  void mark(bool WalkedMember::*flag) {
    {
      std::lock_guard<std::mutex> lk(mu);
      this->*flag = true;
    }
    cv.notify_all();
  }
  // Waits until the rest chunks have begun (or the decode ended), or until the decode
  // ended; meanwhile, every few milliseconds, relay is called on the waiting thread.
  template <class Relay>
  void wait_rest_begun(const Relay& relay) {
    wait([&] { return rest_begun || ended; }, relay);
  }
  template <class Relay>
  void wait_ended(const Relay& relay) {
    wait([&] { return ended; }, relay);
  }

 private:
  template <class Until, class Relay>
  void wait(const Until& until, const Relay& relay) {
    std::unique_lock<std::mutex> lk(mu);
    while (!until()) {
      cv.wait_for(lk, std::chrono::milliseconds(20));
      lk.unlock();
      relay();
      lk.lock();
    }
    lk.unlock();
    relay();
  }
};

// The cores of members decoded one beside the next: a wave worker holds a seat while it codes
// a chunk, and a lower order gets a free seat first (order 0: a member's prime stage, then
// the members in archive order), so the chunk states held stay one per seat. A member's rest
// chunks may take seats once the member before it has begun its own (open_to): the walk
// holds two members at most, and the earlier one still wins every seat it waits for, so
// the later one only fills the cores the earlier one's last chunks leave idle. Once the
// walk is abandoned, nobody gets a seat.
class WalkSeats {
 public:
  explicit WalkSeats(int seats) : free_(seats) {}
  bool take(uint32_t order) {
    std::unique_lock<std::mutex> lk(mu_);
    waiting_[order]++;
    cv_.wait(lk, [&] {
      return refused(order) || (free_ > 0 && order <= open_ && waiting_.begin()->first == order);
    });
    if (--waiting_[order] == 0) waiting_.erase(order);
    if (refused(order)) {
      cv_.notify_all();
      return false;
    }
    free_--;
    cv_.notify_all();
    return true;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      free_++;
    }
    cv_.notify_all();
  }
  // Orders up to this one may take seats.
  void open_to(uint32_t order) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      open_ = std::max(open_, order);
    }
    cv_.notify_all();
  }
  // From this order on (and the prime stage, which is a later member's) nobody gets a
  // seat: a member that failed stops the ones after it, never the one before it.
  void abandon_from(uint32_t order) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      refuse_from_ = std::min(refuse_from_, order);
    }
    cv_.notify_all();
  }
  void abandon() { abandon_from(0); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
  std::map<uint32_t, int> waiting_;  // workers waiting, by their order
  uint32_t open_ = 1;                // the first member's
  uint32_t refuse_from_ = UINT32_MAX;
  bool refused(uint32_t order) const {
    return refuse_from_ != UINT32_MAX && (order == 0 || order >= refuse_from_);
  }
};

// Where the walk stands: the member to read next.
struct WalkCursor {
  uint32_t index = 0, archive = 0, members_before = 0;
  uint64_t offset = 0;
  bool finished = false;  // the last member of the last archive is read
};

// Progress of members decoded one beside the next: only the member whose turn it is
// reports, and its last report reaches the walk's map on the calling thread (relay).
struct WalkProgress {
  ProgressMap* map = nullptr;
  std::mutex mu;
  const WalkedMember* current = nullptr;
  bool pending = false;
  double fraction = 0;
  const char* stage = nullptr;
  void report(const WalkedMember* m, double f, const char* what) {
    std::lock_guard<std::mutex> lk(mu);
    if (m != current) return;
    pending = true;
    fraction = f;
    stage = what;
  }
  void relay() {
    std::lock_guard<std::mutex> lk(mu);
    relay_locked();
  }
  void turn(const WalkedMember* m, uint64_t done, uint64_t cur, uint64_t ahead) {
    std::lock_guard<std::mutex> lk(mu);
    relay_locked();
    current = m;
    map->done = done;
    map->cur = cur;
    map->ahead = ahead;
  }

 private:
  void relay_locked() {
    if (!pending) return;
    pending = false;
    map->report(fraction, stage);
  }
};

}  // namespace

int walk_members(MemberSource& src, const drovik_params& p, Walk walk, const MemberSink* out,
                 drovik_info* info, std::string& error) {
  ProgressMap map;
  const RunSettings settings = mapped_settings(p, map);
  WalkProgress progress;
  progress.map = &map;
  CodecInfo runs;
  bool ran = false;
  auto done = [&](int rc) {
    if (ran) fill_stats(p, runs);
    return rc;
  };
  // A member's prime stage and templates run while the member before it decodes its rest
  // chunks; its own rest chunks wait for that member's end. The caller's cancellation poll
  // is never asked from two threads at once, so a walk with one decodes one member at a time.
  const bool beside = walk != Walk::info && !p.cancel;
  Sha256 whole;
  uint64_t delivered = 0;  // in the originals of all archives walked
  drovik_info total;
  drovik_info_init(&total);
  WalkCursor cursor;
  WalkSeats seats(run_threads(p.threads, UINT32_MAX));
  uint32_t decodes = 0;  // members whose decode has begun, for their seats' order

  // Reads and checks the member at the cursor into m, and moves the cursor past it.
  auto read_member = [&](WalkedMember& m) {
    const uint32_t k = cursor.index, archive = cursor.archive;
    m.index = k;
    m.archive = archive;
    m.members_before = cursor.members_before;
    m.offset = cursor.offset;
    auto fail = [&](int rc) {
      m.rc = rc;
      m.error = error;
      cursor.finished = true;
    };
    if (!beside && cancel_asked(p, error)) return fail(DROVIK_E_CANCELLED);
    bool end = false;
    if (int rc = src.next(k == 0 && archive == 0, m.bytes, m.size, end, error)) return fail(rc);
    m.at = (archive > 0 ? "archive " + std::to_string(archive + 1) + ", " : std::string()) +
           "member " + std::to_string(k);
    const std::string& at = m.at;
    if (end) {
      error = "corrupt archive: " + at + " is missing (the archive ends early)";
      return fail(DROVIK_E_CORRUPT);
    }
    if (k == 0 && archive > 0 && !is_container(m.bytes, m.size)) {
      error = "corrupt archive: the bytes after archive " + std::to_string(archive) +
              " are not an archive";
      return fail(DROVIK_E_CORRUPT);
    }
    if (k > 0 && !is_member_head(m.bytes, m.size)) {
      error = "corrupt archive: " + at + " is not a member of this archive";
      return fail(DROVIK_E_CORRUPT);
    }
    m.named = k > 0 || archive > 0;  // errors say where they are
    Parsed& a = m.a;
    if (int rc = parse_archive(m.bytes, m.size, a, error)) {
      if (m.named)
        error = error.rfind("corrupt", 0) == 0 ? error + " (" + at + ")"
                                               : "corrupt archive: " + at + ": " + error;
      return fail(rc);
    }
    const Container& c = a.container;
    m.multi = c.present && c.has_member_mark();
    m.last = !m.multi || c.member.last;
    const uint64_t orig = a.inner.orig_size;
    if (m.multi && c.member.index != k) {
      error = "corrupt archive: member " + std::to_string(c.member.index) + " found where " + at +
              " belongs (a member is missing, repeated or out of order)";
      return fail(DROVIK_E_CORRUPT);
    }
    if (m.multi && c.member.offset != m.offset) {
      error = "corrupt archive: " + at + " starts at byte " + std::to_string(c.member.offset) +
              " of the original, not at " + std::to_string(m.offset);
      return fail(DROVIK_E_CORRUPT);
    }
    if (m.multi && m.last && c.member.total_size != m.offset + orig) {
      error = "corrupt archive: the members hold " + std::to_string(m.offset + orig) +
              " bytes, the last member says " + std::to_string(c.member.total_size);
      return fail(DROVIK_E_CORRUPT);
    }
    // After the last member: the end, another archive of a concatenation, or bytes that
    // are refused. A stream is not read past the archive unless a concatenation may follow.
    if (m.last && (p.concatenated || src.knows_end())) {
      if (int rc = src.more(m.another, error)) return fail(rc);
      if (m.another && !p.concatenated) {
        error = m.multi ? "corrupt archive: trailing bytes after the last member" : SIZE_MISMATCH;
        return fail(DROVIK_E_CORRUPT);
      }
    }
    if (k == 0 && archive == 0) {
      total = info_of(a, m.size);
      if (info) give_info(total, info);
    } else {
      total.archive_size += m.size;
      total.inner_size += m.size - a.inner_offset;
      total.original_size += orig;
      total.chunk_count += a.inner.chunk_count;
      total.raw_chunks += a.records.raw_chunks;
      if (k == 0) total.container &= c.present ? 1 : 0;
    }
    cursor.offset += orig;
    if (!m.last) {
      cursor.index++;
    } else if (!m.another) {
      cursor.finished = true;
    } else {
      // The next archive of the concatenation starts over: its own members, its own
      // whole-original digest.
      cursor.members_before += k + 1;
      cursor.archive++;
      cursor.index = 0;
      cursor.offset = 0;
    }
  };

  // Decodes m with the walk's settings; beside the member before it, on the walk's seats.
  // The caller's log is never called from two runs at once.
  std::mutex log_mu;
  auto decode = [&](WalkedMember& m) {
    RunSettings s = settings;
    if (beside) {
      if (s.sinks.log)
        s.sinks.log = [&log_mu, log = settings.sinks.log](const char* line) {
          std::lock_guard<std::mutex> lk(log_mu);
          log(line);
        };
      if (p.progress)
        s.sinks.progress = [&progress, &m](double f, const char* stage) {
          progress.report(&m, f, stage);
        };
      s.tuning.rest_begins = [&m, &seats] {
        for (int k = m.prime_seats.exchange(0); k > 0; k--) seats.leave();
        // The next member's rest chunks may take the seats this one's do not want.
        seats.open_to(m.order + 2);
        m.mark(&WalkedMember::rest_begun);
      };
      s.tuning.take_seat = [&seats, order = m.order + 1] { return seats.take(order); };
      s.tuning.leave_seat = [&seats] { seats.leave(); };
    }
    try {
      m.decode_rc = decode_parsed(m.bytes, m.size, m.a, s, m.decoded, m.run, m.decode_error);
    } catch (...) {
      m.decode_rc = failure_of(std::current_exception(), m.decode_error);
    }
    for (int k = m.prime_seats.exchange(0); k > 0; k--) seats.leave();
    if (m.decode_rc == DROVIK_OK)
      seats.open_to(m.order + 2);  // the next member's rest chunks, if not yet open
    else
      seats.abandon_from(m.order + 1);  // the walk ends with this member: the next one stops
    m.mark(&WalkedMember::ended);
  };
  auto start_decode = [&](WalkedMember& m) {
    m.order = decodes++;
    m.thread = std::thread([&decode, &m] { decode(m); });
  };

  // The member whose turn it is, and the one read beside its decode; their threads are
  // joined however the walk ends, the later one first, which stops before its rest chunks
  // when the walk ends early.
  std::unique_ptr<WalkedMember> cur(new WalkedMember), next;
  struct JoinBoth {
    std::unique_ptr<WalkedMember>& a;
    std::unique_ptr<WalkedMember>& b;
    WalkSeats& seats;
    ~JoinBoth() {
      seats.abandon();
      for (WalkedMember* m : {b.get(), a.get()})
        if (m && m->thread.joinable()) m->thread.join();
    }
  } join_both{cur, next, seats};
  // Two members decode at once only when both fit in the memory a run may take.
  const MemoryBound bound = memory_bound(p.memory_limit);
  const uint64_t limit = bound.caller != 0 && (bound.machine == 0 || bound.caller <= bound.machine)
                             ? bound.caller
                             : bound.machine;
  auto need_of = [&](const WalkedMember& m) {
    return decode_need(m.a.inner, m.size - m.a.inner_offset)
        .at(run_threads(p.threads, m.a.inner.chunk_count));
  };
  read_member(*cur);
  for (;;) {
    WalkedMember& m = *cur;
    if (m.rc != DROVIK_OK) {
      error = m.error;
      return done(m.rc);
    }
    if (beside && !m.thread.joinable()) start_decode(m);
    const uint64_t orig = m.a.inner.orig_size;
    if (walk != Walk::info) {
      progress.turn(&m, delivered, orig, m.last && !m.another ? 0 : orig);
      if (beside) {
        // The next member is read, and its prime stage begins, once this one's rest
        // chunks have the workers.
        const auto relay = [&progress] { progress.relay(); };
        if (!cursor.finished) {
          m.wait_rest_begun(relay);
          next.reset(new WalkedMember);
          read_member(*next);
          if (next->rc == DROVIK_OK && (limit == 0 || need_of(m) + need_of(*next) <= limit)) {
            // Its cold chunks decode on seats of the cores this member's chunks give up.
            const int cold = std::min<int>(static_cast<int>(next->a.inner.prime1_chunks),
                                           run_threads(p.threads, UINT32_MAX));
            for (int k = 0; k < cold && seats.take(0); k++) next->prime_seats++;
            start_decode(*next);
          }
        }
        m.wait_ended(relay);
        m.thread.join();
      } else {
        decode(m);
      }
      ran = true;
      add_run(runs, m.run);
      if (m.decode_rc != DROVIK_OK) {
        error = m.decode_error;
        if (m.named) error += " (" + m.at + ")";
        return done(m.decode_rc);
      }
      if (m.multi) whole.update(m.decoded.data(), m.decoded.size());
      if (m.multi && m.last) {
        uint8_t digest[32];
        whole.finish(digest);
        if (std::memcmp(digest, m.a.container.member.total_sha256, 32) != 0) {
          error =
              "corrupt archive: SHA-256 mismatch over the whole original" +
              (m.archive > 0 ? " (archive " + std::to_string(m.archive + 1) + ")" : std::string());
          return done(DROVIK_E_CORRUPT);
        }
      }
    }
    if (m.multi && m.last) std::memcpy(total.sha256, m.a.container.member.total_sha256, 32);
    drovik_member dm{};
    dm.size = sizeof dm;
    dm.index = m.index;
    dm.last = m.last ? 1 : 0;
    dm.chunk_count = m.a.inner.chunk_count;
    dm.offset = m.offset;
    dm.original_size = orig;
    dm.archive_size = m.size;
    tell_member(p, dm);
    delivered += orig;
    if (out) {
      if (cancel_asked(p, error)) return done(DROVIK_E_CANCELLED);
      if (int rc = (*out)(m.decoded, error)) return done(rc);
    }
    m.decoded = ZeroedBytes();
    if (m.last) {
      total.members = m.members_before + m.index + 1;
      total.archives = m.archive + 1;
      if (!m.another) break;
      whole = Sha256();
    }
    if (!next) {
      next.reset(new WalkedMember);
      read_member(*next);
    }
    cur.swap(next);
    next.reset();
  }
  // A concatenation has no one digest.
  if (total.archives > 1) std::memset(total.sha256, 0, sizeof total.sha256);
  if (info) give_info(total, info);
  if (walk != Walk::info) map.finish();
  return done(DROVIK_OK);
}

}  // namespace api

}  // namespace drovik
