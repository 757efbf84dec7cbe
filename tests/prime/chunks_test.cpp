// Prime and primed chunk lists: round trips with one and many workers, raw storage,
// untouched slots, damaged words, and the dictionary's effect on a primed chunk.
#include <gtest/gtest.h>
#include "common/threads.h"
#include "common/shared_data.h"
#include "corpus.h"
#include "model_fixture.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

// Runs chunk lists through the prime and primed coders in memory and compares the decoded bytes
// with the input. The helpers pair up: prime_code with prime_decode, and primed_code with
// primed_decode, which also take a Primer built beforehand from the same input. Slots and words
// are addressed by chunk number, not by position in the list. Buffers start out filled with marker
// values, so a test can tell a chunk that was skipped from one that was written.
struct Coded {
  std::vector<uint8_t> slots;
  std::vector<uint32_t> words;
};

// A slot is 4096 + 512 + 64 = 4672 bytes, so slot c starts at c * 4672 however small its payload
// is.
constexpr size_t CHUNK = 4096, BOUND = CHUNK + CHUNK / 8 + 64;

// Text, a table, a JPEG (incompressible) chunk and a short last chunk.
std::vector<uint8_t> mixed_input() {
  std::vector<uint8_t> in = corpus_file("alice29.txt");
  // Cutting at whole chunks gives each source its own chunks: text in 0 to 2, the table in 3 and
  // 4, the JPEG in 5. The tests rely on these numbers.
  in.resize(3 * CHUNK);
  const std::vector<uint8_t> t = corpus_file("kppkn.gtb"), j = corpus_file("fireworks.jpeg");
  in.insert(in.end(), t.begin() + 8192, t.begin() + 8192 + 2 * CHUNK);
  in.insert(in.end(), j.begin() + 20000, j.begin() + 20000 + CHUNK);
  in.insert(in.end(), in.begin() + 100, in.begin() + 1100);  // 1000-byte last chunk
  return in;
}

// Rounds up so that a short tail counts as a chunk: the mixed input has 6 * 4096 + 1000 = 25576
// bytes, which gives 7.
int chunks_of(const std::vector<uint8_t>& in) {
  return static_cast<int>((in.size() + CHUNK - 1) / CHUNK);
}

Coded prime_code(const std::vector<int>& list, const std::vector<uint8_t>& in, const Params& p,
                 int workers) {
  const int n = chunks_of(in);
  // There is a slot and a word for every chunk, listed or not; those of unlisted chunks must still
  // hold these markers afterwards.
  Coded c{std::vector<uint8_t>(n * BOUND, 0xEE), std::vector<uint32_t>(n, 0xDEADBEEF)};
  cpu_prime_compress(CoderRun{p, test_tabs(), workers}, ChunkList{list, CHUNK, in.size()},
                     in.data(), ChunkSlots{c.slots, BOUND, c.words});
  return c;
}

// The total sets the output size and with it the length of a short last chunk. Pass null for done
// when the completion flags are not of interest.
std::vector<uint8_t> prime_decode(const std::vector<int>& list, const Coded& c, size_t total,
                                  const Params& p, int workers, drovik::CompletionFlags* done) {
  std::vector<uint8_t> out(total, 0xCC);
  cpu_prime_decompress(CoderRun{p, test_tabs(), workers}, ChunkList{list, CHUNK, total},
                       StoredSlots{c.slots, BOUND, c.words}, out.data(), done);
  return out;
}

// The prime2 set-up: template primed on the prime1 chunks, which also form the dictionary.
struct Primer {
  IndexedDict dict;
  std::vector<uint8_t> tmpl;
  drovik::Scalars sc{};
  Primer(const std::vector<uint8_t>& in, const std::vector<int>& prime1, const Params& p) {
    std::vector<uint8_t> unused;
    // A count of -1 takes every prime1 chunk. The first output gets their full bytes, which serve
    // both as dictionary and as training data, so the second is ignored.
    build_samples(prime1, -1, CHUNK, in.data(), in.size(), dict.bytes, unused, 0);
    drovik::prime_template(TrainSettings{p, test_tabs(), p.training_passes()},
                           ByteView{dict.bytes.data(), dict.bytes.size()}, ByteView{}, 65536,
                           TrainedTemplate{tmpl, sc});
    // Indexing has to wait until the bytes are in place. The view handed to the coders points into
    // these vectors, so the Primer must outlive each call that uses it.
    dict.index();
  }
};

Coded primed_code(const std::vector<int>& list, const std::vector<uint8_t>& in, const Params& p,
                  const Primer& pr, int workers) {
  const int n = chunks_of(in);
  Coded c{std::vector<uint8_t>(n * BOUND, 0xEE), std::vector<uint32_t>(n, 0xDEADBEEF)};
  cpu_primed_compress(CoderRun{p, test_tabs(), workers}, ChunkList{list, CHUNK, in.size()},
                      in.data(), TemplateRef{pr.tmpl, pr.sc}, pr.dict.view(),
                      ChunkSlots{c.slots, BOUND, c.words});
  return c;
}

// Decoding needs the same template, scalars and dictionary that the chunks were coded with, hence
// the shared Primer.
std::vector<uint8_t> primed_decode(const std::vector<int>& list, const Coded& c, size_t total,
                                   const Params& p, const Primer& pr, int workers,
                                   drovik::CompletionFlags* done) {
  std::vector<uint8_t> out(total, 0xCC);
  cpu_primed_decompress(CoderRun{p, test_tabs(), workers}, ChunkList{list, CHUNK, total},
                        StoredSlots{c.slots, BOUND, c.words}, TemplateRef{pr.tmpl, pr.sc},
                        pr.dict.view(), out.data(), done);
  return out;
}

bool chunk_equal(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int c) {
  // The end is clipped to the size of a, so chunk 6 of the mixed input compares 1000 bytes. b must
  // reach at least as far.
  const size_t lo = c * CHUNK, hi = std::min(a.size(), lo + CHUNK);
  return std::equal(a.begin() + lo, a.begin() + hi, b.begin() + lo);
}

}  // namespace

TEST(PrimeChunks, ListRoundTripsWithOneAndManyWorkers) {
  const std::vector<uint8_t> in = mixed_input();
  const int n = chunks_of(in);  // 7 chunks, chunk 5 is JPEG, chunk 6 is short
  const std::vector<int> list = {0, 2, 3, 5, 6};
  for (const Params& p : {params57(), params221()}) {
    // The worker count may change only the speed: words and whole slots, unused tails included,
    // have to be identical.
    const Coded one = prime_code(list, in, p, 1), many = prime_code(list, in, p, 8);
    EXPECT_EQ(one.words, many.words);
    EXPECT_EQ(one.slots, many.slots);
    EXPECT_EQ(one.words[1], 0xDEADBEEFu);  // unlisted chunks keep their word and slot
    EXPECT_EQ(one.slots[BOUND + 17], 0xEE);
    // The top bit marks a raw chunk and the low 31 bits give its stored length, here the full 4096
    // bytes.
    EXPECT_EQ(one.words[5], 0x80000000u | CHUNK);
    EXPECT_TRUE(
        std::equal(in.begin() + 5 * CHUNK, in.begin() + 6 * CHUNK, one.slots.begin() + 5 * BOUND));
    EXPECT_LT(one.words[0], CHUNK * 3 / 4);  // coded, not raw
    EXPECT_LT(one.words[6], 1000u);

    // One flag per chunk of the input, so the loop can also check that unlisted chunks are not
    // reported as done.
    drovik::CompletionFlags done(n);
    const std::vector<uint8_t> out = prime_decode(list, one, in.size(), p, 8, &done);
    for (int c = 0; c < n; ++c) {
      const bool listed = std::count(list.begin(), list.end(), c) > 0;
      EXPECT_EQ(done.is_set(c), listed) << c;
      if (listed) {
        EXPECT_TRUE(chunk_equal(out, in, c)) << c;
      }
    }
    EXPECT_EQ(out[CHUNK + 5], 0xCC);
    // Comparing whole buffers also covers the filler left in the unlisted chunks 1 and 4.
    EXPECT_EQ(prime_decode(list, one, in.size(), p, 1, nullptr), out);
  }
}

TEST(PrimeChunks, EmptyListsAndEmptyChunks) {
  const Params p = params57();
  const std::vector<uint8_t> in = mixed_input();
  const Coded none = prime_code({}, in, p, 4);
  EXPECT_EQ(none.words, std::vector<uint32_t>(chunks_of(in), 0xDEADBEEF));
  EXPECT_EQ(none.slots, std::vector<uint8_t>(chunks_of(in) * BOUND, 0xEE));
  std::vector<uint8_t> slot(BOUND, 0);
  std::vector<uint32_t> word(1, 0);
  const std::vector<int> first{0};
  // A total of 0 makes the listed chunk 0 empty. Its word is then the raw bit with length 0.
  cpu_prime_compress(CoderRun{p, test_tabs(), 4}, ChunkList{first, CHUNK, 0}, in.data(),
                     ChunkSlots{slot, BOUND, word});
  EXPECT_EQ(word[0], 0x80000000u);
}

// Damaged chunk words decode to wrong bytes but never touch bytes outside the chunk.
TEST(PrimeChunks, DamagedWordsStayInsideTheirChunk) {
  const Params p = params57();
  const std::vector<uint8_t> in = mixed_input();
  Coded c = prime_code({0, 1, 2}, in, p, 2);
  c.words[0] = 3;            // shorter than the code register
  c.words[1] = 0x7FFFFFFFu;  // far beyond the slot
  const std::vector<uint8_t> out = prime_decode({0, 1, 2}, c, in.size(), p, 2, nullptr);
  // Chunk 2 kept its word, so damage to its two neighbours must not affect it.
  EXPECT_TRUE(chunk_equal(out, in, 2));
  EXPECT_FALSE(chunk_equal(out, in, 0));
  // First byte after the last listed chunk: an overrun from chunk 2 would replace the filler here.
  EXPECT_EQ(out[3 * CHUNK], 0xCC);
  // A stored buffer that ends inside slot 1: chunks without stored bytes are still
  // reported final, so no trainer waits for them forever.
  Coded cut = prime_code({0, 1, 2}, in, p, 2);
  // Leaves 4682 bytes: slot 0 whole, 10 bytes of slot 1 and nothing of slot 2.
  cut.slots.resize(BOUND + 10);
  drovik::CompletionFlags done(3);
  const std::vector<uint8_t> part = prime_decode({0, 1, 2}, cut, 3 * CHUNK, p, 2, &done);
  EXPECT_TRUE(chunk_equal(part, in, 0));
  EXPECT_TRUE(done.is_set(1));
  EXPECT_TRUE(done.is_set(2));
}

TEST(PrimedChunks, ListRoundTripsWithOneAndManyWorkers) {
  const std::vector<uint8_t> in = mixed_input();
  const int n = chunks_of(in);
  // The two lists are disjoint and together cover all seven chunks, as in a split between
  // dictionary chunks and chunks coded from them.
  const std::vector<int> prime1 = {0, 3}, prime2 = {1, 2, 4, 5, 6};
  for (const Params& p : {params57(), params221()}) {
    const Primer pr(in, prime1, p);
    const Coded one = primed_code(prime2, in, p, pr, 1), many = primed_code(prime2, in, p, pr, 6);
    EXPECT_EQ(one.words, many.words);
    EXPECT_EQ(one.slots, many.slots);
    EXPECT_EQ(one.words[0], 0xDEADBEEFu);
    EXPECT_EQ(one.words[5], 0x80000000u | CHUNK);
    drovik::CompletionFlags done(n);
    const std::vector<uint8_t> out = primed_decode(prime2, one, in.size(), p, pr, 4, &done);
    for (int c : prime2) {
      EXPECT_TRUE(chunk_equal(out, in, c)) << c;
      EXPECT_TRUE(done.is_set(c)) << c;
    }
    // The prime1 chunks went into the dictionary but are not in the decoded list, so their flags
    // stay clear.
    EXPECT_FALSE(done.is_set(0));
    EXPECT_FALSE(done.is_set(3));
    EXPECT_EQ(primed_decode(prime2, one, in.size(), p, pr, 1, nullptr), out);
  }
}

// Chunk 6 repeats bytes of chunk 0, which is in the dictionary: the match model finds them.
TEST(PrimedChunks, DictionaryCopyCodesFarSmallerThanCold) {
  const Params p = params57();
  std::vector<uint8_t> in = corpus_file("urls.10K");
  in.resize(6 * CHUNK);
  in.insert(in.end(), in.begin(), in.begin() + CHUNK);
  const Primer pr(in, {0, 2}, p);
  // Both runs code only chunk 6, so the sizes differ only through the template and dictionary.
  const uint32_t primed = primed_code({6}, in, p, pr, 1).words[6];
  const uint32_t cold = prime_code({6}, in, p, 1).words[6];
  EXPECT_LT(primed * 8, cold) << "primed " << primed << " cold " << cold;
}
