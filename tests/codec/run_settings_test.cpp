// The run settings of a call, made from the caller's drovik_params: every field lands in
// its one place, the flag-and-value pairs become a value or none, and the callbacks reach
// the caller's own functions with its user pointer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec/api_support.h"
#include "drovik.h"

using namespace drovik;

namespace {

struct Calls {
  std::vector<std::string> lines;
  std::vector<std::string> stages;
  int polls = 0;
  int stop_at = -1;  // the poll that says stop
};

void log_to(void* user, const char* line) { static_cast<Calls*>(user)->lines.push_back(line); }
void progress_to(void* user, double, const char* stage) {
  static_cast<Calls*>(user)->stages.push_back(stage);
}
int poll_of(void* user) {
  Calls* c = static_cast<Calls*>(user);
  return ++c->polls == c->stop_at ? 1 : 0;
}

TEST(RunSettingsOf, EachParameterLandsInItsPlace) {
  struct Case {
    const char* name;
    std::function<void(drovik_params&)> set;
    std::function<bool(const RunSettings&)> holds;
  } cases[] = {
      {"defaults", [](drovik_params&) {},
       [](const RunSettings& s) {
         return s.coding.model == 1 && s.coding.chunk == 0 && s.coding.prime_chunks == 0 &&
                !s.coding.best && s.coding.backend == 0 && !s.coding.force_legacy &&
                !s.resources.threads && s.resources.memory_limit == 0 && !s.resources.wave_budget &&
                !s.tuning.early_priming && s.tuning.defer_prime && !s.tuning.timing &&
                !s.tuning.trial_chunks && !s.sinks.verbose && !s.sinks.log && !s.sinks.progress &&
                !s.cancel;
       }},
      {"model 2", [](drovik_params& p) { p.model = 2; },
       [](const RunSettings& s) { return s.coding.model == 2; }},
      {"model 0 is model 1", [](drovik_params& p) { p.model = 0; },
       [](const RunSettings& s) { return s.coding.model == 1; }},
      {"layout",
       [](drovik_params& p) {
         p.chunk = 65536;
         p.prime_chunks = 7;
         p.best = 3;
         p.backend = DROVIK_BACKEND_CPU;
         p.force_legacy = 1;
       },
       [](const RunSettings& s) {
         return s.coding.chunk == 65536 && s.coding.prime_chunks == 7 && s.coding.best &&
                s.coding.backend == DROVIK_BACKEND_CPU && s.coding.force_legacy;
       }},
      {"threads", [](drovik_params& p) { p.threads = 5; },
       [](const RunSettings& s) { return s.resources.threads == 5; }},
      {"memory limit", [](drovik_params& p) { p.memory_limit = 123456789; },
       [](const RunSettings& s) { return s.resources.memory_limit == 123456789; }},
      {"wave budget without its flag", [](drovik_params& p) { p.wave_budget = 5; },
       [](const RunSettings& s) { return !s.resources.wave_budget; }},
      {"wave budget",
       [](drovik_params& p) {
         p.wave_budget_set = 1;
         p.wave_budget = 0;
       },
       [](const RunSettings& s) { return s.resources.wave_budget == 0; }},
      {"trial count without its flag", [](drovik_params& p) { p.trial_chunks = 3; },
       [](const RunSettings& s) { return !s.tuning.trial_chunks; }},
      {"trial count of none",
       [](drovik_params& p) {
         p.trial_chunks_set = 1;
         p.trial_chunks = 0;
       },
       [](const RunSettings& s) { return s.tuning.trial_chunks == 0; }},
      {"trial count of all",
       [](drovik_params& p) {
         p.trial_chunks_set = 1;
         p.trial_chunks = -1;
       },
       [](const RunSettings& s) { return s.tuning.trial_chunks == -1; }},
      {"tuning",
       [](drovik_params& p) {
         p.early_priming = 1;
         p.timing = 1;
       },
       [](const RunSettings& s) {
         return s.tuning.early_priming && s.tuning.timing && s.tuning.defer_prime;
       }},
      {"verbose without a log", [](drovik_params& p) { p.verbose = 1; },
       [](const RunSettings& s) { return !s.sinks.verbose && !s.sinks.log; }},
      {"verbose log",
       [](drovik_params& p) {
         p.verbose = 1;
         p.log = log_to;
       },
       [](const RunSettings& s) { return s.sinks.verbose && s.sinks.log; }},
  };
  for (const Case& c : cases) {
    drovik_params p;
    drovik_params_init(&p);
    c.set(p);
    EXPECT_TRUE(c.holds(api::run_settings(p))) << c.name;
  }
}

TEST(RunSettingsOf, SinksAndPollReachTheCaller) {
  Calls calls;
  calls.stop_at = 2;
  drovik_params p;
  drovik_params_init(&p);
  p.user = &calls;
  p.log = log_to;
  p.progress = progress_to;
  p.cancel = poll_of;
  const RunSettings s = api::run_settings(p);
  EXPECT_FALSE(s.sinks.verbose);  // a log alone asks for no diagnostics
  s.sinks.log("line\n");
  s.sinks.progress(0.5, "coding");
  EXPECT_EQ(calls.lines, std::vector<std::string>{"line\n"});
  EXPECT_EQ(calls.stages, std::vector<std::string>{"coding"});
  // The poller asks the caller's poll until it says stop, and then keeps the answer.
  ASSERT_TRUE(s.cancel);
  EXPECT_FALSE(s.cancel->cancelled());
  s.cancel->start();
  while (!s.cancel->cancelled()) std::this_thread::yield();
  s.cancel->stop();
  EXPECT_EQ(calls.polls, 2);
  // Each call's settings have a poller of their own: one call's stop is not another's.
  EXPECT_FALSE(api::run_settings(p).cancel->cancelled());
}

}  // namespace
