// The reduced table word of template training: a smaller model is trained, then its tables
// are spread over the full size.
#pragma once

namespace drovik {

// Table word of the smaller model trained in reduced-table mode r (1..3).
inline int reduced_tbits(int tbits, int r) {
  const int b = tbits & 0x1F;
  if (r == 2) return b - 1;
  return (tbits & ~0x1F) | ((r == 3 ? b - 2 : b - 1) & 0x1F);
}

}  // namespace drovik
