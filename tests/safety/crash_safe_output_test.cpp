// drovik killed (SIGKILL) or interrupted (SIGINT, SIGTERM, SIGHUP) part-way through
// compress or decompress: while it codes, and while it writes its temporary file. An
// interrupted run removes its temporary file and ends by the signal. Under the final name there
// must be either nothing (or the old file, untouched) or the complete new output; never a partial
// file. A rerun then succeeds beside the leftover temporary file, which it cannot tell from another
// run's and so leaves alone.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "child.h"
#include "common/fixtures.h"
#include "common/temp_files.h"

namespace {

using namespace safety;

const std::string OLD = "precious old content that must survive\n";

enum class Phase { coding, writing };

struct Trial {
  const char* name;
  bool decompress;
  bool random_input;  // 32 MiB of noise: stored raw, so the write is the long phase
  Phase phase;
  bool existing;         // an older file is already under the final name (--force given)
  int signal = SIGKILL;  // what ends the run; the others than SIGKILL remove its temporary file
};

const Trial TRIALS[] = {
    {"compress_coding_new", false, false, Phase::coding, false},
    {"compress_coding_existing", false, false, Phase::coding, true},
    {"compress_writing_new", false, true, Phase::writing, false},
    {"compress_writing_existing", false, true, Phase::writing, true},
    {"decompress_coding_new", true, false, Phase::coding, false},
    {"decompress_coding_existing", true, false, Phase::coding, true},
    {"decompress_writing_new", true, true, Phase::writing, false},
    {"decompress_writing_existing", true, true, Phase::writing, true},
    {"compress_writing_sigterm", false, true, Phase::writing, true, SIGTERM},
    {"compress_coding_sigint", false, false, Phase::coding, false, SIGINT},
    {"decompress_writing_sighup", true, true, Phase::writing, false, SIGHUP},
    {"decompress_coding_sigterm", true, false, Phase::coding, true, SIGTERM},
};

// Inputs shared by the trials: a few hundred KiB of text and 32 MiB of noise, each with
// the archive a complete run makes of it.
struct Inputs {
  TempDir dir{"inputs"};
  std::string text, noise, text_archive, noise_archive;
  bool ok = false;
  Inputs() {
    const fixtures::Bytes prose = fixtures::generate(fixtures::Kind::kText, 280000, 13);
    text.assign(prose.begin(), prose.end());
    noise.resize(32u << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : noise) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x >> 24);
    }
    write_file(dir.path / "text", text);
    write_file(dir.path / "noise", noise);
    ok = text.size() > 200000;
    for (const char* f : {"text", "noise"}) {
      ChildRun job;
      job.args = {"compress", f, "--quiet"};
      job.cwd = dir.path;
      Outcome o = run_child(job);
      ok = ok && o.status == 0;
    }
    text_archive = read_file(dir.path / "text.dvk");
    noise_archive = read_file(dir.path / "noise.dvk");
  }
};

const Inputs& inputs() {
  static Inputs in;
  return in;
}

// Archives of one input differ only in the stored modification time and so in the
// header CRC (bytes 40-47 and 80-83); decoded outputs must be equal byte for byte.
bool same_output(std::string a, std::string b, bool archive) {
  if (archive && a.size() >= 84 && b.size() >= 84) {
    for (size_t i : {40, 41, 42, 43, 44, 45, 46, 47, 80, 81, 82, 83}) a[i] = b[i] = 0;
  }
  return a == b;
}

void PrintTo(const Trial& t, std::ostream* os) { *os << t.name; }

class KilledRun : public ::testing::TestWithParam<Trial> {};

TEST_P(KilledRun, LeavesNoPartialFileUnderTheFinalName) {
  const Trial& t = GetParam();
  const Inputs& in = inputs();
  ASSERT_TRUE(in.ok);
  TempDir dir(t.name);
  const std::string source = t.random_input ? "noise" : "text";
  const std::string input = t.decompress ? source + ".dvk" : source;
  const std::string& input_bytes = t.decompress
                                       ? (t.random_input ? in.noise_archive : in.text_archive)
                                       : (t.random_input ? in.noise : in.text);
  const std::string& complete = t.decompress
                                    ? (t.random_input ? in.noise : in.text)
                                    : (t.random_input ? in.noise_archive : in.text_archive);
  write_file(dir.path / input, input_bytes);
  const fs::path final_path = dir.path / "result";
  const auto temp_files = [&] { return temp_files_in(dir.path.string()); };
  if (t.existing) write_file(final_path, OLD);

  ChildRun job;
  job.args = {t.decompress ? "decompress" : "compress", input, "-o", "result", "--progress"};
  if (t.existing) job.args.push_back("--force");
  job.cwd = dir.path;
  job.kill_signal = t.signal;
  const fs::path err_path = dir.path / ".child.err";
  if (t.phase == Phase::coding) {
    // After the prime chunks the rest is still to be coded: well inside the run.
    job.kill_when = [&] {
      return read_file(err_path).find("prime chunks done") != std::string::npos;
    };
  } else {
    job.kill_when = [&] { return !temp_files().empty(); };
  }
  Outcome o = run_child(job);
  ASSERT_TRUE(o.killed_by_us) << "the run ended before the kill: status " << o.status << "\n"
                              << o.err;
  EXPECT_EQ(o.signal, t.signal);

  // A kill can only land after the rename when the temporary file is gone again.
  const std::vector<std::string> left = temp_files();
  const bool renamed = left.empty() && path_exists(final_path) &&
                       same_output(read_file(final_path), complete, !t.decompress);
  if (t.phase == Phase::coding || t.signal != SIGKILL) {
    EXPECT_TRUE(left.empty());
  }
  if (!renamed && t.existing) {
    EXPECT_EQ(read_file(final_path), OLD);
  }
  if (!renamed && !t.existing) {
    EXPECT_FALSE(path_exists(final_path));
  }

  // A complete rerun writes the whole output and leaves the leftover as it was.
  ChildRun again = job;
  again.kill_when = nullptr;
  again.args.push_back("--force");
  Outcome done = run_child(again);
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(temp_files(), left);
  EXPECT_TRUE(same_output(read_file(final_path), complete, !t.decompress));
}

INSTANTIATE_TEST_SUITE_P(Safety, KilledRun, ::testing::ValuesIn(TRIALS),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
