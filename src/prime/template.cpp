// Templates, made as the words' generation makes them.
#include "prime/prime.h"

namespace drovik {

// main_template_is_prime_template reads this recipe to decide whether one template can serve both
// uses.
TemplateRecipe template_recipe(const ModelWords& w) {
  return model_generation(w).templates->recipe(w);
}

uint64_t chunk_state_bytes(const ModelWords& w) { return model_generation(w).state_bytes(w); }

void prime_template(const TrainSettings& ts, ByteView data, ByteView rebuild, size_t final_cap,
                    const TrainedTemplate& out) {
  // Called without a test, unlike finish below, so each generation must supply prime.
  model_generation(ts.words).templates->prime(ts, data, rebuild, final_cap, out);
}

void finish_template(std::vector<uint8_t>& tmpl, const ModelWords& w, ByteView pool) {
  const TemplateMaking& making = *model_generation(w).templates;
  // A generation may leave finish unset; the template then stays as training left it and pool is
  // not read.
  if (making.finish) making.finish(tmpl, w, pool);
}

}  // namespace drovik
