// Names from an archive (a stored name) as they may be printed: bytes that would reach a
// terminal as controls, or that are no text, are shown as escapes instead.
#pragma once
#include <string>

// Control characters (below 0x20, DEL, and U+0080..U+009F, which some terminals obey as
// controls too) and every byte that is not part of valid UTF-8 become "\xhh" (two
// lower-case hex digits, one escape per byte); a backslash becomes "\\", so an escape in
// the text cannot pass for one of these. Other UTF-8 sequences stay as they are.
std::string printable(const std::string& bytes);
