// Writes a seed archive for the decode target: a file compressed through the public
// library with the chunk size and prime-chunk count given, down to the format's
// smallest chunks (the command line keeps to 1 KiB and up), so that a seed of a few
// kilobytes already has prime, primed and wave-decoded chunks.
//
//   fuzz_seed IN OUT CHUNK PRIME_CHUNKS [best|model2]
#include <drovik.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: fuzz_seed IN OUT CHUNK PRIME_CHUNKS [best|model2]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  drovik_params p;
  drovik_params_init(&p);
  p.chunk = std::strtoull(argv[3], nullptr, 10);
  p.prime_chunks = std::atoi(argv[4]);
  p.best = argc > 5 && std::strcmp(argv[5], "best") == 0;
  p.model = argc > 5 && std::strcmp(argv[5], "model2") == 0 ? 2 : 0;
  p.threads = 2;
  std::string name = argv[1];
  name = name.substr(name.find_last_of('/') + 1);
  void* archive = nullptr;
  size_t archive_size = 0;
  char err[512] = "";
  // A fixed time, so that the same files give the same seeds.
  if (drovik_compress(data.data(), data.size(), name.c_str(), 1700000000, &p, &archive,
                      &archive_size, err, sizeof err) != DROVIK_OK) {
    std::fprintf(stderr, "fuzz_seed: %s: %s\n", argv[1], err);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(static_cast<const char*>(archive), std::streamsize(archive_size));
  drovik_free(archive);
  return out ? 0 : 1;
}
