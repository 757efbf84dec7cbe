// The generation-2 model: round trips cold and from templates with a dictionary, what the
// template and the dictionary are for, position independence, both step forms, damaged
// payloads, its constant tables and the checks of its words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "model/chunk_coder.h"
#include "model/generation.h"
#include "model/gen2/model2.h"
#include "model/gen2/model2_contexts.h"
#include "model/gen2/model2_tables.h"
#include "model/gen2/model2_words.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

using Bytes = std::vector<uint8_t>;

Model2Words small_words() { return model2_words_for(1 << 14, 1 << 20); }

// A dictionary over bytes with its index, as the archive builds one.
struct Dict {
  Bytes bytes;
  std::vector<int> head4, head8, prev4, prev8;
  DictView view;
  explicit Dict(Bytes b) : bytes(std::move(b)) {
    const int bits = 16;
    build_dict_index(bytes.data(), bytes.size(), bits, head4, head8, prev4, prev8, nullptr,
                     nullptr);
    view.bytes = bytes.data();
    view.len = static_cast<int>(bytes.size());
    view.idx[0] = head4.data();
    view.idx[1] = head8.data();
    view.idx[2] = prev4.data();
    view.idx[3] = prev8.data();
    view.index_mask = (1 << bits) - 1;
  }
};

// A template: a cold state that learned one pass over sample.
Bytes make_template(const Model2Words& w, const Bytes& sample) {
  Bytes t(model_generation(w).state_bytes(w));
  ChunkSource cold = ChunkSource::cold(w);
  LearningState ls(cold, default_tabs(), t.data());
  ls.pass(sample.data(), sample.size());
  return t;
}

struct Coded {
  uint32_t word = 0;
  Bytes slot;
};

Coded encode(const ChunkSource& src, const Bytes& data) {
  ChunkCoder coder(default_tabs());
  Bytes buf(src.state_bytes());
  Coded c;
  c.slot.assign(data.size() + 64, 0);
  c.word = coder.encode(src, buf.data(), ByteView{data.data(), data.size()},
                        ByteSpan{c.slot.data(), c.slot.size()});
  return c;
}

Bytes decode(const ChunkSource& src, uint32_t word, const Bytes& slot, size_t n) {
  ChunkCoder coder(default_tabs());
  Bytes buf(src.state_bytes()), out(n, 0xAA);
  coder.decode(src, buf.data(), word, ByteView{slot.data(), slot.size()},
               ByteSpan{out.data(), out.size()});
  return out;
}

uint64_t coded_size(const Coded& c, size_t n) { return (c.word & 0x80000000u) ? n : c.word; }

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  for (fixtures::Kind k :
       {fixtures::Kind::kText, fixtures::Kind::kCode, fixtures::Kind::kX86, fixtures::Kind::kTable})
    v.push_back({fixtures::kind_name(k), fixtures::generate(k, 24000, 3)});
  v.push_back({"random", random_bytes(5000, 7)});
  v.push_back({"empty", {}});
  v.push_back({"one byte", {0x41}});
  return v;
}

TEST(Model2, RoundTripsColdAndFromATemplateWithADictionary) {
  const Model2Words w = small_words();
  const Bytes sample = fixtures::generate(fixtures::Kind::kText, 20000, 9);
  const Bytes tmpl = make_template(w, sample);
  const Dict dict(sample);
  const Scalars sc{};
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const ChunkSource cold = ChunkSource::cold(w);
    const ChunkSource primed =
        ChunkSource::primed(w, ByteView{tmpl.data(), tmpl.size()}, sc, dict.view);
    for (const ChunkSource* src : {&cold, &primed}) {
      const Coded e = encode(*src, c.data);
      EXPECT_EQ(decode(*src, e.word, e.slot, c.data.size()), c.data);
    }
  }
}

TEST(Model2, CompressesStructuredDataAndStoresRandomDataRaw) {
  const Model2Words w = small_words();
  const ChunkSource cold = ChunkSource::cold(w);
  for (const Case& c : cases()) {
    if (c.data.size() < 20000) continue;
    SCOPED_TRACE(c.name);
    EXPECT_LT(coded_size(encode(cold, c.data), c.data.size()), c.data.size() / 2);
  }
  const Bytes noise = random_bytes(5000, 11);
  EXPECT_TRUE(encode(cold, noise).word & 0x80000000u);
}

TEST(Model2, ATemplateAndADictionaryOfLikeDataMakeAChunkSmaller) {
  const Model2Words w = small_words();
  const Bytes sample = fixtures::generate(fixtures::Kind::kCode, 30000, 1);
  const Bytes chunk = fixtures::generate(fixtures::Kind::kCode, 12000, 2);
  const Bytes tmpl = make_template(w, sample);
  const Scalars sc{};
  const uint64_t cold = coded_size(encode(ChunkSource::cold(w), chunk), chunk.size());
  const uint64_t from_template = coded_size(
      encode(ChunkSource::primed(w, ByteView{tmpl.data(), tmpl.size()}, sc, DictView{}), chunk),
      chunk.size());
  EXPECT_LT(from_template, cold);
  // A chunk the dictionary holds whole codes to a small part of its cold size.
  const Dict dict(chunk);
  const ChunkSource with_dict =
      ChunkSource::primed(w, ByteView{tmpl.data(), tmpl.size()}, sc, dict.view);
  const Coded e = encode(with_dict, chunk);
  EXPECT_LT(coded_size(e, chunk.size()), from_template / 4);
  EXPECT_EQ(decode(with_dict, e.word, e.slot, chunk.size()), chunk);
  // An index that keeps only the latest entries is searched as well.
  DictView latest_only = dict.view;
  latest_only.idx[2] = latest_only.idx[3] = nullptr;
  const ChunkSource latest =
      ChunkSource::primed(w, ByteView{tmpl.data(), tmpl.size()}, sc, latest_only);
  EXPECT_LT(coded_size(encode(latest, chunk), chunk.size()), from_template / 4);
  // Without the dictionary-search flag the same dictionary is not used.
  Model2Words no_search = w;
  no_search.set_m2_dict_search(false);
  const Bytes tmpl2 = make_template(no_search, sample);
  const ChunkSource off =
      ChunkSource::primed(no_search, ByteView{tmpl2.data(), tmpl2.size()}, sc, dict.view);
  EXPECT_GT(coded_size(encode(off, chunk), chunk.size()), from_template / 2);
}

TEST(Model2, LearningInPiecesAndFromAnotherAddressGivesTheSameState) {
  const Model2Words w = small_words();
  const Bytes sample = fixtures::generate(fixtures::Kind::kTable, 20000, 4);
  const Bytes whole = make_template(w, sample);
  Bytes pieces(whole.size());
  {
    ChunkSource cold = ChunkSource::cold(w);
    LearningState ls(cold, default_tabs(), pieces.data());
    ls.learn(sample.data(), 0, 7001);
    ls.learn(sample.data(), 7001, sample.size());
    ls.end_pass();
  }
  EXPECT_EQ(pieces, whole);
  // The template coded from two different copies codes the same bytes.
  const Bytes chunk = fixtures::generate(fixtures::Kind::kTable, 8000, 5);
  Bytes copy(whole.size() + 64);
  std::memcpy(copy.data() + 8, whole.data(), whole.size());
  const Scalars sc{};
  const Coded a =
      encode(ChunkSource::primed(w, ByteView{whole.data(), whole.size()}, sc, DictView{}), chunk);
  const Coded b = encode(
      ChunkSource::primed(w, ByteView{copy.data() + 8, whole.size()}, sc, DictView{}), chunk);
  EXPECT_EQ(a.word, b.word);
  EXPECT_EQ(a.slot, b.slot);
}

// A template as the words' revision learns it, on the given number of threads.
Bytes learn_template(const Model2Words& w, const Bytes& sample, int threads) {
  Bytes t(model_generation(w).state_bytes(w));
  LearningState ls(ChunkSource::cold(w), default_tabs(), t.data());
  ls.template_pass(sample.data(), sample.size(), threads);
  return t;
}

// Revision 2 learns the tables of all but the last 256 KiB in parts: the same state on any
// thread count, and another than revision 1's whole steps, which stay as they were.
TEST(Model2, TemplatesLearnedInPartsAreTheSameOnAnyThreadCount) {
  const Bytes sample = fixtures::generate(fixtures::Kind::kText, 280000, 9);
  Model2Words w = small_words();
  ASSERT_EQ(w.m2_revision(), 2u);
  const Bytes one = learn_template(w, sample, 1);
  EXPECT_EQ(learn_template(w, sample, 3), one);
  w.set_m2_revision(1);
  const Bytes whole = learn_template(w, sample, 4);
  EXPECT_EQ(whole, make_template(w, sample));
  EXPECT_NE(whole, one);
  // Under the tail's length the revisions learn alike.
  const Bytes short_sample(sample.begin(), sample.begin() + 40000);
  const Bytes short1 = learn_template(w, short_sample, 1);
  w.set_m2_revision(2);
  EXPECT_EQ(learn_template(w, short_sample, 4), short1);
}

TEST(Model2, PortableAndVectorStepsGiveTheSameBits) {
  const Model2Words w = small_words();
  const ChunkSource cold = ChunkSource::cold(w);
  const Bytes data = fixtures::generate(fixtures::Kind::kX86, 16000, 6);
  const Coded fast = encode(cold, data);
  model2_portable_only(true);
  const Coded portable = encode(cold, data);
  model2_portable_only(false);
  EXPECT_EQ(fast.word, portable.word);
  EXPECT_EQ(fast.slot, portable.slot);
}

// A cold chunk in parts: each part is its own stream from a cold state, so the parts decode
// one by one in any order into the chunk's bytes; a chunk the parts do not shrink is raw; a
// part word pointing past the payload leaves the parts after it short, caught by the watch.
TEST(Model2, ColdChunksInPartsDecodeInAnyOrder) {
  for (uint32_t split : {1u, 2u}) {
    Model2Words w = small_words();
    w.set_m2_cold_split(split);
    const ChunkSource src = ChunkSource::cold(w);
    ASSERT_EQ(src.parts, 1 << split);
    ChunkSource whole = src;
    whole.parts = 1;
    for (const Case& c : cases()) {
      if (c.name == std::string("code") || c.name == std::string("x86")) continue;
      SCOPED_TRACE(std::string(c.name) + " split " + std::to_string(split));
      const Coded coded = encode(src, c.data);
      EXPECT_EQ(decode(src, coded.word, coded.slot, c.data.size()), c.data);
      ChunkCoder coder(default_tabs());
      Bytes buf(src.state_bytes()), out(c.data.size(), 0xAA);
      for (int p = src.parts - 1; p >= 0; --p)
        coder.decode_part(src, buf.data(), coded.word,
                          ByteView{coded.slot.data(), coded.slot.size()},
                          ByteSpan{out.data(), out.size()}, p);
      EXPECT_EQ(out, c.data);
      if (c.name == std::string("random") || c.data.size() < 16) {
        EXPECT_NE(coded.word & DVK_RAW_FLAG, 0u);
        continue;
      }
      ASSERT_EQ(coded.word & DVK_RAW_FLAG, 0u);
      // Each part's payload is what a cold chunk of the part's bytes alone codes to.
      size_t at = 4 * static_cast<size_t>(src.parts);
      for (int p = 0; p < src.parts; ++p) {
        const ChunkCoder::PartRange r = ChunkCoder::part_of(c.data.size(), src.parts, p);
        const Bytes piece(c.data.begin() + static_cast<ptrdiff_t>(r.begin),
                          c.data.begin() + static_cast<ptrdiff_t>(r.end));
        const Coded alone = encode(whole, piece);
        uint32_t pw = 0;
        std::memcpy(&pw, coded.slot.data() + 4 * p, 4);
        EXPECT_EQ(pw, alone.word);
        const size_t len = pw & DVK_LEN_MASK;
        EXPECT_EQ(Bytes(coded.slot.begin() + static_cast<ptrdiff_t>(at),
                        coded.slot.begin() + static_cast<ptrdiff_t>(at + len)),
                  Bytes(alone.slot.begin(), alone.slot.begin() + static_cast<ptrdiff_t>(len)));
        at += len;
      }
      EXPECT_EQ(at, coded.word);
      // The first part's word claims more bytes than the payload holds: the next part starts
      // past its end.
      Bytes bad = coded.slot;
      const uint32_t big = 0x7FFFFFu;
      std::memcpy(bad.data(), &big, 4);
      CoderWatch watch;
      std::fill(out.begin(), out.end(), 0xAA);
      coder.decode(src, buf.data(), coded.word, ByteView{bad.data(), coded.word},
                   ByteSpan{out.data(), out.size()}, &watch);
      EXPECT_EQ(watch.end, CoderWatch::End::kEndsEarly);
    }
  }
}

TEST(Model2, EncodingPastTheCapacityCountsTheWholeSize) {
  const Model2Words w = small_words();
  const Bytes data = fixtures::generate(fixtures::Kind::kText, 6000, 8);
  const Coded full = encode(ChunkSource::cold(w), data);
  ASSERT_FALSE(full.word & 0x80000000u);
  Bytes buf(model_generation(w).state_bytes(w)), out(16, 0);
  ChunkSource cold = ChunkSource::cold(w);
  const std::unique_ptr<ChunkModel> m = cold.model->open(buf.data(), cold, default_tabs());
  m->stream().hist = const_cast<uint8_t*>(data.data());
  StreamIo io;
  io.len = data.size();
  io.out = out.data();
  io.out_cap = out.size();
  EXPECT_EQ(m->code(io), full.word);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), full.slot.begin()));
}

TEST(Model2, DamagedPayloadsDecodeWithinTheirBuffers) {
  const Model2Words w = small_words();
  const ChunkSource cold = ChunkSource::cold(w);
  const Bytes data = fixtures::generate(fixtures::Kind::kCode, 10000, 12);
  const Coded good = encode(cold, data);
  ASSERT_FALSE(good.word & 0x80000000u);
  std::mt19937 g(5);
  for (int trial = 0; trial < 12; ++trial) {
    Bytes slot(good.slot.begin(), good.slot.begin() + good.word);
    uint32_t word = good.word;
    if (trial % 3 == 0) slot[g() % slot.size()] ^= static_cast<uint8_t>(1u << (g() % 8));
    if (trial % 3 == 1) word = word / 3;  // cut short: the rest reads as zeros
    if (trial % 3 == 2) slot = random_bytes(slot.size(), static_cast<uint32_t>(trial));
    slot.resize(word);
    const Bytes out = decode(cold, word, slot, data.size());
    EXPECT_EQ(out.size(), data.size());
  }
}

TEST(Model2Tables, StatesSquashAndStretchFollowTheirRules) {
  const Model2Tables& t = model2_tables();
  ASSERT_GT(t.states, 2);
  ASSERT_LE(t.states, 256);
  EXPECT_EQ(t.n0[0] + t.n1[0], 0);
  for (int s = 0; s < t.states; ++s)
    for (int y = 0; y < 2; ++y) {
      const int n = t.next[s][y];
      ASSERT_LT(n, t.states);
      // The bit seen is counted (up to the cap); the other count never grows.
      const int mine = y ? t.n1[n] : t.n0[n], before = y ? t.n1[s] : t.n0[s];
      EXPECT_TRUE(mine == before + 1 || before == 40) << s << " " << y;
      EXPECT_LE(y ? t.n0[n] : t.n1[n], y ? t.n0[s] : t.n1[s]);
    }
  for (int x = -2047; x < 2047; ++x) ASSERT_LE(t.squash16[x + 2048], t.squash16[x + 2049]);
  EXPECT_EQ(t.squash16[2048], 32768);
  for (int p = 1; p < 4095; ++p) {
    ASSERT_LE(t.stretch12[p - 1], t.stretch12[p]);
    ASSERT_GE(m2_squash(t, t.stretch12[p]) >> 4, p);
  }
}

TEST(Model2Words, DefaultsPassAndEveryBadFieldIsRefused) {
  std::string err;
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 20, uint64_t{1} << 34}) {
    const Model2Words w = model2_words_for(n, 1 << 20);
    EXPECT_TRUE(check_model2_words(w, err)) << n << ": " << err;
    EXPECT_EQ(w.generation, 2u);
  }
  EXPECT_LE(model2_words_for(1 << 10, 1 << 20).m2_context_bits(),
            model2_words_for(1 << 30, 1 << 20).m2_context_bits());
  EXPECT_LE(model_generation(model2_words_for(1 << 30, 1 << 20))
                .state_bytes(model2_words_for(1 << 30, 1 << 20)),
            uint64_t{96} << 20);
  struct Bad {
    const char* what;
    void (*spoil)(Model2Words&);
  };
  const Bad bad[] = {
      {"generation", [](Model2Words& w) { w.generation = 1; }},
      {"context bits low", [](Model2Words& w) { w.set_m2_context_bits(15); }},
      {"context bits high", [](Model2Words& w) { w.set_m2_context_bits(26); }},
      {"match bits low", [](Model2Words& w) { w.set_m2_match_bits(11); }},
      {"match bits high", [](Model2Words& w) { w.set_m2_match_bits(25); }},
      {"tbits reserved", [](Model2Words& w) { w.tbits |= 1u << 31; }},
      {"mixer rate", [](Model2Words& w) { w.set_m2_mixer_rate(0); }},
      {"SSE shift low", [](Model2Words& w) { w.set_m2_sse_shift(3); }},
      {"SSE shift high", [](Model2Words& w) { w.set_m2_sse_shift(10); }},
      {"ext reserved", [](Model2Words& w) { w.ext_word |= 1u << 8; }},
      {"flags reserved", [](Model2Words& w) { w.flags |= 1u << 4; }},
      {"revision", [](Model2Words& w) { w.set_m2_revision(3); }},
      {"cold split", [](Model2Words& w) { w.set_m2_cold_split(3); }},
      {"variant reserved", [](Model2Words& w) { w.variant_word |= 1u << 10; }},
      {"learning rate", [](Model2Words& w) { w.learning_rate = 0.5f; }},
  };
  for (const Bad& b : bad) {
    Model2Words w = model2_words_for(1 << 20, 1 << 20);
    b.spoil(w);
    err.clear();
    EXPECT_FALSE(check_model2_words(w, err)) << b.what;
    EXPECT_EQ(err.rfind("bad model word: ", 0), 0u) << b.what << ": " << err;
  }
  // The GPU prime-path flag is the encoder's note, not a model field.
  Model2Words gpu = model2_words_for(1 << 20, 1 << 20);
  gpu.set_gpu_prime_path(true);
  EXPECT_TRUE(check_model2_words(gpu, err));
}

// Bits 0-6 of flags have a meaning (bit 1 only the encoder's note); every other is refused.
TEST(Model2Words, OnlyTheNamedFlagBitsAreAccepted) {
  for (int bit = 0; bit < 32; ++bit) {
    Model2Words w = model2_words_for(1 << 20, 1 << 20);
    w.flags |= 1u << bit;
    if ((1u << bit) == MODEL2_STRIDES) w.set_m2_stride(8);  // the stride comes with them
    std::string err;
    EXPECT_EQ(check_model2_words(w, err), bit <= 6) << "bit " << bit << ": " << err;
  }
}

// Each flag brings its contexts, one table of 2^CB bytes each: order 1-16 (7) always, the
// word ones (2), sparse and record (5), stride (2), text (3), gap (1); DICT none.
TEST(Model2Contexts, FlagsSwitchTheirContextTables) {
  struct FlagCase {
    uint32_t flags;
    int contexts;
  };
  const FlagCase cases[] = {
      {0, 7},
      {MODEL2_WORDS, 9},
      {MODEL2_DICT, 7},
      {MODEL2_SPARSE, 12},
      {MODEL2_STRIDES, 9},
      {MODEL2_TEXT, 10},
      {MODEL2_GAPS, 8},
      {GPU_PRIME_PATH_FLAG, 7},
      {MODEL2_WORDS | MODEL2_DICT | MODEL2_TEXT, 12},  // text
      {MODEL2_WORDS | MODEL2_DICT | MODEL2_SPARSE | MODEL2_STRIDES | MODEL2_GAPS, 17},
      {MODEL2_WORDS | MODEL2_SPARSE | MODEL2_STRIDES | MODEL2_TEXT | MODEL2_GAPS, 20},
  };
  Model2Words base = model2_words_for(1 << 20, 1 << 20);
  base.flags = 0;
  for (const FlagCase& c : cases) {
    Model2Words w = base;
    w.flags = c.flags;
    EXPECT_EQ(active_context_count(w.model_flags()), c.contexts) << c.flags;
    const uint64_t tables = model2_state_bytes(w) - model2_state_bytes(base);
    EXPECT_EQ(tables, static_cast<uint64_t>(c.contexts - 7) << w.m2_context_bits()) << c.flags;
  }
}

}  // namespace
