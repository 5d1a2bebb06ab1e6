// The store's file names: what a name is, and how each is formed.
#include "store/layout.h"

#include <cstring>

#include "platform/platform.h"
#include "store/messages.h"
#include "vaderavovoririz/status.h"

namespace vader::store {

using platform::env;

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A name that would lead out of the configuration directory: one holding a
// separator of any platform, naming a directory itself, or one that the
// platform's file system reads as something else than its own file (which
// takes in this platform's separator).
bool leaves_directory(std::string_view name) {
  if (name == "." || name == "..") return true;
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         !env().plain_name(name);
}

// ".tdwrite-<the 16 hex digits of tag>.tmp".
std::string temporary_with(uint64_t tag) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = kTemporaryPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 15];
  name += kTemporarySuffix;
  return name;
}

}  // namespace

FileClass classify(std::string_view name) {
  constexpr std::string_view lock = kLockSuffix;
  if (name.size() > lock.size() && ends_with(name, lock)) {
    return {FileKind::kLockOf, name.substr(0, name.size() - lock.size())};
  }
  // A name holding "_tdlock" elsewhere is neither a lock nor ever read.
  auto unless_lock_inside = [&](FileKind kind) -> FileClass {
    return {name.find(lock) == std::string_view::npos ? kind : FileKind::kOther, {}};
  };
  if (starts_with(name, kIntentPrefix)) return unless_lock_inside(FileKind::kIntent);
  if (starts_with(name, kTemporaryPrefix) && ends_with(name, kTemporarySuffix)) {
    return {FileKind::kTemporary, {}};
  }
  if (name == kLocalCacheFile) return {FileKind::kLocalCache, {}};
  if (starts_with(name, kConfigPrefix)) return unless_lock_inside(FileKind::kConfiguration);
  return {};
}

std::string path_in(std::string_view dir, std::string_view file) {
  std::string full;
  full.reserve(dir.size() + 1 + file.size());
  full.append(dir);
  full += env().separator();
  full.append(file);
  return full;
}

bool dir_file_name(const char* dir, const char* file, size_t max_length, std::string* name) {
  std::string full = path_in(dir != nullptr ? dir : "", file);
  if (full.size() > max_length) return false;
  *name = std::move(full);
  return true;
}

std::string config_file_of(std::string_view sserver, std::string_view lsu) {
  std::string name = kConfigPrefix;
  name.append(sserver);
  name += '_';
  name.append(lsu);
  return name;
}

int32_t config_file_name(const char* dir, const char* sserver, const char* lsu, size_t max_length,
                         const char* label, tderrmsg* err, std::string* name) {
  if (dir == nullptr || sserver == nullptr || lsu == nullptr || name == nullptr) {
    set_message(err, kMsgInvalidInput, label);
    return kStatusInvalidArgument;
  }
  if (leaves_directory(sserver)) {
    set_message(err, kMsgBadName, label, "storage server", sserver);
    return kStatusInvalidArgument;
  }
  if (leaves_directory(lsu)) {
    set_message(err, kMsgBadName, label, "LSU", lsu);
    return kStatusInvalidArgument;
  }
  const std::string file = config_file_of(sserver, lsu);
  // The store's other files of the directory are never a configuration's:
  // a configuration named like a lock file would be deleted as a stale lock
  // (and stall its neighbour's operations), one named like the local cache
  // drive file would overwrite the list, and one that the gather does not
  // read would be written and never listed.
  if (classify(file).kind != FileKind::kConfiguration) {
    set_message(err, kMsgBadName, label, "configuration", file.c_str());
    return kStatusInvalidArgument;
  }
  std::string full = path_in(dir, file);
  if (full.size() > max_length) {
    set_message(err, kMsgNameTooLong, label, full.c_str());
    return kStatusOutOfSpace;
  }
  *name = std::move(full);
  return 0;
}

bool local_cache_file_name(const char* dir, std::string* name) {
  return dir_file_name(dir, kLocalCacheFile, kCacheFileNameMax, name);
}

bool id_file_name(const char* drive_path, std::string* name) {
  return dir_file_name(drive_path, kIdFile, kIdFileNameMax, name);
}

bool drive_roots_file_name(const char* dir, std::string* name) {
  return dir_file_name(dir, kDriveRootsFile, kConfigNameMax, name);
}

std::string lock_name_of(std::string_view file) {
  std::string lock;
  lock_name_of(file, &lock);
  return lock;
}

void lock_name_of(std::string_view file, std::string* lock) {
  lock->assign(file);
  lock->append(kLockSuffix);
}

bool lock_name_of(std::string_view path, char (&area)[kLockNameMax + 1]) {
  if (!lock_name_fits(path)) return false;
  std::memcpy(area, path.data(), path.size());
  std::memcpy(area + path.size(), kLockSuffix, sizeof kLockSuffix);
  return true;
}

std::string intent_name(std::string_view config_name) {
  std::string name = kIntentPrefix;
  name.append(config_name);
  return name;
}

std::string temporary_name_of(const std::string& target) {
  // FNV-1a of the target's name: the same in every process.
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : target) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return temporary_with(hash);
}

int random_temporary_name(std::string* name) {
  unsigned char bytes[8];
  const int err = env().random_bytes(bytes, sizeof bytes);
  if (err != 0) return err;
  uint64_t tag = 0;
  for (unsigned char b : bytes) tag = tag << 8 | b;
  *name = temporary_with(tag);
  return 0;
}

}  // namespace vader::store
