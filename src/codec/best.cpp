// The best-compression mode: the candidates of the generation's search, each coded by a
// quiet run of the encoder.
#include "codec/best.h"

#include "codec/e8e9.h"
#include "codec/run.h"
#include "model/generation.h"

namespace drovik {

// Gives the search of the chosen model its limits and two callbacks, and codes each candidate that
// search asks for in a separate run.
bool archive_of(const uint8_t* in, uint64_t S, const EncodeChoice& c,
                const drovik::RunSettings& base, int threads, std::vector<uint8_t>& out) {
  // Starting from a copy keeps the rest of the call's settings, such as its memory limit and
  // cancellation poller.
  drovik::RunSettings s = base;
  s.coding = CodingSettings();  // the choice says how the trial codes
  s.resources.threads = threads;
  s.tuning.timing = false;
  s.sinks = SinkSettings();
  drovik::RunContext ctx(s);
  CodecRun run(ctx);
  run.choice = &c;
  init_run_tables(run, 2);
  // The encoder may filter its working buffer in place, so each trial gets its own copy of in.
  std::vector<uint8_t> work(in, in + S);
  std::string error;
  return dvk_compress(run, work, out, error) == 0;
}

EncodeChoice choose_best(const uint8_t* in, uint64_t S, const drovik::RunSettings& settings,
                         int workers, drovik::Notes* notes) {
  BestSearch search;
  search.chunk = settings.coding.chunk;
  search.prime_chunks = settings.coding.prime_chunks;
  search.workers = workers;
  // Capturing settings by reference is enough because search is local and ends with this call.
  search.code = [&settings](const uint8_t* data, uint64_t size, const EncodeChoice& c, int threads,
                            std::vector<uint8_t>& out) {
    return archive_of(data, size, c, settings, threads, out);
  };
  search.filter_gate = [](const uint8_t* data, uint64_t size) {
    return e8e9_gate(data, size).pass;
  };
  search.notes = notes;
  return model_numbered(settings.coding.model).best(in, S, search);
}

}  // namespace drovik
