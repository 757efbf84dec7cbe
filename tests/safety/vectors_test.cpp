// The archives of tests/vectors, one case per row of its MANIFEST.tsv: each good one decodes
// to its original's SHA-256 through the library, `drovik d` and `dvk -d`; each damaged or
// unsupported one is refused with its status and message by all three, and the programs
// leave nothing behind (no output, no temporary file). The committed bytes are the pins:
// `drovik c` makes the archives it wrote again, byte for byte, from the same originals.
#include <drovik.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_drovik.h"
#include "common/digest.h"
#include "common/fixtures.h"
#include "safety/child.h"

namespace {

namespace fs = std::filesystem;

const std::string kVectors = DROVIK_SOURCE "/tests/vectors";

struct Row {
  std::string file;    // relative to tests/vectors
  bool good = false;   // "ok": decodes; "refused": fails
  int status = 0;      // the library's status
  std::string detail;  // good: the original's SHA-256; refused: the message
};

// How a failing case names its row.
void PrintTo(const Row& r, std::ostream* os) { *os << r.file; }

int status_named(const std::string& name) {
  static const char* const names[] = {"OK", "USAGE",  "CORRUPT", "UNSUPPORTED", "MEMORY",
                                      "IO", "LEGACY", "BACKEND", "INTERNAL",    "CANCELLED"};
  for (int i = 0; i < 10; i++)
    if (name == names[i]) return i;
  return -1;
}

std::vector<Row> manifest() {
  std::vector<Row> rows;
  std::ifstream f(kVectors + "/MANIFEST.tsv");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row r;
    std::string expect, status;
    std::getline(fields, r.file, '\t');
    std::getline(fields, expect, '\t');
    std::getline(fields, status, '\t');
    std::getline(fields, r.detail);
    r.good = expect == "ok";
    r.status = r.good ? 0 : status_named(status);
    rows.push_back(r);
  }
  return rows;
}

std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string sha_of(const std::string& b) {
  return sha256_hex(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Vector : public ::testing::TestWithParam<Row> {};

TEST_P(Vector, LibraryAndBothProgramsAgree) {
  const Row& row = GetParam();
  const std::string path = kVectors + "/" + row.file;
  const std::string archive = bytes_of(path);
  ASSERT_FALSE(archive.empty()) << "cannot read " << path;
  ASSERT_GE(row.status, 0) << "unknown status in the manifest";

  void* out = nullptr;
  size_t size = 0;
  char err[512] = "";
  const int rc =
      drovik_decompress(archive.data(), archive.size(), nullptr, &out, &size, err, sizeof err);
  const std::string decoded = out ? std::string(static_cast<const char*>(out), size) : "";
  drovik_free(out);
  EXPECT_EQ(rc, row.status) << err;
  if (row.good) {
    EXPECT_EQ(sha_of(decoded), row.detail);
  } else {
    EXPECT_STREQ(err, row.detail.c_str());
    EXPECT_EQ(out, nullptr);
  }

  // Each program writes into an empty directory of its own: a refusal leaves it empty.
  const safety::TempDir tmp("vectors");
  ASSERT_FALSE(tmp.path.empty());
  struct Program {
    const char* name;
    std::vector<std::string> args;
    std::string refusal;  // how it prints the message
    int decoded = 0;      // its status when it decodes
  } programs[] = {
      // drovik names the archive that only a GPU decodes exactly
      {"drovik",
       {"d", "--quiet", path, "out"},
       "error: " + (row.status == DROVIK_E_LEGACY ? path + " is " : "") + row.detail + "\n"},
      {"dvk", {"-d", "-q", "-o", "out", path}, "dvk: " + path + ": " + row.detail + "\n"}};
  // dvk decodes an archive without its container (no CRCs, no SHA-256) only when forced,
  // and then says so in its status: a warning.
  if (archive.compare(0, 4, "DVKP") != 0) {
    programs[1].args.insert(programs[1].args.begin(), "-f");
    programs[1].decoded = 2;
  }
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const fs::path dir = tmp.path / p.name;
    fs::create_directory(dir);
    RunOptions run;
    run.program = std::string(p.name) == "dvk" ? DVK_BIN : DROVIK_BIN;
    run.args = p.args;
    run.cwd = dir.string();
    const RunResult r = run_drovik(run);
    if (row.good) {
      EXPECT_EQ(r.status, p.decoded) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(sha_of(bytes_of(dir / "out")), row.detail);
      EXPECT_EQ(entries(dir), std::vector<std::string>{"out"});
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, p.refusal);
      EXPECT_EQ(entries(dir), std::vector<std::string>{});
    }
  }
}

// A file's stem with what a test name cannot hold as '_'.
std::string test_name_of(const std::string& file) {
  std::string n = fs::path(file).stem().string();
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

std::string case_name(const ::testing::TestParamInfo<Row>& info) {
  return test_name_of(info.param.file);
}

INSTANTIATE_TEST_SUITE_P(InTree, Vector, ::testing::ValuesIn(manifest()), case_name);

// What tests/vectors/make.sh compressed: the archive, its original (a file kept beside
// it, or the generator's kind, size and seed under the name the archive stores) and the
// options.
struct Remade {
  const char* archive;
  const char* original;
  fixtures::Kind kind;
  size_t size;
  uint64_t seed;
  std::vector<std::string> options;
};

void PrintTo(const Remade& r, std::ostream* os) { *os << r.archive; }

class Remake : public ::testing::TestWithParam<Remade> {};

TEST_P(Remake, DrovikWritesTheSameBytesAgain) {
  const Remade& r = GetParam();
  const safety::TempDir tmp("remake");
  ASSERT_FALSE(tmp.path.empty());
  const fs::path original = tmp.path / r.original;
  if (r.size == 0) {
    fs::copy_file(kVectors + "/" + r.original, original);
  } else {
    const fixtures::Bytes b = fixtures::generate(r.kind, r.size, r.seed);
    std::ofstream(original, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};  // the stored time
  ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
  RunOptions run;
  run.args = {"c", "--quiet"};
  run.args.insert(run.args.end(), r.options.begin(), r.options.end());
  run.args.insert(run.args.end(), {r.original, "out.dvk"});
  run.cwd = tmp.path.string();
  const RunResult res = run_drovik(run);
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_TRUE(bytes_of(tmp.path / "out.dvk") == bytes_of(kVectors + "/" + r.archive)) << r.archive;
}

using K = fixtures::Kind;
const Remade kRemade[] = {
    {"m1-one-chunk.dvk", "text-3k.txt", K::kText, 0, 0, {}},
    {"m1-primed.dvk", "text-16k", K::kText, 16384, 3, {"--chunk", "1024"}},
    {"m1-e8e9.dvk", "x86-24k", K::kX86, 24576, 5, {"--chunk", "1024"}},
    {"m1-best.dvk", "code-12k", K::kCode, 12288, 4, {"--best", "--chunk", "1024"}},
    {"m2-one-chunk.dvk", "text-3k.txt", K::kText, 0, 0, {"--model", "2"}},
    {"m2-prime2.dvk", "table-64k", K::kTable, 65536, 6, {"--model", "2", "--chunk", "1024"}},
};

std::string remade_name(const ::testing::TestParamInfo<Remade>& info) {
  return test_name_of(info.param.archive);
}

INSTANTIATE_TEST_SUITE_P(InTree, Remake, ::testing::ValuesIn(kRemade), remade_name);

// Every archive in the directory has its row, and every row its archive: a vector added
// without a row would never be read.
TEST(VectorManifest, ListsEveryArchive) {
  std::set<std::string> listed, present;
  for (const Row& r : manifest()) listed.insert(fs::weakly_canonical(kVectors + "/" + r.file));
  for (const std::string& name : entries(kVectors))
    if (fs::path(name).extension() == ".dvk")
      present.insert(fs::weakly_canonical(kVectors + "/" + name));
  for (const std::string& p : present) EXPECT_TRUE(listed.count(p)) << p << " has no row";
  for (const std::string& p : listed) EXPECT_TRUE(fs::exists(p)) << p << " is listed but missing";
  EXPECT_FALSE(present.empty());
}

}  // namespace
