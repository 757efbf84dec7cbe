// The one entry through which a chunk reaches the model: a record of where the chunk's
// state comes from, and a coder that starts a state from it on a given buffer and codes
// the chunk in either direction, or learns from it (priming).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "format/model_words.h"
#include "model/dict_view.h"
#include "model/generation.h"
#include "model/stream_state.h"
#include "model/tables.h"

namespace drovik {

struct ByteView {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};
struct ByteSpan {
  uint8_t* data = nullptr;
  uint64_t size = 0;
};

// Where a chunk state comes from: the model's words (and the generation they pick, looked
// up once), the template bytes it starts from or a cold start, the scalars it takes over,
// and the dictionary its match model searches.
struct ChunkSource {
  const ModelWords* words = nullptr;
  const ModelGeneration* model = nullptr;
  const uint8_t* tmpl = nullptr;  // null: a cold model
  uint64_t tmpl_bytes = 0;
  const Scalars* scalars = nullptr;  // null: match counters at 2, word hashes 0
  DictView dict;
  // Parts a chunk is cut into, each coded from a fresh state of this source (cold sources
  // only; see ChunkCoder::part_of).
  int parts = 1;

  static ChunkSource cold(const ModelWords& w);
  static ChunkSource primed(const ModelWords& w, ByteView tmpl, const Scalars& sc,
                            const DictView& dict);
  // The same source with another template and its scalars (the local templates).
  ChunkSource with_template(ByteView t, const Scalars& sc) const;
  uint64_t state_bytes() const { return model->state_bytes(*words); }
};

// Codes chunks with the run's tables. start_ns, when given, sums the time spent starting
// chunk states from templates (the copies of the templates).
class ChunkCoder {
 public:
  explicit ChunkCoder(const Tabs& tabs, std::atomic<uint64_t>* start_ns = nullptr)
      : tabs_(tabs), start_ns_(start_ns) {}

  // Codes chunk into slot on a state started on buf (src.state_bytes() bytes); stores the
  // chunk raw when coding does not make it strictly smaller. Returns the chunk word, which
  // means nothing when the watch stopped the coder (watch->end).
  uint32_t encode(const ChunkSource& src, uint8_t* buf, ByteView chunk, ByteSpan slot,
                  CoderWatch* watch = nullptr) const;
  // Decodes the chunk of word `word` from slot into chunk. A raw chunk is copied without
  // starting a state. A stored length beyond the slot is cut to the slot, so a damaged
  // word never makes the decoder read another chunk's bytes; missing bytes read as zeros.
  // With a watch, a decoder that reads past its record by more than its coder allows, or
  // whose run stops, ends at once (watch->end says which); the chunk is then incomplete.
  void decode(const ChunkSource& src, uint8_t* buf, uint32_t word, ByteView slot, ByteSpan chunk,
              CoderWatch* watch = nullptr) const;

  // Decodes part `part` of src.parts of the chunk of word `word` into its bytes of chunk
  // (the whole chunk's span); the parts decode independently, on any threads. With a watch
  // as in decode, for this part's stream.
  void decode_part(const ChunkSource& src, uint8_t* buf, uint32_t word, ByteView slot,
                   ByteSpan chunk, int part, CoderWatch* watch = nullptr) const;

  // Bytes [begin, end) of part p of `parts` of a chunk of len bytes: parts of
  // ceil(len / parts) bytes, the last one shorter, empty ones at the end of a short chunk.
  struct PartRange {
    uint64_t begin, end;
  };
  static PartRange part_of(uint64_t len, int parts, int p);

  const Tabs& tabs() const { return tabs_; }

 private:
  uint32_t encode_whole(const ChunkSource& src, uint8_t* buf, ByteView chunk, ByteSpan slot,
                        CoderWatch* watch) const;
  void decode_whole(const ChunkSource& src, uint8_t* buf, uint32_t word, ByteView slot,
                    ByteSpan chunk, CoderWatch* watch) const;
  std::unique_ptr<ChunkModel> start(uint8_t* buf, const ChunkSource& src) const;
  const Tabs& tabs_;
  std::atomic<uint64_t>* start_ns_;
};

// A state kept across passes (priming): started like a chunk state, then only learns.
class LearningState {
 public:
  LearningState(const ChunkSource& src, const Tabs& tabs, uint8_t* buf);
  // Learning gives up every few KB once stop is raised.
  void stop_on(const StopFlag* stop) { m_->stream().stop = stop; }
  // Learns positions [from, to) of hist (positions count from hist).
  void learn(const uint8_t* hist, uint64_t from, uint64_t to);
  // Ends a pass: the per-stream registers go back to their start values.
  void end_pass();
  // One whole pass over d[0..n).
  void pass(const uint8_t* d, uint64_t n) {
    learn(d, 0, n);
    end_pass();
  }
  // One whole pass over d[0..n) as a template learns it (the generation's rule), on at most
  // `threads` threads; the result never depends on their number.
  void template_pass(const uint8_t* d, uint64_t n, int threads);
  // The match counters and word hashes a chunk state takes over from this one.
  Scalars scalars() const;

 private:
  std::unique_ptr<ChunkModel> m_;
};

}  // namespace drovik
