/* A C program with functions and a variable of its own that carry the names of functions
 * inside the library (walk_stream, crc32_of, sha256_of, e8e9_forward) or names a library
 * like it might have (sha256_digest). Linked against libdrovik.a it must link, its own
 * definitions must be the ones its calls reach, and the library's calls must reach the
 * library's: it compresses a buffer, restores it through the streaming interface (which
 * walks the archive in the library's own walk_stream) and compares.
 * Prints "ok" last and exits 0 only when every step agrees. */
#include <drovik.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The program's own names. */
unsigned char sha256_digest[32];

/* CRC-32 (the zlib one) of a string. */
uint32_t crc32_of(const char* text) {
  uint32_t c = 0xFFFFFFFFu;
  for (; *text; ++text) {
    c ^= (unsigned char)*text;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

/* How many times byte occurs in data. */
size_t walk_stream(const unsigned char* data, size_t n, unsigned char byte) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += data[i] == byte;
  return count;
}

/* The hexadecimal text of a 32-byte digest. */
void sha256_of(const unsigned char digest[32], char hex[65]) {
  for (int i = 0; i < 32; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
}

/* How many bytes are an x86 call or jump opcode. */
size_t e8e9_forward(const unsigned char* data, size_t n) {
  return walk_stream(data, n, 0xE8) + walk_stream(data, n, 0xE9);
}

/* The streaming interface reads the archive from and writes the original into memory. */
typedef struct {
  const unsigned char* in;
  size_t in_size, in_at;
  unsigned char* out;
  size_t out_size, out_cap;
} Pipe;

static ptrdiff_t pipe_read(void* user, void* buf, size_t cap) {
  Pipe* p = user;
  size_t n = p->in_size - p->in_at;
  if (n > cap) n = cap;
  if (n > 1000) n = 1000; /* several reads, as from a file */
  memcpy(buf, p->in + p->in_at, n);
  p->in_at += n;
  return (ptrdiff_t)n;
}

static int pipe_write(void* user, const void* buf, size_t n) {
  Pipe* p = user;
  if (n > p->out_cap - p->out_size) return -1;
  memcpy(p->out + p->out_size, buf, n);
  p->out_size += n;
  return 0;
}

static int fail(const char* what) {
  fprintf(stderr, "own_names: %s\n", what);
  return 1;
}

int main(void) {
  enum { N = 12000 };
  static unsigned char src[N], back[N];
  const char* line = "walk_stream crc32_of sha256_of e8e9_forward\n"; /* 44 bytes */
  for (size_t i = 0; i < N; ++i) src[i] = (unsigned char)line[i % 44];
  for (size_t i = 0; i < N; i += 400) src[i] = 0xE8;

  if (crc32_of("123456789") != 0xCBF43926u) return fail("its own crc32_of is not the one called");
  size_t lines = walk_stream(src, N, '\n');
  size_t opcodes = e8e9_forward(src, N);
  if (lines != N / 44 || opcodes != N / 400)
    return fail("its own walk_stream or e8e9_forward is not the one called");
  for (int i = 0; i < 32; ++i) sha256_digest[i] = (unsigned char)(i * 8);
  char hex[65];
  sha256_of(sha256_digest, hex);
  if (strncmp(hex, "0008101820", 10) != 0 || strcmp(hex + 60, "f0f8") != 0)
    return fail("its own sha256_of or sha256_digest is not the one used");

  char err[256] = "";
  void* archive = NULL;
  size_t archive_size = 0;
  if (drovik_compress(src, N, "own_names.txt", 0, NULL, &archive, &archive_size, err, sizeof err) !=
      DROVIK_OK)
    return fail(err);
  Pipe pipe = {archive, archive_size, 0, back, 0, N};
  drovik_info info;
  drovik_info_init(&info);
  if (drovik_decompress_stream(pipe_read, pipe_write, &pipe, NULL, &info, err, sizeof err) !=
      DROVIK_OK)
    return fail(err);
  if (pipe.out_size != N || memcmp(back, src, N) != 0 || info.original_size != N)
    return fail("the streamed restore differs from the original");
  /* The library's checksums still are its own: a damaged archive is refused. */
  ((unsigned char*)archive)[archive_size / 2] ^= 0x10;
  if (drovik_test(archive, archive_size, NULL, err, sizeof err) == DROVIK_OK)
    return fail("a damaged archive passed drovik_test");
  drovik_free(archive);

  printf(
      "%d bytes -> %zu and back through the stream, with its own walk_stream, crc32_of, "
      "sha256_of, e8e9_forward and sha256_digest: ok\n",
      N, archive_size);
  return 0;
}
