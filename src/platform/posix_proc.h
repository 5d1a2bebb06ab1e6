// Reading /proc on POSIX systems: the pieces that the platform's backend
// (a process's own identity, the path of an open directory) and gatewayctl's
// walk of the processes' open files both use.
#ifndef VADER_PLATFORM_POSIX_PROC_H_
#define VADER_PLATFORM_POSIX_PROC_H_

#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

namespace vader::platform::posix_proc {

// True when text is one or more decimal digits and nothing else (a process
// ID or descriptor number as /proc names them).
inline bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The text of the symbolic link at path, whatever its length.
inline bool link_text(const std::string& path, std::string* text) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), &buf[0], buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *text = std::move(buf);
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vader::platform::posix_proc

#endif  // VADER_PLATFORM_POSIX_PROC_H_
