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
  s.parts = w.cold_parts();
  return s;
}

ChunkSource ChunkSource::primed(const ModelWords& w, ByteView tmpl, const Scalars& sc,
                                const DictView& dict) {
  ChunkSource s = cold(w);
  s.parts = 1;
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

namespace {

uint32_t word_at(ByteView b, uint64_t at) {
  if (at + 4 > b.size) return 0;
  const uint8_t* p = b.data + at;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_word(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A watch for one part's stream, with the chunk's stop, position and slack.
CoderWatch part_watch(const CoderWatch& w) {
  CoderWatch p;
  p.stop = w.stop;
  p.position = w.position;
  p.slack = w.slack;
  return p;
}

// The chunk's watch after one more part: the bytes add up, and a part that ended early or
// was stopped ends the chunk so.
void merge_watch(CoderWatch& into, const CoderWatch& part, uint64_t before) {
  into.coded = before + part.coded;
  if (into.end == CoderWatch::End::kWhole) into.end = part.end;
}

}  // namespace

ChunkCoder::PartRange ChunkCoder::part_of(uint64_t len, int parts, int p) {
  const uint64_t k = static_cast<uint64_t>(parts < 1 ? 1 : parts);
  const uint64_t step = (len + k - 1) / k;
  const uint64_t begin = std::min<uint64_t>(step * static_cast<uint64_t>(p), len);
  return PartRange{begin, std::min<uint64_t>(begin + step, len)};
}

// A chunk in parts: the parts' words, then their payloads in order; each part a stream of
// its own from a fresh state (raw when coding does not shrink it), the whole chunk raw when
// the parts together do not shrink it.
uint32_t ChunkCoder::encode(const ChunkSource& src, uint8_t* buf, ByteView chunk, ByteSpan slot,
                            CoderWatch* watch) const {
  if (src.parts <= 1) return encode_whole(src, buf, chunk, slot, watch);
  const uint64_t head = 4 * static_cast<uint64_t>(src.parts);
  uint64_t used = head;
  for (int p = 0; p < src.parts && used < chunk.size; ++p) {
    const PartRange r = part_of(chunk.size, src.parts, p);
    if (used + (r.end - r.begin) > slot.size) {
      used = chunk.size;  // no room for the part even raw: the chunk goes raw
      break;
    }
    const uint32_t w = encode_whole(src, buf, ByteView{chunk.data + r.begin, r.end - r.begin},
                                    ByteSpan{slot.data + used, slot.size - used}, watch);
    if (watch && watch->end != CoderWatch::End::kWhole) return 0;
    put_word(slot.data + 4 * p, w);
    used += w & DVK_LEN_MASK;
  }
  if (used < chunk.size) return static_cast<uint32_t>(used);
  if (chunk.size) std::memcpy(slot.data, chunk.data, chunk.size);
  return DVK_RAW_FLAG | static_cast<uint32_t>(chunk.size);
}

void ChunkCoder::decode(const ChunkSource& src, uint8_t* buf, uint32_t word, ByteView slot,
                        ByteSpan chunk, CoderWatch* watch) const {
  if (src.parts <= 1 || (word & DVK_RAW_FLAG))
    return decode_whole(src, buf, word, slot, chunk, watch);
  for (int p = 0; p < src.parts; ++p) {
    if (!watch) {
      decode_part(src, buf, word, slot, chunk, p, nullptr);
      continue;
    }
    CoderWatch pw = part_watch(*watch);
    decode_part(src, buf, word, slot, chunk, p, &pw);
    merge_watch(*watch, pw, p == 0 ? 0 : watch->coded);
    if (watch->end != CoderWatch::End::kWhole) return;
  }
}

void ChunkCoder::decode_part(const ChunkSource& src, uint8_t* buf, uint32_t word, ByteView slot,
                             ByteSpan chunk, int part, CoderWatch* watch) const {
  const PartRange r = part_of(chunk.size, src.parts, part);
  const ByteSpan out{chunk.data + r.begin, r.end - r.begin};
  if (word & DVK_RAW_FLAG) {
    const ByteView from{slot.data + std::min(r.begin, slot.size),
                        slot.size - std::min(r.begin, slot.size)};
    return decode_whole(src, buf, DVK_RAW_FLAG | static_cast<uint32_t>(out.size), from, out, watch);
  }
  // A stored length beyond the payload is cut to it, as for a whole chunk.
  const uint64_t total = std::min<uint64_t>(word & DVK_LEN_MASK, slot.size);
  const ByteView payload{slot.data, total};
  uint64_t at = 4 * static_cast<uint64_t>(src.parts);
  for (int q = 0; q < part; ++q)
    at += word_at(payload, 4 * static_cast<uint64_t>(q)) & DVK_LEN_MASK;
  const uint32_t pw = word_at(payload, 4 * static_cast<uint64_t>(part));
  const uint64_t from = std::min(at, total);
  const uint64_t len = std::min<uint64_t>(pw & DVK_LEN_MASK, total - from);
  decode_whole(src, buf, (pw & DVK_RAW_FLAG) | static_cast<uint32_t>(len),
               ByteView{len ? slot.data + from : nullptr, len}, out, watch);
}

uint32_t ChunkCoder::encode_whole(const ChunkSource& src, uint8_t* buf, ByteView chunk,
                                  ByteSpan slot, CoderWatch* watch) const {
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

void ChunkCoder::decode_whole(const ChunkSource& src, uint8_t* buf, uint32_t word, ByteView slot,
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
