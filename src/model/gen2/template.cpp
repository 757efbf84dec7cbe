// Model 2's templates: the cold state after one learning pass over whole sample chunks
// (the generation's template pass, ended with end_pass). Everything lives in its state
// buffer, so it hands on no scalars, and nothing but the samples goes into it.
#include "model/gen2/template.h"

#include "common/clock.h"
#include "model/gen2/model2.h"
#include "model/state_buffer.h"

namespace drovik {

namespace {

TemplateRecipe recipe_of(const ModelWords&) {
  TemplateRecipe r;
  r.from_samples_alone = true;
  return r;
}

void learn(const TrainSettings& ts, ByteView data, ByteView, size_t, const TrainedTemplate& out) {
  const double t0 = steady_ms();
  assign_state_bytes(out.bytes, model2_state_bytes(ts.words));
  LearningState st(ChunkSource::cold(ts.words), ts.tabs, out.bytes.data());
  st.stop_on(ts.stop_flag());
  if (data.size) st.template_pass(data.data, data.size, ts.threads);
  if (ts.ctx)
    ts.ctx->timing_line("learn_template slen=%zu learn=%.1fms\n", static_cast<size_t>(data.size),
                        steady_ms() - t0);
  out.scalars = Scalars{};
}

// The samples are gathered as their chunks become final; the pass runs on all of them.
void learn_arriving(const TrainSettings& ts, const std::vector<TrainSeg>& segs, size_t chunk,
                    const uint8_t* dst, const CompletionFlags& done, std::vector<uint8_t>& samples,
                    const TrainedTemplate& out) {
  assign_state_bytes(out.bytes, model2_state_bytes(ts.words));
  LearningState s(ChunkSource::cold(ts.words), ts.tabs, out.bytes.data());
  s.stop_on(ts.stop_flag());
  if (!gather_samples(ts, segs, chunk, dst, done, samples, [](uint64_t, uint64_t) {})) return;
  s.template_pass(samples.data(), samples.size(), ts.threads);
  out.scalars = Scalars{};
}

}  // namespace

const TemplateMaking CONTEXT_MIXING_2_TEMPLATES = {recipe_of, learn, learn_arriving, nullptr};

}  // namespace drovik
