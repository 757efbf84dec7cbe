// Archives whose headers ask for more than the machine can give: a few kilobytes that
// describe gigabytes of output, or states for 128 local templates of the largest table
// size. Under an address-space limit the decoder must work out the need from the header
// and refuse with a message before it allocates, instead of allocating gigabytes and
// failing part-way (or aborting from a worker thread).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "child.h"
#include "common/fixtures.h"
#include "codec/codec.h"
#include "format/container.h"
#include "format/inner.h"
#include "common/temp_files.h"

using namespace drovik;

namespace {

using namespace safety;

constexpr uint64_t MiB = 1ull << 20;

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string& s, size_t at, uint64_t v) {
  put32(s, at, static_cast<uint32_t>(v));
  put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}

// The 60-byte header of a real archive: its model words pass every configuration check.
const std::string& real_header() {
  static const std::string header = [] {
    std::vector<uint8_t> input = fixtures::generate(fixtures::Kind::kText, 12288, 12), archive;
    RunSettings opts;
    opts.coding.chunk = 1024;
    CodecInfo info;
    std::string error;
    if (dvk_encode(input, opts, archive, info, error) != 0 || archive.size() < 60)
      return std::string();
    return std::string(archive.begin(), archive.begin() + 60);
  }();
  return header;
}

struct Crafted {
  const char* name;
  uint64_t orig_size;
  uint32_t chunk_size;
  uint32_t tbits;      // 0 keeps the real one
  int local_log2;      // bits 19-21 of the variant word; -1 keeps the real one
  bool container;      // wrapped in a DVKP container with a correct header CRC
  uint64_t mem_limit;  // address-space limit of the child
  const char* command;
  uint32_t prime_chunks = 0;  // 0 keeps the real one
  uint32_t segment_word = 0;  // 0 keeps the real one
  uint32_t payload = 0;       // bytes of every chunk's coded record
};

// Every chunk is a coded record of payload bytes (0 unless the case says otherwise): the
// parser accepts it, and the file stays a few kilobytes whatever the header describes.
std::string craft(const Crafted& c) {
  std::string inner = real_header();
  put64(inner, 4, c.orig_size);
  put32(inner, 12, c.chunk_size);
  const uint64_t n = c.orig_size == 0 ? 1 : (c.orig_size + c.chunk_size - 1) / c.chunk_size;
  put32(inner, 20, static_cast<uint32_t>(n));
  if (c.tbits) put32(inner, 16, c.tbits);
  if (c.prime_chunks) put32(inner, 24, c.prime_chunks);
  if (c.segment_word) put32(inner, 36, c.segment_word);
  if (c.local_log2 >= 0) {
    uint32_t vw = load_le32(reinterpret_cast<const uint8_t*>(inner.data()) + 48);
    put32(inner, 48, (vw & ~(7u << 19)) | (static_cast<uint32_t>(c.local_log2) << 19));
  }
  for (uint64_t i = 0; i < n; i++) {
    inner.append(4, '\0');
    put32(inner, inner.size() - 4, c.payload);
    inner.append(c.payload, '\0');
  }
  if (!c.container) return inner;
  std::string head(84, '\0');
  std::memcpy(&head[0], "DVKP", 4);
  put32(head, 4, 1);
  put64(head, 8, c.orig_size);
  put64(head, 16, inner.size());
  put32(head, 24, c.chunk_size);
  put32(head, 28, static_cast<uint32_t>(n));
  put32(head, 32, 1);
  const std::string name = "crafted";
  put32(head, 36, static_cast<uint32_t>(name.size()));
  head += name;
  head.append(4 * n, '\0');  // chunk CRCs: never reached
  uint32_t crc = crc32_of(reinterpret_cast<const uint8_t*>(head.data()), 80, 0);
  crc = crc32_of(reinterpret_cast<const uint8_t*>(head.data()) + 84, head.size() - 84, crc);
  put32(head, 80, crc);
  return head + inner;
}

constexpr uint32_t BIG_TABLES = 20 | (0x3FFFu << 8);  // largest table word the parser takes

const Crafted CASES[] = {
    // Two gigabytes and more of output from a 2 KiB file.
    {"orig_2g", 1ull << 31, 4194304, 0, -1, false, 1024 * MiB, "test"},
    {"orig_2g_container", 1ull << 31, 4194304, 0, -1, true, 1024 * MiB, "decompress"},
    {"orig_2g_minus_1_in_1g", (1ull << 31) - 1, 4194304, 0, -1, true, 1024 * MiB, "test"},
    {"orig_2g_minus_1_in_4_5g", (1ull << 31) - 1, 4194304, 0, -1, true, 4608 * MiB, "decompress"},
    {"orig_2g_minus_1_in_6g", (1ull << 31) - 1, 4194304, 0, -1, false, 6144 * MiB, "test"},
    // One mebibyte of output, but 128 local templates of the largest state.
    {"local_templates_in_4g", 1 * MiB, 1024, BIG_TABLES, 7, true, 4096 * MiB, "test"},
    // 512 MiB of output, which fits in 6 GiB, but a prime pool and segments spanning all of
    // it: dictionaries with their indexes of about 34 GiB.
    {"dictionaries_in_6g", 512 * MiB, 4194304, 0, -1, true, 6144 * MiB, "test", 128, 16 + 128, 4},
};

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }

class CraftedHeader : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedHeader, RefusedWithMessageBeforeAllocating) {
  if (sanitized_build()) GTEST_SKIP() << "address-space limits do not hold under a sanitizer";
  ASSERT_FALSE(real_header().empty());
  const Crafted& c = GetParam();
  TempDir dir(c.name);
  const std::string file = std::string(c.name) + ".dvk";
  write_file(dir.path / file, craft(c));
  ASSERT_LT(fs::file_size(dir.path / file), 16384u);
  ChildRun job;
  job.args = {c.command, file};
  if (std::string(c.command) == "decompress") job.args.insert(job.args.end(), {"-o", "restored"});
  job.cwd = dir.path;
  job.mem_limit = c.mem_limit;
  job.timeout_s = 15;
  Outcome o = run_child(job);
  EXPECT_FALSE(o.timed_out) << "still running after 15 s";
  EXPECT_EQ(o.signal, 0) << o.err;
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err.rfind("error: ", 0), 0u) << o.err;
  // Refused from the header: no gigabytes touched on the way.
  EXPECT_LT(o.max_rss_kb, 256 * 1024) << o.err;
  EXPECT_FALSE(path_exists(dir.path / "restored"));
  EXPECT_TRUE(temp_files_in(dir.path.string()).empty());
}

INSTANTIATE_TEST_SUITE_P(Safety, CraftedHeader, ::testing::ValuesIn(CASES),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
