// Chunk waves: the rest chunks coded through the chunk entry from template copies, with the pool
// dictionary and, for long files, dictionaries that move along in segments.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/run_context.h"
#include "common/threads.h"
#include "format/inner.h"
#include "common/stop_flag.h"
#include "model/chunk_coder.h"
#include "model/coder_watch.h"
#include "model/stream_state.h"
#include "model/tables.h"
#include "prime/archive_plan.h"
#include "prime/prime.h"

namespace drovik {

// A dictionary with its index: bytes and the six tables of its index (21 bits).
struct IndexedDict {
  std::vector<uint8_t> bytes;
  std::vector<int> head4, head8, prev4, prev8, older4, older8;
  size_t len() const { return bytes.size(); }
  const int* tab(const std::vector<int>& t) const { return t.empty() ? nullptr : t.data(); }
  // What the primed coders search: the bytes and the index, masked to DVK_DICT_MASK.
  drovik::DictView view() const;
};

constexpr int DVK_DICT_BITS = 21;
constexpr int DVK_DICT_MASK = 0x1FFFFF;

// A tracked buffer of the run for one model state, laid on large pages where the system
// allows (raw, when given, receives the allocation to free); throws
// drovik::BackendFailure for this site when memory is exhausted.
uint8_t* state_buffer(drovik::RunContext& run, uint64_t bytes, int site, void** raw = nullptr);

// Number of chunk states held at once: the run's wave budget (DVK_CPU_WAVE_MB), or without
// one the generation's own (own_budget), over the state size, at least 4, at most nch and
// 1024.
int wave_cap(const drovik::RunContext& run, uint64_t state_bytes, int nch,
             uint64_t own_budget = DEFAULT_WAVE_BUDGET);

// Builds the index over d.bytes; an empty dictionary gets no index. threads <= 1: on the
// calling thread.
void index_dict(IndexedDict& d, int threads);

// The dictionaries of an archive's rest chunks, the same on both sides: the pool's bytes
// (with room for one segment's), and segment s's (s >= 1), the pool's bytes followed by
// the plan's segment_bytes(s) of the original, indexed on threads.
void build_pool_dict(IndexedDict& d, const std::vector<uint8_t>& pool, const ArchivePlan& plan,
                     int threads);
void build_segment_dict(IndexedDict& d, const std::vector<uint8_t>& pool, const ArchivePlan& plan,
                        int s, const uint8_t* original, int threads);

// Chunk states of the wave workers. Each worker owns one slot, which the chunk entry
// refills from the template before every chunk, so the states in memory are one per worker.
struct WaveStates {
  uint64_t state_bytes = 0;
  std::vector<uint8_t*> slots;
  std::vector<void*> raw;  // the allocations, for release

  // lazy: each state is allocated when its worker first asks for it (slot).
  void init(drovik::RunContext& run, uint64_t state_bytes, int nslots, bool lazy = false);
  // Slot w's state, allocated again after a release.
  uint8_t* slot(drovik::RunContext& run, int w);
  // Frees slot w's state: a worker that has no chunk left, or one of runs that share seats
  // between its chunks.
  void release(drovik::RunContext& run, int w);
};

// Builds the segment dictionaries of a compression ahead of the wave loop, at most two
// segments ahead of the segment the loop works on.
class SegmentFeeder {
 public:
  // The plan and the bytes must outlive the feeder's work (until stop).
  void start(const ArchivePlan* plan, const std::vector<uint8_t>* pool, const uint8_t* src);
  // Waits for segment s's dictionary and hands it over.
  void take(int s, IndexedDict& into);
  // The loop's run before segment s has no chunk left to hand out: s may be built now, while
  // the run's last chunks finish and its idle workers hold no states.
  void approach(int s);
  void stop();  // lets the builder finish and joins it
  ~SegmentFeeder() { stop(); }
  SegmentFeeder() = default;
  SegmentFeeder(const SegmentFeeder&) = delete;
  SegmentFeeder& operator=(const SegmentFeeder&) = delete;

 private:
  void run();
  const ArchivePlan* plan_ = nullptr;
  const std::vector<uint8_t>* pool_ = nullptr;
  const uint8_t* src_ = nullptr;
  int nseg_ = 0;
  std::vector<IndexedDict> rec_;
  // Guarded by mu_: which dictionaries are built, the segment the loop works on, stop.
  std::vector<char> ready_;
  int current_ = 0;
  int approached_ = 0;
  bool quit_ = false;
  bool failed_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  drovik::BackgroundTask builder_;  // last: joined first when the feeder goes
};

// Checks each decoded chunk as soon as it is final: that its coded record did not end
// early, and that its bytes match the original's CRC-32 when the caller gave them. A
// damaged chunk stops the chunks after it in its list through the run's stop flag; those
// before it finish, so the damage reported is the first in the list whichever thread saw
// it first.
class ChunkVerifier {
 public:
  // Starts checking out's chunks, with the CRC-32s when given (inactive with a count that
  // is not the archive's); stop is the run's flag.
  void init(const uint32_t* crcs, size_t count, const uint8_t* out, uint64_t chunk, uint64_t S,
            uint64_t n, StopFlag* stop);
  // Chunk c at `position` in its list, decoded as its watch says: false when it is
  // damaged. A chunk stopped before its end is not checked.
  bool check(int64_t position, int c, const CoderWatch& watch);
  bool failed() const { return failed_.load(); }
  // The first damage in list order, in the words of the container's own check.
  std::string message() const;
  // The chunks checked so far (every chunk begun) and the bytes their coders decoded.
  uint64_t chunks_begun() const { return chunks_.load(); }
  uint64_t bytes_decoded() const { return bytes_.load(); }

 private:
  bool damaged(int64_t position, int c, bool ends_early);
  const uint32_t* crcs_ = nullptr;
  const uint8_t* out_ = nullptr;
  uint64_t chunk_ = 0, S_ = 0;
  StopFlag* stop_ = nullptr;
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> chunks_{0}, bytes_{0};
  mutable std::mutex mu_;  // guards the first damage
  int64_t first_position_ = 0;
  int first_chunk_ = -1;
  bool first_ends_early_ = false;
};

// The run a wave loop belongs to: the run's context, the direction, the chunks held at
// once, the model's words (the flags as the model sees them) and tables.
struct WaveRun {
  drovik::RunContext* run = nullptr;
  bool decode = false;
  int W = 1;
  drovik::ModelWords words{};
  drovik::Tabs tabs;
  bool progress = false;  // compression reports progress per wave
};

// The chunks a wave loop codes: the list, the chunk size, the input's size, the chunk
// count and the slot size. A compression may add chunks to code from a cold model (no
// template, no dictionary), handed out before the list's first run.
struct WaveChunks {
  const std::vector<int>* list = nullptr;
  uint64_t chunk = 0, S = 0, n = 0, bound = 0;
  const std::vector<int>* cold = nullptr;
};

// The templates chunk states start from: the main one, or local ones (chunk c starts from
// local template c * L / n).
struct WaveTemplates {
  ByteView main;
  // When set: the main template is still being made; the first chunk that needs it calls
  // this (once), which waits for it and returns it. Cold chunks go on meanwhile.
  std::function<ByteView()> await_main;
  drovik::Scalars sc{};
  const std::vector<std::vector<uint8_t>>* local = nullptr;
  const std::vector<drovik::Scalars>* local_sc = nullptr;
  int local_count() const { return local ? static_cast<int>(local->size()) : 0; }
};

// The dictionary: the pool's, replaced by segment dictionaries as the plan's segments say
// (no plan: one dictionary for the whole list). The encoder gets them from the feeder; the
// decoder builds them from the pool bytes and the output.
struct WaveDict {
  IndexedDict* dict = nullptr;
  const ArchivePlan* segments = nullptr;
  SegmentFeeder* feeder = nullptr;
  const std::vector<uint8_t>* pool = nullptr;
};

// Compression: plain input, the run's chunk slots (bound bytes each) and chunk words.
struct WaveEncodeIo {
  const uint8_t* src = nullptr;
  uint8_t* slots = nullptr;
  uint32_t* words = nullptr;
};

// Decompression: payloads in the archive, stored words, the output, and the check of
// every decoded chunk (a mismatch stops the loop).
struct WaveDecodeIo {
  const uint8_t* archive = nullptr;
  const uint64_t* payload_at = nullptr;
  const uint32_t* stored = nullptr;
  uint8_t* dst = nullptr;
  ChunkVerifier* verify = nullptr;
};

// Everything one wave loop needs, for either direction.
struct WaveSetup {
  WaveRun run;
  WaveChunks chunks;
  WaveTemplates templates;
  WaveDict dict;
  WaveEncodeIo enc;
  WaveDecodeIo dec;
};

struct WaveStats {
  double broadcast_ms = 0;
  double loop_ms = 0;
};

// The wave loop on a driver thread of its own, so that the caller can run a stage of its
// own once the first wave is coded: start, then optionally wait_first_wave, then join.
class WaveLoop {
 public:
  explicit WaveLoop(WaveSetup& ws) : ws_(ws) {}
  WaveLoop(const WaveLoop&) = delete;
  WaveLoop& operator=(const WaveLoop&) = delete;
  void start();
  // Returns once the first wave of chunks is coded: true, or false when the loop failed.
  bool wait_first_wave();
  // Waits for the end of the loop; rethrows its failure.
  WaveStats join();

 private:
  void drive();
  void mark_first_wave(bool failed);
  WaveSetup& ws_;
  WaveStats stats_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool first_done_ = false;
  bool failed_ = false;
  drovik::BackgroundTask driver_;  // last: joined first when the loop goes
};

// The whole loop on the calling thread's behalf.
WaveStats run_waves(WaveSetup& ws);

}  // namespace drovik
