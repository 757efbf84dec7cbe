// Codec entry: sets up the run's context and tables, picks the backend, times the call.
#include <cstring>
#include <new>
#include <stdexcept>

#include "codec/codec.h"
#include "codec/memory.h"
#include "codec/run.h"
#include "common/clock.h"
#include "common/threads.h"
#include "format/inner.h"
#include "model/tables.h"

namespace drovik {

// Runs one compression or decompression on the CPU and reports its outcome. The encode and decode
// calls all go through timed_run into codec_run, which checks the options, fits the thread count
// to a memory limit, prepares the run and hands it to dvk_compress or dvk_decompress. Exceptions
// of the listed kinds become return codes with a text in error, and output is replaced only on
// success. The tables have to be filled before the coder starts, and run.tabs refers to the run's
// own stretch array, so the run must stay where it was built.
void init_run_tables(CodecRun& run, uint32_t arith) {
  std::memcpy(run.stretch, drovik::DVK_STRETCH, sizeof(run.stretch));
  drovik::fill_partial_hashes(run.ph);
  run.tabs.stretch = run.stretch;
  run.tabs.ph = run.ph;
  run.tabs.squash = drovik::DVK_SQUASH;
  run.tabs.arith = static_cast<int>(arith);
}

namespace {

// The arithmetic generation of the run: the one of the generation compression writes, or
// of the archive's magic (2 when there is none to read).
uint32_t arith_of_input(char mode, const drovik::RunSettings& settings, const uint8_t* in,
                        size_t size) {
  if (mode == 'c')
    return InnerHeader::arith_of_generation(InnerHeader::written_generation(settings.coding.model));
  if (size < 4) return 2;
  return InnerHeader::arith_of_generation(inner_generation(in));
}

// owned, when not null, holds the input (input and size point into it) and becomes the
// encoder's working copy, so the input is not held twice. A decode's bytes go to decoded
// when it is given, else into output.
int codec_run(char mode, const uint8_t* input, size_t size, const drovik::RunSettings& settings,
              const ChunkCrcs& chunk_crcs, std::vector<uint8_t>& output, CodecInfo& info,
              std::string& error, std::vector<uint8_t>* owned = nullptr,
              ZeroedBytes* decoded = nullptr) {
  const CodingSettings& coding = settings.coding;
  if (coding.backend == 1) {
    error = "GPU backend requested but no CUDA device is available in this build/machine";
    return DROVIK_E_UNSUPPORTED;
  }
  info.backend = "cpu";
  if (mode == 'c' && static_cast<uint64_t>(size) > DVK_ORIG_MAX) {
    error = "input too large: " + std::to_string(size) +
            " bytes (at most 2147483647 bytes can be compressed)";
    return DROVIK_E_USAGE;
  }
  if (mode == 'c' && coding.chunk != 0 && !chunk_size_ok(coding.chunk)) {
    error = "chunk size " + std::to_string(coding.chunk) +
            " is outside the range an archive can record (256..4194304 bytes)";
    return DROVIK_E_USAGE;
  }
  const uint32_t arith = arith_of_input(mode, settings, input, size);
  info.arith = arith;

  drovik::RunContext ctx(settings);
  if (mode == 'c') {
    // Over the caller's limit or what the machine can give, compression takes fewer
    // threads (its bytes stay the same). The bound for any input of this size is cheap and
    // never below this input's, which is read only when that bound does not fit.
    const int threads = ctx.thread_cap();
    const MemoryBound bound = memory_bound(settings.resources.memory_limit);
    int fit = threads_that_fit(encode_need(size, coding.chunk, coding.prime_chunks, coding.model),
                               threads, bound, "compression", error);
    if (fit < threads) {
      error.clear();
      fit = threads_that_fit(
          encode_need_of(input, size, coding.chunk, coding.prime_chunks, coding.model), threads,
          bound, "compression", error);
    }
    if (fit == 0) return DROVIK_E_MEMORY;
    ctx.lower_thread_cap(fit);
  }
  CodecRun run(ctx);
  run.chunk_crcs = chunk_crcs;
  // The tables are the same for every generation; only model 1's coders read the
  // arithmetic generation in them.
  init_run_tables(run, arith);

  int rc = DROVIK_E_INTERNAL;
  std::vector<uint8_t> result;
  ZeroedBytes decoded_bytes;
  // The poll stops with the run; a stop it saw at the end still cancels the run.
  struct PollerStop {
    const std::shared_ptr<drovik::CancelPoller>& poller;
    ~PollerStop() {
      if (poller) poller->stop();
    }
  } poller_stop{ctx.settings.cancel};
  try {
    if (ctx.settings.cancel) ctx.settings.cancel->start();
    ctx.check_cancel();
    if (mode == 'c') {
      // The encoder may replace its working copy by a filtered one; the caller's bytes
      // stay as they are.
      std::vector<uint8_t> copy;
      if (!owned) copy.assign(input, input + size);
      std::vector<uint8_t>& work = owned ? *owned : copy;
      ctx.progress(0.02, "compressing");
      run.t_start = steady_ms();
      rc = dvk_compress(run, work, result, error);
    } else {
      ctx.progress(0.02, "decompressing");
      run.t_start = steady_ms();
      rc = dvk_decompress(run, input, size, decoded_bytes, error);
    }
  } catch (const drovik::Cancelled& e) {
    error = e.what();
    rc = DROVIK_E_CANCELLED;
  } catch (const drovik::BackendFailure& e) {
    error = e.what();
    rc = DROVIK_E_BACKEND;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    rc = DROVIK_E_MEMORY;
  } catch (const std::length_error&) {
    error = "out of memory (buffer size beyond the container's limit)";
    rc = DROVIK_E_MEMORY;
  } catch (const drovik::ThreadStartFailure& e) {
    error = e.what();
    rc = DROVIK_E_MEMORY;
  } catch (const std::exception& e) {
    error = std::string("codec run failed: ") + e.what();
    rc = DROVIK_E_INTERNAL;
  }
  if (ctx.settings.cancel) {
    ctx.settings.cancel->stop();
    if (ctx.cancelled() && rc == DROVIK_OK) {
      error = drovik::Cancelled().what();
      rc = DROVIK_E_CANCELLED;
    }
  }
  info.broadcast_ms = run.times.broadcast_ms;
  info.waves_ms = run.times.waves_ms;
  info.total_ms = run.times.total_ms;
  info.threads = ctx.thread_cap();
  info.chunks_decoded = run.work.chunks;
  info.bytes_decoded = run.work.bytes;
  info.plan = std::move(run.plan);
  if (rc == DROVIK_OK) {
    if (decoded)
      *decoded = std::move(decoded_bytes);
    else if (mode == 'd')
      output.assign(decoded_bytes.data(), decoded_bytes.data() + decoded_bytes.size());
    else
      output.swap(result);
    ctx.progress(1.0, "done");
  }
  return rc;
}

int timed_run(char mode, const uint8_t* input, size_t size, const drovik::RunSettings& settings,
              const ChunkCrcs& chunk_crcs, std::vector<uint8_t>& output, CodecInfo& info,
              std::string& error, std::vector<uint8_t>* owned = nullptr,
              ZeroedBytes* decoded = nullptr) {
  const double start = steady_ms();
  const int rc =
      codec_run(mode, input, size, settings, chunk_crcs, output, info, error, owned, decoded);
  info.seconds = (steady_ms() - start) / 1000.0;
  return rc;
}

}  // namespace

int dvk_encode(const uint8_t* input, size_t size, const drovik::RunSettings& settings,
               std::vector<uint8_t>& output, CodecInfo& info, std::string& error) {
  return timed_run('c', input, size, settings, ChunkCrcs{}, output, info, error);
}

int dvk_encode_owned(std::vector<uint8_t>& input, const drovik::RunSettings& settings,
                     std::vector<uint8_t>& output, CodecInfo& info, std::string& error) {
  return timed_run('c', input.data(), input.size(), settings, ChunkCrcs{}, output, info, error,
                   &input);
}

int dvk_decode(const uint8_t* input, size_t size, const drovik::RunSettings& settings,
               std::vector<uint8_t>& output, CodecInfo& info, std::string& error,
               const ChunkCrcs& chunk_crcs) {
  return timed_run('d', input, size, settings, chunk_crcs, output, info, error);
}

int dvk_decode(const uint8_t* input, size_t size, const drovik::RunSettings& settings,
               ZeroedBytes& output, CodecInfo& info, std::string& error,
               const ChunkCrcs& chunk_crcs) {
  std::vector<uint8_t> unused;
  return timed_run('d', input, size, settings, chunk_crcs, unused, info, error, nullptr, &output);
}

bool dvk_gpu_available(std::string* name) {
  (void)name;
  return false;
}

const char* dvk_build_flavor() { return "cpu-only (no CUDA in this build)"; }

}  // namespace drovik
