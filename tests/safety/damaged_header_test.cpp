// A real archive with one word of its inner header replaced, as the fuzzer and the
// damage campaign produced them. Whatever the word says, drovik either restores the
// original exactly or fails with status 1 and a message, writing nothing; it never
// crashes or runs on.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "child.h"
#include "common/fixtures.h"
#include "common/temp_files.h"

namespace {

using namespace safety;

struct WordCase {
  const char* name;
  uint32_t offset;  // within the inner header
  uint32_t value;
  bool xor_value;  // value is XORed into the word instead of replacing it
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

const WordCase CASES[] = {
    // The segment span reaches a dictionary reservation: 0x1d000000 asked for 2 TB.
    {"segment_span_huge", 36, 0x1d000000, false},
    {"segment_span_max", 36, 0x7FFFFFFF, false},
    {"segment_word_negative", 36, 0xFFFFFFFF, false},
    {"segment_span_one_chunk", 36, 17, false},
    {"legacy_priming_value", 36, 16, false},
    {"prime_chunks_all_ones", 24, 0xFFFFFFFF, false},
    {"prime1_chunks_beyond_pool", 28, 4096, false},
    {"train_chunks_max", 40, 0x7FFFFFFF, false},
    {"sample_cap_max", 32, 0xF8000000, true},
    {"local_templates_16", 48, 4u << 19, true},
    {"training_passes_4", 48, 3u << 22, true},
    {"gpu_prime_path_flag", 44, 2, true},
    {"e8e9_inverse", 52, 2, false},
};

struct Source {
  TempDir dir{"damaged-header"};
  std::string original, archive;
  size_t inner = 0;  // offset of the inner archive in the container
  Source() {
    const fixtures::Bytes text = fixtures::generate(fixtures::Kind::kText, 24576, 11);
    original.assign(text.begin(), text.end());
    write_file(dir.path / "plain", original);
    ChildRun job;
    job.args = {"compress", "plain", "--chunk", "1024", "--quiet"};
    job.cwd = dir.path;
    if (run_child(job).status != 0) return;
    archive = read_file(dir.path / "plain.dvk");
    if (archive.size() < 84) return;
    auto u32 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(archive[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 3])) << 24;
    };
    inner = 84 + u32(36) + 4 * static_cast<size_t>(u32(28));
  }
};

const Source& source() {
  static Source s;
  return s;
}

class DamagedHeader : public ::testing::TestWithParam<WordCase> {};

TEST_P(DamagedHeader, RestoresExactlyOrFailsWithMessage) {
  const Source& src = source();
  ASSERT_GT(src.inner, 0u);
  const WordCase& c = GetParam();
  std::string damaged = src.archive;
  const size_t at = src.inner + c.offset;
  for (int i = 0; i < 4; i++) {
    const uint8_t b = static_cast<uint8_t>(c.value >> (8 * i));
    damaged[at + i] =
        static_cast<char>(c.xor_value ? static_cast<uint8_t>(damaged[at + i]) ^ b : b);
  }
  ASSERT_NE(damaged, src.archive);
  TempDir dir(c.name);
  write_file(dir.path / "a.dvk", damaged);
  for (const char* command : {"test", "decompress"}) {
    SCOPED_TRACE(command);
    ChildRun job;
    job.args = {command, "a.dvk", "--threads", "2"};
    if (std::string(command) == "decompress") job.args.insert(job.args.end(), {"-o", "out"});
    job.cwd = dir.path;
    job.timeout_s = 60;
    Outcome o = run_child(job);
    ASSERT_FALSE(o.timed_out);
    ASSERT_EQ(o.signal, 0) << o.err;
    ASSERT_TRUE(o.status == 0 || o.status == 1) << o.status << " " << o.err;
    if (o.status == 1) {
      EXPECT_EQ(o.err.rfind("error: ", 0), 0u) << o.err;
      EXPECT_FALSE(path_exists(dir.path / "out"));
    } else if (std::string(command) == "decompress") {
      EXPECT_TRUE(read_file(dir.path / "out") == src.original);
    }
    EXPECT_TRUE(temp_files_in(dir.path.string()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Safety, DamagedHeader, ::testing::ValuesIn(CASES),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
