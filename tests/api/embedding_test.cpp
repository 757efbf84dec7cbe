// What an embedding program relies on: the environment changes no call, the tuning
// fields do what the programs' variables ask, the compress bound holds, decompression
// into the caller's buffer, the version number, and the record-size rule.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/api_support.h"
#include "common/fixtures.h"

namespace {

using namespace api;

// x86-like code of about 150 KB: the input whose E8/E9 trial the variables used to steer.
Bytes machine_code() { return fixtures::generate(fixtures::Kind::kX86, 150000); }

// Checks the promises a host program depends on, mostly by making a reference result and comparing
// it with a call whose surroundings, parameters or buffers differ. LogLines gathers log text
// through the user pointer, and ProgramEnvironment changes the process environment for one scope.
// The tuning and size tests are tables of cases run through one shared body. The record test uses
// call_with to build records of arbitrary size in a raw buffer and pass them to the library.
struct LogLines {
  std::string text;
  static void sink(void* user, const char* line) { static_cast<LogLines*>(user)->text += line; }
};

// Sets the programs' variables for one scope and puts the old values back.
class ProgramEnvironment {
 public:
  ProgramEnvironment() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // Presence is stored apart from the value, because a variable set to the empty string has to
      // come back as set and not be removed.
      saved_.push_back({n, v != nullptr, v ? v : ""});
    }
    // The last argument, 1, overwrites a value that is already there. The old values must
    // therefore be saved first.
    setenv("DVK_TRIAL_N", "0", 1);
    setenv("DVK_CPU_WAVE_MB", "1", 1);
    setenv("DVK_SPEC_TRAIN", "1", 1);
    setenv("DVK_TIMING", "1", 1);
  }
  ~ProgramEnvironment() {
    for (const Saved& s : saved_) {
      if (s.present)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"DVK_TRIAL_N", "DVK_CPU_WAVE_MB", "DVK_SPEC_TRAIN",
                                           "DVK_TIMING"};
  struct Saved {
    const char* name;
    bool present;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(Embedding, TheEnvironmentChangesNoCall) {
  const Bytes in = machine_code();
  const Result plain = compress(in, "code", 7, nullptr);
  ASSERT_EQ(plain.rc, DROVIK_OK) << plain.err;
  LogLines log;
  drovik_params p;
  drovik_params_init(&p);
  p.log = LogLines::sink;
  p.user = &log;
  // Declared outside the block so that the result outlives env, whose destructor restores the
  // variables before any check runs.
  Result under_env;
  {
    ProgramEnvironment env;
    under_env = compress(in, "code", 7, &p);
  }
  ASSERT_EQ(under_env.rc, DROVIK_OK) << under_env.err;
  EXPECT_TRUE(under_env.out == plain.out)
      << plain.out.size() << " bytes alone, " << under_env.out.size() << " under DVK_TRIAL_N=0";
  // verbose and timing are left as drovik_params_init set them, so even with a log callback
  // present no line may arrive.
  EXPECT_EQ(log.text, "") << "DVK_TIMING reached the library";
}

TEST(Embedding, TuningFieldsDoWhatTheVariablesDid) {
  const Bytes in = machine_code();
  const Result plain = compress(in, "code", 7, nullptr);
  ASSERT_EQ(plain.rc, DROVIK_OK) << plain.err;
  drovik_info info;
  drovik_info_init(&info);
  ASSERT_EQ(get_info(plain.out, info).rc, DROVIK_OK);
  // On an input that does not take the filter, the case without trial chunks could not differ from
  // the reference and would test nothing.
  ASSERT_EQ(info.e8e9, 1u) << "the input must take the filter for the trial to matter";

  // set changes one tuning choice on a fresh record, same_bytes says whether the archive must
  // equal the reference, and timing_lines whether the log must hold a timing line.
  struct Case {
    const char* what;
    void (*set)(drovik_params&);
    bool same_bytes;
    bool timing_lines;
  } cases[] = {
      {"no trial chunks",
       [](drovik_params& p) {
         // The companion field marks the value as given, which lets 0 be requested as a real
         // setting.
         p.trial_chunks_set = 1;
         p.trial_chunks = 0;
       },
       false, false},
      {"all prime1 chunks in the trial",
       [](drovik_params& p) {
         p.trial_chunks_set = 1;
         p.trial_chunks = -1;
       },
       true, false},
      {"waves of 4 chunks",
       [](drovik_params& p) {
         p.wave_budget_set = 1;
         p.wave_budget = 0;
       },
       true, false},
      {"early priming", [](drovik_params& p) { p.early_priming = 1; }, true, false},
      {"timing lines", [](drovik_params& p) { p.timing = 1; }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    drovik_params p;
    drovik_params_init(&p);
    p.log = LogLines::sink;
    p.user = &log;
    c.set(p);
    const Result r = compress(in, "code", 7, &p);
    ASSERT_EQ(r.rc, DROVIK_OK) << r.err;
    // Compares two booleans, so a case fails both when bytes differ unexpectedly and when they
    // agree although a change was expected.
    EXPECT_EQ(r.out == plain.out, c.same_bytes) << r.out.size() << " against " << plain.out.size();
    EXPECT_EQ(log.text.find("prime_template slen=") != std::string::npos, c.timing_lines)
        << log.text;
    // Without trial chunks the filter is not chosen, which explains the different bytes. The
    // archive must still restore the input.
    if (!c.same_bytes) {
      drovik_info off;
      drovik_info_init(&off);
      ASSERT_EQ(get_info(r.out, off).rc, DROVIK_OK);
      EXPECT_EQ(off.e8e9, 0u);
      const Result back = decompress(r.out, nullptr);
      ASSERT_EQ(back.rc, DROVIK_OK) << back.err;
      EXPECT_TRUE(back.out == in);
    }
  }
}

TEST(Embedding, CompressBoundHoldsForTheWorstInputs) {
  // The name is stored in the archive, so a long one makes the overhead as large as the bound has
  // to allow for.
  const std::string longest_name(4096, 'n');
  struct Case {
    const char* what;
    size_t size;
    uint64_t chunk;
    uint64_t member_size;
  } cases[] = {
      {"empty", 0, 0, 0},
      {"empty, smallest chunks", 0, 256, 0},
      {"one byte", 1, 256, 0},
      {"noise, default layout", 70000, 0, 0},
      {"noise, smallest chunks", 70000, 256, 0},
      {"noise, chunks of 257 bytes", 70001, 257, 0},
      {"noise in three members", (2u << 20) + 1000, 4194304, DROVIK_MEMBER_SIZE_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes in = noise(c.size, 11);
    drovik_params p;
    drovik_params_init(&p);
    p.chunk = c.chunk;
    // A member size of 0 in the table means that the value from drovik_params_init stays.
    if (c.member_size) p.member_size = c.member_size;
    const Result r = compress(in, longest_name.c_str(), 1, &p);
    ASSERT_EQ(r.rc, DROVIK_OK) << r.err;
    const size_t bound = drovik_compress_bound(c.size);
    EXPECT_LE(r.out.size(), bound);
    EXPECT_GE(r.out.size(), c.size) << "noise must not shrink";
    // The bound counts the format's own overhead, not a margin: it stays within the
    // per-chunk words of the smallest chunks and the headers of the smallest members.
    const size_t members =
        c.size <= DROVIK_MEMBER_SIZE_MIN ? 1 : (c.size - 1) / DROVIK_MEMBER_SIZE_MIN + 1;
    // Limits how generous the bound may be. For 70000 bytes in a single member the slack may reach
    // 8 * 273 + 64 + 8 = 2256 bytes.
    EXPECT_LE(bound - r.out.size(), 8 * (c.size / 256) + members * 64 + 8) << bound;
  }
  // SIZE_MAX plus any overhead does not fit in size_t, and the result for that is 0.
  EXPECT_EQ(drovik_compress_bound(SIZE_MAX), 0u) << "a bound beyond size_t";
  EXPECT_GT(drovik_compress_bound(size_t(1) << 40), size_t(1) << 40);
}

TEST(Embedding, DecompressIntoTheCallersBuffer) {
  const Bytes in = noise(5000, 3);
  const Result c = compress(in, "n", 0, nullptr);
  ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
  // Fills the buffer before each call, so that a byte the library wrote shows up as a change.
  const uint8_t CANARY = 0x5A;
  struct Case {
    const char* what;
    size_t cap;
    int rc;
  } cases[] = {{"exact", in.size(), DROVIK_OK},
               {"larger", in.size() + 100, DROVIK_OK},
               {"one byte short", in.size() - 1, DROVIK_E_USAGE},
               {"none", 0, DROVIK_E_USAGE}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    // The buffer is 200 bytes longer than the original while the largest cap adds only 100, so a
    // write past cap hits filler bytes and not foreign memory.
    Bytes dst(in.size() + 200, CANARY);
    // An arbitrary start value that differs from the expected 5000, so a call that never sets
    // written is noticed.
    size_t written = 12345;
    char err[256] = "x";
    const int rc =
        drovik_decompress_into(c.out.data(), c.out.size(), nullptr, t.cap ? dst.data() : nullptr,
                               t.cap, &written, err, sizeof err);
    ASSERT_EQ(rc, t.rc) << err;
    EXPECT_EQ(written, in.size()) << "the size written, or needed";
    if (rc == DROVIK_OK) {
      EXPECT_TRUE(std::equal(in.begin(), in.end(), dst.begin()));
      // The filler must survive from the end of the original onwards, even in the part that cap
      // would have allowed to be used.
      for (size_t i = in.size(); i < dst.size(); i++) ASSERT_EQ(dst[i], CANARY) << i;
    } else {
      EXPECT_EQ(std::string(err), "output buffer too small: 5000 bytes needed");
      // A buffer that is too small is left untouched: no partial output, even when only one byte
      // is missing.
      for (size_t i = 0; i < dst.size(); i++) ASSERT_EQ(dst[i], CANARY) << i;
    }
  }
  // A damaged archive writes nothing either.
  Bytes damaged = c.out;
  damaged[damaged.size() / 2] ^= 0x40;
  Bytes dst(in.size(), CANARY);
  size_t written = 0;
  char err[256] = "";
  EXPECT_EQ(drovik_decompress_into(damaged.data(), damaged.size(), nullptr, dst.data(), dst.size(),
                                   &written, err, sizeof err),
            DROVIK_E_CORRUPT)
      << err;
  // The buffer was large enough here, so bytes written before the damage was found would show.
  for (uint8_t b : dst) ASSERT_EQ(b, CANARY);
  // An empty original needs no buffer at all.
  const Result e = compress({}, "", 0, nullptr);
  ASSERT_EQ(e.rc, DROVIK_OK);
  // A null buffer with capacity 0 was refused above for 5000 bytes, but is valid when there is
  // nothing to write.
  EXPECT_EQ(drovik_decompress_into(e.out.data(), e.out.size(), nullptr, nullptr, 0, &written, err,
                                   sizeof err),
            DROVIK_OK)
      << err;
  EXPECT_EQ(written, 0u);
}

TEST(Embedding, VersionNumberMatchesTheString) {
  // Two decimal digits each for minor and patch: version 1.2.3 would give 10203.
  EXPECT_EQ(DROVIK_VERSION_NUMBER,
            DROVIK_VERSION_MAJOR * 10000 + DROVIK_VERSION_MINOR * 100 + DROVIK_VERSION_PATCH);
  EXPECT_EQ(drovik_version_number(), unsigned(DROVIK_VERSION_NUMBER));
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(drovik_version(), "%u.%u.%u", &major, &minor, &patch), 3);
  // Ties the number to the string the library returns at run time, not just to the macros of the
  // header.
  EXPECT_EQ(drovik_version_number(), major * 10000 + minor * 100 + patch);
}

// One record of each kind at a given size, the bytes past the known fields either zero
// or with one non-zero byte, and the call that takes it.
enum class Record { params, stats, info };

// Returns the library's code and puts its message in err, which is empty if none was written.
int call_with(Record kind, uint32_t size, bool dirty_tail, const Bytes& archive, std::string& err) {
  // The buffer must hold the largest size the table asks for, a full record plus 32 bytes, for all
  // three kinds. It starts zeroed, so the tail beyond the known fields is clean unless prepare
  // marks it.
  alignas(16) unsigned char buf[sizeof(drovik_info) + 64] = {};
  char e[256] = "";
  int rc = DROVIK_OK;
  // init runs first and the size is written over it afterwards, since the other order would lose
  // the size under test. The copy goes to the start of the buffer, which requires size to be the
  // first field of each record.
  auto prepare = [&](size_t known, auto init) {
    init(buf);
    std::memcpy(buf, &size, sizeof size);
    // Marks the last byte of the claimed size. With known + 32 that is byte known + 31, outside
    // the known fields. Sizes up to known are left alone, since the byte would belong to a real
    // field.
    if (dirty_tail && size > known) buf[size - 1] = 1;
  };
  if (kind == Record::params) {
    prepare(sizeof(drovik_params),
            [](unsigned char* b) { drovik_params_init(reinterpret_cast<drovik_params*>(b)); });
    rc = drovik_test(archive.data(), archive.size(), reinterpret_cast<drovik_params*>(buf), e,
                     sizeof e);
  } else if (kind == Record::stats) {
    prepare(sizeof(drovik_stats),
            [](unsigned char* b) { drovik_stats_init(reinterpret_cast<drovik_stats*>(b)); });
    drovik_params p;
    drovik_params_init(&p);
    // A stats record reaches the library only through params. Those params are regular, so a
    // refusal can only concern the stats.
    p.stats = reinterpret_cast<drovik_stats*>(buf);
    rc = drovik_test(archive.data(), archive.size(), &p, e, sizeof e);
  } else {
    prepare(sizeof(drovik_info),
            [](unsigned char* b) { drovik_info_init(reinterpret_cast<drovik_info*>(b)); });
    rc = drovik_get_info(archive.data(), archive.size(), reinterpret_cast<drovik_info*>(buf), e,
                         sizeof e);
  }
  err = e;
  return rc;
}

TEST(Embedding, RecordSizeRule) {
  const Result c = compress(noise(3000, 5), "r", 0, nullptr);
  ASSERT_EQ(c.rc, DROVIK_OK) << c.err;
  // The offset of the named field is the smallest size accepted for that record: one byte less is
  // refused, and the exact offset passes.
  const uint32_t params_first = offsetof(drovik_params, best);
  const uint32_t info_first = offsetof(drovik_info, archives);
  const uint32_t stats_first = offsetof(drovik_stats, threads);
  // The dirty stats case uses stats_first + 32, and prepare marks a byte only beyond
  // sizeof(drovik_stats). That sum has to stay above the size of the structure if the record
  // grows.
  struct Case {
    Record kind;
    uint32_t size;
    bool dirty_tail;
    int rc;
    const char* message;  // part of the message, when refused
  } cases[] = {
      {Record::params, 0, false, DROVIK_E_USAGE, "below the"},
      {Record::params, params_first - 1, false, DROVIK_E_USAGE, "below the"},
      {Record::params, params_first, false, DROVIK_OK, nullptr},
      {Record::params, sizeof(drovik_params), false, DROVIK_OK, nullptr},
      {Record::params, sizeof(drovik_params) + 32, false, DROVIK_OK, nullptr},
      {Record::params, sizeof(drovik_params) + 32, true, DROVIK_E_UNSUPPORTED, "does not know"},
      {Record::stats, 4, false, DROVIK_E_USAGE, "below the"},
      {Record::stats, stats_first - 1, false, DROVIK_E_USAGE, "below the"},
      {Record::stats, stats_first, false, DROVIK_OK, nullptr},
      {Record::stats, sizeof(drovik_stats), false, DROVIK_OK, nullptr},
      {Record::stats, stats_first + 32, false, DROVIK_OK, nullptr},
      {Record::stats, stats_first + 32, true, DROVIK_E_UNSUPPORTED, "does not know"},
      {Record::info, 0, false, DROVIK_E_USAGE, "below the"},
      {Record::info, info_first - 1, false, DROVIK_E_USAGE, "below the"},
      {Record::info, info_first, false, DROVIK_OK, nullptr},
      {Record::info, sizeof(drovik_info), false, DROVIK_OK, nullptr},
      {Record::info, sizeof(drovik_info) + 32, false, DROVIK_OK, nullptr},
      {Record::info, sizeof(drovik_info) + 32, true, DROVIK_E_UNSUPPORTED, "does not know"},
  };
  // Indexed by the value of Record, so the order must follow the enumerators.
  const char* names[] = {"params", "stats", "info"};
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(names[int(t.kind)]) + " size " + std::to_string(t.size) +
                 (t.dirty_tail ? " dirty" : ""));
    std::string err;
    EXPECT_EQ(call_with(t.kind, t.size, t.dirty_tail, c.out, err), t.rc) << err;
    if (t.message) {
      EXPECT_NE(err.find(t.message), std::string::npos) << err;
    }
  }
}

}  // namespace
