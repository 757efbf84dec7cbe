/* A program that uses drovik as an installed library would: it builds a buffer, compresses
 * it, restores it, tests the archive and reads its header through <drovik.h> alone.
 * Prints the version and "ok" and exits 0 only when every step agrees. */
#include <drovik.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* step, int rc, const char* err) {
  fprintf(stderr, "consumer: %s failed (status %d): %s\n", step, rc, err);
  return 1;
}

int main(void) {
  /* Text with some repetition and a run of pseudo-random bytes, so the model has both
   * something to learn and something it cannot. */
  enum { N = 20000 };
  unsigned char* src = malloc(N);
  if (!src) return fail("malloc", -1, "");
  uint32_t x = 12345u;
  for (size_t i = 0; i < N; ++i) {
    if (i % 1000 < 800) {
      src[i] = (unsigned char)"the quick brown fox jumps over the lazy dog\n"[i % 44];
    } else {
      x = x * 1103515245u + 12345u;
      src[i] = (unsigned char)(x >> 24);
    }
  }

  char err[256] = "";
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 2;

  void* archive = NULL;
  size_t archive_size = 0;
  int rc = drovik_compress(src, N, "consumer.bin", 1700000000, &p, &archive, &archive_size, err,
                           sizeof err);
  if (rc != DROVIK_OK) return fail("drovik_compress", rc, err);

  void* out = NULL;
  size_t out_size = 0;
  rc = drovik_decompress(archive, archive_size, &p, &out, &out_size, err, sizeof err);
  if (rc != DROVIK_OK) return fail("drovik_decompress", rc, err);
  if (out_size != N || memcmp(out, src, N) != 0) {
    fprintf(stderr, "consumer: restored %zu bytes that differ from the %d compressed\n", out_size,
            N);
    return 1;
  }

  rc = drovik_test(archive, archive_size, NULL, err, sizeof err);
  if (rc != DROVIK_OK) return fail("drovik_test", rc, err);

  drovik_info info;
  drovik_info_init(&info);
  rc = drovik_get_info(archive, archive_size, &info, err, sizeof err);
  if (rc != DROVIK_OK) return fail("drovik_get_info", rc, err);
  if (info.original_size != N || info.container != 1 || info.archive_size != archive_size ||
      strcmp(info.name, "consumer.bin") != 0) {
    fprintf(stderr,
            "consumer: info reads original_size %llu, container %d, archive_size %llu, "
            "name \"%s\"\n",
            (unsigned long long)info.original_size, (int)info.container,
            (unsigned long long)info.archive_size, info.name);
    return 1;
  }

  /* A damaged archive must be refused, not restored. */
  unsigned char* bad = malloc(archive_size);
  if (!bad) return fail("malloc", -1, "");
  memcpy(bad, archive, archive_size);
  bad[archive_size / 2] ^= 0x40;
  rc = drovik_test(bad, archive_size, NULL, err, sizeof err);
  if (rc == DROVIK_OK) {
    fprintf(stderr, "consumer: drovik_test accepted a damaged archive\n");
    return 1;
  }

  printf("drovik %s (%s): %d bytes -> %zu, ok\n", drovik_version(), drovik_build_flavor(), N,
         archive_size);
  free(bad);
  drovik_free(out);
  drovik_free(archive);
  free(src);
  return 0;
}
