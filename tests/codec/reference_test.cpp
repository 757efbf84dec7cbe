// Archives of the shared reference inputs must match the independently made ones.
#include <gtest/gtest.h>

#include <sstream>

#include "codec_fixture.h"
#include "common/shared_data.h"

using namespace drovik;

namespace {

using namespace codec_test;

// Encodes the reference inputs with their rows' options, compares archive size and SHA-256 with
// the recorded values, then decodes back to the input. load_rows reads the table; resolve and
// options_of turn its text into a path and codec settings. A row whose input is absent or
// different is skipped.
struct Row {
  std::string name, source, options;
  uint64_t offset = 0;
  int64_t length = 0;
  std::string input_sha, inner_sha;
  uint64_t inner_bytes = 0;
};

std::vector<Row> load_rows() {
  std::vector<Row> rows;
  std::ifstream f(std::string(DROVIK_SHARED) + "/vectors/reference.tsv");
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::vector<std::string> col;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, '\t')) col.push_back(c);
    // Drops blank and short lines. A trailing tab yields no empty last field, so a row with an
    // empty inner_sha goes too.
    if (col.size() < 9) continue;
    Row r;
    r.name = col[0];
    r.source = col[1];
    r.offset = std::stoull(col[2]);
    r.length = std::stoll(col[3]);
    r.options = col[4];
    r.input_sha = col[6];
    r.inner_bytes = std::stoull(col[7]);
    r.inner_sha = col[8];
    rows.push_back(r);
  }
  return rows;
}

std::string resolve(std::string s) {
  auto sub = [&](const std::string& var, const std::string& val) {
    // Replaces the first occurrence only; a source without the variable stays as it is.
    size_t p = s.find(var);
    if (p != std::string::npos) s.replace(p, var.size(), val);
  };
  sub("$CORPUS", std::string(DROVIK_SHARED) + "/corpus");
  sub("$LIB", "/usr/lib/x86_64-linux-gnu");
  return s;
}

// The options column uses the command line's spelling.
RunSettings options_of(const std::string& text) {
  RunSettings o;
  std::stringstream ss(text);
  std::string opt, val;
  while (ss >> opt) {
    ss >> val;
    if (opt == "--chunk")
      o.coding.chunk = std::stoull(val);
    else if (opt == "--prime-chunks")
      o.coding.prime_chunks = std::stoi(val);
    else
      ADD_FAILURE() << "option not understood: " << opt;
  }
  return o;
}

TEST(Reference, InnerArchivesMatch) {
  REQUIRE_SHARED_VECTORS();
  std::vector<Row> rows = load_rows();
  ASSERT_FALSE(rows.empty());
  int compared = 0;
  for (const Row& r : rows) {
    Bytes in;
    // The hash check keeps a different version of a system library from looking like a codec
    // change.
    if (!read_cut(resolve(r.source), r.offset, r.length, in) || sha_hex(in) != r.input_sha) {
      std::printf("reference row %s: input not on this machine, not compared\n", r.name.c_str());
      continue;
    }
    Bytes arc = encode(in, options_of(r.options));
    EXPECT_EQ(arc.size(), r.inner_bytes) << r.name;
    EXPECT_EQ(sha_hex(arc), r.inner_sha) << r.name;
    Bytes back;
    std::string err;
    // Fatal, unlike the checks around it: a failed decode ends the test, leaving later rows
    // uncompared.
    ASSERT_TRUE(decode(arc, back, err)) << r.name << ": " << err;
    EXPECT_EQ(back, in) << r.name;
    compared++;
  }
  std::printf("reference rows compared: %d of %zu\n", compared, rows.size());
  // Skipped rows don't fail, so without this a machine holding none of the inputs would pass.
  EXPECT_GT(compared, 0);
}

}  // namespace
