// The programs' environment: the four tuning variables become drovik_params fields.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "cli/environment.h"

namespace {

// Feeds made-up environment variables to apply_environment, and odd texts to the two parsers, and
// compares the results. params_under points g_env at its caller's map, initialises the params and
// then applies the variables through lookup, a plain function that can reach the map only through
// g_env.
const std::map<std::string, const char*>* g_env = nullptr;

const char* lookup(const char* name) {
  auto it = g_env->find(name);
  return it == g_env->end() ? nullptr : it->second;
}

// The map may be a temporary of the calling statement, so g_env is good only during this call and
// is set anew each time. Initialising comes first, so that fields without a variable keep their
// initial values.
drovik_params params_under(const std::map<std::string, const char*>& env) {
  g_env = &env;
  drovik_params p;
  drovik_params_init(&p);
  drovik::apply_environment(p, lookup);
  return p;
}

TEST(Environment, VariablesBecomeParamFields) {
  const drovik_params plain = params_under({});
  drovik_params init;
  drovik_params_init(&init);
  EXPECT_EQ(std::memcmp(&plain, &init, sizeof init), 0) << "no variable, no change";

  const drovik_params all = params_under({{"DVK_CPU_WAVE_MB", " 64"},
                                          {"DVK_TRIAL_N", "-3"},
                                          {"DVK_SPEC_TRAIN", "1"},
                                          {"DVK_TIMING", ""}});
  EXPECT_EQ(all.wave_budget_set, 1);
  EXPECT_EQ(all.wave_budget, uint64_t(64) << 20);
  EXPECT_EQ(all.trial_chunks_set, 1);
  EXPECT_EQ(all.trial_chunks, -3);
  EXPECT_EQ(all.early_priming, 1);
  EXPECT_EQ(all.timing, 1) << "present is enough";

  // Only "1" switches early priming on; a budget without digits is a budget of 0, and a
  // trial size of 0 is kept as given (no trial), not taken for "unset".
  const drovik_params odd =
      params_under({{"DVK_SPEC_TRAIN", "yes"}, {"DVK_CPU_WAVE_MB", "abc"}, {"DVK_TRIAL_N", "0"}});
  EXPECT_EQ(odd.early_priming, 0);
  EXPECT_EQ(odd.wave_budget_set, 1);
  EXPECT_EQ(odd.wave_budget, 0u);
  EXPECT_EQ(odd.trial_chunks_set, 1);
  EXPECT_EQ(odd.trial_chunks, 0);
  EXPECT_EQ(odd.timing, 0);
}

// Leading blanks and a plus sign are skipped, and digits count up to the first other character, so
// 400MiB reads as 400. The cap of 2^40 MiB is 2^60 bytes, which still fits uint64_t.
TEST(Environment, WaveBudgetText) {
  const uint64_t MiB = static_cast<uint64_t>(1) << 20;
  struct {
    const char* text;
    uint64_t bytes;
  } table[] = {{"64", 64 * MiB},
               {"  \t+400", 400 * MiB},
               {"400MiB", 400 * MiB},
               {"abc", 0},
               {"-5", 0},
               {"", 0},
               {"0", 0},
               {"- 7", 0},
               {"1024", 1024 * MiB},
               // Beyond 2^40 MiB the count stops growing instead of wrapping.
               {"99999999999999999999999", (static_cast<uint64_t>(1) << 40) * MiB}};
  for (auto& t : table)
    EXPECT_EQ(drovik::parse_wave_budget(t.text), t.bytes) << "'" << t.text << "'";
}

// Unlike the wave budget, a minus sign counts and large values wrap to 32 bits: 4294967297 is 2^32
// + 1 and gives 1.
TEST(Environment, Integers) {
  struct {
    const char* text;
    int value;
  } table[] = {{"  -42x", -42},
               {"x12", 0},
               {"\t+7", 7},
               {"", 0},
               {"-", 0},
               {"16", 16},
               {"- 3", 0},
               {"0009", 9},
               {"2147483647", 2147483647},
               {"-2147483648", INT_MIN},
               {"4294967297", 1},
               {"2147483648", INT_MIN}};
  for (auto& t : table) EXPECT_EQ(drovik::parse_env_int(t.text), t.value) << "'" << t.text << "'";
  // Null is what lookup returns for an absent variable.
  EXPECT_EQ(drovik::parse_env_int(nullptr), 0);
}

}  // namespace
