// Helpers shared by the store's parts: messages, text areas, file names,
// whole-file replacement and line splitting.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "store/internal.h"
#include "vaderavovoririz/status.h"

namespace vader::store {

using platform::env;

void set_message(tderrmsg* err, const char* format, ...) {
  if (err == nullptr) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(err->message, sizeof err->message, format, ap);
  va_end(ap);
}

// --- Texts ------------------------------------------------------------------------

TextAppender::TextAppender(char* text, uint64_t* room)
    : text_(text), room_(room), length_(std::strlen(text)) {}

bool TextAppender::append(std::string_view piece) {
  if (piece.size() >= *room_) return false;
  std::memcpy(text_ + length_, piece.data(), piece.size());
  length_ += piece.size();
  text_[length_] = '\0';
  *room_ -= piece.size();
  return true;
}

std::string format_line(const char* format, ...) {
  char line[kTextArea];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return std::string(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

// --- Names --------------------------------------------------------------------------

namespace {

// A name that would lead out of the configuration directory: one holding a
// separator of any platform, naming a directory itself, or one that the
// platform's file system reads as something else than its own file.
bool leaves_directory(std::string_view name) {
  if (name == "." || name == "..") return true;
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         name.find(env().separator()) != std::string_view::npos || !env().plain_name(name);
}

}  // namespace

int32_t config_file_name(const char* dir, const char* sserver, const char* lsu,
                         size_t max_length, const char* label, tderrmsg* err,
                         std::string* name) {
  if (dir == nullptr || sserver == nullptr || lsu == nullptr || name == nullptr) {
    set_message(err, kMsgInvalidInput, label);
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  if (leaves_directory(sserver)) {
    set_message(err, kMsgBadName, label, "storage server", sserver);
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  if (leaves_directory(lsu)) {
    set_message(err, kMsgBadName, label, "LSU", lsu);
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  std::string file = kConfigPrefix;
  file += sserver;
  file += '_';
  file += lsu;
  // The store's other files of the directory are never a configuration's:
  // a configuration named like a lock file would be deleted as a stale lock
  // (and stall its neighbour's operations), one named like the local cache
  // drive file would overwrite the list.
  if (file.find(kLockSuffix) != std::string::npos || file == kLocalCacheFile) {
    set_message(err, kMsgBadName, label, "configuration", file.c_str());
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  std::string full = dir;
  full += env().separator();
  full += file;
  if (full.size() > max_length) {
    set_message(err, kMsgNameTooLong, label, full.c_str());
    return static_cast<int32_t>(kStatusOutOfSpace);
  }
  *name = std::move(full);
  return 0;
}

bool dir_file_name(const char* dir, const char* file, size_t max_length, std::string* name) {
  std::string full = dir != nullptr ? dir : "";
  full += env().separator();
  full += file;
  if (full.size() > max_length) return false;
  *name = std::move(full);
  return true;
}

// --- Numbers ------------------------------------------------------------------------

int32_t parse_int(std::string_view text) {
  size_t i = 0;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Out-of-range numbers stop at the nearest limit, as the C runtime does.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kMax + 1) value = kMax + 1;
  }
  if (negative) value = -value;
  if (value > kMax) value = kMax;
  if (value < kMin) value = kMin;
  return static_cast<int32_t>(value);
}

// --- Files --------------------------------------------------------------------------

namespace {

// A name for the temporary file beside path. It begins with "." and never
// with "td_", so a gather of the directory does not read it.
int temporary_name(const std::string& directory, std::string* name) {
  unsigned char bytes[8];
  int err = env().random_bytes(bytes, sizeof bytes);
  if (err != 0) return err;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned char b : bytes) {
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  *name = directory + ".tdwrite-" + tag + ".tmp";
  return 0;
}

}  // namespace

int write_file_atomic(const std::string& path, std::string_view text) {
  const std::string directory = env().path_directory(path);
  std::string temporary;
  int err = 0;
  // A name already taken (by a left-over or a concurrent writer) is
  // replaced by another random one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    err = temporary_name(directory, &temporary);
    if (err != 0) return err;
    err = env().write_new_file(temporary, text, /*sync=*/true);
    if (err != EEXIST) break;
  }
  if (err != 0) return err;
  err = env().rename_replace(temporary, path);
  if (err != 0) {
    env().remove_file(temporary);
    return err;
  }
  // The new text is in place; a directory that cannot be synced only makes
  // the rename less durable, so it does not turn the write into a failure.
  env().sync_directory(directory);
  return 0;
}

std::vector<std::string_view> split_lines(std::string_view text, size_t area_size) {
  std::vector<std::string_view> lines;
  const size_t most = area_size > 1 ? area_size - 1 : 1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t length = end == std::string_view::npos ? text.size() - start : end + 1 - start;
    if (length > most) length = most;
    lines.push_back(text.substr(start, length));
    start += length;
  }
  return lines;
}

}  // namespace vader::store
