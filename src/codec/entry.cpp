// Codec entry: installs the run's settings and tables, picks the backend, times the call.
#include <chrono>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <new>
#include <stdexcept>

#include "codec/codec.h"
#include "codec/exec.h"
#include "codec/run.h"
#include "model/tables.h"

// Writable per-process copies of the model's stretch table and partial-byte hashes,
// refilled at the start of every run.
float h_stretch[4096];
uint32_t h_ph[256];
DvkTimes g_last_times;
bool g_defer_prime = true;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put_header(std::vector<uint8_t>& out, const DvkHeader& h) {
  const char magic[4] = {'D', 'V', 'K', 'B'};
  out.insert(out.end(), magic, magic + 4);
  put_u32(out, (uint32_t)h.orig_size);
  put_u32(out, (uint32_t)(h.orig_size >> 32));
  put_u32(out, h.chunk_size);
  put_u32(out, h.tbits);
  put_u32(out, h.chunk_count);
  put_u32(out, h.prime_chunks);
  put_u32(out, h.prime1_chunks);
  put_u32(out, h.ext_word);
  put_u32(out, h.segment_word);
  put_u32(out, h.train_chunks);
  put_u32(out, h.flags);
  put_u32(out, h.variant_word);
  put_u32(out, h.e8e9);
  uint32_t lr;
  std::memcpy(&lr, &h.learning_rate, 4);
  put_u32(out, lr);
}

static uint32_t arith_of_input(char mode, const std::vector<uint8_t>& in) {
  if (mode == 'c' || in.size() < 4) return 2;
  if (std::memcmp(in.data(), "DVKB", 4) == 0) return 2;
  if (std::memcmp(in.data(), "DVKA", 4) == 0) return 1;
  return 0;
}

int dvk_codec_run(char mode, const std::vector<uint8_t>& input, const DvkOptions& opts,
                  std::vector<uint8_t>& output, DvkInfo& info, std::string& error) {
#if defined(__GLIBC__)
  // Model states are tens of MiB and are freed by one stage and taken by the next on other
  // threads; served from the heap they would stay in each thread's arena, so every
  // block this large is mapped on its own and returned on release.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
  std::memcpy(h_stretch, dvk::DVK_STRETCH, sizeof(h_stretch));
  dvk::fill_partial_hashes(h_ph);
  g_verbose = opts.verbose;
  g_progress = opts.progress;
  if (opts.threads >= 1) {
    g_cpu_threads = opts.threads;
    g_cpu_threads_set = true;
  }
  if (opts.backend == 1) {
    error = "GPU backend requested but no CUDA device is available in this build/machine";
    return 1;
  }
  g_use_gpu = false;
  info.backend = "cpu";

  if (mode == 'c' && (uint64_t)input.size() > DVK_MAX_INPUT) {
    error = "input too large: " + std::to_string(input.size()) +
            " bytes (at most 2147483647 bytes can be compressed)";
    return 1;
  }
  if (mode == 'c' && opts.chunk != 0 && (opts.chunk < 256 || opts.chunk > 0x400000)) {
    error = "chunk size " + std::to_string(opts.chunk) +
            " is outside the range an archive can record (256..4194304 bytes)";
    return 1;
  }
  uint32_t arith = arith_of_input(mode, input);
  info.arith = arith;

  DvkRun run;
  run.opts = &opts;
  run.tabs.stretch = h_stretch;
  run.tabs.ph = h_ph;
  run.tabs.squash = dvk::DVK_SQUASH;
  run.tabs.arith = (int)arith;

  int rc = 1;
  std::vector<uint8_t> result;
  try {
    if (mode == 'c') {
      // The encoder may replace its working copy by a filtered one; the caller's bytes
      // stay as they are.
      std::vector<uint8_t> work(input);
      if (g_progress) g_progress(0.02, "compressing");
      run.t_start = dvk_now_ms();
      rc = dvk_compress(run, work, result, error);
    } else if (mode == 'd') {
      if (g_progress) g_progress(0.02, "decompressing");
      run.t_start = dvk_now_ms();
      rc = dvk_decompress(run, input, result, error);
    } else {
      error = "internal: unknown codec mode";
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    rc = 1;
  } catch (const std::length_error&) {
    error = "out of memory (buffer size beyond the container's limit)";
    rc = 1;
  } catch (const std::exception& e) {
    // For instance a thread that the system refused to start.
    error = std::string("codec run failed: ") + e.what();
    rc = 1;
  }
  if (rc == 0) {
    output.swap(result);
    if (g_progress) g_progress(1.0, "done");
  }
  dvk_free_all();
  return rc;
}

static int timed_run(char mode, const std::vector<uint8_t>& input, const DvkOptions& opts,
                     std::vector<uint8_t>& output, DvkInfo& info, std::string& error) {
  auto ns = [] {
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  double start = ns();
  int rc = dvk_codec_run(mode, input, opts, output, info, error);
  double end = ns();
  info.seconds = (end / 1e6 - start / 1e6) / 1000.0;
  return rc;
}

int dvk_encode(const std::vector<uint8_t>& input, const DvkOptions& opts,
               std::vector<uint8_t>& output, DvkInfo& info, std::string& error) {
  return timed_run('c', input, opts, output, info, error);
}

int dvk_decode(const std::vector<uint8_t>& input, const DvkOptions& opts,
               std::vector<uint8_t>& output, DvkInfo& info, std::string& error) {
  return timed_run('d', input, opts, output, info, error);
}

bool dvk_gpu_available(std::string* name) {
  (void)name;
  return false;
}

const char* dvk_build_flavor() { return "cpu-only (no CUDA in this build)"; }
