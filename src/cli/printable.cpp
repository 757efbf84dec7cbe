/*
 * Turns arbitrary bytes into printable text in one left-to-right pass. ASCII bytes are settled
 * directly; for a byte from 0x80 up, utf8_length decides whether a whole sequence is copied or
 * escape writes hex. No state outlives a call.
 */
#include "cli/printable.h"

#include <cstdint>

namespace {

// Bytes of the valid UTF-8 sequence starting at s[i] (overlong forms, surrogates and code
// points above U+10FFFF are not valid), or 0.
size_t utf8_length(const std::string& s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = at(i);
  size_t n = 0;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the string, such as a final
  // E2 82, is refused before its missing byte is read.
  if (i + n > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < n; k++)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

void escape(std::string& out, uint8_t b) {
  static const char HEX[] = "0123456789abcdef";
  out += "\\x";
  out += HEX[b >> 4];
  out += HEX[b & 15];
}

}  // namespace

std::string printable(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F)
        escape(out, b);
      else if (b == '\\')
        out += "\\\\";
      else
        out += static_cast<char>(b);
      i++;
      continue;
    }
    const size_t n = utf8_length(bytes, i);
    // U+0085 is stored as C2 85 and comes out as \xc2\x85; C2 A0 is copied.
    const bool c1_control = n == 2 && b == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0;
    if (n == 0) {
      escape(out, b);
      // Skipping a single byte lets the scan pick up again at once: FF 41 gives \xffA.
      i++;
    } else if (c1_control) {
      escape(out, b);
      escape(out, static_cast<uint8_t>(bytes[i + 1]));
      i += 2;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}
