// The configuration file "<dir>/td_<sserver>_<lsu>": lines of "TDC:" keys,
// written under the file's lock, read as guarded_read.h reads.
#include "store/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/fields.h"
#include "store/files.h"
#include "store/guarded_read.h"
#include "store/layout.h"
#include "store/lock.h"
#include "store/messages.h"
#include "store/name_rule.h"
#include "store/records.h"
#include "store/texts.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {
namespace {

constexpr const char* kWriteLabel = kConfigWriteLabel;
constexpr char kReadLabel[] = "read_config_file_to_var";

struct LineRow {
  const char* format;
  Field field;
};

// The file's lines in their order: the header, then per drive.
constexpr LineRow kHeaderLines[] = {
    {"TDC:stype=%s\n", fields::kStype},
    {"TDC:sserver=%s\n", fields::kSserver},
    {"TDC:LSU=%s\n", fields::kLsu},
    {"TDC:mode=%d\n", fields::kMode},
    {"TDC:operation=%d\n", fields::kOperation},
    {"TDC:state=%d\n", fields::kState},
    {"TDC:networkop=%d\n", fields::kNetworkop},
    {"TDC:localcachemode=%d\n", fields::kLocalcachemode},
    {"TDC:tdlist=%d\n", fields::kTdlist},
};
constexpr LineRow kDriveLines[] = {
    {"TDC:id=%s\n", fields::kId},
    {"TDC:path=%s\n", fields::kPath},
    {"TDC:tdstate=%d\n", fields::kTdstate},
    {"TDC:sequence=%d\n", fields::kSequence},
    {"TDC:description=%s\n", fields::kDescription},
};
static_assert(std::size(kDriveLines) == kDriveKeyCount, "one line per drive key");

// Appends one line; 2060001 (with a message naming the key) for a value
// that holds a line feed, 2060031 when the line does not fit.
int32_t append_line(TextAppender& out, const LineRow& row, const std::string& line, tderrmsg* err) {
  if (!single_line(line)) {
    set_message(err, kMsgLineFeed, kWriteLabel, key_of(row.format).c_str());
    return kStatusInvalidArgument;
  }
  return out.append(line) ? 0 : kStatusOutOfSpace;
}

// The file's whole text. A value with a line feed would read back as other
// lines, another configuration: it is refused (2060001). 2060031 when the
// text does not fit its 10240 bytes.
int32_t assemble(const transferdrive_config& config, std::string* text, tderrmsg* err) {
  std::vector<char> area(kTextArea, '\0');
  uint64_t room = kTextArea;
  TextAppender out(area.data(), &room);
  for (const LineRow& row : kHeaderLines) {
    int32_t status =
        append_line(out, row, render_field(row.format, row.field, config, nullptr), err);
    if (status != 0) return status;
  }
  for (const transferdrive* d = config.drives; d != nullptr; d = d->next) {
    for (const LineRow& row : kDriveLines) {
      int32_t status = append_line(out, row, render_field(row.format, row.field, config, d), err);
      if (status != 0) return status;
    }
  }
  text->assign(area.data(), out.length());
  return 0;
}

// The fewest bytes of a complete drive group: its five keys with "=",
// empty values and line feeds.
constexpr size_t kShortestDriveGroup = sizeof "TDC:id=\n" + sizeof "TDC:path=\n" +
                                       sizeof "TDC:tdstate=\n" + sizeof "TDC:sequence=\n" +
                                       sizeof "TDC:description=\n" - 5;

// Fills config from the file's text; drives read before a failure stay.
// The drives are new heap nodes, or with pool the pool's records. (A drive
// group is read into a record that keeps the texts of the group before; a
// complete group has set all five fields, so a pool's record, which keeps
// another file's texts, ends up the same.)
int32_t parse(std::string_view text, transferdrive_config* config, tderrmsg* err, DrivePool* pool) {
  config->tdlist = 0;
  config->drives = nullptr;
  transferdrive** tail = &config->drives;
  // Not zeroed: a node is made only of a complete group, which has set all
  // five fields that the node takes (its texts terminated), and a read of
  // a file without drives then writes nothing of the record's 3 KiB.
  transferdrive own;
  if (pool != nullptr) pool->reset();
  transferdrive* drive = pool != nullptr ? pool->open_slot() : &own;
  int mask = 0;
  int group = 0;
  // A line is read as a C text, up to a zero byte (files rarely hold one).
  const bool zero_bytes = text.find('\0') != std::string_view::npos;
  LineReader lines(text, kTextArea);
  std::string_view line;
  while (lines.next(&line)) {
    if (zero_bytes) line = line.substr(0, line.find('\0'));
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    // The value ends at the line feed, the last character of a line that
    // has one; a last line without one runs to the end of the text.
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    if (config->tdlist == 0) {
      apply_td_key(key, value, config);
      // The drive section begins: as many nodes as it can hold, at most.
      if (config->tdlist > 0 && pool == nullptr) {
        expect_drive_nodes(
            std::min(static_cast<size_t>(config->tdlist), text.size() / kShortestDriveGroup + 1));
      }
      continue;
    }
    ++group;
    apply_td_key(key, value, config, drive, &mask);
    if (group < kDriveKeyCount) continue;
    if (mask != kDriveComplete) {
      set_message(err, kMsgInvalidInput, kReadLabel);
      return kStatusInvalidArgument;
    }
    transferdrive* node = pool != nullptr ? pool->take_slot() : new_transferdrive_copy(own);
    if (node == nullptr) {
      set_message(err, kMsgNoMemory, kReadLabel);
      return kStatusNoMemory;
    }
    if (pool != nullptr) drive = pool->open_slot();
    *tail = node;
    tail = &node->next;
    group = 0;
    mask = 0;
  }
  return 0;
}

// Writes the file at path. With owner names (sserver and lsu, from which
// the file's name was formed), the file there must belong to them or not
// exist; without, the caller named the file itself.
int32_t write_config(const char* path, const transferdrive_config* config, const char* sserver,
                     const char* lsu, tderrmsg* err) {
  // An empty path names no file (its lock would land in the working
  // directory).
  if (path == nullptr || path[0] == '\0' || config == nullptr) {
    set_message(err, kMsgInvalidInput, kWriteLabel);
    return kStatusInvalidArgument;
  }
  // A configuration without a storage server or LSU name is none: the
  // names the file is for, or those of the record written to a named file.
  int32_t status = 0;
  if (sserver != nullptr) {
    status = check_writer_names(sserver, lsu, kWriteLabel, err);
  } else if (config->sserver[0] == '\0' || config->LSU[0] == '\0') {
    set_message(err, kMsgBadName, kWriteLabel,
                config->sserver[0] == '\0' ? "storage server" : "LSU", "");
    status = kStatusInvalidArgument;
  }
  if (status != 0) return status;
  // The whole text first: a text that does not fit, or is refused, leaves
  // everything as it was, the file and its lock included.
  std::string text;
  status = assemble(*config, &text, err);
  if (status != 0) return status;

  DirFile file(path);
  auto write = [&](FileLock&) -> int32_t {
    // The file that is there may be another configuration's whose names
    // meet in the same file name ("a_b" / "c" and "a" / "b_c"): it stays.
    transferdrive_config present{};
    tderrmsg unused{};
    int open_error = ENOENT;
    if (sserver != nullptr) {
      read_config_holding_lock(file.dir.get(), file.path, file.name, &present, &unused,
                               &open_error);
    }
    const bool foreign = open_error == 0 && foreign_config(present, sserver, lsu);
    if (foreign) {
      set_message(err, kMsgForeignConfig, kWriteLabel, path, present.sserver, present.LSU, sserver,
                  lsu);
    }
    clear_td_config(&present);
    if (foreign) return kStatusInvalidArgument;
    int e = write_file_atomic(file.dir.get(), file.name, text);
    if (e != 0) {
      set_message(err, kMsgWriteFailed, kWriteLabel, path, e,
                  platform::env().error_text(e).c_str());
      return kStatusSystemCallFailed;
    }
    return 0;
  };
  return with_file_lock(file.dir.get(), file.path, file.name, file.dir_error, kWriteLabel, err,
                        write);
}

}  // namespace

transferdrive* DrivePool::open_slot() {
  if (used_ == slots_.size()) slots_.push_back(std::make_unique<transferdrive>());
  return slots_[used_].get();
}

transferdrive* DrivePool::take_slot() {
  transferdrive* slot = open_slot();
  slot->next = nullptr;
  ++used_;
  return slot;
}

int32_t read_config_text(std::string_view text, transferdrive_config* config, tderrmsg* err,
                         DrivePool* pool) {
  return parse(text, config, err, pool);
}

int32_t read_config_holding_lock(platform::DirHandle dir, const std::string& path,
                                 const std::string& name, transferdrive_config* config,
                                 tderrmsg* err, int* open_error) {
  std::string text;
  const int e = read_plain_file(dir, name, std::numeric_limits<size_t>::max(), 0, &text, nullptr);
  if (open_error != nullptr) *open_error = e;
  if (e != 0) {
    set_message(err, kMsgOpenFailed, kReadLabel, path.c_str());
    return kStatusNoMoreEntries;
  }
  return parse(text, config, err, nullptr);
}

int32_t read_config_guarded(platform::DirHandle dir, int dir_error, platform::FileSystemKind kind,
                            const std::string& path, const std::string& name,
                            transferdrive_config* config, tderrmsg* err, ReadBuffer* buffer,
                            DrivePool* pool, int* open_error) {
  ReadBuffer own;
  bool opened = false;
  auto read = [&](int read_error, std::string_view text, FileLock*) -> int32_t {
    opened = true;
    if (open_error != nullptr) *open_error = read_error;
    if (read_error != 0) {
      set_message(err, kMsgOpenFailed, kReadLabel, path.c_str());
      return kStatusNoMoreEntries;
    }
    return parse(text, config, err, pool);
  };
  const int32_t status = read_guarded_file(dir, dir_error, kind, path, name, kReadLabel, err,
                                           buffer != nullptr ? buffer : &own, read);
  // Without the lock the file was not opened: its error is the lock's.
  if (!opened && open_error != nullptr) *open_error = status;
  return status;
}

int32_t read_config_without_lock(platform::DirHandle dir, const std::string& path,
                                 const std::string& name, size_t limit,
                                 transferdrive_config* config, tderrmsg* err, int* open_error,
                                 platform::FileInfo* info) {
  // The reader's validation without its fallback: with no lock file before
  // and after the read, the file must still be the one read, unchanged
  // (device, inode, size and times). A file that keeps changing is busy. A
  // lock that is there is reported by the caller, which reads the file as
  // it is rather than wait for the holder.
  constexpr int kAttempts = 3;
  const std::string lock_name = lock_name_of(name);
  auto lock_absent = [&] {
    platform::FileInfo lock;
    return platform::env().stat_at(dir, lock_name, &lock) == ENOENT;
  };
  std::string text;
  platform::FileInfo seen;
  int e = 0;
  for (int attempt = 1;; ++attempt) {
    const bool unlocked = lock_absent();
    e = read_plain_file(dir, name, limit, 0, &text, &seen);
    if (e != 0 || !unlocked) break;
    platform::FileInfo now;
    if (lock_absent() && platform::env().stat_at(dir, name, &now) == 0 &&
        now.device == seen.device && now.inode == seen.inode && now.size == seen.size &&
        now.mtime_ns == seen.mtime_ns && now.ctime_ns == seen.ctime_ns) {
      break;
    }
    if (attempt == kAttempts) {
      if (open_error != nullptr) *open_error = kStatusFileBusy;
      set_message(err, kMsgFileChanging, kReadLabel, path.c_str(), lock_name_of(path).c_str());
      return kStatusFileBusy;
    }
  }
  if (info != nullptr) *info = seen;
  if (open_error != nullptr) *open_error = e;
  if (e != 0) {
    set_message(err, kMsgOpenFailed, kReadLabel, path.c_str());
    return kStatusNoMoreEntries;
  }
  return parse(text, config, err, nullptr);
}

bool foreign_config(const transferdrive_config& in_file, std::string_view sserver,
                    std::string_view lsu) {
  std::string_view file_server = field_text(in_file.sserver);
  std::string_view file_lsu = field_text(in_file.LSU);
  return (!file_server.empty() && file_server != sserver) || (!file_lsu.empty() && file_lsu != lsu);
}

}  // namespace vader::store

namespace platform = vader::platform;
using namespace vader::store;

int32_t write_td_config_file_from_var(const char* path, const transferdrive_config* config,
                                      tderrmsg* err) {
  return vader::store::guarded(kWriteLabel, err, [&]() -> int32_t {
    return write_config(path, config, nullptr, nullptr, err);
  });
}

int32_t write_td_config_file_from_var(const char* /*stype*/, const char* sserver, const char* lsu,
                                      const char* dir, const transferdrive_config* config,
                                      tderrmsg* err) {
  return vader::store::guarded(kWriteLabel, err, [&]() -> int32_t {
    // The names' own refusals come before those of the file name they form.
    if (sserver != nullptr && lsu != nullptr) {
      int32_t status = check_writer_names(sserver, lsu, kWriteLabel, err);
      if (status != 0) return status;
    }
    std::string path;
    int32_t status = config_file_name(dir, sserver, lsu, kConfigNameMax, kWriteLabel, err, &path);
    if (status != 0) return status;
    return write_config(path.c_str(), config, sserver, lsu, err);
  });
}

int32_t read_td_config_file_to_var(const char* path, transferdrive_config* config, tderrmsg* err) {
  return vader::store::guarded(kReadLabel, err, [&]() -> int32_t {
    // An empty path names no file (its lock would land in the working
    // directory).
    if (path == nullptr || path[0] == '\0' || config == nullptr) {
      set_message(err, kMsgInvalidInput, kReadLabel);
      return kStatusInvalidArgument;
    }
    // At rest and unlocked: read in five calls, without the directory, into
    // an area on the stack that holds any file that the store writes.
    {
      char area[kTextArea + 1];
      size_t length = 0;
      if (read_at_rest(path, area, sizeof area, &length)) {
        return parse(std::string_view(area, length), config, err, nullptr);
      }
    }
    ReadBuffer buffer;
    DirFile file(path);
    const platform::FileSystemKind kind =
        file.dir_error == 0 ? file_system_kind(file.dir.get()) : platform::FileSystemKind::kUnknown;
    return read_config_guarded(file.dir.get(), file.dir_error, kind, file.path, file.name, config,
                               err, &buffer);
  });
}

int32_t read_td_config_file_to_var(const char* /*stype*/, const char* sserver, const char* lsu,
                                   const char* dir, transferdrive_config* config, tderrmsg* err) {
  return vader::store::guarded(kReadLabel, err, [&]() -> int32_t {
    std::string path;
    int32_t status = config_file_name(dir, sserver, lsu, kConfigNameMax, kReadLabel, err, &path);
    if (status != 0) return status;
    if (config == nullptr) return read_td_config_file_to_var(path.c_str(), config, err);
    // Ownership, as the writers check it: the file of these names may hold
    // another configuration whose names meet in the same file name ("a_b" /
    // "c" and "a" / "b_c"). It is read into a copy of the caller's record,
    // which gets it only when the file is theirs; a foreign one is refused
    // and leaves the record as it was.
    DirFile file(path);
    const platform::FileSystemKind kind =
        file.dir_error == 0 ? file_system_kind(file.dir.get()) : platform::FileSystemKind::kUnknown;
    // The copy starts without names, so that what is compared is what the
    // file holds; a name the file does not hold (or holds empty) is then
    // the record's again.
    transferdrive_config got = *config;
    got.sserver[0] = '\0';
    got.LSU[0] = '\0';
    int open_error = 0;
    status = read_config_guarded(file.dir.get(), file.dir_error, kind, file.path, file.name, &got,
                                 err, nullptr, nullptr, &open_error);
    if (open_error == 0 && foreign_config(got, sserver, lsu)) {
      set_message(err, kMsgForeignConfig, kReadLabel, path.c_str(), got.sserver, got.LSU, sserver,
                  lsu);
      free_tdlist(got.drives);
      return kStatusInvalidArgument;
    }
    if (got.sserver[0] == '\0') std::memcpy(got.sserver, config->sserver, sizeof got.sserver);
    if (got.LSU[0] == '\0') std::memcpy(got.LSU, config->LSU, sizeof got.LSU);
    *config = got;
    return status;
  });
}
