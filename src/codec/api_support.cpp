// What the public entry points share (see api_support.h).
#include "codec/api_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/threads.h"
#include "model/generation.h"
#include "model/stream_state.h"
#include "prime/prime.h"

namespace drovik {

namespace api {

// Checks the records a caller passes in, turns them into run settings, parses and decodes one
// container, and copies results back into the caller's memory. Parameters go through
// effective_params before run_settings, which refuses nothing itself. An archive goes through
// parse_archive before decode_parsed, which needs the same bytes and size again because it applies
// the parsed inner_offset to them. Result records are built whole in a local and then copied out
// only as far as the caller's size field reaches. Failures are a status code plus a message in
// error, and failure_of brings exceptions into that form.
void set_error(char* err, size_t cap, const std::string& message) {
  if (!err || cap == 0) return;
  // One byte is kept for the terminator, so a longer message is cut: with cap 8, a message of 20
  // bytes gives 7 bytes and a zero at err[7].
  const size_t n = std::min(cap - 1, message.size());
  std::memcpy(err, message.data(), n);
  err[n] = '\0';
}

// first is the smallest size accepted and known the size of the record as compiled here. The
// caller's size must not exceed the memory behind record, since bytes up to it are read.
int record_size_check(const void* record, size_t first, size_t known, const char* what,
                      std::string& error) {
  uint32_t size = 0;
  // Relies on each checked record starting with its 32-bit size field.
  std::memcpy(&size, record, sizeof size);
  if (size < first) {
    error = std::string(what) + ".size is " + std::to_string(size) + ", below the " +
            std::to_string(first) + " bytes of its first fields (call " + what + "_init)";
    return DROVIK_E_USAGE;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  // Runs only for a record longer than the one known here: with known 100 and size 108, bytes 100
  // to 107 must be zero. A non-zero one means the caller set a field that would otherwise be
  // ignored silently.
  for (size_t i = known; i < size; i++) {
    if (bytes[i] != 0) {
      error = std::string(what) + " has fields this library does not know (a size of " +
              std::to_string(size) + " bytes, " + std::to_string(known) +
              " known, and a non-zero byte at " + std::to_string(i) + ")";
      return DROVIK_E_UNSUPPORTED;
    }
  }
  return DROVIK_OK;
}

int params_size_check(const drovik_params& p, std::string& error) {
  // The fields before best are the required ones, so a record that ends exactly where best begins
  // still passes.
  return record_size_check(&p, offsetof(drovik_params, best), sizeof p, "drovik_params", error);
}
int stats_size_check(const drovik_stats& s, std::string& error) {
  // total_ms is the last required field; its own size is added so that the minimum covers it
  // whole.
  return record_size_check(&s, offsetof(drovik_stats, total_ms) + sizeof s.total_ms, sizeof s,
                           "drovik_stats", error);
}
int info_size_check(const drovik_info& info, std::string& error) {
  return record_size_check(&info, offsetof(drovik_info, archives), sizeof info, "drovik_info",
                           error);
}

int place_size_check(const drovik_member_place& place, std::string& error) {
  // Minimum and known size are the same here, so no shorter record is accepted.
  return record_size_check(&place, sizeof place, sizeof place, "drovik_member_place", error);
}

// The caller's parameters over the defaults: only the first p->size bytes are the
// caller's, so a program built against an older, shorter record still works.
int effective_params(const drovik_params* p, drovik_params& out, std::string& error) {
  // Defaults go in first, so fields past the end of a shorter caller record keep them after the
  // copy below.
  drovik_params_init(&out);
  if (!p) return DROVIK_OK;
  // Must come before the copy, which takes its length from p->size.
  if (int rc = params_size_check(*p, error)) return rc;
  std::memcpy(&out, p, std::min<size_t>(p->size, sizeof out));
  // The copy brought in the caller's size; out is a full record whatever that was, so its size is
  // set back.
  out.size = sizeof out;
  // The statistics record has a size of its own. It is checked before any coding because
  // fill_stats later writes as many bytes as that size allows, without checking again.
  if (out.stats) {
    if (int rc = stats_size_check(*out.stats, error)) return rc;
  }
  if (out.threads < 0 || out.threads > 256) {
    error = "threads must be 0 (automatic) or 1..256";
    return DROVIK_E_USAGE;
  }
  if (out.backend < DROVIK_BACKEND_AUTO || out.backend > DROVIK_BACKEND_CPU) {
    error = "unknown backend";
    return DROVIK_E_USAGE;
  }
  if (out.prime_chunks < 0) {
    error = "prime_chunks must not be negative";
    return DROVIK_E_USAGE;
  }
  if (out.model < 0 || static_cast<uint32_t>(out.model) > model_count()) {
    error = "model must be 0 (the default), 1 or 2";
    return DROVIK_E_USAGE;
  }
  if (!out.model) out.model = DEFAULT_MODEL;
  // Zero is replaced before the range check, which would otherwise refuse it as below the minimum.
  if (out.member_size == 0) out.member_size = DROVIK_MEMBER_SIZE_MAX;
  if (out.member_size < DROVIK_MEMBER_SIZE_MIN || out.member_size > DROVIK_MEMBER_SIZE_MAX) {
    error = "member_size must be 0 (the default) or 1 MiB .. 2 GiB - 1";
    return DROVIK_E_USAGE;
  }
  return DROVIK_OK;
}

// Expects parameters that effective_params has accepted: values are carried over without range
// checks, and a setting the caller left open keeps the default of RunSettings.
RunSettings run_settings(const drovik_params& p) {
  RunSettings s;
  s.coding.model = p.model > 0 ? static_cast<uint32_t>(p.model) : DEFAULT_MODEL;
  s.coding.chunk = p.chunk;
  s.coding.prime_chunks = p.prime_chunks;
  s.coding.best = p.best != 0;
  s.coding.backend = static_cast<uint32_t>(p.backend);
  s.coding.force_legacy = p.force_legacy != 0;
  if (p.threads >= 1) s.resources.threads = p.threads;
  s.resources.memory_limit = p.memory_limit;
  // The separate flag lets a caller ask for a budget of 0, which differs from giving none;
  // trial_chunks below works the same way.
  if (p.wave_budget_set) s.resources.wave_budget = p.wave_budget;
  s.tuning.early_priming = p.early_priming != 0;
  s.tuning.timing = p.timing != 0;
  if (p.trial_chunks_set) s.tuning.trial_chunks = p.trial_chunks;
  s.sinks.verbose = p.log != nullptr && p.verbose != 0;
  if (p.log) {
    // The function and user pointers are captured by value, so the settings do not depend on p
    // staying alive. What user points to must still outlive the runs.
    s.sinks.log = [log = p.log, user = p.user](const char* line) { log(user, line); };
  }
  if (p.progress) {
    s.sinks.progress = [progress = p.progress, user = p.user](double f, const char* stage) {
      progress(user, f, stage);
    };
  }
  // The poller is held by a shared pointer, so a copy of the settings, such as the one archive_of
  // makes for a trial, polls through the same object.
  if (p.cancel) {
    // One poller for the whole call: its runs (the members, the best-mode search's trials)
    // never poll beside each other, and the call polls between members only while no run
    // codes.
    s.cancel = std::make_shared<CancelPoller>(
        [cancel = p.cancel, user = p.user] { return cancel(user) != 0; });
  }
  return s;
}

void fill_stats(const drovik_params& p, const CodecInfo& info) {
  drovik_stats* s = p.stats;
  if (!s) return;
  drovik_stats all;
  drovik_stats_init(&all);
  std::snprintf(all.backend, sizeof all.backend, "%s", info.backend.c_str());
  all.arith = info.arith;
  all.seconds = info.seconds;
  all.broadcast_ms = info.broadcast_ms;
  all.waves_ms = info.waves_ms;
  all.total_ms = info.total_ms;
  all.threads = info.threads;
  // Saved before the copy, which overwrites it with the full size. A caller with a size of 40 gets
  // 40 bytes written and still reads 40 in its size field.
  const uint32_t keep = s->size;
  std::memcpy(s, &all, std::min<size_t>(keep, sizeof all));
  s->size = keep;
}

bool copy_out(const std::vector<uint8_t>& bytes, void** out, size_t* out_size) {
  // At least one byte is requested because malloc(0) may return null, which would make an empty
  // result look like a failure. The buffer passes to the caller, to be released with free; on
  // failure out and out_size are left as they were.
  void* b = std::malloc(std::max<size_t>(bytes.size(), 1));
  if (!b) return false;
  if (!bytes.empty()) std::memcpy(b, bytes.data(), bytes.size());
  *out = b;
  *out_size = bytes.size();
  return true;
}

std::string stored_name(const char* name) {
  std::string stored = name ? name : "";
  if (stored.size() > DVKP_NAME_MAX) stored.resize(DVKP_NAME_MAX);
  return stored;
}

bool damaged_words(const InnerHeader& h, std::string& error) {
  std::string why;
  // Only the damaged verdict counts. For any other verdict the reason is dropped and error stays
  // untouched.
  if (model_generation(h.words).check_words(h.words, why) != WordsVerdict::kDamaged) return false;
  error = why;
  return true;
}

int parse_archive(const uint8_t* bytes, size_t size, Parsed& a, std::string& error) {
  // The status depends on the wording of the message: one that begins with "unsupported" gives
  // DROVIK_E_UNSUPPORTED, any other DROVIK_E_CORRUPT. Rewording those messages in read_container
  // can therefore change the code a caller sees.
  if (!read_container(bytes, size, a.container, a.inner_offset, error))
    return error.rfind("unsupported", 0) == 0 ? DROVIK_E_UNSUPPORTED : DROVIK_E_CORRUPT;
  if (!parse_inner(bytes + a.inner_offset, size - a.inner_offset, a.inner, a.records, error))
    return DROVIK_E_CORRUPT;
  const Container& c = a.container;
  // Checks against the container apply only when one is present; a bare inner archive skips them.
  if (c.present && !container_holds(c.version, a.inner.gen)) {
    error = "corrupt DVKP container: version " + std::to_string(c.version) + " does not hold a " +
            a.inner.magic() + " archive";
    return DROVIK_E_CORRUPT;
  }
  if (damaged_words(a.inner, error)) return DROVIK_E_CORRUPT;
  // These values are stored in both headers, and decode_parsed later relies on the inner size and
  // the container's checksums together, so a disagreement ends the parse here.
  if (c.present && (c.orig_size != a.inner.orig_size || c.chunk_size != a.inner.chunk_size ||
                    c.chunk_count != a.inner.chunk_count)) {
    error = "corrupt DVKP container: header disagrees with inner archive";
    return DROVIK_E_CORRUPT;
  }
  return DROVIK_OK;
}

int decode_parsed(const uint8_t* bytes, size_t size, const Parsed& a, const RunSettings& settings,
                  ZeroedBytes& decoded, CodecInfo& run, std::string& error) {
  const uint32_t backend = settings.coding.backend;
  const uint8_t* inner = bytes + a.inner_offset;
  const size_t inner_size = size - a.inner_offset;
  // Legacy archives coded with GPU arithmetic do not decode bit-exactly on the CPU.
  if (backend != DROVIK_BACKEND_GPU && !settings.coding.force_legacy &&
      a.inner.legacy_arithmetic() &&
      !(backend == DROVIK_BACKEND_AUTO && dvk_gpu_available(nullptr)) &&
      legacy_gpu_work(a.inner, a.records.records)) {
    // Reached when the backend is CPU, or automatic with no GPU available, the archive has legacy
    // work done by a GPU, and force_legacy is off. An explicit GPU backend passes on to the
    // decoder.
    error = std::string("a legacy ") + a.inner.magic() +
            " archive encoded with GPU arithmetic; CPU decode would not be bit-exact, refusing. "
            "Decode it on a CUDA GPU machine, or pass --force-legacy-cpu to try anyway (output "
            "may be wrong). DVKP/DVKB archives from this tool decode on any backend.";
    return DROVIK_E_LEGACY;
  }
  // Nothing this library writes describes that much data; decoding it would only
  // allocate a huge output for a damaged or hostile header.
  if (a.inner.orig_size > DVK_ORIG_MAX) {
    error = "corrupt archive: original size of 2 GiB or more is not supported";
    return DROVIK_E_CORRUPT;
  }
  ChunkCrcs crcs;
  // Without a container the list stays empty and the decoder has no chunk checksums to compare.
  if (a.container.present) {
    // Damage ends the decode at its first chunk.
    crcs.values = a.container.chunk_crcs.data();
    // The list points into a.container rather than copying it, so a must stay alive and unchanged
    // during the decode.
    crcs.count = a.container.chunk_crcs.size();
  }
  const int rc = dvk_decode(inner, inner_size, settings, decoded, run, error, crcs);
  if (rc != DROVIK_OK) return rc;
  if (decoded.size() != a.inner.orig_size) {
    error = "corrupt archive: decoded size mismatch";
    return DROVIK_E_CORRUPT;
  }
  // Needed even after the checks by chunk: where the E8/E9 filter spans the whole output, the
  // decoder leaves the checksums to its caller.
  if (a.container.present && !verify_container(a.container, decoded.data(), decoded.size(), error))
    return DROVIK_E_CORRUPT;
  return DROVIK_OK;
}

drovik_info info_of(const Parsed& a, size_t size) {
  drovik_info all;
  drovik_info_init(&all);
  const InnerHeader& in = a.inner;
  const Container& c = a.container;
  all.container = c.present ? 1 : 0;
  std::snprintf(all.magic, sizeof all.magic, "%s", in.magic());
  all.generation = in.gen;
  all.arith = in.arith();
  all.archive_size = size;
  // The inner archive is counted from its offset to the end of the input: 1000 bytes with an
  // offset of 120 give 880.
  all.inner_size = size - a.inner_offset;
  all.original_size = in.orig_size;
  all.chunk_size = in.chunk_size;
  all.chunk_count = in.chunk_count;
  all.prime_chunks = in.prime_chunks;
  all.prime1_chunks = in.prime1_chunks;
  all.raw_chunks = a.records.raw_chunks;
  all.variant = in.variant();
  all.variant_word = in.words.variant_word;
  all.tbits = in.words.tbits;
  all.ext_word = in.words.ext_word;
  all.flags = in.words.flags;
  all.e8e9 = in.e8e9;
  all.learning_rate = in.words.learning_rate;
  all.state_bytes = chunk_state_bytes(in.words);
  all.model = in.model();
  std::snprintf(all.arith_name, sizeof all.arith_name, "%s", in.arith_name());
  std::snprintf(all.words_name, sizeof all.words_name, "%s",
                model_generation(in.words).words_name(in.words).c_str());
  all.container_version = c.present ? c.version : 0;
  all.mtime = c.present ? c.mtime : 0;
  if (c.present) std::memcpy(all.sha256, c.sha256, 32);
  all.members = 1;
  if (c.present) {
    // A name too long for the field is cut, and name_size counts the bytes kept, not the length in
    // the container.
    const size_t n = std::min(c.name.size(), sizeof all.name - 1);
    std::memcpy(all.name, c.name.data(), n);
    all.name_size = uint32_t(n);
  }
  return all;
}

void give_info(const drovik_info& all, drovik_info* info) {
  // The caller's size has to be read before the copy replaces it; info_size_check is what makes
  // sure it is plausible.
  const uint32_t keep = info->size;
  std::memcpy(info, &all, std::min<size_t>(keep, sizeof all));
  info->size = keep;
}

void add_run(CodecInfo& sum, const CodecInfo& run) {
  // A run that names no backend does not erase the name from an earlier one.
  if (!run.backend.empty()) sum.backend = run.backend;
  sum.arith = run.arith;
  sum.seconds += run.seconds;
  sum.broadcast_ms += run.broadcast_ms;
  sum.waves_ms += run.waves_ms;
  sum.total_ms += run.total_ms;
  // Times add up but threads do not: runs with 8 and then 4 report 8.
  sum.threads = std::max(sum.threads, run.threads);
}

// Ends a call that threw: memory runs out outside the codec's own guarded run too.
int failure_of(std::exception_ptr e, std::string& error) {
  // Rethrowing lets the handlers sort the exception by type. Specific types must stay ahead of
  // std::exception, which would catch them first. Handlers without a return of their own share the
  // memory status at the end.
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::length_error&) {
    error = "out of memory (buffer size beyond the container limit)";
  } catch (const ThreadStartFailure& x) {
    error = x.what();
  } catch (const Cancelled& x) {
    error = x.what();
    // Cancellation has its own code, so a caller can tell it from running out of resources.
    return DROVIK_E_CANCELLED;
  } catch (const std::system_error& x) {
    // A thread started outside the codec's own groups.
    if (x.code() != std::errc::resource_unavailable_try_again) {
      error = std::string("internal: ") + x.what();
      return DROVIK_E_INTERNAL;
    }
    error = "cannot start a thread (" + x.code().message() + "); fewer threads may work";
  } catch (const std::exception& x) {
    error = std::string("internal: ") + x.what();
    return DROVIK_E_INTERNAL;
  } catch (...) {
    error = "internal: unknown failure";
    return DROVIK_E_INTERNAL;
  }
  // Reached for lack of memory and also for threads that could not be started.
  return DROVIK_E_MEMORY;
}

}  // namespace api

}  // namespace drovik
