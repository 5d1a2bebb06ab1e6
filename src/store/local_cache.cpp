// The local cache drive list: the file "<dir>/td_local_cache_drives", its
// blob form, and the list functions.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "store/files.h"
#include "store/guarded_read.h"
#include "store/layout.h"
#include "store/lock.h"
#include "store/messages.h"
#include "store/records.h"
#include "store/scan.h"
#include "store/texts.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {
namespace {

constexpr char kWriteVarLabel[] = "write_local_cache_drive_from_var";
constexpr char kWriteBufLabel[] = "write_local_cache_drives_from_buf";
constexpr char kReadVarLabel[] = "read_local_cache_drives_into_var";
constexpr char kReadBufLabel[] = "read_local_cache_drives_into_buf";
constexpr char kRemoveLabel[] = "remove_local_cache_drive_config";
constexpr char kMsgNoList[] = "%s: Invalid args: list";
constexpr char kMsgFillFailed[] = "%s: error [%d] encountered while reading local cache drives";
// The file that a removal asked for could not be deleted (label, file,
// error number, its text).
constexpr char kMsgDeleteFailed[] = "%s: Delete of file [%s] failed with error [%d : %s]";

constexpr char kCountKey[] = "TDC:ldlist";
constexpr char kDriveKey[] = "TDC:ldrive";

// The file's lines and the blob's entries.
constexpr char kCountLine[] = "TDC:ldlist=%4d\n";
constexpr char kDriveLine[] = "TDC:ldrive=%s\n";
constexpr char kCountEntry[] =
    "name=TDC:ldlist,description=No. of drive path for local cache,type=int,value=%d,fixed=n;";
constexpr char kDriveEntry[] =
    "name=TDC:ldrive,description=drive path for local cache,type=string,value=%s,fixed=n;";

// The file's name, formed in a 1024-byte area; 2060031 and a message when it
// does not fit (a cut name is another file).
int32_t cache_file_name(const char* dir, const char* label, tderrmsg* err, std::string* name) {
  if (dir == nullptr) {
    set_message(err, kMsgInvalidInput, label);
    return kStatusInvalidArgument;
  }
  if (!local_cache_file_name(dir, name)) {
    set_message(err, kMsgNameTooLong, label, dir);
    return kStatusOutOfSpace;
  }
  return 0;
}

int count_drives(const localcachedrive* first) {
  int n = 0;
  for (; first != nullptr; first = first->next) ++n;
  return n;
}

std::string drive_text(const localcachedrive& d) { return std::string(field_text(d.ldrive)); }

// Appends a node holding value at *tail; false when memory runs out.
bool append_drive(localcachedrive*** tail, std::string_view value) {
  localcachedrive* node = new_localcachedrive();
  if (node == nullptr) return false;
  copy_text(node->ldrive, value);
  **tail = node;
  *tail = &node->next;
  return true;
}

}  // namespace

std::vector<std::string_view> local_cache_values(std::string_view text) {
  std::vector<std::string_view> values;
  LineReader lines(text, kTextArea);
  std::string_view line;
  while (lines.next(&line)) {
    line = line.substr(0, line.find('\0'));
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    value = value.substr(0, value.find('\n'));
    // The count line is read as a number and not used: the lines are the
    // list. Other keys are ignored.
    if (key == kDriveKey) values.push_back(value);
  }
  return values;
}

}  // namespace vader::store

namespace platform = vader::platform;
using namespace vader::store;

int32_t write_local_cache_drives_from_var(const localcachedrive* first, const char* dir,
                                          tderrmsg* err) {
  return vader::store::guarded(kWriteVarLabel, err, [&]() -> int32_t {
    if (first == nullptr) return 0;
    std::string file;
    int32_t status = cache_file_name(dir, kWriteVarLabel, err, &file);
    if (status != 0) return status;

    // The whole text first: a list that does not fit, or a path with a line
    // feed (it would read back as two lines), leaves the file and its lock
    // untouched.
    std::vector<char> area(kTextArea, '\0');
    uint64_t room = kTextArea;
    TextAppender out(area.data(), &room);
    if (!out.append(format_line(kCountLine, count_drives(first)))) {
      return kStatusOutOfSpace;
    }
    for (const localcachedrive* d = first; d != nullptr; d = d->next) {
      const std::string line = format_line(kDriveLine, drive_text(*d).c_str());
      if (!single_line(line)) {
        set_message(err, kMsgLineFeed, kWriteVarLabel, key_of(kDriveLine).c_str());
        return kStatusInvalidArgument;
      }
      if (!out.append(line)) return kStatusOutOfSpace;
    }

    DirFile place(file);
    auto write = [&](FileLock&) -> int32_t {
      int e = write_file_atomic(place.dir.get(), place.name,
                                std::string_view(area.data(), out.length()));
      if (e == 0) return 0;
      set_message(err, kMsgWriteFailed, kWriteVarLabel, file.c_str(), e,
                  platform::env().error_text(e).c_str());
      return kStatusSystemCallFailed;
    };
    return with_file_lock(place.dir.get(), place.path, place.name, place.dir_error, kWriteVarLabel,
                          err, write);
  });
}

int32_t write_local_cache_drives_from_buf(const char* blob, const char* dir, localcachedrive** list,
                                          tderrmsg* err) {
  return vader::store::guarded(kWriteBufLabel, err, [&]() -> int32_t {
    // Without a place for the list it goes to the file, which needs the
    // directory.
    if (blob == nullptr || (list == nullptr && dir == nullptr)) {
      set_message(err, kMsgInvalidInput, kWriteBufLabel);
      return kStatusInvalidArgument;
    }

    // The list first: a blob that cannot be read changes nothing, the file
    // included.
    localcachedrive* head = nullptr;
    localcachedrive** tail = &head;
    EntryScanner scan(blob);
    std::string key;
    std::string value;
    EntryScanner::Result found = scan.next(kCountKey, &key, &value);
    const bool has_list = found != EntryScanner::kEnd;
    for (; found != EntryScanner::kEnd; found = scan.next("TDC:", &key, &value)) {
      if (found == EntryScanner::kTooLong) {
        // A cut drive path would be another path.
        free_localcache_list(head);
        set_message(err, kMsgEntryTooLong, kWriteBufLabel, key.c_str());
        return kStatusOutOfSpace;
      }
      // The count is not taken: the writer counts the drives itself.
      if (key == kCountKey) continue;
      if (key != kDriveKey) break;
      if (!append_drive(&tail, value)) {
        set_message(err, kMsgNoMemory, kWriteBufLabel);
        free_localcache_list(head);
        return kStatusNoMemory;
      }
    }

    // The removal text deletes the file, and a new list is written after
    // it. Written to the file, the new list replaces the old one in one
    // step: the file is then never left deleted by a write that fails.
    const bool replaced = list == nullptr && head != nullptr;
    if (!replaced) {
      int32_t status = remove_local_cache_drive_config(blob, dir, err);
      if (status != 0) {
        free_localcache_list(head);
        return status;
      }
    }
    if (!has_list) return 0;  // a place for the list is left as it was
    if (list != nullptr) {
      *list = head;
      return 0;
    }
    int32_t status = write_local_cache_drives_from_var(head, dir, err);
    free_localcache_list(head);
    return status;
  });
}

int32_t fill_local_cache_drives_var_to_buf(char* text, uint64_t room,
                                           const localcachedrive* first) {
  return vader::store::guarded(nullptr, nullptr, [&]() -> int32_t {
    if (first == nullptr) return 0;
    if (text == nullptr) return kStatusInvalidArgument;
    TextAppender out(text, &room);
    if (!out.append(format_line(kCountEntry, count_drives(first)))) {
      return kStatusOutOfSpace;
    }
    for (const localcachedrive* d = first; d != nullptr; d = d->next) {
      if (!out.append(format_line(kDriveEntry, drive_text(*d).c_str()))) {
        return kStatusOutOfSpace;
      }
    }
    return 0;
  });
}

int32_t read_local_cache_drives_into_var(localcachedrive** list, const char* dir, tderrmsg* err) {
  return vader::store::guarded(kReadVarLabel, err, [&]() -> int32_t {
    if (list == nullptr) {
      set_message(err, kMsgNoList, kReadVarLabel);
      return kStatusInvalidArgument;
    }
    *list = nullptr;
    std::string file;
    int32_t status = cache_file_name(dir, kReadVarLabel, err, &file);
    if (status != 0) return status;

    DirFile place(file);
    localcachedrive* head = nullptr;
    auto read = [&](int read_error, std::string_view text, FileLock* lock) -> int32_t {
      if (read_error != 0) {
        // No file is an empty list.
        set_message(err, kMsgOpenFailed, kReadVarLabel, file.c_str());
        return 0;
      }
      localcachedrive** tail = &head;
      for (std::string_view value : local_cache_values(text)) {
        if (!append_drive(&tail, value)) {
          set_message(err, kMsgNoMemory, kReadVarLabel);
          free_localcache_list(head);
          head = nullptr;
          return kStatusNoMemory;
        }
      }
      // A list read without the lock is still handed out without the
      // message.
      if (lock != nullptr) lock->release_without_lock_message(kReadVarLabel, err);
      return 0;
    };
    ReadBuffer buffer;
    const platform::FileSystemKind kind = place.dir_error == 0 ? file_system_kind(place.dir.get())
                                                               : platform::FileSystemKind::kUnknown;
    status = read_guarded_file(place.dir.get(), place.dir_error, kind, place.path, place.name,
                               kReadVarLabel, err, &buffer, read);
    *list = head;
    return status;
  });
}

int32_t read_local_cache_drives_into_buf(char* text, uint64_t room, const char* dir,
                                         tderrmsg* err) {
  return vader::store::guarded(kReadBufLabel, err, [&]() -> int32_t {
    localcachedrive* list = nullptr;
    int32_t status = read_local_cache_drives_into_var(&list, dir, err);
    if (status == 0 && list != nullptr) {
      status = fill_local_cache_drives_var_to_buf(text, room, list);
      if (status != 0) set_message(err, kMsgFillFailed, kReadBufLabel, status);
    }
    free_localcache_list(list);
    return status;
  });
}

void free_localcache_list(localcachedrive* first) {
  while (first != nullptr) {
    localcachedrive* next = first->next;
    std::free(first);
    first = next;
  }
}

localcachedrive* remove_localcache(localcachedrive* first, const char* path) {
  if (path == nullptr) return first;
  for (localcachedrive** link = &first; *link != nullptr; link = &(*link)->next) {
    localcachedrive* node = *link;
    if (field_text(node->ldrive) == path) {
      *link = node->next;
      std::free(node);
      break;
    }
  }
  return first;
}

int32_t remove_local_cache_drive_config(const char* blob, const char* dir, tderrmsg* err) {
  return vader::store::guarded(kRemoveLabel, err, [&]() -> int32_t {
    if (blob == nullptr || dir == nullptr) return 0;
    if (std::strstr(blob, vader::blob::kLocalCacheRemoval) == nullptr) return 0;
    std::string file;
    // A directory too long for the name holds no such file.
    if (!local_cache_file_name(dir, &file)) return 0;
    // No directory, or no file in it: nothing to delete. A file that stays
    // is said, so that a list asked to be gone is not reported gone.
    DirFile place(file);
    int e = place.dir_error;
    if (e == 0) e = platform::env().remove_at(place.dir.get(), place.name);
    // A deletion reported done is made durable first: without the
    // directory's sync a power cut could bring the list back. (A directory
    // that cannot be synced makes it less durable, as for a write, not a
    // failure.)
    if (e == 0) platform::env().sync_dir(place.dir.get());
    if (e == 0 || e == ENOENT || e == ENOTDIR) return 0;
    set_message(err, kMsgDeleteFailed, kRemoveLabel, file.c_str(), e,
                platform::env().error_text(e).c_str());
    return e;
  });
}
