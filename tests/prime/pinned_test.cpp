// Pinned digests: the prime2 template of a text file and a primed chunk coded from it.
// Both must stay bit-identical on every machine, so any change here changes archives; the
// chunk's bytes are those of the reference archive of alice29.txt.
#include <gtest/gtest.h>
#include "common/shared_data.h"
#include "common/fixtures.h"
#include "corpus.h"
#include "model_fixture.h"
#include "prime/prime.h"
#include "common/digest.h"

using namespace drovik;

namespace {

// The codec's text configuration: variant 239 (family 53) with its extra table bits.
Params params239() {
  return Params{{17 | (7 << 5) | (0x9148DCu << 8),
                 1 | (239 << 8) | (3 << 18) | (4 << 21) | (7 << 24), 16 << 8,
                 (239u << 24) | 0x3FFFFu, 0.0048f}};
}

}  // namespace

TEST(Pinned, Sha256OfKnownInputs) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(nullptr, 0),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A template primed on the cold chunks of 152089 bytes in chunks of 4 KiB, and the first
// prime2 chunk coded from it: the template's and scalars' digests, the chunk's word and
// payload digest.
struct PrimedPins {
  const char* tmpl;
  const char* scalars;
  uint32_t word;
  const char* payload;
};

void expect_primed(const std::vector<uint8_t>& in, const PrimedPins& pin) {
  ASSERT_EQ(in.size(), 152089u);
  const Params p = params239();
  const size_t chunk = 4096, bound = chunk + chunk / 8 + 64;
  const int n = static_cast<int>((in.size() + chunk - 1) / chunk);
  const std::vector<int> pool = prime_pool(n, 16, 4, 1), prime1 = prime1_indices(n, 16, 4, 1);
  ASSERT_EQ(prime1, (std::vector<int>{0, 12, 24, 37}));

  IndexedDict dict;
  std::vector<uint8_t> unused, tmpl;
  build_samples(prime1, -1, chunk, in.data(), in.size(), dict.bytes, unused, 0);
  drovik::Scalars sc{};
  drovik::prime_template(TrainSettings{p, test_tabs(), p.training_passes()},
                         ByteView{dict.bytes.data(), dict.bytes.size()}, ByteView{}, 65536,
                         TrainedTemplate{tmpl, sc});
  EXPECT_EQ(tmpl.size(), state_bytes(p));
  EXPECT_EQ(sha256_hex(tmpl.data(), tmpl.size()), pin.tmpl);
  EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>(&sc), sizeof sc), pin.scalars);

  dict.index();
  std::vector<uint8_t> slots(n * bound);
  std::vector<uint32_t> words(n);
  const int c = pool[1];  // the first prime2 chunk
  const std::vector<int> list{c};
  cpu_primed_compress(CoderRun{p, test_tabs(), 1}, ChunkList{list, chunk, in.size()}, in.data(),
                      TemplateRef{tmpl, sc}, dict.view(), ChunkSlots{slots, bound, words});
  EXPECT_EQ(words[c], pin.word);
  EXPECT_EQ(sha256_hex(slots.data() + c * bound, words[c] & 0x7FFFFFFF), pin.payload);
}

TEST(Pinned, PrimedTemplateAndChunk) {
  REQUIRE_SHARED_DATA();
  std::ifstream f(std::string(DROVIK_SHARED) + "/corpus/alice29.txt", std::ios::binary);
  const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
  expect_primed(in, {"8f1269d4e6d5b7910f9b24f784c2e065b875bc4b0bed709f6ace82aa0ed7e016",
                     "8ccb8d87991b15de6afe092c12ef2d897bcac4db8371de923d502bc05165707b", 1232u,
                     "aa67be8619667cd46621e7cf68fe9a05e4d812a2cc9d749d78e9e82ef0438136"});
}

TEST(Pinned, PrimedTemplateAndChunkOfSeededText) {
  expect_primed(fixtures::generate(fixtures::Kind::kText, 152089, 29),
                {"ad89d9068ba7dab6fbad5455f2d139f221b04cb49e9efcb3352f7021a1b50100",
                 "2a93474e52e3f1e6a6c99c554dfa9b5d22f9bcadd6e10a6a5756e6ec5a5214fe", 1461u,
                 "0703edf527d4545e2707ab363a59be09a014060e0ea313c89886074cc91d1768"});
}
