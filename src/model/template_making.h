// How a generation makes its templates: what its words say about the training, the
// template primed on whole samples (the encoder, and the decoder once the pool is decoded),
// and the template learned while the decoder still produces the chunks it learns from.
// The pipeline calls these through the generation's row and never asks which one it is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/run_context.h"
#include "common/stop_flag.h"
#include "common/threads.h"
#include "format/model_words.h"
#include "model/chunk_coder.h"
#include "model/stream_state.h"
#include "model/tables.h"

namespace drovik {

// How a template is trained: the model's words, the run's tables, the passes over the
// priming data, the sliced path for long data (parallel), where the timing line goes.
struct TrainSettings {
  const ModelWords& words;
  const Tabs& tabs;
  int passes = 1;
  bool parallel = false;
  const RunContext* ctx = nullptr;
  // Threads a template's learning may take at most; taken by the owner of the run, since
  // learning runs on threads of its own. 0: one.
  int threads = 0;
  // The run's stop flag, when ctx is not given: a training whose run has stopped gives up
  // within a few KB (its template is then of no use).
  const StopFlag* stop = nullptr;
  const StopFlag* stop_flag() const { return stop ? stop : ctx ? &ctx->stop() : nullptr; }
};

// What the words say about an archive's templates.
struct TemplateRecipe {
  int passes = 1;
  int sample_cap = 0;  // bytes kept of each sampled chunk, 0 = whole chunks
  int local_templates = 0;
  int reduced_tables = 0;
  // The template is a function of its samples alone (no other data goes into it), so two
  // templates learned from the same bytes are the same state.
  bool from_samples_alone = false;
};

// A trained template: the state bytes a chunk state starts from and its scalars.
struct TrainedTemplate {
  std::vector<uint8_t>& bytes;
  Scalars& scalars;
};

// One piece of a training sample: len bytes from the start of chunk, at offset in the sample.
struct TrainSeg {
  int32_t chunk;
  uint64_t offset;
  uint64_t len;
};

struct TemplateMaking {
  TemplateRecipe (*recipe)(const ModelWords& w);
  // A template (sized and laid out for the words) primed on data; a generation that keeps
  // tables of what follows what fills them from rebuild (data when rebuild.data is null).
  // A sliced path for long data ends with one pass over at most final_cap bytes.
  void (*prime)(const TrainSettings& ts, ByteView data, ByteView rebuild, size_t final_cap,
                const TrainedTemplate& out);
  // A template learned from the segments of dst as each chunk's flag is raised in done;
  // samples receives the sample bytes. Gives up when the run stops.
  void (*learn_arriving)(const TrainSettings& ts, const std::vector<TrainSeg>& segs, size_t chunk,
                         const uint8_t* dst, const CompletionFlags& done,
                         std::vector<uint8_t>& samples, const TrainedTemplate& out);
  // Ends a template learned by learn_arriving once the pool's bytes are all decoded (null:
  // nothing left to do).
  void (*finish)(std::vector<uint8_t>& tmpl, const ModelWords& w, ByteView pool);
};

// Copies the segments into samples (sized to hold them all) as their chunks become final,
// calling piece(from, to) for each; false when the run stopped first.
template <class Piece>
bool gather_samples(const TrainSettings& ts, const std::vector<TrainSeg>& segs, size_t chunk,
                    const uint8_t* dst, const CompletionFlags& done, std::vector<uint8_t>& samples,
                    Piece&& piece) {
  uint64_t total = 0;
  for (const TrainSeg& g : segs) total += g.len;
  samples.assign(total, 0);
  const auto stopped = [&] { return ts.stop_flag() && ts.stop_flag()->raised(); };
  for (const TrainSeg& g : segs) {
    done.wait(static_cast<size_t>(g.chunk));
    if (stopped()) return false;
    std::memcpy(samples.data() + g.offset, dst + static_cast<uint64_t>(g.chunk) * chunk, g.len);
    piece(g.offset, g.offset + g.len);
  }
  return !stopped();
}

}  // namespace drovik
