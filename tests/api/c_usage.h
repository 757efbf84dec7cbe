/* Calls written in plain C99 against drovik.h (c_usage.c), run by the gtest cases. */
#ifndef DROVIK_TESTS_API_C_USAGE_H
#define DROVIK_TESTS_API_C_USAGE_H

#include <drovik.h>
#include <stddef.h>

/* The public structures' sizes and field offsets; both languages must see the same. */
#define API_LAYOUT(X)                      \
  X(sizeof(drovik_params))                 \
  X(offsetof(drovik_params, chunk))        \
  X(offsetof(drovik_params, progress))     \
  X(offsetof(drovik_params, user))         \
  X(offsetof(drovik_params, stats))        \
  X(offsetof(drovik_params, memory_limit)) \
  X(offsetof(drovik_params, cancel))       \
  X(sizeof(drovik_stats))                  \
  X(offsetof(drovik_stats, seconds))       \
  X(offsetof(drovik_stats, total_ms))      \
  X(offsetof(drovik_stats, threads))       \
  X(sizeof(drovik_info))                   \
  X(offsetof(drovik_info, original_size))  \
  X(offsetof(drovik_info, learning_rate))  \
  X(offsetof(drovik_info, state_bytes))    \
  X(offsetof(drovik_info, sha256))         \
  X(offsetof(drovik_info, name))

#ifdef __cplusplus
extern "C" {
#endif

/* Compresses size bytes under name and mtime, reads the archive's info, tests and restores
 * it, with a progress callback and verbose logging, all from C. Returns 0 when every step
 * matched, else the number of the first step that did not. */
int c_round_trip(const unsigned char* data, size_t size, const char* name, long long mtime);

/* The code of a compression that asks for the GPU backend, its message in err. */
int c_gpu_request(char* err, size_t err_cap);

/* A compression cancelled at its first poll, with its memory estimate: the code (-1 when a
 * buffer came back anyway); polls counts the polls made. */
int c_cancelled(const unsigned char* data, size_t size, int* polls, unsigned long long* estimate);

/* API_LAYOUT as C sees it: writes up to cap values, returns how many there are. */
size_t c_layout(size_t* values, size_t cap);

/* drovik_version() compared with DROVIK_VERSION_STRING in C: 1 when they match. */
int c_version_matches(void);

#ifdef __cplusplus
}
#endif

#endif
