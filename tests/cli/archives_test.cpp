// Archives through the real binary: round trips on the corpus with the test,
// list and info reports; damaged copies; legacy archives; output-file rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "cli/run_drovik.h"
#include "drovik.h"
#include "common/shared_data.h"
#include "common/temp_files.h"
#include "format/container.h"
#include "format/inner_fixture.h"

using namespace drovik;

namespace {

const std::string CORPUS = std::string(DROVIK_SHARED) + "/corpus/";

std::string human_of(uint64_t n) {
  char b[64];
  if (n <= 1023)
    snprintf(b, sizeof b, "%llu B", static_cast<unsigned long long>(n));
  else if (n <= 0xFFFFF)
    snprintf(b, sizeof b, "%.1f KiB", n / 1024.0);
  else if (n <= 0x3FFFFFFF)
    snprintf(b, sizeof b, "%.2f MiB", n / 1048576.0);
  else
    snprintf(b, sizeof b, "%.2f GiB", n / 1073741824.0);
  return b;
}

std::string sha_hex(const std::string& data) {
  uint8_t d[32];
  sha256_of(reinterpret_cast<const uint8_t*>(data.data()), data.size(), d);
  std::string hex;
  char b[3];
  for (uint8_t x : d) {
    snprintf(b, sizeof b, "%02x", x);
    hex += b;
  }
  return hex;
}

std::string local_time(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  char b[64];
  strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

int64_t mtime_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t a = 0;
  for (size_t b; (b = s.find('\n', a)) != std::string::npos; a = b + 1)
    out.push_back(s.substr(a, b - a));
  return out;
}

// Incompressible bytes: every chunk is stored raw, so damage stays in one chunk.
std::string noise(size_t n, uint32_t seed = 12345) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::vector<uint8_t> as_bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}
std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A container around a hand-built all-raw inner archive, with any stored name.
std::string container_of(const std::string& data, const std::string& name, int64_t mtime = 0) {
  InnerFields s;
  s.orig_size = data.size();
  s.chunk_size = 1024;
  s.chunk_count = data.empty() ? 1 : static_cast<uint32_t>((data.size() + 1023) / 1024);
  std::vector<uint8_t> inner = raw_archive(s, as_bytes(data));
  InnerArchive info;
  std::string error;
  EXPECT_TRUE(parse_inner(inner, info, error)) << error;
  return as_string(build_container(name, mtime, as_bytes(data), inner, info.header));
}

// The list and info reports of an archive of src; with_test also runs test.
void check_reports(const std::string& archive, const std::string& src, const std::string& name,
                   bool with_test) {
  const std::string data = read_file(src);
  const uint64_t file_size = read_file(archive).size();

  RunResult l = run_drovik({"l", archive});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.err, "");
  std::vector<std::string> lines = lines_of(l.out);
  ASSERT_EQ(lines.size(), 7u) << l.out;
  EXPECT_EQ(lines[0], "archive: " + archive + " (" + human_of(file_size) + ")");
  std::string mt = mtime_of(src) ? ", mtime " + local_time(mtime_of(src)) : "";
  EXPECT_EQ(lines[1], "  container: DVKP v1, stored name '" + name + "'" + mt);
  EXPECT_EQ(lines[2], "  sha256: " + sha_hex(data));
  unsigned chunk = 0, chunks = 0, variant = 0, p1 = 0, p2 = 0, e8 = 0;
  int raw = -1;
  ASSERT_EQ(sscanf(lines[4].c_str(),
                   "  inner: DVKB (arith portable DVKB), variant %u, chunk %u, chunks %u, prime "
                   "%u/%u, e8e9 %u, raw chunks %d",
                   &variant, &chunk, &chunks, &p1, &p2, &e8, &raw),
            7)
      << lines[4];
  ASSERT_GE(chunk, 256u);
  EXPECT_EQ(chunks, data.empty() ? 1u : (data.size() + chunk - 1) / chunk);
  EXPECT_LE(unsigned(raw), chunks);
  EXPECT_EQ(lines[3], "  integrity: per-chunk CRC32 x" + std::to_string(chunks) + " + SHA-256");
  char pct[32];
  snprintf(pct, sizeof pct, "%.1f%%", data.empty() ? 0.0 : 100.0 * file_size / data.size());
  EXPECT_EQ(lines[5], "  original: " + human_of(data.size()) +
                          ", compressed: " + human_of(file_size) + " (" + pct + ")");
  EXPECT_EQ(lines[6], "  " + name);

  RunResult info = run_drovik({"info", archive});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out, l.out.substr(0, l.out.size() - lines[6].size() - 1));

  if (!with_test) return;
  RunResult t = run_drovik({"t", archive});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.err, "");
  std::string prefix = archive + ": OK (" + human_of(data.size()) + ", " + std::to_string(chunks) +
                       " chunks verified, backend=cpu, ";
  EXPECT_TRUE(starts_with(t.out, prefix) && ends_with(t.out, " MB/s)\n")) << t.out;
}

void round_trip(const TempDir& dir, const std::string& src, const std::string& name,
                bool with_test) {
  const std::string archive = dir / (name + ".dvk"), back = dir / (name + ".back");
  RunResult c = run_drovik({"c", src, archive});
  ASSERT_EQ(c.status, 0) << name << ": " << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(starts_with(c.err, src + " -> " + archive + ": " + human_of(read_file(src).size()) +
                                     " -> " + human_of(read_file(archive).size()) + " ("))
      << c.err;
  EXPECT_NE(c.err.find(") backend=cpu "), std::string::npos) << c.err;
  check_reports(archive, src, name, with_test);
  RunResult x = run_drovik({"x", archive, "-o", back});
  ASSERT_EQ(x.status, 0) << name << ": " << x.err;
  EXPECT_TRUE(starts_with(
      x.err, archive + " -> " + back + ": " + human_of(read_file(src).size()) + " backend=cpu "));
  EXPECT_TRUE(ends_with(x.err, " verified=crc+sha\n")) << x.err;
  EXPECT_TRUE(read_file(back) == read_file(src)) << name;
  EXPECT_TRUE(temp_files_in(dir.path).empty());
}

TEST(RoundTrip, CorpusFiles) {
  REQUIRE_SHARED_DATA();
  TempDir dir;
  for (const char* name :
       {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt", "html", "urls.10K",
        "geo.protodata", "kppkn.gtb", "fireworks.jpeg", "paper-100k.pdf"}) {
    SCOPED_TRACE(name);
    if (!exists(CORPUS + name)) continue;
    // decompress verifies as test does; the test line is checked on two files.
    const std::string n = name;
    round_trip(dir, CORPUS + n, n, n == "alice29.txt" || n == "geo.protodata");
  }
}

TEST(RoundTrip, EmptyFile) {
  TempDir dir;
  write_file(dir / "empty", "");
  RunResult c = run_drovik({"c", dir / "empty"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find(": 0 B -> "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find(" (0.0%, ratio 0.000) backend=cpu "), std::string::npos) << c.err;
  check_reports(dir / "empty.dvk", dir / "empty", "empty", true);
  RunResult x = run_drovik({"x", dir / "empty.dvk", dir / "back"});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_TRUE(exists(dir / "back"));
  EXPECT_EQ(read_file(dir / "back"), "");
}

// compress "-" writes to standard output; decompress "-" names its output after the stored name.
TEST(RoundTrip, StandardStreams) {
  TempDir dir;
  const std::vector<uint8_t> cut = corpus_cut_or("html", 0, 102400, fixtures::Kind::kCode);
  const std::string data(cut.begin(), cut.end());
  RunOptions c;
  c.args = {"c", "-"};
  c.input = data;
  RunResult rc = run_drovik(c);
  ASSERT_EQ(rc.status, 0) << rc.err;
  EXPECT_TRUE(starts_with(rc.err, "- -> -: ")) << rc.err;
  EXPECT_TRUE(starts_with(rc.out, "DVKP"));

  RunOptions l;
  l.args = {"l", "-"};
  l.input = rc.out;
  RunResult rl = run_drovik(l);
  EXPECT_EQ(rl.status, 0);
  EXPECT_NE(
      rl.out.find("  container: DVKP v1, stored name 'stdin'\n  sha256: " + sha_hex(data) + "\n"),
      std::string::npos)
      << rl.out;

  RunOptions x;
  x.args = {"x", "-"};
  x.input = rc.out;
  x.cwd = dir.path;
  RunResult rx = run_drovik(x);
  ASSERT_EQ(rx.status, 0) << rx.err;
  EXPECT_EQ(rx.out, "");
  EXPECT_TRUE(starts_with(rx.err, "- -> stdin: ")) << rx.err;
  EXPECT_TRUE(read_file(dir / "stdin") == data);

  x.args = {"x", "-", "-o", "-", "--quiet"};
  rx = run_drovik(x);
  EXPECT_EQ(rx.status, 0);
  EXPECT_EQ(rx.err, "");
  EXPECT_TRUE(rx.out == data);
}

TEST(Commands, BenchmarkQuietProgressAndGpu) {
  TempDir dir;
  const std::string src = dir / "alice-part";
  const std::vector<uint8_t> cut = corpus_cut_or("alice29.txt", 0, 30000, fixtures::Kind::kText);
  write_file(src, std::string(cut.begin(), cut.end()));
  const std::string size = human_of(read_file(src).size());
  for (const char* quiet : {"--verbose", "--quiet"}) {
    RunResult b = run_drovik({"bench", src, quiet});
    EXPECT_EQ(b.status, 0) << b.err;
    std::vector<std::string> lines = lines_of(b.out);
    ASSERT_EQ(lines.size(), 5u) << b.out;
    EXPECT_EQ(lines[0], "benchmark " + src + " (" + size + ")");
    EXPECT_TRUE(starts_with(lines[1], "  backend cpu, chunk ")) << lines[1];
    EXPECT_TRUE(starts_with(lines[2], "  compressed ")) << lines[2];
    EXPECT_TRUE(starts_with(lines[3], "  compress   ")) << lines[3];
    EXPECT_TRUE(ends_with(lines[4], "  roundtrip OK")) << lines[4];
    EXPECT_FALSE(exists(src + ".dvk"));
  }

  const std::string a = dir / "a.dvk";
  RunResult q = run_drovik({"c", src, a, "--quiet"});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out + q.err, "");
  for (const char* cmd : {"t", "x"}) {
    q = run_drovik({cmd, a, "-o", dir / "q.out", "--quiet"});
    EXPECT_EQ(q.status, 0) << cmd;
    EXPECT_EQ(q.out + q.err, "") << cmd;
  }
  q = run_drovik({"info", a, "--quiet"});
  EXPECT_TRUE(starts_with(q.out, "archive: " + a)) << q.out;

  RunResult p = run_drovik({"c", src, dir / "p.dvk", "--progress"});
  ASSERT_EQ(p.status, 0);
  std::vector<std::string> lines = lines_of(p.err);
  ASSERT_GE(lines.size(), 3u) << p.err;
  EXPECT_EQ(lines.front(), "progress 2% compressing");
  EXPECT_EQ(lines[lines.size() - 2], "progress 100% done");
  EXPECT_TRUE(starts_with(lines.back(), src + " -> ")) << p.err;
  for (size_t i = 0; i + 1 < lines.size(); i++)
    EXPECT_TRUE(starts_with(lines[i], "progress ")) << lines[i];

  const std::string gpu =
      "error: GPU backend requested but no CUDA device is available in this build/machine\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"c", src, dir / "g.dvk", "--gpu"},
                                        {"bench", src, "--gpu"},
                                        {"t", a, "--gpu"},
                                        {"x", a, dir / "g.out", "--gpu"}}) {
    RunResult g = run_drovik(args);
    EXPECT_EQ(g.status, 1) << args[0];
    EXPECT_EQ(g.err, gpu) << args[0];
    EXPECT_EQ(g.out, "");
  }
  EXPECT_FALSE(exists(dir / "g.dvk"));
  EXPECT_FALSE(exists(dir / "g.out"));
  EXPECT_EQ(run_drovik({"c", src, dir / "g.dvk", "--gpu", "--cpu"}).status, 0);
}

// A stored name prints with its controls and what is not UTF-8 escaped: an archive cannot
// send escape sequences to the terminal that lists it.
TEST(Reports, StoredNamesPrintEscaped) {
  TempDir dir;
  const std::string arc = dir / "odd.dvk";
  write_file(arc, container_of("some data", "a\x1b[31m\\b\x7f\xff\xc3\xa9\xc2\x9b"));
  const std::string shown = "a\\x1b[31m\\\\b\\x7f\\xff\xc3\xa9\\xc2\\x9b";
  RunResult l = run_drovik({"l", arc});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("  container: DVKP v1, stored name '" + shown + "'\n"), std::string::npos)
      << l.out;
  EXPECT_TRUE(ends_with(l.out, "\n  " + shown + "\n")) << l.out;
  RunResult i = run_drovik({"info", arc});
  EXPECT_EQ(i.out, l.out.substr(0, l.out.size() - shown.size() - 3));
}

// What is printed on standard output and does not get there (a closed pipe here, a full
// disk alike) fails the command, however small the text.
TEST(Reports, WriteErrorOnStandardOutputFails) {
  TempDir dir;
  const std::string arc = dir / "a.dvk";
  write_file(arc, container_of("some data", "a"));
  const std::string failed =
      std::string("drovik: write error on standard output: ") + std::strerror(EPIPE) + "\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"--theme"}, {"l", arc}, {"info", arc}, {"t", arc}}) {
    SCOPED_TRACE(args[0]);
    RunOptions run;
    run.args = args;
    run.stdout_broken = true;
    const RunResult r = run_drovik(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failed);
  }
  // A usage error keeps its status and still tells that its text was lost.
  RunOptions run;
  run.stdout_broken = true;
  const RunResult r = run_drovik(run);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, failed);
}

// Damaged copies of one container: each gives its message and status 1 and
// writes nothing, neither a new file nor over an existing one.
TEST(Damage, EveryMessageAndNoOutput) {
  TempDir dir;
  const std::string name = "noise.bin";  // 9 bytes: stored name at 84..92
  write_file(dir / name, noise(20000));
  RunResult c = run_drovik({"c", dir / name, dir / "good.dvk", "--chunk", "1024"});
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string good = read_file(dir / "good.dvk");
  const size_t crcs = 84 + 9, inner = crcs + 4 * 20;
  ASSERT_EQ(good.compare(inner, 4, "DVKB"), 0);
  ASSERT_EQ(uint8_t(good[inner + 60 + 3]) & 0x80, 0x80) << "noise is stored raw";

  auto fix_crc = [&](std::string& f) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data());
    uint32_t v = crc32_of(p + 84, inner - 84, crc32_of(p, 80, 0));
    for (int i = 0; i < 4; i++) f[80 + i] = static_cast<char>(v >> (8 * i));
  };
  using Edit = std::function<void(std::string&)>;
  auto flip = [](size_t at) { return Edit([at](std::string& f) { f[at] ^= 0x10; }); };
  const std::string crc = "corrupt DVKP header (CRC mismatch)";
  const std::string size = "corrupt DVKP container: size mismatch (truncated or trailing bytes)";
  // Payload of chunk 3: after the inner header and three 1028-byte records.
  const size_t chunk3 = inner + 60 + 3 * 1028 + 4 + 500;
  struct Case {
    const char* what;
    Edit edit;
    std::string message;
  } cases[] = {
      {"bit in name", flip(86), crc},
      {"bit in digest", flip(60), crc},
      {"bit in a chunk CRC", flip(crcs + 4 * 7 + 2), crc},
      {"bit in inner data", flip(chunk3),
       "corrupt archive: chunk 3 CRC32 mismatch (data corruption detected)"},
      {"truncated", [](std::string& f) { f.pop_back(); }, size},
      {"trailing byte", [](std::string& f) { f.push_back('\0'); }, size},
      {"83 bytes", [](std::string& f) { f.resize(83); }, "truncated DVKP container header"},
      {"version 5", [](std::string& f) { f[4] = 5; }, "unsupported DVKP container version"},
      {"version 3 around DVKB",
       [&](std::string& f) {
         f[4] = 3;
         fix_crc(f);
       },
       "corrupt DVKP container: version 3 does not hold a DVKB archive"},
      {"name length 4097",
       [](std::string& f) {
         f[36] = 0x01;
         f[37] = 0x10;
       },
       "corrupt DVKP header"},
      {"digest replaced",
       [&](std::string& f) {
         f[48] ^= 1;
         fix_crc(f);
       },
       "corrupt archive: SHA-256 mismatch"},
      {"chunk CRC replaced",
       [&](std::string& f) {
         f[crcs + 4 * 19] ^= 1;
         fix_crc(f);
       },
       "corrupt archive: chunk 19 CRC32 mismatch (data corruption detected)"},
      {"container size disagrees",
       [&](std::string& f) {
         f[8] ^= 1;
         fix_crc(f);
       },
       "corrupt DVKP container: header disagrees with inner archive"},
      {"inner magic", flip(inner + 1), "not a drovik archive (bad magic)"},
      {"inner chunk size", [&](std::string& f) { f[inner + 13] = 0; },
       "corrupt archive: implausible chunk size"},
      {"inner table bits", [&](std::string& f) { f[inner + 16] = 9; },
       "corrupt archive: implausible table bits"},
      {"inner e8e9", [&](std::string& f) { f[inner + 52] = 3; },
       "corrupt archive: implausible e8e9 flag"},
      {"inner raw length", [&](std::string& f) { f[inner + 60] ^= 1; },
       "corrupt archive: raw chunk length mismatch"},
      {"bare, 3 bytes", [](std::string& f) { f = "DVK"; }, "archive too small / truncated header"},
      {"bare, text", [](std::string& f) { f = std::string(100, 't'); },
       "not a drovik archive (bad magic)"},
  };
  write_file(dir / "keep", "keep me");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bad = good;
    k.edit(bad);
    write_file(dir / "bad.dvk", bad);
    const std::string expected = "error: " + k.message + "\n";
    RunResult t = run_drovik({"t", dir / "bad.dvk"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.err, expected);
    EXPECT_EQ(t.out, "");
    RunResult x = run_drovik({"x", dir / "bad.dvk", dir / "fresh"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, expected);
    EXPECT_FALSE(exists(dir / "fresh"));
    EXPECT_TRUE(temp_files_in(dir.path).empty());
    x = run_drovik({"x", dir / "bad.dvk", "-o", dir / "keep", "--force"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(read_file(dir / "keep"), "keep me");
  }
}

// Bare legacy archives: decoded without a container, refused when GPU arithmetic was used.
TEST(Legacy, RefusalRuleAndReports) {
  TempDir dir;
  const std::string data = noise(1000, 7);
  // Four 256-byte chunks; chunk `coded` (if any) carries a coded word instead of raw.
  auto legacy = [&](const std::string& magic, uint32_t flags, int coded) {
    InnerFields s;
    s.magic = magic;
    s.orig_size = data.size();
    s.chunk_count = 4;
    s.prime_chunks = 1;
    s.prime1_chunks = 1;
    s.flags = flags;
    std::vector<uint8_t> a = inner_header(s);
    for (int i = 0; i < 4; i++) {
      size_t from = static_cast<size_t>(i) * 256, n = std::min<size_t>(256, data.size() - from);
      add_record(a, as_bytes(data.substr(from, n)), i != coded);
    }
    return as_string(a);
  };
  const std::string old = dir / "old.dvk";
  auto refusal = [&](const std::string& magic) {
    return "error: " + old + " is a legacy " + magic +
           " archive encoded with GPU arithmetic; CPU decode would not be bit-exact, refusing. "
           "Decode it on a "
           "CUDA GPU machine, or pass --force-legacy-cpu to try anyway (output may be wrong). "
           "DVKP/DVKB archives "
           "from this tool decode on any backend.\n";
  };

  // All raw: decoded and written without verification, with the legacy warning.
  write_file(old, legacy("DVK9", 0, -1));
  RunOptions x;
  x.args = {"x", old};
  x.cwd = dir.path;
  RunResult r = run_drovik(x);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(starts_with(
      r.err, "warning: legacy DVK9 archive has no CRC/SHA to verify\n" + old + " -> old: "))
      << r.err;
  EXPECT_TRUE(ends_with(r.err, " verified=none(legacy)\n")) << r.err;
  EXPECT_TRUE(read_file(dir / "old") == data);
  r = run_drovik({"t", old});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: legacy DVK9 archive has no CRC/SHA to verify\n");
  EXPECT_TRUE(starts_with(r.out, old + ": OK (1000 B, 4 chunks verified, backend=cpu, ")) << r.out;
  r = run_drovik({"t", old, "--quiet"});
  EXPECT_EQ(r.out + r.err, "");

  struct Case {
    std::string magic;
    uint32_t flags;
    int coded;
    std::vector<std::string> extra;
    bool refused;
  } cases[] = {
      {"DVK9", 0, 1, {}, false},  // coded inside prime + prime1 (chunks 0 and 1)
      {"DVK9", 0, 2, {}, true},   // coded beyond them
      {"DVKA", 0, 3, {}, true},
      {"DVK8", 2, -1, {}, true},  // flags bit 1: GPU prime path
      {"DVK9", 0, 2, {"--force-legacy-cpu"}, false},
      {"DVK9", 0, 2, {"--gpu"}, false},
      {"DVKB", 0, 2, {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.magic + " coded " + std::to_string(k.coded) +
                 (k.extra.empty() ? "" : " " + k.extra[0]));
    write_file(old, legacy(k.magic, k.flags, k.coded));
    for (const char* cmd : {"t", "x"}) {
      std::vector<std::string> args = {cmd, old, "-o", dir / "out"};
      if (std::string(cmd) == "t") args.resize(2);
      args.insert(args.end(), k.extra.begin(), k.extra.end());
      r = run_drovik(args);
      if (k.refused) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal(k.magic));
      } else {
        EXPECT_EQ(r.err.find("GPU arithmetic"), std::string::npos) << r.err;
      }
      std::remove((dir / "out").c_str());
    }
  }

  // list and info of a bare DVK7 archive.
  InnerFields s;
  s.magic = "DVK7";
  s.orig_size = data.size();
  s.chunk_count = 4;
  s.prime_chunks = 3;
  s.variant_word = 0x0C000000;
  write_file(old, as_string(raw_archive(s, as_bytes(data))));
  r = run_drovik({"l", old});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "archive: " + old +
                       " (1.0 KiB)\n"
                       "  container: none (legacy DVK7 archive, no CRC/SHA)\n"
                       "  inner: DVK7 (arith legacy DVK7-9), variant 12, chunk 256, chunks 4, "
                       "prime 3/0, e8e9 0, raw chunks 4\n"
                       "  original: 1000 B, compressed: 1.0 KiB (107.2%)\n"
                       "  (no stored name)\n");
  RunResult i = run_drovik({"info", old});
  EXPECT_EQ(i.out + "  (no stored name)\n", r.out);
}

// Output names and the rules that keep existing files safe.
TEST(Output, NamesAndOverwriteRules) {
  TempDir dir;
  const std::string data = noise(3000, 99);
  mkdir((dir / "in").c_str(), 0755);
  mkdir((dir / "cwd").c_str(), 0755);
  struct Case {
    std::string archive;
    std::string stored;
    std::string out;
  } cases[] = {
      {"data.txt.dvk", "", "data.txt"}, {"x.dvk", ".", "x"},     {".dvk", "..", ".dvk.out"},
      {"notes", "", "notes.out"},       {"z.dvk", "a/b/c", "c"}, {"z.dvk", "..\\..\\w", "w"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.archive + " / " + k.stored);
    write_file(dir / ("in/" + std::string(k.archive)), container_of(data, k.stored));
    RunOptions x;
    x.args = {"x", "../in/" + k.archive};
    x.cwd = dir / "cwd";
    RunResult r = run_drovik(x);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / ("cwd/" + std::string(k.out))) == data);
    std::remove((dir / ("cwd/" + std::string(k.out))).c_str());
  }

  // Without --force an existing file is never replaced; with it, it is.
  const std::string src = dir / "src", arc = dir / "src.dvk";
  write_file(src, data);
  write_file(arc, "old archive");
  RunResult r = run_drovik({"c", src});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + arc + " already exists (use --force to overwrite)\n");
  EXPECT_EQ(read_file(arc), "old archive");
  EXPECT_TRUE(temp_files_in(dir.path).empty());
  // A file under a temporary name is another run's: a symbolic link planted there is
  // neither followed nor removed, and the run leaves no file of its own.
  write_file(dir / "victim", "victim");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (arc + ".dvktmp").c_str()), 0);
  r = run_drovik({"c", src, "-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "victim"), "victim");
  EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{"src.dvk.dvktmp"});
  ASSERT_EQ(std::remove((arc + ".dvktmp").c_str()), 0);
  EXPECT_TRUE(starts_with(read_file(arc), "DVKP"));
  // A destination that is a link is replaced itself; its target stays.
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  r = run_drovik({"x", arc, dir / "link", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "victim"), "victim");
  EXPECT_TRUE(read_file(dir / "link") == data);
  // A link that leads nowhere is an existing file too: refused without --force (nothing
  // is created where it points), replaced itself with it.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  r = run_drovik({"x", arc, dir / "dangling"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + dir / "dangling" + " already exists (use --force to overwrite)\n");
  EXPECT_FALSE(exists(dir / "nowhere"));
  r = run_drovik({"x", arc, dir / "dangling", "-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(dir / "nowhere"));
  EXPECT_TRUE(read_file(dir / "dangling") == data);

  // Decompress never writes over the archive it reads, however the two are spelled.
  write_file(dir / ("cwd/" + std::string("same")), container_of(data, "same"));
  for (std::vector<std::string> args : {std::vector<std::string>{"x", "same", "--force"},
                                        {"x", "same", "same", "-f"},
                                        {"x", "same", "-o", "same"},
                                        {"x", "./same", "--force"},
                                        {"x", dir / "cwd/same", "-f"},
                                        {"x", "same", "-o", "../cwd/same", "-f"},
                                        {"x", "same", "-o", "./same", "-f"}}) {
    RunOptions x;
    x.args = args;
    x.cwd = dir / "cwd";
    r = run_drovik(x);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: output would overwrite the archive\n");
  }
  EXPECT_EQ(read_file(dir / ("cwd/" + std::string("same"))), container_of(data, "same"));

  // A directory in the way is refused before anything is written, even with --force.
  r = run_drovik({"x", arc, dir / "in", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot write " + dir / "in" + ": not a regular file\n");
  EXPECT_TRUE(temp_files_in(dir.path).empty());

  r = run_drovik({"c", src, "/nonexistent/dir/a.dvk"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(starts_with(r.err, "error: cannot create /nonexistent/dir/.a.dvk.")) << r.err;
  EXPECT_TRUE(ends_with(r.err, ".dvktmp\n")) << r.err;

  // Standard output that takes nothing (as a full disk): the failing write is reported,
  // not taken for success.
  RunOptions full;
  full.args = {"x", arc, "-"};
  full.stdout_broken = true;
  r = run_drovik(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot write stdout\n");
}

// Inputs too large for the archive format or for memory end with a message.
TEST(Output, SizeLimitsAndMemory) {
  TempDir dir;
  const std::string big = dir / "big";
  {
    FILE* f = fopen(big.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), off_t(1) << 31), 0);  // sparse: no space used
    fclose(f);
  }
  // Compression streams such an input into several members (too slow to run here);
  // the whole-file commands still refuse it.
  for (const char* cmd : {"bench", "l"}) {
    RunResult r = run_drovik({cmd, big});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, "error: cannot size " + big + "\n") << cmd;
  }
  EXPECT_FALSE(exists(big + ".dvk"));

  RunResult r;
  // A header claiming 2^31 bytes or more is not decoded (nothing here writes one).
  InnerFields big_inner;
  big_inner.orig_size = static_cast<uint64_t>(1) << 31;
  big_inner.chunk_size = 4194304;
  big_inner.chunk_count = 512;
  std::vector<uint8_t> a = inner_header(big_inner);
  for (int i = 0; i < 512; i++) add_record(a, std::vector<uint8_t>(4), false);
  write_file(dir / "huge.dvk", as_string(a));
  for (const char* cmd : {"t", "x"}) {
    r = run_drovik({cmd, dir / "huge.dvk", "--force-legacy-cpu"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, "error: corrupt archive: original size of 2 GiB or more is not supported\n")
        << cmd;
  }
  EXPECT_EQ(run_drovik({"l", dir / "huge.dvk"}).status, 0);
}

// --memory-limit: a limit one thread does not fit in refuses the command with the
// library's message (the need and the limit) and writes nothing; a limit that fits fewer
// threads gives the same archive.
TEST(Output, MemoryLimit) {
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 300000; i++)
    text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string src = dir / "src", arc = dir / "src.dvk";
  write_file(src, text);
  const std::string over = ", over the memory limit of 1 KiB; it does not fit on one thread\n";
  RunResult r = run_drovik({"c", src, "--memory-limit", "1K"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: compression needs about ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(over), std::string::npos) << r.err;
  EXPECT_FALSE(exists(arc));

  ASSERT_EQ(run_drovik({"c", src, "--threads", "8", "--quiet"}).status, 0);
  const std::string plain = read_file(arc);
  drovik_params one;
  drovik_params_init(&one);
  one.threads = 1;
  const uint64_t fits_one = drovik_compress_memory(text.data(), text.size(), &one);
  r = run_drovik({"c", src, "-f", "--threads", "8", "--quiet", "--memory-limit",
                  std::to_string(fits_one / 1024 + 1) + "K"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(arc) == plain) << "fewer threads, the same archive";

  for (const char* cmd : {"t", "x"}) {
    r = run_drovik({cmd, arc, "-o", dir / "out", "--memory-limit=1K"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err.rfind("error: decompression needs about ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(over), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "out")) << cmd;
  }
}

// A failed allocation ends the command with a message and status 1. Address
// sanitizer builds cannot run under an address-space limit.
TEST(Output, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limit unusable with the address sanitizer";
#endif
  TempDir dir;
  const std::string big = dir / "big";
  FILE* f = fopen(big.c_str(), "wb");
  ASSERT_TRUE(f);
  // A bare inner archive's magic: it is read whole (anything else is refused by its
  // first bytes).
  ASSERT_EQ(fwrite("DVKB", 1, 4, f), 4u);
  ASSERT_EQ(ftruncate(fileno(f), off_t(1) << 30), 0);
  fclose(f);
  for (const char* cmd : {"l", "c"}) {
    RunOptions s;
    s.args = {cmd, big};
    s.mem_limit = static_cast<uint64_t>(256) << 20;
    RunResult r = run_drovik(s);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, "error: out of memory\n") << cmd;
  }
  EXPECT_FALSE(exists(big + ".dvk"));
}

}  // namespace
