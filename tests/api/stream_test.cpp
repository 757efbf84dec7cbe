// The streaming calls and archives of several members through drovik.h alone: the
// same archive as the buffer calls, round trips in small pieces, member reports, and
// failing callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "common/shared_data.h"

namespace {

using namespace api;

// Runs the stream calls over an in-memory Pipe whose callbacks hand out small pieces, collect
// output and member reports, and can fail at a chosen byte count. The first test compresses in
// pieces, compares the result with the buffer call's archive, then restores it both ways. The
// second makes reads and writes fail in different members and tries member sizes and null pointers
// that must be refused. The Pipe reaches the read and write callbacks as a call argument, but the
// member callback through the parameters' user field.
constexpr uint64_t MIB = 1 << 20;

// Three members at 1 MiB: noise (stored raw, quick) and text at the end.
const Bytes& input() {
  // Built on first use and then shared by reference, so the tests see identical bytes: 2097152 of
  // noise plus 100000 of text, 2197152 in all.
  static const Bytes data = [] {
    Bytes d = noise(2 * MIB, 11);
    const Bytes text = corpus("alice29.txt", 100000);
    d.insert(d.end(), text.begin(), text.end());
    return d;
  }();
  return data;
}

// Reads from a buffer in pieces of at most step bytes; writes into a buffer; either
// fails after a given number of bytes.
struct Pipe {
  // The defaults describe a pipe that never fails: pos and out.size() cannot get past SIZE_MAX.
  Bytes in;
  size_t pos = 0;
  size_t step = 65536;
  size_t fail_read_after = SIZE_MAX;
  Bytes out;
  size_t fail_write_after = SIZE_MAX;
  std::vector<drovik_member> members;
};

ptrdiff_t read_piece(void* user, void* buf, size_t cap) {
  Pipe& p = *static_cast<Pipe*>(user);
  // The limit is checked before a piece is copied, so the last good piece may run past it. With a
  // limit of MIB + 5 a read starting at MIB still succeeds, and the failure comes on the call
  // after it.
  if (p.pos >= p.fail_read_after) return -1;
  // At the end of the input the remaining length is 0, so the function returns 0, which signals
  // the end of data, as opposed to -1 for an error.
  const size_t n = std::min({cap, p.step, p.in.size() - p.pos});
  std::memcpy(buf, p.in.data() + p.pos, n);
  p.pos += n;
  return static_cast<ptrdiff_t>(n);
}

int write_piece(void* user, const void* buf, size_t n) {
  Pipe& p = *static_cast<Pipe*>(user);
  // A write that would cross the limit is refused whole and leaves out as it was; one that reaches
  // the limit exactly is accepted. A limit of 0 refuses the first write that has any bytes.
  if (p.out.size() + n > p.fail_write_after) return 1;
  const uint8_t* b = static_cast<const uint8_t*>(buf);
  p.out.insert(p.out.end(), b, b + n);
  return 0;
}

void note_member(void* user, const drovik_member* m) {
  // The record is copied, so the checks can look at it after the callback has returned.
  static_cast<Pipe*>(user)->members.push_back(*m);
}

drovik_params member_params(Pipe& pipe, uint64_t member_size) {
  drovik_params p;
  drovik_params_init(&p);
  p.member_size = member_size;
  p.member = note_member;
  // The parameters keep a plain pointer to the pipe, which therefore has to outlive them.
  p.user = &pipe;
  return p;
}

TEST(ApiStream, CompressStreamWritesTheBufferCallsArchiveAndRoundTrips) {
  Pipe c;
  c.in = input();
  c.step = 777;  // pieces that never line up with a member
  drovik_params p = member_params(c, MIB);
  char err[ERR_CAP] = "";
  ASSERT_EQ(drovik_compress_stream(read_piece, write_piece, &c, "s.bin", 5, &p, err, sizeof err),
            DROVIK_OK)
      << err;
  // The copy still points at the same pipe, so the callback is removed; otherwise the buffer call
  // would append its own reports and c.members would no longer hold three.
  drovik_params quiet = p;
  quiet.member = nullptr;
  const Result buffer = compress(input(), "s.bin", 5, &quiet);
  ASSERT_EQ(buffer.rc, DROVIK_OK) << buffer.err;
  EXPECT_TRUE(c.out == buffer.out);
  ASSERT_EQ(c.members.size(), 3u);
  // Running sums: each member must start where the one before it ended, giving offsets 0, 1048576
  // and 2097152.
  uint64_t offset = 0, archive = 0;
  for (uint32_t k = 0; k < 3; k++) {
    EXPECT_EQ(c.members[k].index, k);
    EXPECT_EQ(c.members[k].offset, offset);
    EXPECT_EQ(c.members[k].last, k == 2 ? 1u : 0u);
    EXPECT_EQ(c.members[k].original_size, k < 2 ? MIB : 100000u);
    offset += c.members[k].original_size;
    archive += c.members[k].archive_size;
  }
  // The member sizes add up to the whole output, so no byte of the archive lies outside a member.
  EXPECT_EQ(archive, c.out.size());

  // The whole archive described at once.
  drovik_info info;
  ASSERT_EQ(get_info(c.out, info).rc, DROVIK_OK);
  EXPECT_EQ(info.members, 3u);
  EXPECT_EQ(info.original_size, input().size());
  EXPECT_EQ(info.archive_size, c.out.size());
  EXPECT_STREQ(info.name, "s.bin");
  EXPECT_EQ(info.mtime, 5);
  // The whole original's digest is the one a single member of it records.
  {
    // Ten bytes over 1 MiB split into members of 1048576 and 10 bytes, while the default member
    // size keeps the same data in one.
    const Bytes n = noise(MIB + 10, 3);
    drovik_params two;
    drovik_params_init(&two);
    two.member_size = MIB;
    drovik_info split, one;
    const Bytes split_archive = compress(n, "n", 0, &two).out;
    const Bytes one_archive = compress(n, "n", 0, nullptr).out;
    ASSERT_EQ(get_info(split_archive, split).rc, DROVIK_OK);
    ASSERT_EQ(get_info(one_archive, one).rc, DROVIK_OK);
    EXPECT_EQ(split.members, 2u);
    EXPECT_EQ(one.members, 1u);
    // What the command line reads from a file's first 8 bytes to size it.
    EXPECT_EQ(drovik_is_member_archive(split_archive.data(), 8), 1);
    // Seven bytes are too few to decide, so the answer is 0 even for an archive that has members.
    EXPECT_EQ(drovik_is_member_archive(split_archive.data(), 7), 0);
    EXPECT_EQ(drovik_is_member_archive(one_archive.data(), one_archive.size()), 0);
    EXPECT_EQ(0, std::memcmp(split.sha256, one.sha256, 32));
  }

  // Back through the stream calls and the buffer calls.
  Pipe d;
  d.in = c.out;
  d.step = 1000;
  // Decompression is given a member size of 0, since the archive itself says how it was split.
  drovik_params dp = member_params(d, 0);
  drovik_info dinfo;
  drovik_info_init(&dinfo);
  ASSERT_EQ(drovik_decompress_stream(read_piece, write_piece, &d, &dp, &dinfo, err, sizeof err),
            DROVIK_OK)
      << err;
  EXPECT_TRUE(d.out == input());
  EXPECT_EQ(d.members.size(), 3u);
  EXPECT_EQ(dinfo.members, 3u);
  EXPECT_EQ(dinfo.original_size, input().size());
  Pipe t;
  t.in = c.out;
  ASSERT_EQ(drovik_test_stream(read_piece, &t, nullptr, nullptr, err, sizeof err), DROVIK_OK)
      << err;
  const Result back = decompress(c.out, nullptr);
  ASSERT_EQ(back.rc, DROVIK_OK) << back.err;
  EXPECT_TRUE(back.out == input());
  EXPECT_EQ(test(c.out, nullptr).rc, DROVIK_OK);
}

TEST(ApiStream, FailingCallbacksAreIoErrorsAndBadSizesUsageErrors) {
  const Result archive = [] {
    drovik_params p;
    drovik_params_init(&p);
    p.member_size = MIB;
    return compress(input(), "s.bin", 0, &p);
  }();
  ASSERT_EQ(archive.rc, DROVIK_OK) << archive.err;
  char err[ERR_CAP] = "";
  // Each row sets one of the two limits and leaves the other at SIZE_MAX; the message check below
  // relies on this to tell which side failed. Members are counted from 0, so MIB + 5 falls in
  // member 1.
  struct Case {
    const char* what;
    bool compress;
    size_t fail_read_after, fail_write_after;
  } cases[] = {
      {"compress: read fails at once", true, 0, SIZE_MAX},
      {"compress: read fails in member 1", true, MIB + 5, SIZE_MAX},
      {"compress: write fails at once", true, SIZE_MAX, 0},
      {"compress: write fails in member 1", true, SIZE_MAX, MIB + 100},
      {"decompress: read fails in member 1", false, MIB + 5, SIZE_MAX},
      {"decompress: write fails at once", false, SIZE_MAX, 0},
      {"decompress: write fails in member 2", false, SIZE_MAX, 2 * MIB + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe pipe;
    // A decompression row reads the prepared archive, so its read limit counts archive bytes and
    // its write limit counts restored bytes.
    pipe.in = c.compress ? input() : archive.out;
    pipe.fail_read_after = c.fail_read_after;
    pipe.fail_write_after = c.fail_write_after;
    drovik_params p = member_params(pipe, MIB);
    std::memset(err, 'x', sizeof err);
    const int rc = c.compress ? drovik_compress_stream(read_piece, write_piece, &pipe, "s", 0, &p,
                                                       err, sizeof err)
                              : drovik_decompress_stream(read_piece, write_piece, &pipe, &p,
                                                         nullptr, err, sizeof err);
    EXPECT_EQ(rc, DROVIK_E_IO) << err;
    ASSERT_NE(std::memchr(err, '\0', sizeof err), nullptr);
    // The message has to name the side that failed, as DROVIK_E_IO alone does not tell a read from
    // a write.
    EXPECT_NE(std::string(err).find(c.fail_read_after != SIZE_MAX ? "cannot read" : "cannot write"),
              std::string::npos)
        << err;
  }
  // Too small, one byte under the 1 MiB that works above, 2147483648, and the largest 64-bit
  // value. The stream and the buffer call must refuse the same sizes.
  for (uint64_t bad : {uint64_t(1), MIB - 1, uint64_t(1) << 31, UINT64_MAX}) {
    Pipe pipe;
    pipe.in = input();
    drovik_params p = member_params(pipe, bad);
    EXPECT_EQ(drovik_compress_stream(read_piece, write_piece, &pipe, "s", 0, &p, err, sizeof err),
              DROVIK_E_USAGE)
        << bad;
    EXPECT_EQ(compress(input(), "s", 0, &p).rc, DROVIK_E_USAGE) << bad;
  }
  Pipe pipe;
  EXPECT_EQ(drovik_compress_stream(nullptr, write_piece, &pipe, "s", 0, nullptr, err, sizeof err),
            DROVIK_E_USAGE);
  EXPECT_EQ(drovik_decompress_stream(read_piece, nullptr, &pipe, nullptr, nullptr, err, sizeof err),
            DROVIK_E_USAGE);
  // The information record is this call's only output, so a null there is a usage error, unlike
  // the null info accepted by the decompression stream.
  EXPECT_EQ(drovik_get_info_stream(read_piece, &pipe, nullptr, nullptr, err, sizeof err),
            DROVIK_E_USAGE);
  // The default is the largest member size, which is why the archive made earlier with null
  // parameters came out as a single member.
  drovik_params defaults;
  drovik_params_init(&defaults);
  EXPECT_EQ(defaults.member_size, uint64_t(DROVIK_MEMBER_SIZE_MAX));
}

}  // namespace
