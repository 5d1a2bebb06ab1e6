// POSIX text files: the text is what is on disk.
#include "support/text_mode.h"

namespace vader::testing {

std::string on_disk(std::string_view text) { return std::string(text); }

}  // namespace vader::testing
