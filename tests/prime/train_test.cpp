// Incremental priming against whole-buffer priming while chunks arrive out of order from
// other threads, and local templates per file region.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include "common/threads.h"
#include "common/shared_data.h"
#include "corpus.h"
#include "model_fixture.h"
#include "model/gen1/template.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

// Plays the decoder's workers: copies the chunks into dst in a shuffled order from two
// threads, setting each completion flag after its bytes.
void release_scrambled(const std::vector<uint8_t>& in, size_t chunk, int n, uint8_t* dst,
                       drovik::CompletionFlags& done, unsigned seed) {
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // The fixed seed repeats the same release order in each run, although the interleaving of the
  // threads still varies.
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // fetch_add hands each position to exactly one thread. Each thread stops on its first number
    // past the end, so next finishes above order.size().
    for (size_t j; (j = next.fetch_add(1)) < order.size();) {
      // The end is clamped so that a short last chunk does not read past the input.
      const size_t c = order[j], lo = c * chunk, hi = std::min(in.size(), lo + chunk);
      // Pauses of 0, 300 or 600 microseconds let the threads overtake each other, which mixes the
      // order further.
      std::this_thread::sleep_for(std::chrono::microseconds(300 * (j % 3)));
      std::copy(in.begin() + lo, in.begin() + hi, dst + lo);
      // The trainer may read chunk c once its flag is set; an earlier flag could show it the zeros
      // dst starts with.
      done.set(c);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
}

}  // namespace

TEST(IncrementalTrain, EqualsWholeBufferPrimingAfterRebuild) {
  const std::vector<uint8_t> in = corpus_file("lcet10.txt");
  ASSERT_FALSE(in.empty());
  const size_t chunk = 5000, total = 60000;  // 12 chunks
  const int n = 12;
  const std::vector<int> list = prime_pool(n, 8, 2, 1);
  struct Case {
    Params p;
    // Both values go unchanged to build_samples and to train_segments, so the two sides must
    // select the same samples.
    int d, cap;
  } cases[] = {{params57(), 5, 1500},
               {params57().reduced(2), -1, 0},
               {params221(), 3, 0},
               {params221().reduced(1), 4, 2048}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    const Params& p = c.p;
    std::vector<uint8_t> all, samples;
    build_samples(list, c.d, chunk, in.data(), total, all, samples, c.cap);
    std::vector<uint8_t> want;
    drovik::Scalars want_sc{};
    // The reference trains on the samples in one call and rebuilds the next-byte tables from all,
    // which the incremental side does separately below.
    drovik::prime_template(TrainSettings{p, test_tabs(), p.training_passes()},
                           ByteView{samples.data(), samples.size()},
                           ByteView{all.data(), all.size()}, 65536, TrainedTemplate{want, want_sc});

    std::vector<uint8_t> dst(total, 0), got, got_samples;
    // One flag per chunk: 60000 / 5000 = 12.
    drovik::CompletionFlags done(n);
    drovik::Scalars got_sc{};
    // Starts before any chunk is released, so training has to wait for the flags. It captures
    // locals by reference, and they may be read only after the join.
    std::thread trainer([&] {
      incremental_train(TrainSettings{p, test_tabs(), p.training_passes()},
                        train_segments(list, c.d, chunk, total, c.cap), chunk, dst.data(), done,
                        got_samples, TrainedTemplate{got, got_sc});
    });
    // Cut to total, so that release_scrambled never writes past the end of dst.
    std::vector<uint8_t> src(in.begin(), in.begin() + total);
    release_scrambled(src, chunk, n, dst.data(), done, seed++);
    trainer.join();
    drovik::State s;
    drovik::bind_state(s, got.data(), p.tbits, weight_sets(p), component_count(p));
    drovik::setup_state(s, p);
    // Brings the next-byte tables to the state that prime_template already gave the reference;
    // without this step the templates could not be compared whole.
    drovik::rebuild_tables(s, all.data(), all.size());

    const int r = p.reduced_tables();
    EXPECT_EQ(got_samples, samples);
    EXPECT_TRUE(same_scalars(got_sc, want_sc)) << "r=" << r;
    if (r == 0)
      EXPECT_TRUE(got == want);
    else  // the reduced model's full-size template keeps zero match counters
      EXPECT_TRUE(without_match_counts(got, p) == without_match_counts(want, p)) << "r=" << r;
  }
}

TEST(LocalTemplates, EachRegionPrimesOnItsOwnChunks) {
  const std::vector<uint8_t> in = corpus_file("plrabn12.txt");
  const Params p = params57();
  const size_t chunk = 3000, total = 9 * chunk;
  const int n = 9, L = 4;
  // Region k holds chunks c with c*4/9 == k: {0,1,2}, {3,4}, {5,6}, {7,8}; the list leaves
  // region 2 empty.
  const std::vector<int> list = {0, 2, 4, 7, 8};
  std::vector<uint8_t> rebuild;
  std::vector<std::vector<uint8_t>> tmpls;
  std::vector<drovik::Scalars> scs;
  const TrainSettings ts{p, test_tabs(), p.training_passes()};
  train_local_templates(ts, ChunkList{list, chunk, total}, in.data(), n, L, rebuild,
                        LocalTemplates{tmpls, scs});
  std::vector<uint8_t> all, unused;
  build_samples(list, -1, chunk, in.data(), total, all, unused, 0);
  // The rebuild data covers every listed chunk and is shared by the regions, even though each
  // trains on its own.
  EXPECT_EQ(rebuild, all);
  ASSERT_EQ(tmpls.size(), size_t(L));
  ASSERT_EQ(scs.size(), size_t(L));
  // 0 * 4 / 9 and 2 * 4 / 9 give region 0, 4 gives 1, and 7 and 8 give 3. Chunks 5 and 6 are not
  // listed, so region 2 falls back to the whole list.
  const std::vector<std::vector<int>> regions = {{0, 2}, {4}, {0, 2, 4, 7, 8}, {7, 8}};
  for (int k = 0; k < L; ++k) {
    std::vector<uint8_t> a, sm;
    build_samples(regions[k], -1, chunk, in.data(), total, a, sm, 0);
    std::vector<uint8_t> want;
    drovik::Scalars sc{};
    // Priming data and rebuild data differ here: a holds the chunks of region k, all holds the
    // full list.
    drovik::prime_template(ts, ByteView{a.data(), a.size()}, ByteView{all.data(), all.size()},
                           65536, TrainedTemplate{want, sc});
    EXPECT_TRUE(tmpls[k] == want) << "region " << k;
    EXPECT_TRUE(same_scalars(scs[k], sc)) << "region " << k;
  }
  // One region: the single template is primed on every listed chunk.
  std::vector<std::vector<uint8_t>> one;
  train_local_templates(ts, ChunkList{list, chunk, total}, in.data(), n, 1, rebuild,
                        LocalTemplates{one, scs});
  ASSERT_EQ(one.size(), 1u);
  // Region 2 above fell back to the same full list, so its template serves as the expected value.
  EXPECT_TRUE(one[0] == tmpls[2]);
}
