// Round trips in every encoder configuration and arithmetic mode, from a
// fresh and from a trained state, with and without a dictionary; direction 2 equivalence.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/fixtures.h"
#include "common/shared_data.h"
#include "format/inner.h"
#include "model/util.h"

using namespace drovik;

namespace {

// The name also works as a key: the fresh-state round trip compares it with "text" to pick the one
// input that must shrink below half its size.
struct Input {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<Input> inputs() {
  std::vector<Input> v;
  v.push_back({"text", corpus_cut_or("alice29.txt", 20000, 6000, fixtures::Kind::kText)});
  v.push_back({"table", corpus_cut_or("kppkn.gtb", 40960, 5000, fixtures::Kind::kTable)});
  v.push_back({"jpeg", corpus_cut_or("fireworks.jpeg", 30000, 3000, fixtures::Kind::kTable, true)});
  v.push_back({"code", fixtures::generate(fixtures::Kind::kX86, 6000)});
  return v;
}

// Trains a template with direction 2 over data, as priming does, and returns its Scalars.
Scalars train(const mt::Cfg& c, std::vector<uint8_t>& buf, std::vector<uint8_t> data,
              const Tabs& t) {
  // The model supplies the starting contents and the mixer dimensions. The State bound below only
  // points into buf, so buf must keep its storage until training ends.
  mt::Model m(c);
  buf = m.buf;
  State s;
  bind_state(s, buf.data(), static_cast<int>(c.words.tbits), m.nmix, m.nm);
  setup_state(s, c.words);
  // A freshly initialised buffer holds zero in these counts, while training starts them at 2 and
  // 2, so they are written after binding and before the first byte is processed.
  for (int i = 0; i < 128; i++) s.mm1_cnt[i] = s.mm2_cnt[i] = CountPair{2, 2};
  s.hist = data.data();
  // Direction 2 updates the model without producing output, which is why the output pointer and
  // its size are null and zero. No dictionary is passed either.
  code_stream(s, t, 2, data.size(), nullptr, 0, nullptr, 0);
  reset_stream(s);
  // The match tables hold positions in the training data, which mean nothing for a later chunk
  // with its own history. Filling them with 0xFF bytes makes each entry -1, the empty mark. The
  // sizes are in bytes: 0x80000 is 131072 four-byte entries.
  for (int i = 0; i < 4; i++) std::memset(s.mf_tab[i], 0xFF, 0x80000);
  for (int i = 0; i < 2; i++) std::memset(s.mf_aux[i], 0xFF, 0x40000);
  Scalars sc;
  // Encoder and decoder take these values beside the template, so they are copied out of the local
  // State before it goes. They are read after reset_stream and so hold what that call leaves.
  std::memcpy(sc.mm1, s.mm1_cnt, sizeof sc.mm1);
  std::memcpy(sc.mm2, s.mm2_cnt, sizeof sc.mm2);
  sc.word = s.word;
  sc.word1 = s.word1;
  sc.word2 = s.word2;
  return sc;
}

}  // namespace

// One model buffer and one set of scalars serve all modes and inputs of a configuration. Encoder
// and decoder must start from identical state, so this works only while coding a chunk leaves
// m.buf as it was.
TEST(RoundTrip, FreshStateEveryConfigurationAndMode) {
  std::vector<Input> ins = inputs();
  ASSERT_EQ(ins.size(), 4u);
  for (const mt::Cfg& c : mt::encoder_configs()) {
    mt::Model m(c);
    Scalars sc = mt::fresh_scalars();
    for (int arith = 2; arith >= 0; arith--) {
      Tabs t = default_tabs(arith);
      for (const Input& in : ins) {
        std::vector<uint8_t> payload;
        uint32_t size = mt::encode_chunk(c, m.buf, sc, in.bytes, t, payload);
        std::vector<uint8_t> back =
            mt::decode_chunk(c, m.buf, sc, size, payload, in.bytes.size(), t);
        ASSERT_EQ(back, in.bytes) << c.name << " arith " << arith << " " << in.name;
        // The bound for the 6000-byte text is 3000. A chunk stored raw fails it too, because its
        // size word has bit 31 set and is far above any real length.
        if (std::string(in.name) == "text") {
          EXPECT_LT(size, in.bytes.size() / 2) << c.name;
        }
      }
    }
  }
}

// Checks that a trained template round-trips with and without a dictionary, and that the
// dictionary makes the chunk smaller. The index is built here by hand, so its hashes must agree
// with those the coder uses for lookup.
TEST(RoundTrip, TrainedStateAndDictionary) {
  std::vector<uint8_t> prime, chunk;
  prime = corpus_cut_or("alice29.txt", 0, 20000, fixtures::Kind::kText);
  ASSERT_EQ(prime.size(), 20000u);
  chunk = corpus_cut_or("alice29.txt", 60000, 8000, fixtures::Kind::kText);
  ASSERT_EQ(chunk.size(), 8000u);
  // Splice some dictionary text into the chunk so dictionary matches occur.
  std::copy(prime.begin() + 5000, prime.begin() + 5400, chunk.begin() + 3000);
  mt::Dict d;
  d.bytes = prime;
  d.param = 0xFFFF;
  // Slots of -1 are empty. Only the first two of the six indexes are filled below; the other four
  // stay empty.
  for (int i = 0; i < 6; i++) d.idx[i].assign(0x10000, -1);
  uint32_t e = 0, E[16] = {};
  for (int p = 0; p < static_cast<int>(prime.size()); p++) {
    // A rolling hash modulo 2^32. E is a ring of its last 16 values, enough to reach back the 8
    // positions needed below, and R gives 0 for positions before the start.
    e = e * 257 + prime[p] + 1;
    E[p & 15] = e;
    auto R = [&](int i) { return i < 0 ? 0u : E[i & 15]; };
    // Subtracting the hash from four bytes back, times 257^4, leaves a hash of the last four bytes
    // alone; 0x04060401 is 257^4 modulo 2^32. The next line does the same for eight bytes with
    // 257^8. The value stored is the position of the last hashed byte, and a later position
    // replaces an earlier one in the same slot.
    if (p >= 3) d.idx[0][hash_fin((e - R(p - 4) * 0x04060401u) ^ 0x27D4EB2Fu) & 0xFFFF] = p;
    if (p >= 7) d.idx[1][hash_fin((e - R(p - 8) * 0x381C0801u) ^ 0x85EBCA6Bu) & 0xFFFF] = p;
  }
  for (const mt::Cfg& c : mt::encoder_configs()) {
    for (int arith : {2, 1, 0}) {
      Tabs t = default_tabs(arith);
      std::vector<uint8_t> tmpl;
      // The template is trained again for each arithmetic mode, with the same tables that then
      // code the chunk.
      Scalars sc = train(c, tmpl, prime, t);
      std::vector<uint8_t> p1, p2;
      uint32_t s1 = mt::encode_chunk(c, tmpl, sc, chunk, t, p1);
      // The dictionary is part of the coding state: a payload made with it has to be decoded with
      // the same one, as the second decode below does.
      uint32_t s2 = mt::encode_chunk(c, tmpl, sc, chunk, t, p2, &d);
      EXPECT_EQ(mt::decode_chunk(c, tmpl, sc, s1, p1, chunk.size(), t), chunk) << c.name << arith;
      EXPECT_EQ(mt::decode_chunk(c, tmpl, sc, s2, p2, chunk.size(), t, &d), chunk)
          << c.name << arith;
      EXPECT_LT(s2, s1) << c.name << " arith " << arith;  // the dictionary helps
    }
  }
}

// Runs the same data through direction 0, which writes output, and direction 2, which does not,
// and requires both to end in the same state. Training relies on this, since a template learned
// without output must match what coding would have learned.
TEST(RoundTrip, DirectionTwoLeavesTheStateAsEncoding) {
  std::vector<uint8_t> data;
  data = corpus_cut_or("html", 0, 5000, fixtures::Kind::kCode);
  ASSERT_EQ(data.size(), 5000u);
  for (const mt::Cfg& c : mt::encoder_configs()) {
    mt::Model a(c), b(c);
    Tabs t = default_tabs();
    State sa, sb;
    // Both states get the same setup and the same history pointer, but each is bound to its own
    // buffer, so the direction is the only difference between them.
    for (auto* p : {&sa, &sb}) {
      mt::Model& m = p == &sa ? a : b;
      bind_state(*p, m.buf.data(), static_cast<int>(c.words.tbits), m.nmix, m.nm);
      setup_state(*p, c.words);
      for (int i = 0; i < 128; i++) p->mm1_cnt[i] = p->mm2_cnt[i] = CountPair{2, 2};
      p->hist = data.data();
    }
    std::vector<uint8_t> out(data.size() * 2);
    code_stream(sa, t, 0, data.size(), out.data(), out.size(), nullptr, 0);
    code_stream(sb, t, 2, data.size(), nullptr, 0, nullptr, 0);
    // The buffer comparison covers everything bound into it: tables, mixer weights and counts. The
    // checks after it cover registers kept in the State itself, which the buffer would not show.
    EXPECT_TRUE(a.buf == b.buf) << c.name;
    EXPECT_EQ(0, std::memcmp(sa.roll_ring, sb.roll_ring, sizeof sa.roll_ring));
    EXPECT_EQ(sa.word, sb.word);
    EXPECT_EQ(sa.word1, sb.word1);
    EXPECT_EQ(sa.m1.ptr, sb.m1.ptr);
    EXPECT_EQ(sa.m1.len, sb.m1.len);
    EXPECT_EQ(sa.m2.ptr, sb.m2.ptr);
    EXPECT_EQ(sa.col, sb.col);
  }
}

TEST(RoundTrip, MatchModesAndSecondaryEstimators) {
  // Match modes 1 and 2 (flags bits 3 and 4) and the per-component estimators (flags bit 0)
  // are outside the encoder's defaults but within the format; they must round-trip too.
  std::vector<uint8_t> data;
  data = corpus_cut_or("alice29.txt", 1000, 6000, fixtures::Kind::kText);
  ASSERT_EQ(data.size(), 6000u);
  for (const mt::Cfg& base : mt::encoder_configs()) {
    const mt::Extras extras[] = {
        {false, true, false}, {false, false, true}, {true, false, false}, {true, false, true}};
    for (const mt::Extras& extra : extras) {
      // A fresh copy for each combination keeps switches from carrying over. They are set before
      // the model is built, so that the model and both coding calls see the same words.
      mt::Cfg c = base;
      mt::switch_on(c.words, extra);
      mt::Model m(c);
      Scalars sc = mt::fresh_scalars();
      Tabs t = default_tabs();
      std::vector<uint8_t> payload;
      uint32_t size = mt::encode_chunk(c, m.buf, sc, data, t, payload);
      ASSERT_EQ(mt::decode_chunk(c, m.buf, sc, size, payload, data.size(), t), data)
          << c.name << " flags " << c.words.flags;
    }
  }
}

TEST(ChunkEntry, RawChunksAndColdStarts) {
  const mt::Cfg c = mt::encoder_configs()[0];
  mt::Model m(c);
  Tabs t = default_tabs();
  // Empty chunk: raw with length 0.
  std::vector<uint8_t> empty, payload;
  EXPECT_EQ(mt::encode_chunk(c, m.buf, mt::fresh_scalars(), empty, t, payload), 0x80000000u);
  // Incompressible data: raw, payload = the bytes.
  std::vector<uint8_t> jpeg;
  jpeg = corpus_cut_or("fireworks.jpeg", 20000, 4000, fixtures::Kind::kTable, true);
  ASSERT_EQ(jpeg.size(), 4000u);
  uint32_t size = mt::encode_chunk(c, m.buf, mt::fresh_scalars(), jpeg, t, payload);
  // Bit 31 marks a raw chunk and the low bits hold its length, so 4000 bytes give 0x80000FA0.
  EXPECT_EQ(size, 4000u | 0x80000000u);
  EXPECT_EQ(payload, jpeg);
  EXPECT_EQ(mt::decode_chunk(c, m.buf, mt::fresh_scalars(), size, payload, jpeg.size(), t), jpeg);
  // Through the entry itself: chunks too short to gain from coding are stored raw.
  const ModelWords& w = c.words;
  const ChunkSource cold = ChunkSource::cold(w);
  const ChunkCoder coder(t);
  // The caller provides the working state, m.bytes long. A cold source needs no template to be
  // copied in.
  std::vector<uint8_t> state(m.bytes);
  for (const std::string text : {"aaaaaaa", "cccc"}) {
    std::vector<uint8_t> slot(100, 0);
    const ByteView chunk{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    // Seven equal bytes would be easy to predict, yet the expected word is 0x80000007 and the slot
    // starts with the text itself.
    EXPECT_EQ(coder.encode(cold, state.data(), chunk, ByteSpan{slot.data(), slot.size()}),
              DVK_RAW_FLAG | static_cast<uint32_t>(text.size()));
    EXPECT_EQ(0, std::memcmp(slot.data(), text.data(), text.size())) << text;
  }
  // A raw chunk is copied without a state; a slot cut short gives only the bytes it has.
  const uint8_t stored[] = {'a', 'b', 'c'};
  // The 0xEE fill shows which bytes decoding left alone: the word promises seven, the slot holds
  // three, and the last four must stay untouched.
  std::vector<uint8_t> out(7, 0xEE);
  coder.decode(cold, nullptr, DVK_RAW_FLAG | 7u, ByteView{stored, 3}, ByteSpan{out.data(), 7});
  EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 'c', 0xEE, 0xEE, 0xEE, 0xEE}));
  // A cold start codes exactly like a start from a cold template with fresh scalars.
  std::vector<uint8_t> text, from_cold(6000, 0), from_template;
  text = corpus_cut_or("alice29.txt", 1000, 5000, fixtures::Kind::kText);
  ASSERT_EQ(text.size(), 5000u);
  std::fill(state.begin(), state.end(), 0x5A);  // whatever the buffer held before
  const uint32_t word = coder.encode(cold, state.data(), ByteView{text.data(), text.size()},
                                     ByteSpan{from_cold.data(), from_cold.size()});
  // Without the raw flag the word is the plain payload length, so it can be used for the resize
  // below. With the flag set, that resize would ask for over 2 GiB.
  ASSERT_EQ(word & DVK_RAW_FLAG, 0u);
  from_cold.resize(word);
  EXPECT_EQ(mt::encode_chunk(c, m.buf, mt::fresh_scalars(), text, t, from_template), word);
  EXPECT_EQ(from_template, from_cold);
}

// Priming through the entry is the update-only step on a cold state, with the stream
// registers reset between passes and positions counted from the history's start.
TEST(ChunkEntry, LearningStateLearnsLikeTheUpdateOnlyStep) {
  std::vector<uint8_t> data;
  data = corpus_cut_or("alice29.txt", 0, 12000, fixtures::Kind::kText);
  ASSERT_EQ(data.size(), 12000u);
  const Tabs t = default_tabs();
  const std::vector<mt::Cfg> all = mt::encoder_configs();
  for (const mt::Cfg& c : {all[0], all[7]}) {
    mt::Model m(c);
    const ModelWords& w = c.words;
    // The 0x5A fill makes the comparison fail if LearningState does not initialise the buffer
    // itself.
    std::vector<uint8_t> learned(m.bytes, 0x5A);
    LearningState ls(ChunkSource::cold(w), t, learned.data());
    // The first 8000 bytes form a complete pass; the remaining 4000 are then learned as a
    // continuation of the same history.
    ls.pass(data.data(), 8000);
    ls.learn(data.data(), 8000, data.size());
    const Scalars got = ls.scalars();

    std::vector<uint8_t> want = m.buf;
    State s;
    bind_state(s, want.data(), static_cast<int>(c.words.tbits), m.nmix, m.nm);
    setup_state(s, w);
    for (int i = 0; i < 128; i++) s.mm1_cnt[i] = s.mm2_cnt[i] = CountPair{2, 2};
    s.hist = data.data();
    // The expected state is built by hand. hist stays at the start of the data and the second
    // range begins at 8000, so stored match positions agree with those from LearningState. Without
    // the reset between the ranges, stream registers would carry over and the results could
    // differ.
    learn_range(s, t, 0, 8000);
    reset_stream(s);
    learn_range(s, t, 8000, data.size());
    EXPECT_TRUE(learned == want) << c.name;
    EXPECT_EQ(0, std::memcmp(got.mm1, s.mm1_cnt, sizeof got.mm1)) << c.name;
    EXPECT_EQ(0, std::memcmp(got.mm2, s.mm2_cnt, sizeof got.mm2)) << c.name;
    EXPECT_EQ(got.word, s.word) << c.name;
    EXPECT_EQ(got.word1, s.word1) << c.name;
    EXPECT_EQ(got.word2, s.word2) << c.name;
  }
}
