// The archive plan: the encoder codes the plan its own header gives (the decoder builds it
// from that header alone), for each kind of layout, and the segment geometry of a header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_fixture.h"
#include "common/fixtures.h"
#include "format/inner.h"
#include "prime/archive_plan.h"

namespace {

using codec_test::Bytes;

struct Case {
  const char* name;
  fixtures::Kind kind;
  size_t size;
  uint32_t model;
  uint64_t chunk;        // 0: automatic
  int32_t prime_chunks;  // 0: automatic
  // What the case is there to show, so that a change of the automatic layout that loses it
  // is seen here rather than leaving a layout untested.
  bool (*shows)(const ArchivePlan& plan, const InnerHeader& h);
};

const Case kCases[] = {
    {"model 1, one chunk", fixtures::Kind::kText, 2000, 1, 0, 0,
     [](const ArchivePlan& p, const InnerHeader&) { return p.n == 1 && p.pool.empty(); }},
    {"model 1, prime2 chunks", fixtures::Kind::kText, 1 << 18, 1, 0, 0,
     [](const ArchivePlan& p, const InnerHeader&) {
       return !p.prime2.empty() && !p.rest.empty() && !p.shared_template;
     }},
    {"model 1, a template sampling part of the pool", fixtures::Kind::kTable, 1 << 18, 1, 0, 48,
     [](const ArchivePlan& p, const InnerHeader&) {
       return p.pool.size() == 48 && p.train > 0 && p.train < 48;
     }},
    {"model 1, filter taken with local templates", fixtures::Kind::kX86, 1 << 19, 1, 0, 0,
     [](const ArchivePlan& p, const InnerHeader& h) {
       return h.e8e9 == 1 && p.local_templates() > 0;
     }},
    {"model 2, one template for prime2 and rest", fixtures::Kind::kText, 1 << 18, 2, 4096, 0,
     [](const ArchivePlan& p, const InnerHeader&) {
       return p.shared_template && !p.prime2.empty() && p.segment_span == 0;
     }},
    {"model 2, filter taken", fixtures::Kind::kX86, 1 << 18, 2, 16384, 0,
     [](const ArchivePlan& p, const InnerHeader& h) {
       return h.e8e9 == 1 && p.local_templates() == 0 && !p.rest.empty();
     }},
};

TEST(ArchivePlan, TheEncoderCodesThePlanItsHeaderGives) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes in = fixtures::generate(c.kind, c.size);
    RunSettings o;
    o.coding.model = c.model;
    o.coding.chunk = c.chunk;
    o.coding.prime_chunks = c.prime_chunks;
    CodecInfo info;
    Bytes arc;
    std::string err;
    ASSERT_EQ(dvk_encode(in, o, arc, info, err), DROVIK_OK) << err;
    InnerHeader h;
    ASSERT_TRUE(read_inner_header(arc.data(), arc.size(), h, err)) << err;
    const ArchivePlan plan = plan_archive(h);
    EXPECT_TRUE(plan == info.plan);
    EXPECT_EQ(plan.pool.size(), plan.prime1.size() + plan.prime2.size());
    EXPECT_EQ(plan.pool.size() + plan.rest.size(), plan.n);
    EXPECT_TRUE(c.shows(plan, h)) << "pool " << plan.pool.size() << " prime2 " << plan.prime2.size()
                                  << " L " << plan.local_templates() << " e8e9 " << h.e8e9
                                  << " shared " << plan.shared_template << " train " << plan.train
                                  << " cap " << plan.recipe.sample_cap;
    Bytes back;
    ASSERT_TRUE(codec_test::decode(arc, back, err)) << err;
    EXPECT_TRUE(back == in);
  }
}

TEST(ArchivePlan, SegmentsCoverTheFileAfterTheFirstAndLocalTemplatesHaveNone) {
  InnerHeader h;
  h.gen = 11;
  h.chunk_size = 1000;
  h.orig_size = 10 * 1000 + 1;  // 11 chunks, the last of one byte
  h.chunk_count = 11;
  h.prime_chunks = 2;
  h.prime1_chunks = 2;
  h.segment_word = InnerHeader::segment_word_for_span(4);
  const ArchivePlan plan = plan_archive(h);
  ASSERT_EQ(plan.segment_span, 4);
  EXPECT_EQ(plan.segment_count(), 3);
  EXPECT_EQ(plan.segment_of(3), 0);
  EXPECT_EQ(plan.segment_of(4), 1);
  EXPECT_EQ(plan.segment_of(10), 2);
  // Segment s searches the pool and the bytes of segment s - 1.
  EXPECT_TRUE(plan.segment_bytes(1) == (OffsetRange{0, 4000}));
  EXPECT_TRUE(plan.segment_bytes(2) == (OffsetRange{4000, 8000}));
  EXPECT_EQ(plan.segment_bytes_max(), 4000u);
  EXPECT_TRUE(plan.chunk_bytes(10) == (OffsetRange{10000, 10001}));

  Model1Words local_words(h.words);
  local_words.set_local_exponent(3);
  h.words = local_words;
  const ArchivePlan local = plan_archive(h);
  EXPECT_EQ(local.local_templates(), 8);
  EXPECT_EQ(local.segment_span, 0);
  EXPECT_EQ(local.segment_count(), 1);
}

}  // namespace
