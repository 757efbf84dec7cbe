/* The public header used from a C99 translation unit: the calls, the callbacks through
 * plain function pointers, and the structures' layout as C sees it. */
#include "api/c_usage.h"

#include <string.h>

/* Drives the library from C and reports each outcome as a plain integer, leaving the judgement to
   the caller. State reaches the callbacks through the user field: c_progress and c_log write into
   a c_watch on c_round_trip's stack, while stop_now counts in an integer owned by the caller. Each
   drovik_params is initialised by the library before single fields are changed, and archives go
   back through drovik_free. */
struct c_watch {
  int progress_calls;
  int went_back;
  double last;
  int log_lines;
  int saw_compressed;
};

static void c_progress(void* user, double fraction, const char* stage) {
  struct c_watch* w = (struct c_watch*)user;
  /* Since last starts at 0.0, a negative first fraction also counts as going back, while a
     repeated value passes. A null stage sets the same flag. */
  if (fraction < w->last || stage == NULL) w->went_back = 1;
  w->last = fraction;
  w->progress_calls++;
}

static void c_log(void* user, const char* line) {
  struct c_watch* w = (struct c_watch*)user;
  w->log_lines++;
  if (strncmp(line, "compressed ", 11) == 0) w->saw_compressed = 1;
}

int c_round_trip(const unsigned char* data, size_t size, const char* name, long long mtime) {
  struct c_watch watch = {0, 0, 0.0, 0, 0};
  drovik_params p;
  drovik_stats stats;
  drovik_info info;
  void *archive = NULL, *out = NULL;
  size_t archive_size = 0, out_size = 0;
  char err[256];
  int step = 0;

  drovik_params_init(&p);
  drovik_stats_init(&stats);
  p.threads = 2;
  p.verbose = 1;
  p.progress = c_progress;
  p.log = c_log;
  p.user = &watch;
  p.stats = &stats;
  if (drovik_compress(data, size, name, mtime, &p, &archive, &archive_size, err, sizeof err) !=
      DROVIK_OK)
    return 1;
  /* The first failed check fixes step and skips the later ones, but control still reaches the
     frees at the end; only a failed compression returns earlier. */
  if (watch.progress_calls == 0 || watch.went_back || watch.last != 1.0)
    step = 2;
  else if (!watch.saw_compressed || strcmp(stats.backend, "cpu") != 0)
    step = 3;
  else {
    drovik_info_init(&info);
    if (drovik_get_info(archive, archive_size, &info, err, sizeof err) != DROVIK_OK)
      step = 4;
    else if (info.original_size != size || strcmp(info.name, name) != 0 ||
             info.mtime != (int64_t)mtime || info.archive_size != archive_size)
      step = 5;
    else if (drovik_test(archive, archive_size, NULL, err, sizeof err) != DROVIK_OK)
      step = 6;
    else if (drovik_decompress(archive, archive_size, NULL, &out, &out_size, err, sizeof err) !=
             DROVIK_OK)
      step = 7;
    else if (out_size != size || (size > 0 && memcmp(out, data, size) != 0))
      step = 8;
  }
  drovik_free(out);
  drovik_free(archive);
  return step;
}

int c_gpu_request(char* err, size_t err_cap) {
  static const unsigned char byte = 'a';
  drovik_params p;
  void* archive = NULL;
  size_t archive_size = 0;
  int rc;
  drovik_params_init(&p);
  p.backend = DROVIK_BACKEND_GPU;
  rc = drovik_compress(&byte, 1, "a", 0, &p, &archive, &archive_size, err, err_cap);
  drovik_free(archive);
  return rc;
}

static int stop_now(void* user) {
  /* From a count of 0 the first poll yields 1 > 0, which requests the stop at once. */
  int* polls = (int*)user;
  return ++*polls > 0;
}

int c_cancelled(const unsigned char* data, size_t size, int* polls, unsigned long long* estimate) {
  drovik_params p;
  void* archive = NULL;
  size_t archive_size = 0;
  int rc;
  drovik_params_init(&p);
  p.cancel = stop_now;
  p.user = polls;
  *estimate = drovik_compress_memory(data, size, &p);
  rc = drovik_compress(data, size, "c", 0, &p, &archive, &archive_size, NULL, 0);
  if (archive) rc = -1; /* a cancelled call returns no buffer */
  drovik_free(archive);
  return rc;
}

size_t c_layout(size_t* values, size_t cap) {
  size_t n = 0;
/* n advances even when values is full: with cap 4, the 16 layout entries store four values and
   return 16, so the caller can detect a short array. */
#define API_STORE(v)            \
  if (n < cap) values[n] = (v); \
  n++;
  API_LAYOUT(API_STORE)
#undef API_STORE
  return n;
}

int c_version_matches(void) { return strcmp(drovik_version(), DROVIK_VERSION_STRING) == 0; }
