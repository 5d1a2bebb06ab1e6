// Text files as the platform keeps them. The store writes its files in text
// mode: on POSIX the bytes on disk are the text itself, on Windows every line
// feed is CR LF on disk. One implementation per platform, chosen by CMake
// (support/posix/, support/win32/).
#ifndef VADER_TESTS_SUPPORT_TEXT_MODE_H_
#define VADER_TESTS_SUPPORT_TEXT_MODE_H_

#include <string>
#include <string_view>

namespace vader::testing {

// The bytes that a text-mode write of text leaves on disk.
std::string on_disk(std::string_view text);

}  // namespace vader::testing

#endif  // VADER_TESTS_SUPPORT_TEXT_MODE_H_
