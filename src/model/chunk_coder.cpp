// The chunk entry: a state started from its source, then one stream coded on it.
#include "model/chunk_coder.h"

#include <algorithm>
#include <cstring>

#include "common/clock.h"
#include "format/inner.h"

namespace drovik {

ChunkSource ChunkSource::cold(const ModelWords& w) {
  ChunkSource s;
  s.words = &w;
  s.model = &model_generation(w);
  return s;
}

ChunkSource ChunkSource::primed(const ModelWords& w, ByteView tmpl, const Scalars& sc,
                                const DictView& dict) {
  ChunkSource s = cold(w);
  s.tmpl = tmpl.data;
  s.tmpl_bytes = tmpl.size;
  s.scalars = &sc;
  s.dict = dict;
  return s;
}

ChunkSource ChunkSource::with_template(ByteView t, const Scalars& sc) const {
  ChunkSource s = *this;
  s.tmpl = t.data;
  s.tmpl_bytes = t.size;
  s.scalars = &sc;
  return s;
}

std::unique_ptr<ChunkModel> ChunkCoder::start(uint8_t* buf, const ChunkSource& src) const {
  if (!start_ns_ || !src.tmpl) return src.model->open(buf, src, tabs_);
  const uint64_t t0 = steady_ns();
  std::unique_ptr<ChunkModel> m = src.model->open(buf, src, tabs_);
  *start_ns_ += steady_ns() - t0;
  return m;
}

uint32_t ChunkCoder::encode(const ChunkSource& src, uint8_t* buf, ByteView chunk, ByteSpan slot,
                            CoderWatch* watch) const {
  const std::unique_ptr<ChunkModel> m = start(buf, src);
  m->stream().hist = const_cast<uint8_t*>(chunk.data);
  StreamIo io;
  io.dir = 0;
  io.len = chunk.size;
  io.out = slot.data;
  io.out_cap = slot.size;
  io.watch = watch;
  const uint64_t size = m->code(io);
  if (size < chunk.size) return static_cast<uint32_t>(size);
  if (chunk.size) std::memcpy(slot.data, chunk.data, chunk.size);
  return DVK_RAW_FLAG | static_cast<uint32_t>(chunk.size);
}

void ChunkCoder::decode(const ChunkSource& src, uint8_t* buf, uint32_t word, ByteView slot,
                        ByteSpan chunk, CoderWatch* watch) const {
  if (word & DVK_RAW_FLAG) {
    // An empty chunk may come without a buffer: nothing to copy.
    const uint64_t n = std::min(chunk.size, slot.size);
    if (slot.data && n) std::memcpy(chunk.data, slot.data, n);
    return;
  }
  const std::unique_ptr<ChunkModel> m = start(buf, src);
  m->stream().hist = chunk.data;
  StreamIo io;
  io.dir = 1;
  io.len = chunk.size;
  io.in = slot.data;
  io.in_len = std::min<uint64_t>(word, slot.size);
  io.watch = watch;
  m->code(io);
}

LearningState::LearningState(const ChunkSource& src, const Tabs& tabs, uint8_t* buf)
    : m_(src.model->open(buf, src, tabs)) {}

void LearningState::learn(const uint8_t* hist, uint64_t from, uint64_t to) {
  m_->stream().hist = const_cast<uint8_t*>(hist);
  m_->learn(from, to);
}

void LearningState::end_pass() { m_->end_pass(); }

void LearningState::template_pass(const uint8_t* d, uint64_t n, int threads) {
  m_->stream().hist = const_cast<uint8_t*>(d);
  m_->template_pass(n, threads);
}

Scalars LearningState::scalars() const { return m_->scalars(); }

}  // namespace drovik
