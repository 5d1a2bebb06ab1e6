// What gatewayctl prints.
#include "output.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "system.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {

// Error numbers of the C runtime are small; host statuses start at 2000000.
constexpr uint32_t kLargestErrorNumber = 4095;

// No put area is ever set with setp, so a single character put into the stream arrives here and
// joins pending_ through xsputn. An end-of-file argument carries no character; not_eof reports
// success without writing.
StdoutBuffer::int_type StdoutBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize StdoutBuffer::xsputn(const char* s, std::streamsize n) {
  // With "ab" pending, adding "c\nde" gives "abc\nde": the four bytes "abc\n" are written and "de"
  // waits for its line feed or a flush.
  pending_.append(s, static_cast<size_t>(n));
  // Line-buffered: everything up to the last line feed goes out now.
  size_t end = pending_.rfind('\n');
  if (end != std::string::npos) {
    if (error_ == 0) error_ = write_all(fd_, pending_.data(), end + 1);
    // The text is dropped even when the write failed or was skipped, so pending_ cannot grow after
    // the first error. The full count is returned regardless; the failure shows in error() and
    // sync().
    pending_.erase(0, end + 1);
  }
  return n;
}

int StdoutBuffer::sync() {
  flush_pending();
  return error_ == 0 ? 0 : -1;
}

void StdoutBuffer::flush_pending() {
  if (!pending_.empty() && error_ == 0) error_ = write_all(fd_, pending_.data(), pending_.size());
  pending_.clear();
}

std::string status_string(uint32_t status) {
  std::string text = std::to_string(status);
  // The host's wording is tried first, so it wins for a small number that both could explain.
  if (const char* wording = vader::status_text(status)) {
    text += ' ';
    text += wording;
  } else if (status <= kLargestErrorNumber) {
    text += ' ';
    text += system_text(static_cast<int>(status));
  }
  return text;
}

FailureRecord& failure_record() {
  static FailureRecord record;
  return record;
}

namespace {

void record_failure(bool usage, uint32_t status, const std::string& wording,
                    const std::string& detail) {
  FailureRecord& r = failure_record();
  r.any = true;
  r.usage = usage;
  r.status = status;
  r.wording = wording;
  r.detail = detail;
}

}  // namespace

int fail(uint32_t status, const std::string& detail) {
  record_failure(false, status, std::string(), detail);
  std::cerr << status_string(status);
  if (!detail.empty()) std::cerr << ": " << detail;
  std::cerr << '\n';
  return 1;
}

int fail_numbered(const std::string& what, uint32_t status, const std::string& detail) {
  record_failure(false, status, what, detail);
  std::cerr << what << ' ' << status << ": " << detail << '\n';
  return 1;
}

int usage_error(const std::string& text) {
  record_failure(true, 0, std::string(), text);
  std::cerr << text << '\n';
  return 2;
}

void warn(const std::string& text) { std::cerr << "warning: " << text << '\n'; }

void note(const Context& ctx, const std::string& text) {
  if (!ctx.quiet()) std::cerr << "note: " << text << '\n';
}

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is not one (overlong
// forms, surrogates and code points above U+10FFFF included).
size_t utf8_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
  // never indexes past it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // E0 80 80 decodes to 0 and is overlong, ED A0 80 to U+D800, a surrogate, and F4 90 80 80 to
  // 0x110000, past the last code point.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_length(text, i);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (n == 0 || c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      // One byte is consumed, not the length the lead byte promised, so what follows is judged
      // afresh: E2 82 41 comes out as "\xE2\x82A".
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace gatewayctl
