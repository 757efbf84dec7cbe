// Primed chunks: listed chunks coded from a copy of a template, with a dictionary the
// match model can search through its index, on worker threads.
#include "prime/chunk_io.h"
#include "prime/prime.h"

namespace drovik {

namespace {

ChunkSource primed_source(const CoderRun& run, const TemplateRef& tmpl, const DictView& dict) {
  return ChunkSource::primed(run.words, ByteView{tmpl.bytes.data(), tmpl.bytes.size()},
                             tmpl.scalars, dict);
}

}  // namespace

void cpu_primed_compress(const CoderRun& run, const ChunkList& chunks, const uint8_t* input,
                         const TemplateRef& tmpl, const DictView& dict, const ChunkSlots& out,
                         const StopFlag* stop) {
  compress_listed(run, chunks, input, primed_source(run, tmpl, dict), out, stop);
}

void cpu_primed_decompress(const CoderRun& run, const ChunkList& chunks, const StoredSlots& in,
                           const TemplateRef& tmpl, const DictView& dict, uint8_t* dst,
                           CompletionFlags* done, const ListedChecks* checks) {
  decompress_listed(run, chunks, in, primed_source(run, tmpl, dict), dst, done, checks);
}

}  // namespace drovik
