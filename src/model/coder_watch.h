// What a chunk coder looks at every WATCH_BYTES bytes of its chunk: the run's stop flag at
// the chunk's list position and, decoding, the bytes it has read past its coded record.
// A decoder reads zeros there; lock-step with the encoder it reads exactly what the
// encoder wrote, less the bytes the encoder's flush left out, so reading further than that
// slack means the record is damaged (typically cut short) and the rest of the chunk is
// not worth decoding.
#pragma once
#include <cstdint>

#include "common/stop_flag.h"

namespace drovik {

constexpr uint64_t WATCH_BYTES = 4096;

struct CoderWatch {
  enum class End { kWhole, kStopped, kEndsEarly };

  const StopFlag* stop = nullptr;
  int64_t position = 0;  // the chunk's position in the list being coded
  uint64_t slack = 0;    // bytes past its record the decoder may read (its generation's)
  End end = End::kWhole;
  uint64_t coded = 0;  // bytes of the chunk coded when the stream ended

  // True when the coder is to end the stream now, having coded `bytes` bytes and read
  // `overread` bytes past its record.
  bool halts(uint64_t overread, uint64_t bytes) {
    coded = bytes;
    if (overread > slack)
      end = End::kEndsEarly;
    else if (stop && stop->stops(position))
      end = End::kStopped;
    return end != End::kWhole;
  }
  // The stream of len bytes is decoded to its end: its last bytes may still have read too
  // far.
  void finish(uint64_t overread, uint64_t len) {
    if (end != End::kWhole) return;
    coded = len;
    if (overread > slack) end = End::kEndsEarly;
  }
};

// Whether a stream of len bytes is due a look after byte pos.
inline bool watch_due(const CoderWatch* w, uint64_t pos) {
  return w && (pos + 1) % WATCH_BYTES == 0;
}

// Whether learning is to give up after byte pos: its run has stopped.
inline bool learning_stops(const StopFlag* stop, uint64_t pos) {
  return stop && (pos + 1) % WATCH_BYTES == 0 && stop->raised();
}

// Whether a stream is to end after byte pos: a coder (DIR 0 or 1) asks its watch, learning
// (DIR 2) its run's stop flag, every WATCH_BYTES bytes.
template <int DIR, class StreamCoder>
inline bool stream_ends_after(StreamCoder& coder, const StopFlag* stop, uint64_t pos) {
  if (DIR == 2) return learning_stops(stop, pos);
  return watch_due(coder.watch, pos) && coder.watch->halts(coder.overread, pos + 1);
}

}  // namespace drovik
