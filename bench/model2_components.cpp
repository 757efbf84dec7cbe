// What each of model 2's optional context groups buys: every file coded as drovik
// --model 2 codes it (its automatic choice), then with each group the choice turned on
// switched off, and each archive's size and compression seconds printed side by side.
//
// usage: bench_model2_components [--threads N] FILE...
//
// Prints "FILE<TAB>VARIANT<TAB>BYTES<TAB>SECONDS" with the variants "automatic" and
// "-words", "-dict", "-sparse", "-strides", "-text", "-gaps" (the groups the automatic
// choice has on, one at a time off), and the automatic choice's notes (text, stride).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/best.h"
#include "model/gen1/params.h"
#include "model/gen2/params.h"
#include "common/run_context.h"

using namespace drovik;

namespace {

bool read_all(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

struct Group {
  const char* name;
  uint32_t flag;
};
const Group kGroups[] = {{"-words", 1},    {"-dict", 4},  {"-sparse", 8},
                         {"-strides", 16}, {"-text", 32}, {"-gaps", 64}};

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_model2_components [--threads N] FILE...\n");
    return 2;
  }
  RunSettings settings;
  for (const char* path : files) {
    std::vector<uint8_t> in;
    if (!read_all(path, in)) {
      std::fprintf(stderr, "cannot read %s\n", path);
      return 1;
    }
    Notes notes;
    EncodeChoice automatic;
    automatic.p = model2_params(in.data(), in.size(), 0, 0, &notes);
    std::vector<std::pair<std::string, EncodeChoice>> variants{{"automatic", automatic}};
    for (const Group& g : kGroups) {
      if (!(automatic.p.words.flags & g.flag)) continue;
      EncodeChoice c = automatic;
      c.p.words.flags &= ~g.flag;
      if (g.flag == 16) {
        drovik::Model2Words off(c.p.words);
        off.set_m2_stride(0);
        c.p.words = off;
      }
      variants.emplace_back(g.name, c);
    }
    const char* base = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
    std::printf("# %s: %s", base, notes.empty() ? "\n" : notes.back().c_str());
    for (const auto& [name, c] : variants) {
      std::vector<uint8_t> out;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = archive_of(in.data(), in.size(), c, settings, threads, out);
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!ok) {
        std::fprintf(stderr, "%s: %s failed\n", base, name.c_str());
        return 1;
      }
      std::printf("%s\t%s\t%zu\t%.2f\n", base, name.c_str(), out.size(), secs);
      std::fflush(stdout);
    }
  }
  return 0;
}
