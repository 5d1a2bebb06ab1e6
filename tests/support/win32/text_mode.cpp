// Windows text files: a line feed is CR LF on disk.
#include "support/text_mode.h"

namespace vader::testing {

std::string on_disk(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace vader::testing
