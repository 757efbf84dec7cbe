// Writes what tests/vectors/make.sh cannot get from the programs: the seeded originals, and
// archives only the library's insides write (the read-only generations, a segmented DVKB).
// Every archive it writes is decoded back and compared before the file is kept.
//
//   make_vectors input KIND SIZE SEED OUT     KIND: text, code, x86 or table
//   make_vectors legacy MAGIC IN OUT          MAGIC: DVKA, DVK9, DVK8 or DVK7, in a DVKP
//                                             container of version 1
//   make_vectors segments SPAN IN OUT         a bare DVKB whose rest chunks are in segments
//   make_vectors verdict FILE                 prints the library's status name and message
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <drovik.h>

#include "codec/codec.h"
#include "codec/run.h"
#include "common/fixtures.h"
#include "format/container.h"
#include "model/best_search.h"
#include "model/generation.h"
#include "model/tables.h"

using namespace drovik;
using Bytes = std::vector<uint8_t>;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_vectors: %s\n", what.c_str());
  std::exit(1);
}

Bytes read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) fail(std::string("cannot read ") + path);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const char* path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) fail(std::string("cannot write ") + path);
}

// Codes with the given arithmetic (the encoder's own is the portable one) and choice.
Bytes compress_with(const Bytes& in, int arith, const EncodeChoice* choice, RunSettings o) {
  RunContext ctx(o);
  CodecRun run(ctx);
  std::memcpy(run.stretch, DVK_STRETCH, sizeof run.stretch);
  fill_partial_hashes(run.ph);
  run.tabs.stretch = run.stretch;
  run.tabs.ph = run.ph;
  run.tabs.squash = DVK_SQUASH;
  run.tabs.arith = arith;
  run.choice = choice;
  Bytes work(in), out;
  std::string err;
  if (dvk_compress(run, work, out, err) != 0) fail("compression failed: " + err);
  return out;
}

uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void check_decodes(const Bytes& arc, const Bytes& in) {
  void* out = nullptr;
  size_t size = 0;
  char err[512] = "";
  const int rc = drovik_decompress(arc.data(), arc.size(), nullptr, &out, &size, err, sizeof err);
  const Bytes back =
      out ? Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size) : Bytes();
  drovik_free(out);
  if (rc != DROVIK_OK) fail(std::string("the archive does not decode: ") + err);
  if (back != in) fail("the archive decodes to other bytes");
}

// The older generations differ from DVKB in the magic, the arithmetic (DVKA the rounded
// one, the others the float one) and, for DVK7, no prime1 count.
Bytes legacy(const Bytes& in, const std::string& magic) {
  const int arith = magic == "DVKA" ? 1 : 0;
  RunSettings o;
  o.coding.prime_chunks = 6;  // an explicit pool: no prime1 chunks, which DVK7 cannot name
  Bytes a = compress_with(in, arith, nullptr, o);
  std::memcpy(a.data(), magic.data(), 4);
  if (magic == "DVK7") a.erase(a.begin() + 28, a.begin() + 32);
  // The container reads the size, chunk size and count, which every generation keeps in
  // place, from this header; its name and time are fixed so the bytes are too.
  InnerHeader h;
  h.orig_size = in.size();
  h.chunk_size = le32(a, 12);
  h.chunk_count = le32(a, 20);
  return build_container("original", 1700000000, in, a, h);
}

Bytes segmented(const Bytes& in, int span) {
  RunSettings o;
  EncodeChoice c;
  c.p = model_numbered(1).choose(in.data(), in.size(), 1024, 4, nullptr);
  c.p.seg_span = span;
  c.e8e9 = 0;
  return compress_with(in, 2, &c, o);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "input" && argc == 6) {
    static const struct {
      const char* name;
      fixtures::Kind kind;
    } kinds[] = {{"text", fixtures::Kind::kText},
                 {"code", fixtures::Kind::kCode},
                 {"x86", fixtures::Kind::kX86},
                 {"table", fixtures::Kind::kTable}};
    for (const auto& k : kinds)
      if (std::strcmp(argv[2], k.name) == 0) {
        write_file(argv[5], fixtures::generate(k.kind, std::strtoull(argv[3], nullptr, 10),
                                               std::strtoull(argv[4], nullptr, 10)));
        return 0;
      }
    fail(std::string("unknown kind ") + argv[2]);
  }
  if ((what == "legacy" || what == "segments") && argc == 5) {
    const Bytes in = read_file(argv[3]);
    const Bytes a = what == "legacy" ? legacy(in, argv[2]) : segmented(in, std::atoi(argv[2]));
    check_decodes(a, in);
    write_file(argv[4], a);
    return 0;
  }
  if (what == "verdict" && argc == 3) {
    static const char* const names[] = {"OK", "USAGE",  "CORRUPT", "UNSUPPORTED", "MEMORY",
                                        "IO", "LEGACY", "BACKEND", "INTERNAL",    "CANCELLED"};
    const Bytes a = read_file(argv[2]);
    char err[512] = "";
    void* out = nullptr;
    size_t size = 0;
    const int rc = drovik_decompress(a.data(), a.size(), nullptr, &out, &size, err, sizeof err);
    drovik_free(out);
    if (rc < 0 || rc > 9) fail("unknown status " + std::to_string(rc));
    std::printf("%s\t%s\n", names[rc], err);
    return 0;
  }
  std::fprintf(stderr,
               "usage: make_vectors input KIND SIZE SEED OUT | legacy MAGIC IN OUT | "
               "segments SPAN IN OUT | verdict FILE\n");
  return 2;
}
