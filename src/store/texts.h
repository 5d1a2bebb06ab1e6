// The texts that the store makes and takes apart: a text area that pieces
// are appended to under the room rule (blobs), lines made from printf
// templates (files, entries), and a file's text cut into lines as a line
// reader with an area of fixed size sees it.
#ifndef VADER_STORE_TEXTS_H_
#define VADER_STORE_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// Appends pieces to a zero-terminated text area under the room rule: a piece
// of length L goes in only when L is less than the room (the free bytes, the
// terminating zero included); the room then shrinks by L and the text stays
// terminated.
class TextAppender {
 public:
  TextAppender(char* text, uint64_t* room);
  // False (nothing appended) when the piece does not fit.
  bool append(std::string_view piece);
  // The three pieces as one piece (an entry made of its template's texts
  // and its value).
  bool append(std::string_view first, std::string_view second, std::string_view third);
  size_t length() const { return length_; }

 private:
  char* text_;
  uint64_t* room_;
  size_t length_;
};

// Appends a configuration's blob entries (write_td_var_to_buf without the
// search for the end of the text).
int32_t append_config_entries(TextAppender& out, const transferdrive_config& config);

// True when a file line made from a template holds no line feed but the
// one that ends it.
inline bool single_line(std::string_view line) { return line.find('\n') + 1 == line.size(); }
// The key of a line template: the text before its "=".
inline std::string key_of(std::string_view format) {
  return std::string(format.substr(0, format.find('=')));
}

// printf into a 10240-byte area, as the store formats every line and entry.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
format_line(const char* format, ...);

// A fixed text field of a record as text: up to its zero byte, or all of it
// when it has none.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  return std::string_view(field, bounded_length(field, N));
}

// Splits a file's text into lines the way a line reader with an area of
// area_size bytes (one for the terminator) sees them: a line longer than
// area_size-1 comes out as several lines. Each line keeps its line feed
// when it had one.
std::vector<std::string_view> split_lines(std::string_view text, size_t area_size);
// The same lines one by one, without a list of them.
class LineReader {
 public:
  LineReader(std::string_view text, size_t area_size)
      : text_(text), most_(area_size > 1 ? area_size - 1 : 1) {}
  // False after the last line.
  bool next(std::string_view* line);

 private:
  std::string_view text_;
  size_t most_;
  size_t start_ = 0;
};

}  // namespace vader::store

#endif  // VADER_STORE_TEXTS_H_
