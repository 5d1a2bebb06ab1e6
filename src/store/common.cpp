// Helpers shared by the store's parts: messages, text areas, the writers'
// name checks, whole-file replacement and line splitting.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/text.h"
#include "platform/platform.h"
#include "store/files.h"
#include "store/layout.h"
#include "store/messages.h"
#include "store/name_rule.h"
#include "store/records.h"
#include "store/texts.h"
#include "vaderavovoririz/blob_scan.h"
#include "vaderavovoririz/status.h"

namespace vader::store {

using platform::env;

void set_message(tderrmsg* err, const char* format, ...) {
  if (err == nullptr) return;
  va_list ap;
  va_start(ap, format);
  vformat_text(err->message, sizeof err->message, format, ap);
  va_end(ap);
}

// --- Texts ------------------------------------------------------------------------

TextAppender::TextAppender(char* text, uint64_t* room)
    : text_(text), room_(room), length_(std::strlen(text)) {}

bool TextAppender::append(std::string_view piece) { return append(piece, {}, {}); }

bool TextAppender::append(std::string_view first, std::string_view second, std::string_view third) {
  const size_t size = first.size() + second.size() + third.size();
  if (size >= *room_) return false;
  for (std::string_view piece : {first, second, third}) {
    if (piece.empty()) continue;
    std::memcpy(text_ + length_, piece.data(), piece.size());
    length_ += piece.size();
  }
  text_[length_] = '\0';
  *room_ -= size;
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

int32_t check_writer_names(const char* sserver, const char* lsu, const char* label, tderrmsg* err) {
  struct Name {
    const char* what;
    const char* text;
  };
  for (const Name& n : {Name{"storage server", sserver}, Name{"LSU", lsu}}) {
    if (n.text == nullptr || n.text[0] == '\0') {
      set_message(err, kMsgBadName, label, n.what, n.text != nullptr ? n.text : "");
      return kStatusInvalidArgument;
    }
  }
  // The name rule (name_rule.h), which a line feed breaks too.
  if (const char* key = name_rule_breach(sserver, lsu)) {
    set_message(err, kMsgNameRule, label, key);
    return kStatusOutOfSpace;
  }
  return 0;
}

// --- Numbers ------------------------------------------------------------------------

int32_t parse_int(std::string_view text) { return blob::int_value(text); }

// --- Files --------------------------------------------------------------------------

namespace {

// Names drawn before a write gives up because each was taken.
constexpr int kTemporaryNameAttempts = 8;

// Creates name of dir and writes text to it, flushed; on failure the new
// file is deleted again.
int write_new(platform::DirHandle dir, const std::string& name, std::string_view text) {
  platform::ScopedFile file;
  int err = file.create_at(dir, name);
  if (err != 0) return err;
  err = env().write(file.get(), text);
  if (err == 0) err = env().sync_file(file.get());
  if (err != 0) {
    platform::FileInfo info;
    bool known = env().stat_file(file.get(), &info) == 0;
    file.close();
    if (known) remove_same_file(dir, name, info);
  }
  return err;
}

}  // namespace

DirFile::DirFile(const std::string& full_path) : path(full_path) {
  const std::string directory = env().path_directory(full_path);
  name = full_path.substr(directory.size());
  dir_error = dir.open(directory);
}

int write_file_atomic(platform::DirHandle dir, const std::string& name, std::string_view text) {
  // The target's own temporary first: one that is there is left by an
  // interrupted write of the same file (the writer holds the file's lock),
  // and goes, so that interruptions leave nothing behind for good. Should
  // it be a writer's that went on without the lock, that writer's rename
  // fails and it says so; nothing is lost or torn.
  std::string temporary = temporary_name_of(name);
  int err = write_new(dir, temporary, text);
  if (err == EEXIST && env().remove_at(dir, temporary) == 0) {
    err = write_new(dir, temporary, text);
  }
  // A name still taken (a concurrent writer) is replaced by a random one.
  for (int attempt = 0; err == EEXIST && attempt < kTemporaryNameAttempts; ++attempt) {
    err = random_temporary_name(&temporary);
    if (err != 0) return err;
    err = write_new(dir, temporary, text);
  }
  if (err != 0) return err;
  err = env().rename_at(dir, temporary, name);
  if (err != 0) {
    env().remove_at(dir, temporary);
    return err;
  }
  // The new text is in place; a directory that cannot be synced only makes
  // the rename less durable, so it does not turn the write into a failure.
  env().sync_dir(dir);
  return 0;
}

int read_plain_file(platform::DirHandle dir, const std::string& name, size_t limit,
                    uint64_t max_links, std::string* text, platform::FileInfo* info) {
  platform::ScopedFile file;
  int err = file.open_read_at(dir, name);
  if (err == ELOOP) return kNotPlainFile;
  if (err != 0) return err;
  platform::FileInfo opened;
  err = env().stat_file(file.get(), &opened);
  if (err != 0) return err;
  if (info != nullptr) *info = opened;
  if (opened.type != platform::FileType::kRegular) return kNotPlainFile;
  if (max_links != 0 && opened.links > max_links) return kNotPlainFile;
  if (opened.size > limit) return kNotPlainFile;
  // The size is where the reading starts, not its bound: a file that grows
  // meanwhile is read up to the limit and refused beyond it. Asking for one
  // byte more than the size finds the end in the same read.
  text->clear();
  size_t used = 0;
  size_t ask = static_cast<size_t>(opened.size) + 1;
  for (;;) {
    if (ask > limit - used) ask = limit - used + 1;
    text->resize(used + ask);
    size_t got = 0;
    err = env().read(file.get(), &(*text)[used], ask, &got);
    if (err != 0) return err;
    used += got;
    text->resize(used);
    if (got == 0) return 0;
    if (used > limit) return kNotPlainFile;
    ask = got < ask ? ask - got : ask * 2;
  }
}

int remove_same_file(platform::DirHandle dir, const std::string& name,
                     const platform::FileInfo& info) {
  return env().remove_if_same_at(dir, name, info);
}

bool LineReader::next(std::string_view* line) {
  if (start_ >= text_.size()) return false;
  const size_t end = text_.find('\n', start_);
  size_t length = end == std::string_view::npos ? text_.size() - start_ : end + 1 - start_;
  if (length > most_) length = most_;
  *line = text_.substr(start_, length);
  start_ += length;
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text, size_t area_size) {
  std::vector<std::string_view> lines;
  LineReader reader(text, area_size);
  std::string_view line;
  while (reader.next(&line)) lines.push_back(line);
  return lines;
}

}  // namespace vader::store
