/* drovik: chunk-parallel context-mixing compression, as a library.
 *
 * One call compresses a buffer into a complete archive (the "DVKP" container around the
 * "DVKB" inner archive), one call restores it after checking every chunk's CRC-32 and
 * the SHA-256 of the whole; test and info inspect an archive without writing anything.
 *
 * Every call is independent: nothing a call sets outlives it, two calls on two threads
 * at once give the same bytes as each alone, and no call prints, exits or aborts. Output
 * never depends on the thread count or the machine.
 *
 * Structures that cross this interface start with their own size, so that later
 * versions can add fields without breaking programs built against this one: fill them
 * with the matching _init function (or set `size` to sizeof the structure) before use.
 * A record smaller than the fields of the first release (up to and including `stats` for
 * drovik_params, `name` for drovik_info, `total_ms` for drovik_stats) is refused with
 * DROVIK_E_USAGE. A record larger than this library knows (from a newer header) is
 * accepted when every byte past the fields known here is zero, and refused with
 * DROVIK_E_UNSUPPORTED otherwise: a newer caller's request would be silently ignored.
 *
 * The library reads no environment variable and changes no process-wide setting (no
 * allocator options, signal handlers or locale): everything a call does comes from its
 * arguments.
 * Buffers returned by the library are released with drovik_free.
 *
 * Callbacks (progress, log, member, cancel, and the read and write functions of the streaming
 * calls) must return normally: a C++ exception or a longjmp out of one crosses library
 * code that was not made for it, and one thrown on a library thread ends the process
 * (std::terminate). Each callback's comment says which thread calls it.
 */
#ifndef DROVIK_H
#define DROVIK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define DROVIK_API
#elif defined(__GNUC__)
#define DROVIK_API __attribute__((visibility("default")))
#else
#define DROVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DROVIK_VERSION_MAJOR 0
#define DROVIK_VERSION_MINOR 1
#define DROVIK_VERSION_PATCH 0
#define DROVIK_VERSION_STRING "0.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, as drovik_version_number() returns it. */
#define DROVIK_VERSION_NUMBER \
  (DROVIK_VERSION_MAJOR * 10000 + DROVIK_VERSION_MINOR * 100 + DROVIK_VERSION_PATCH)

/* Return codes. Every failing call also writes a one-line message into its err buffer
 * (when err_cap > 0), cut to fit and always NUL-terminated. */
enum drovik_status {
  DROVIK_OK = 0,
  DROVIK_E_USAGE = 1,       /* a bad argument or parameter (null pointer, chunk size out of
                               range, an input too large for one archive) */
  DROVIK_E_CORRUPT = 2,     /* not an archive, truncated or damaged, or the decoded data
                               fails its size, CRC-32 or SHA-256 check */
  DROVIK_E_UNSUPPORTED = 3, /* a request this build cannot carry out: the GPU backend, a
                               container version or a model configuration this decoder does
                               not know */
  DROVIK_E_MEMORY = 4,      /* out of memory or of another system resource: a worker
                               thread the system refused to start (message "cannot start a
                               worker thread (<reason>); fewer threads may work": a smaller
                               drovik_params.threads may succeed), or a call that does not
                               fit on one thread within drovik_params.memory_limit ("...
                               needs about 2.1 GiB on 15 threads, over the memory limit of
                               1.0 GiB; it does not fit on one thread") or within what the
                               machine can give ("..., over the 23.4 GiB this process can be
                               given; ...") */
  DROVIK_E_IO = 5,          /* a read or write callback of a streaming call failed */
  DROVIK_E_LEGACY = 6,      /* an old-generation archive coded with GPU arithmetic, refused
                               because a CPU decode would not be bit-exact; set
                               force_legacy to try anyway. The message reads
                               "a legacy <MAGIC> archive encoded with GPU arithmetic; ..." */
  DROVIK_E_BACKEND = 7,     /* a model-state allocation failed inside the codec; the message
                               reads "backend failure at <site>: allocation/copy failure" */
  DROVIK_E_INTERNAL = 8,    /* the encoder's own archive failed its check, or another
                               failure the library does not know (message "internal: ..."
                               or "codec run failed: ..."); never expected */
  DROVIK_E_CANCELLED = 9    /* drovik_params.cancel returned non-zero: the call stopped and
                               wrote nothing more (message "cancelled") */
};

enum drovik_backend {
  DROVIK_BACKEND_AUTO = 0, /* a GPU when present, else the CPU (this build: the CPU) */
  DROVIK_BACKEND_GPU = 1,  /* require a GPU: fails with DROVIK_E_UNSUPPORTED in this build */
  DROVIK_BACKEND_CPU = 2
};

/* Where the time of one call went; filled when drovik_params.stats points to one, also
 * when the call fails once the codec has run; a failure before that leaves it untouched. */
typedef struct drovik_stats {
  uint32_t size;       /* sizeof(drovik_stats), set by drovik_stats_init */
  char backend[16];    /* "cpu"; empty when the call failed before choosing one */
  uint32_t arith;      /* arithmetic generation: 3 integer (model 2), 2 portable, 1 and 0
                          legacy */
  double seconds;      /* the codec run itself, without container work */
  double broadcast_ms; /* template copies into chunk states, summed over workers */
  double waves_ms;     /* wall time of the chunk waves */
  double total_ms;     /* wall time of the codec run */
  /* The worker cap the codec ran with: drovik_params.threads, or the automatic count (the
   * processors this process may run on: its affinity mask and its cgroup's CPU quota, at
   * most 24), lowered to fit the memory limit or what the machine can give; for several
   * members the largest. A caller built before this field passes a smaller size. */
  int32_t threads;
} drovik_stats;

/* One member of an archive: a run of at most drovik_params.member_size original bytes
 * coded on its own. Handed to drovik_params.member once per member. */
typedef struct drovik_member {
  uint32_t size;  /* sizeof(drovik_member) */
  uint32_t index; /* 0, 1, ... in archive order */
  uint32_t last;  /* 1 for the last member */
  uint32_t chunk_count;
  uint64_t offset;        /* of the member's data in the whole original */
  uint64_t original_size; /* bytes of original data in the member */
  uint64_t archive_size;  /* bytes of the member in the archive, header included */
} drovik_member;

/* The default and largest member size, and the smallest: 2 GiB - 1 and 1 MiB. */
#define DROVIK_MEMBER_SIZE_MAX 2147483647u
#define DROVIK_MEMBER_SIZE_MIN 1048576u
/* The programs' member size for model 2, 64 MiB: a member of model 2 holds about 3 bytes per
   original byte besides its model states, so members of this size keep compression under
   1.5 GiB and decompression under 2 GiB on 15 threads whatever the input's size. */
#define DROVIK_MODEL2_MEMBER_SIZE 67108864u
/* The programs' member size for model 1, 256 MiB: an input of at most this many bytes is one
   member, as it always was, and a longer one keeps compression under about 1.5 GiB. */
#define DROVIK_MODEL1_MEMBER_SIZE 268435456u

typedef struct drovik_params {
  uint32_t size;        /* sizeof(drovik_params), set by drovik_params_init */
  int32_t threads;      /* worker cap, 1..256; 0 = automatic (the processors this process
                           may run on, from its affinity mask and cgroup CPU quota, at
                           most 24) */
  uint64_t chunk;       /* chunk size 256..4194304 bytes; 0 = automatic (compression only) */
  int32_t prime_chunks; /* prime-chunk count; 0 = automatic (compression only) */
  int32_t backend;      /* enum drovik_backend */
  int32_t force_legacy; /* non-zero: decode legacy GPU-arithmetic archives on the CPU */
  int32_t verbose;      /* non-zero: the codec's diagnostic lines go to log */
  /* Called with fractions that never decrease and end at 1.0, from the calling thread
   * (never two at once); stage names the work. Must not throw. */
  void (*progress)(void* user, double fraction, const char* stage);
  /* Receives the codec's diagnostic lines (each ends in a newline) when verbose is set,
   * and the priming timing lines when timing is set; none when null.
   * Called from the calling thread or a codec worker thread (the template priming runs
   * on one), never two at once. Must not throw. */
  void (*log)(void* user, const char* line);
  void* user;          /* passed to progress and log */
  drovik_stats* stats; /* filled at the end of the call when not null */
  int32_t best;        /* non-zero: search the encoder's settings for the smallest archive
                          (slower compression; any decoder reads the result) */
  /* Most original bytes one member codes (compression): DROVIK_MEMBER_SIZE_MIN ..
   * DROVIK_MEMBER_SIZE_MAX, 0 = the default DROVIK_MEMBER_SIZE_MAX (`drovik` takes
   * DROVIK_MODEL2_MEMBER_SIZE for model 2 unless told otherwise; a level of
   * drovik_params_preset sets DROVIK_MODEL1_MEMBER_SIZE or DROVIK_MODEL2_MEMBER_SIZE, by
   * its model). An input of at most this many bytes gives an archive of one member, the
   * same bytes older versions wrote. */
  uint64_t member_size;
  /* Called once per member, in order, from the calling thread: when compression has
   * written it, when decompression or test has verified it (before its bytes go out),
   * when drovik_get_info_stream has read it. Uses user, like progress and log. Must not
   * throw. */
  void (*member)(void* user, const drovik_member* m);
  /* Non-zero (decompression, test, info): the input may be several whole archives one
   * after another, as `cat a.dvk b.dvk` makes; they decode to the concatenation of their
   * originals, each archive checked on its own (its CRC-32s and SHA-256s), and members
   * are numbered, with their offsets, within their own archive. Bytes after a complete
   * archive that do not start another one are refused (DROVIK_E_CORRUPT). Zero, the
   * default: one archive, and bytes after it are refused by the buffer calls and not
   * read at all by the stream calls. A caller built before this field passes a smaller
   * size and gets zero. */
  int32_t concatenated;
  /* Tuning that the programs take from their environment (DVK_SPEC_TRAIN, DVK_TIMING,
   * DVK_TRIAL_N, DVK_CPU_WAVE_MB); zero everywhere, the default, is the library's own
   * choice. Only trial_chunks can change an archive's bytes. */
  int32_t early_priming; /* non-zero: compression starts the templates before the E8/E9
                            trial on the unfiltered input (same bytes, maybe sooner) */
  int32_t timing;        /* non-zero: the priming timing lines go to log */
  /* Non-zero: trial_chunks replaces the default count (16; model 2: 4) of chunks the E8/E9
   * trial codes (model 2 codes the first 512 KiB of each when its chunks are larger); a
   * negative count means all prime1 chunks, 0 none (the filter is never taken). */
  int32_t trial_chunks_set;
  int32_t trial_chunks;
  /* Non-zero: wave_budget replaces the default budget (1 GiB; model 2: 1.25 GiB) of
   * chunk-state bytes one wave of chunks may hold; a wave holds at least 4 chunks whatever
   * the budget. */
  int32_t wave_budget_set;
  uint64_t wave_budget;

  /* Resources and cancellation. A caller built before these fields passes a smaller size
   * and gets zero: no limit, no cancellation. */

  /* Bytes of memory the call may use, 0 = no limit; see drovik_compress_memory and
   * drovik_decompress_memory. A call (compression, decompression or test, member by
   * member) whose estimate on its thread count is over the limit, or over what the machine
   * can give (the smallest of its physical memory, the process's address-space and data
   * limits and its cgroup's memory.max), runs on as many fewer threads as fit, which never
   * changes its bytes, and is refused with DROVIK_E_MEMORY before it allocates any model
   * state only when one thread does not fit either; drovik_stats.threads tells the threads
   * it ran on. */
  uint64_t memory_limit;
  /* Polled (with user) before every member and before its bytes go out, and while a member
   * is coded at least every 10 ms; non-zero stops the call with DROVIK_E_CANCELLED within
   * about 100 ms, after which no write callback is called, no buffer is returned and the
   * poll is not called again. Called from the calling thread between members and from one
   * library thread while a member is coded, never two at once. Must not throw. */
  int (*cancel)(void* user);

  /* The model an archive is coded with (compression): 0, the default, or 1 for model 1,
   * the "DVKB" archives every earlier version wrote (the same bytes); 2 for model 2, a
   * "DVKC" archive (container versions 3 and 4), which decoders older than this field
   * refuse as an unsupported container version. Model 2 takes chunks up to 4194304 bytes
   * and its own automatic choice also with best set. Other values: DROVIK_E_USAGE.
   * Decompression reads both models whatever this field says. A caller built before this
   * field passes a smaller size and gets 0. */
  int32_t model;
} drovik_params;

/* An archive as drovik_get_info reads it. Fields the archive does not have are zero. */
typedef struct drovik_info {
  uint32_t size;         /* sizeof(drovik_info), set by drovik_info_init */
  int32_t container;     /* 1: a DVKP container (name, time, CRCs, SHA-256) is present;
                            0: a bare inner archive without integrity data */
  char magic[8];         /* inner archive generation: "DVKC", "DVKB", "DVKA", "DVK9", "DVK8",
                            "DVK7" */
  int32_t generation;    /* 12 DVKC, 11 DVKB, 10 DVKA, 9 DVK9, 8 DVK8, 7 DVK7 */
  uint32_t arith;        /* 3 integer (DVKC), 2 portable, 1 legacy DVKA, 0 legacy DVK7-9 */
  uint64_t archive_size; /* bytes handed to drovik_get_info */
  uint64_t inner_size;   /* bytes of the inner archive */
  uint64_t original_size;
  uint32_t chunk_size;
  uint32_t chunk_count;
  uint32_t prime_chunks;
  uint32_t prime1_chunks;
  uint32_t raw_chunks; /* chunks stored as they are */
  uint32_t variant;    /* model variant number (top byte of variant_word; model 1) */
  uint32_t variant_word, tbits, ext_word, flags, e8e9;
  float learning_rate;
  uint64_t state_bytes; /* bytes of one model state: decoding holds one per worker */
  int64_t mtime;        /* stored modification time (seconds since 1970), 0 = none */
  uint8_t sha256[32];   /* digest of the original, when a container is present */
  uint32_t members;     /* members in the archive; for more than one, the sizes and
                           counts (original_size, inner_size, chunk_count, raw_chunks)
                           are sums over all members, sha256 is the whole original's
                           and the other fields are the first member's */
  uint32_t name_size;   /* bytes of the stored name (it may itself hold NUL bytes) */
  char name[4097];      /* the stored name's bytes, then a NUL; empty without a container */
  uint32_t archives;    /* whole archives read: 1, or more for a concatenation (see
                           drovik_params.concatenated; then sizes and counts are sums, container
                           is 1 only when every archive has one and sha256 is zero) */
  uint32_t model;       /* model generation of the words: 1 (DVKB and older), 2 (DVKC) */
  /* How the archive's chunks are coded, for people: the arithmetic ("integer", "portable
   * DVKB", "legacy DVKA", "legacy DVK7-9") and the model's words ("model 2", or "variant N"
   * for model 1), each NUL-terminated. A caller built before these fields passes a smaller
   * size and gets neither. */
  char arith_name[24];
  char words_name[24];
  uint32_t container_version; /* the DVKP container's version (1-4), 0 without one */
} drovik_info;

DROVIK_API void drovik_params_init(drovik_params* p);
DROVIK_API void drovik_stats_init(drovik_stats* s);
DROVIK_API void drovik_info_init(drovik_info* info);

/* The compression levels, fastest first, as `dvk -0` .. `dvk -9` (and Python's preset=)
 * name them; DROVIK_PRESET_DEFAULT is dvk's level when none is given. A level sets model,
 * chunk, best and member_size:
 *   0 .. 3  model 1 in 256 MiB members (DROVIK_MODEL1_MEMBER_SIZE): the automatic chunk
 *           size, then 64, 128 and 256 KiB chunks
 *   4 .. 8  model 2 in 64 MiB members (DROVIK_MODEL2_MEMBER_SIZE): 512 KiB, 1 MiB, the
 *           automatic size, 2 MiB and 4 MiB chunks
 *   9       model 2's search for the smallest archive (best), automatic chunks
 * drovik_params_preset sets those four fields of p (a record drovik_params_init has made)
 * to the level's, leaving every other field as it is; extreme non-zero (`dvk -e`) adds the
 * search (best) to any level. Fields set after the call override the level's. Returns
 * DROVIK_OK, or DROVIK_E_USAGE, changing nothing, for a level outside 0 .. 9, a null p or
 * a record too small to hold the model field. drovik_params_init's own defaults (model 1,
 * one member up to 2 GiB - 1, what `drovik compress` writes) are no level. */
#define DROVIK_PRESET_COUNT 10
#define DROVIK_PRESET_DEFAULT 6
DROVIK_API int drovik_params_preset(drovik_params* p, int level, int extreme);

/* Compresses size bytes at src (null is allowed when size is 0) into a complete archive stored
 * under name (at most 4096 bytes are kept; null = empty) with modification time mtime. *archive
 * receives a buffer of *archive_size bytes to release with drovik_free. p may be null for the
 * defaults. The archive is byte-identical to what `drovik compress` writes for the same input, name
 * and time. */
DROVIK_API int drovik_compress(const void* src, size_t size, const char* name, int64_t mtime,
                               const drovik_params* p, void** archive, size_t* archive_size,
                               char* err, size_t err_cap);

/* Restores an archive (with or without its container) into *out (*out_size bytes, release
 * with drovik_free) after checking its size, every chunk's CRC-32 and the SHA-256. Nothing
 * is returned when a check fails. */
DROVIK_API int drovik_decompress(const void* archive, size_t size, const drovik_params* p,
                                 void** out, size_t* out_size, char* err, size_t err_cap);

/* Decodes and verifies an archive as drovik_decompress does, keeping nothing. */
DROVIK_API int drovik_test(const void* archive, size_t size, const drovik_params* p, char* err,
                           size_t err_cap);

/* Reads the container and inner headers and walks the chunk records; decodes nothing. */
DROVIK_API int drovik_get_info(const void* archive, size_t size, drovik_info* info, char* err,
                               size_t err_cap);

/* Restores an archive as drovik_decompress does, into the caller's dst_cap bytes at dst;
 * *written receives the original's size. When the original does not fit, the call
 * returns DROVIK_E_USAGE with the message "output buffer too small: <N> bytes needed",
 * sets *written to N (the size needed) and writes nothing at dst. A failed check writes
 * nothing at dst either. */
DROVIK_API int drovik_decompress_into(const void* archive, size_t size, const drovik_params* p,
                                      void* dst, size_t dst_cap, size_t* written, char* err,
                                      size_t err_cap);

/* An upper bound of the archive size for an input of size bytes, with any parameters
 * (chunk size, members, best) and any stored name (its 4096 bytes at most): a buffer of
 * this many bytes always holds what drovik_compress or drovik_compress_stream writes.
 * 0 when the bound does not fit in a size_t. */
DROVIK_API size_t drovik_compress_bound(size_t size);

DROVIK_API void drovik_free(void* buffer);

/* Memory estimates: an upper bound, in bytes, of the memory one call takes at its peak
 * (buffers, model states, dictionaries and threads; not the caller's own input buffer),
 * for p's thread count (p may be null for the defaults).
 *
 * drovik_compress_memory: compressing the size bytes at src, for the model and layout the
 * encoder chooses for them; with src null, for any input of that size (a looser bound: the
 * largest model and the filter's local templates). Under a memory_limit it is the estimate
 * on the thread count drovik_compress will use for src. With best set the search also runs
 * trial compressions beside each other, which this estimate does not cover. A p that is not
 * a valid record counts as the defaults (this call has no error code).
 *
 * drovik_decompress_memory: decompressing or testing the archive whose first head_size
 * bytes are at head. Its headers are enough: the container's (with the stored name and
 * chunk CRCs, as far as the inner archive starts) and the inner header (60 bytes in DVKB);
 * the whole archive always is. Under a memory_limit it is the estimate on the thread count
 * the decode will use (at least one). For an archive of several members the estimate is the
 * first member's (each member is fitted to the limit as it comes). Returns DROVIK_OK with
 * *bytes set, or a status and a message. */
DROVIK_API uint64_t drovik_compress_memory(const void* src, uint64_t size, const drovik_params* p);
DROVIK_API int drovik_decompress_memory(const void* head, size_t head_size, const drovik_params* p,
                                        uint64_t* bytes, char* err, size_t err_cap);

/* "0.1.0" */
DROVIK_API const char* drovik_version(void);
/* DROVIK_VERSION_NUMBER of the library that runs (100 for 0.1.0), which may be newer than
 * the header a program was built with. */
DROVIK_API unsigned drovik_version_number(void);
/* What this build can run on: "cpu-only (no CUDA in this build)". */
DROVIK_API const char* drovik_build_flavor(void);
/* The processors the calling process may run on, read now: its affinity mask (the
 * hardware's count when unknown), lowered to its cgroup's CPU quota (cpu.max, rounded up);
 * at least 1. drovik_params.threads = 0 takes this many, at most 24. */
DROVIK_API int drovik_processors(void);

/* Streaming: the input comes from read, the output goes to write, and memory stays
 * bounded by the member size (about three member sizes plus the model states), whatever
 * the length of the input.
 *
 * read fills at most cap bytes at buf and returns how many it filled, 0 at the end of
 * the input, or a negative number when reading failed. write takes n bytes and returns
 * 0, or non-zero when writing failed. Both get user and are called in order from one
 * thread at a time; a failing callback ends the call with DROVIK_E_IO, and neither may
 * throw. Compression reads the first member on the calling thread and the later ones on
 * a library thread that reads ahead while the previous member is coded, and writes on a
 * library thread while the next member is coded; decompression, test and info read and
 * write on the calling thread. */
typedef ptrdiff_t (*drovik_read_fn)(void* user, void* buf, size_t cap);
typedef int (*drovik_write_fn)(void* user, const void* buf, size_t n);

/* Compresses everything read gives into an archive handed to write: one member per
 * p->member_size bytes, each coded on its own, then written while the next one is read.
 * Byte-identical to drovik_compress for the same input, name, time and parameters. */
DROVIK_API int drovik_compress_stream(drovik_read_fn read, drovik_write_fn write, void* user,
                                      const char* name, int64_t mtime, const drovik_params* p,
                                      char* err, size_t err_cap);

/* The stream calls that read an archive read no byte past its end (a bare inner archive,
 * which has no length of its own, is read to the end of the input), so the caller may read
 * on, or refuse what follows; with drovik_params.concatenated they read to the end of the
 * input, archive after archive. */

/* Restores an archive read from read, handing each member's original to write as soon as
 * that member has passed its checks. When the call fails, the bytes already written are
 * not the whole original and must be discarded. info (may be null) is filled from the
 * first member before the first write, and describes the whole archive at the end. */
DROVIK_API int drovik_decompress_stream(drovik_read_fn read, drovik_write_fn write, void* user,
                                        const drovik_params* p, drovik_info* info, char* err,
                                        size_t err_cap);

/* Decodes and verifies an archive read from read as drovik_decompress_stream does,
 * keeping nothing. */
DROVIK_API int drovik_test_stream(drovik_read_fn read, void* user, const drovik_params* p,
                                  drovik_info* info, char* err, size_t err_cap);

/* 1 when the size bytes at head (its first 8 bytes are enough) begin an archive of
 * several members, which, unlike a one-member archive, may be larger than the whole-file
 * limit; else 0. */
DROVIK_API int drovik_is_member_archive(const void* head, size_t size);

/* drovik_get_info over an archive read from read, one member at a time; p (may be null)
 * supplies the member callback. */
DROVIK_API int drovik_get_info_stream(drovik_read_fn read, void* user, const drovik_params* p,
                                      drovik_info* info, char* err, size_t err_cap);

/* One member at a time, apart from the others: the calls a program uses to spread the
 * members of one archive over several machines (or processes) and put the archive
 * together itself. The archive of an input is the concatenation, in index order, of the
 * bytes drovik_compress_member returns for its members, and it is byte-identical to what
 * drovik_compress writes for the same input, name, time and parameters (member_size
 * included): member k holds the original's bytes [k * member_size, k * member_size +
 * member_size), the last one what remains (at least 1 byte, or 0 for an empty input, which
 * is one member). An input of one member is a whole archive of its own (a version-1
 * container, as drovik_compress writes it).
 *
 * Decoding goes the other way: drovik_member_head tells where each member of an archive
 * ends from its header, drovik_decompress_member decodes one and checks it against its own
 * CRC-32s and SHA-256. The whole original's SHA-256, which the last member carries, is for
 * the caller to check over the concatenated results, in order. */
typedef struct drovik_member_place {
  uint32_t size;            /* sizeof(drovik_member_place), set by drovik_member_place_init */
  uint32_t index;           /* 0, 1, ... in archive order */
  uint32_t last;            /* 1 for the last member, else 0 */
  uint32_t reserved;        /* zero */
  uint64_t offset;          /* of the member's data in the whole original: index * member_size */
  uint64_t total_size;      /* bytes of the whole original; the last member only, else 0 */
  uint8_t total_sha256[32]; /* SHA-256 of the whole original; the last member only, else zeros */
  uint64_t archive_size;    /* bytes of the member in the archive, header included; set by
                               drovik_member_head and drovik_decompress_member, not read by
                               drovik_compress_member */
} drovik_member_place;

DROVIK_API void drovik_member_place_init(drovik_member_place* place);

/* Codes the size bytes at src as the member place describes, storing name and mtime as
 * drovik_compress does; *member receives *member_size bytes (release with drovik_free).
 * The place must agree with p->member_size (0: the default): a member before the last
 * holds exactly member_size bytes, the last at most that many (and, after the first, at
 * least 1), offset is index * member_size, and the last gives total_size = offset + size
 * and the whole original's SHA-256 (for a one-member input, its data's digest, which is
 * checked). Anything else is DROVIK_E_USAGE, as the archive would not be the one
 * drovik_compress writes. p's progress, log, cancel and stats serve this one member. */
DROVIK_API int drovik_compress_member(const void* src, size_t size, const char* name, int64_t mtime,
                                      const drovik_member_place* place, const drovik_params* p,
                                      void** member, size_t* member_size, char* err,
                                      size_t err_cap);

/* Reads the header of the member that starts at head (head_size bytes of it: 140, the
 * largest fixed part, are always enough; a whole archive of one member needs 84) into
 * place: its index, whether it is the last, its offset, for the last the whole's size and
 * digest, and its length in the archive (archive_size), so that a caller finds where the
 * next member starts without reading this one. Nothing is checked beyond the header's
 * fixed fields: drovik_decompress_member checks the rest. */
DROVIK_API int drovik_member_head(const void* head, size_t head_size, drovik_member_place* place,
                                  char* err, size_t err_cap);

/* Decodes the size bytes at member (exactly one member: the archive_size bytes
 * drovik_member_head gives) into *out (*out_size bytes, release with drovik_free) after
 * checking the member's size, CRC-32s and SHA-256, and fills place (may be null) as
 * drovik_member_head does. Nothing is returned when a check fails. */
DROVIK_API int drovik_decompress_member(const void* member, size_t size, const drovik_params* p,
                                        drovik_member_place* place, void** out, size_t* out_size,
                                        char* err, size_t err_cap);

#ifdef __cplusplus
}
#endif

#endif /* DROVIK_H */
