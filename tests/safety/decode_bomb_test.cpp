// A few hundred bytes that name many 4 MiB chunks, each a one-byte coded record, in a
// container whose header CRC is right: drovik refuses them with status 1 and the chunk that
// ends early, writing nothing, instead of decoding every chunk before a CRC stops it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "child.h"
#include "common/fixtures.h"
#include "common/temp_files.h"
#include "format/checksums.h"

namespace {

using namespace safety;

constexpr uint32_t CHUNK = 4u << 20;

void put32(std::string& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = static_cast<char>(x >> (8 * i));
}
void append32(std::string& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(static_cast<char>(x >> (8 * i)));
}
void append64(std::string& v, uint64_t x) {
  for (int i = 0; i < 8; i++) v.push_back(static_cast<char>(x >> (8 * i)));
}
uint32_t u32(const std::string& v, size_t at) {
  uint32_t x = 0;
  for (int i = 3; i >= 0; i--) x = x << 8 | static_cast<uint8_t>(v[at + i]);
  return x;
}

// The model-2 archive of a small text with its inner header over `count` chunks of 4 MiB,
// every one a cold pool chunk of one coded byte, and zero CRCs.
std::string bomb(const std::string& source, uint32_t count) {
  const size_t inner_at = 84 + u32(source, 36) + 4 * static_cast<size_t>(u32(source, 28));
  std::string inner = source.substr(inner_at, 60);
  const uint64_t size = static_cast<uint64_t>(CHUNK) * count;
  for (int i = 0; i < 8; i++) inner[4 + i] = static_cast<char>(size >> (8 * i));
  put32(inner, 12, CHUNK);
  put32(inner, 20, count);
  put32(inner, 24, count);
  put32(inner, 28, count);
  put32(inner, 40, count);
  for (uint32_t c = 0; c < count; c++) {
    append32(inner, 1);
    inner.push_back('\x5a');
  }
  std::string head = source.substr(0, 8);  // magic and version
  append64(head, size);
  append64(head, inner.size());
  append32(head, CHUNK);
  append32(head, count);
  append32(head, 1);
  append32(head, 1);  // name length
  append64(head, 0);
  head.append(32 + 4, '\0');  // digest, header CRC
  head.push_back('b');
  head.append(4 * static_cast<size_t>(count), '\0');
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  const uint32_t crc =
      drovik::crc32_of(bytes + 84, head.size() - 84, drovik::crc32_of(bytes, 80, 0));
  put32(head, 80, crc);
  return head + inner;
}

TEST(DecodeBomb, RefusedWithTheChunkThatEndsEarlyAndNothingWritten) {
  TempDir dir("decode-bomb");
  const auto text = fixtures::generate(fixtures::Kind::kText, 16384);
  write_file(dir.path / "plain", std::string(text.begin(), text.end()));
  ChildRun job;
  job.args = {"compress", "plain", "--model", "2", "--chunk", "4096", "--quiet"};
  job.cwd = dir.path;
  ASSERT_EQ(run_child(job).status, 0);
  const std::string source = read_file(dir.path / "plain.dvk");
  ASSERT_GT(source.size(), 84u);

  for (const uint32_t count : {16u, 64u}) {
    const std::string archive = bomb(source, count);
    if (count == 16) {
      EXPECT_EQ(archive.size(), 289u) << "the archive the damage was found with";
    }
    write_file(dir.path / "bomb.dvk", archive);
    for (const char* command : {"test", "decompress"}) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(count));
      ChildRun run;
      run.args = {command, "bomb.dvk", "--threads", "2"};
      if (std::string(command) == "decompress") run.args.insert(run.args.end(), {"-o", "out"});
      run.cwd = dir.path;
      const Outcome o = run_child(run);
      ASSERT_FALSE(o.timed_out);
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_EQ(o.err, "error: corrupt archive: chunk 0: coded data ends early\n");
      EXPECT_FALSE(path_exists(dir.path / "out"));
      EXPECT_TRUE(temp_files_in(dir.path.string()).empty());
    }
  }
}

}  // namespace
