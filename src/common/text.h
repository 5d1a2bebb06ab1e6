// Bounded copies into fixed-size text fields.
//
// Host and store records hold texts in fixed fields (512, 1024, 256 bytes).
// Every write into one goes through these helpers, which never write past
// the field and always leave it terminated.
#ifndef VADER_COMMON_TEXT_H_
#define VADER_COMMON_TEXT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vader {

// Length of a text that may lack its terminator within size bytes.
inline size_t bounded_length(const char* text, size_t size) {
  const void* zero = std::memchr(text, 0, size);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
}

// Copies at most size-1 characters of src and a zero byte; the bytes of the
// field behind the zero are left as they were.
inline void copy_text(char* dst, size_t size, std::string_view src) {
  if (size == 0) return;
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// As copy_text, and the rest of the field is filled with zero bytes.
inline void copy_field(char* dst, size_t size, std::string_view src) {
  if (size == 0) return;
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  std::memset(dst + n, 0, size - n);
}

template <size_t N>
inline void copy_text(char (&dst)[N], std::string_view src) {
  copy_text(dst, N, src);
}

template <size_t N>
inline void copy_field(char (&dst)[N], std::string_view src) {
  copy_field(dst, N, src);
}

// printf into a fixed area, cut to fit and terminated. Returns the length the
// full text would have had. No area (dst absent or size 0) is written to.
inline int vformat_text(char* dst, size_t size, const char* format, va_list ap) {
  if (dst == nullptr) size = 0;
  return std::vsnprintf(size != 0 ? dst : nullptr, size, format, ap);
}

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
inline int
format_text(char* dst, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vformat_text(dst, size, format, ap);
  va_end(ap);
  return n;
}

}  // namespace vader

#endif  // VADER_COMMON_TEXT_H_
