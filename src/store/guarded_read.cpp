// Reading a guarded file (a configuration file, the local cache drive file)
// without its lock, where that is safe, and under it otherwise.
//
// The store's own writers never change a file in place: they write a
// temporary file, flush it and rename it over the old one, so any reader
// sees either the old file or the new one, whole. The lock file protects
// readers from writers that write in place (older programs on the same
// machine): such a writer creates "<file>_tdlock", truncates and rewrites
// the file in several pieces, and deletes the lock. A reader therefore
// reads without the lock, validating what it read, in this order:
//
//   1. The lock file is absent.
//   2. The file is opened relative to the directory handle, and its status
//      taken (fstat): it must be a regular file, with fine times whose
//      ctime is older than kRecentChangeNs.
//   3. The whole file is read with one read of its size and one byte more,
//      into the operation's buffer: the read must reach the end.
//   4. The lock file is still absent.
//   5. The status is taken again: device, inode, size, mtime and ctime (in
//      nanoseconds) are unchanged.
//
// Any difference, or a lock file at either check, and the file is read as
// before: under its lock, waiting for a holder and taking a stale lock over
// after the whole budget. A file that cannot be opened, with no lock file
// before or after the attempt, is reported as it is (a missing file is
// missing for a locked read too). A held or stale lock therefore behaves exactly as
// it did, and a reader deletes a lock file only where that locked read
// always has.
//
// Why it is safe. An in-place writer changes the file only while it has
// the lock, and every change sets the file's ctime to the clock's time at
// that moment. A writer that still has the lock at step 4 is seen there. A
// writer that is done by step 4 but changed the file after step 2 changed
// its ctime: the file system's clock at that change is at least the time of
// step 2, less one tick of the coarse clock from which file times are
// taken (a few milliseconds), while the ctime seen at step 2 was at least
// kRecentChangeNs older than the reader's clock read before step 2. So the
// new ctime differs, and step 5 sees it. A writer that changed the file
// before step 2 and is done has left a whole file (or, if it died, the same
// torn file that a locked read takes over after the budget). Times alone
// would not do (two changes within one tick of the file system's clock can
// leave the same times, so a file changed a moment ago is always read
// under its lock), and neither would the lock checks alone (a writer can
// take the lock after step 1 and be gone before step 4).
//
// Where the times do not tell, the lock is taken as before: on a network
// file system (another machine's clock sets the times), on one with coarse
// times (FAT, HFS+: a change within their second leaves the times as they
// were), for a file whose times have no fraction of a second (a file system
// that keeps whole seconds, such as ext4 with small inodes), and where the
// kind of file system cannot be told.
//
// Readers without write access. When the lock cannot be created because
// the directory is not writable to the caller (EACCES, EROFS), the reader
// cannot take the lock and cannot have a writer wait: it makes the same
// validated read, once per interval of the lock timing, for the whole
// budget; a file that kept being locked or changing is reported busy
// (kStatusFileBusy). Where the reader cannot even look for the lock file (a
// directory that it may list but not search), the lock's error stands, as
// it did before. There the rule of a recent change still holds (a file
// just written is read once it is older than kRecentChangeNs), while the
// kind of file system is not asked: a read validated by the lock file and
// by the times is the best such a reader can make.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include "platform/platform.h"
#include "store/internal.h"
#include "store/lock.h"

namespace vader::store {
namespace {

using platform::env;
using platform::FileInfo;

// What one read without the lock found.
enum class Attempt {
  kWhole,      // the text is the whole file, validated
  kUnsettled,  // locked, changing or changed a moment ago: read it another way
  kNotOpened,  // the file could not be opened or read, with no lock before or after
  kBlind,      // whether the lock is there cannot be told (a directory not searched)
};

enum class Lock { kAbsent, kPresent, kUnknown };

Lock lock_state(platform::DirHandle dir, const std::string& lock_name) {
  FileInfo info;
  const int e = env().stat_at(dir, lock_name, &info);
  return e == ENOENT ? Lock::kAbsent : e == 0 ? Lock::kPresent : Lock::kUnknown;
}

// kUnsettled for a lock that is there, kBlind for one that cannot be
// looked for.
Attempt not_absent(Lock state) {
  return state == Lock::kUnknown ? Attempt::kBlind : Attempt::kUnsettled;
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns;
}

// Times kept in whole seconds say nothing of a change within the second.
bool whole_second_times(const FileInfo& info) {
  constexpr int64_t kSecond = 1'000'000'000;
  return info.mtime_ns % kSecond == 0 || info.ctime_ns % kSecond == 0;
}

// The five steps (see the top of this file). now_ns is the reader's clock,
// read before the file's status is taken. fine_times: the file system keeps
// fine times, so that a file whose times are whole seconds is unsettled.
Attempt read_unlocked(platform::DirHandle dir, const std::string& name,
                      const std::string& lock_name, bool fine_times, ReadBuffer* buffer,
                      int* error) {
  const int64_t now_ns = env().now_ns();
  Lock lock = lock_state(dir, lock_name);
  if (lock != Lock::kAbsent) return not_absent(lock);
  platform::ScopedFile file;
  int e = file.open_read_at(dir, name);
  FileInfo before;
  if (e == 0) e = env().stat_file(file.get(), &before);
  if (e == 0 && before.type != platform::FileType::kRegular) e = kNotPlainFile;
  if (e == ELOOP) e = kNotPlainFile;  // a symlink at the name
  if (e != 0) {
    *error = e;
    lock = lock_state(dir, lock_name);
    return lock == Lock::kAbsent ? Attempt::kNotOpened : not_absent(lock);
  }
  if (before.ctime_ns > now_ns - kRecentChangeNs) return Attempt::kUnsettled;
  if (fine_times && whole_second_times(before)) return Attempt::kUnsettled;
  if (before.size >= std::numeric_limits<size_t>::max()) return Attempt::kUnsettled;
  const size_t ask = static_cast<size_t>(before.size) + 1;
  char* area = buffer->reserve(ask);
  size_t got = 0;
  e = env().read(file.get(), area, ask, &got);
  if (e != 0) {
    *error = e;
    lock = lock_state(dir, lock_name);
    return lock == Lock::kAbsent ? Attempt::kNotOpened : not_absent(lock);
  }
  // Less than asked is the end of the file (in text mode on Windows the
  // text is shorter than the file); all that was asked means it grew.
  if (got >= ask) return Attempt::kUnsettled;
  buffer->set_length(got);
  lock = lock_state(dir, lock_name);
  if (lock != Lock::kAbsent) return not_absent(lock);
  FileInfo after;
  if (env().stat_file(file.get(), &after) != 0 || !same_file(before, after)) {
    return Attempt::kUnsettled;
  }
  return Attempt::kWhole;
}

// The read under the lock: the whole file, however it changes meanwhile
// (an in-place writer that does not take the lock is not held back).
int read_locked(platform::DirHandle dir, const std::string& name, ReadBuffer* buffer) {
  platform::ScopedFile file;
  int e = file.open_read_at(dir, name);
  if (e == ELOOP) return kNotPlainFile;
  if (e != 0) return e;
  FileInfo info;
  e = env().stat_file(file.get(), &info);
  if (e != 0) return e;
  if (info.type != platform::FileType::kRegular) return kNotPlainFile;
  if (info.size >= std::numeric_limits<size_t>::max() / 2) return EFBIG;
  size_t capacity = static_cast<size_t>(info.size) + 1;
  size_t used = 0;
  char* area = buffer->reserve(capacity);
  for (;;) {
    size_t got = 0;
    e = env().read(file.get(), area + used, capacity - used, &got);
    if (e != 0) return e;
    used += got;
    if (used < capacity) break;  // the end: less than asked
    // It grew while it was read: a larger area, keeping what was read.
    if (capacity > std::numeric_limits<size_t>::max() / 4) return EFBIG;
    capacity *= 2;
    area = buffer->grow(capacity, used);
  }
  buffer->set_length(used);
  return 0;
}

}  // namespace

char* ReadBuffer::reserve(size_t size) { return grow(size, 0); }

char* ReadBuffer::grow(size_t size, size_t keep) {
  length_ = 0;
  if (size > capacity_) {
    std::unique_ptr<char[]> larger(new char[size]);
    std::copy(data_.get(), data_.get() + keep, larger.get());
    data_ = std::move(larger);
    capacity_ = size;
  }
  return data_.get();
}

const std::string& ReadBuffer::lock_name(const std::string& name) {
  lock_name_.assign(name);
  lock_name_.append(kLockSuffix);
  return lock_name_;
}

platform::FileSystemKind file_system_kind(platform::DirHandle dir) {
  platform::FileSystemKind kind = platform::FileSystemKind::kUnknown;
  if (env().file_system_of(dir, &kind) != 0) return platform::FileSystemKind::kUnknown;
  return kind;
}

int32_t read_guarded_file(platform::DirHandle dir, int dir_error, platform::FileSystemKind kind,
                          const std::string& path, const std::string& name, const char* label,
                          tderrmsg* err, ReadBuffer* buffer, ReadWork work) {
  const std::string& lock_name = buffer->lock_name(name);
  // A lock name that is too long is refused by the locked read, as before.
  const bool lock_named = path.size() + (sizeof kLockSuffix - 1) <= kLockNameMax;
  if (dir_error == 0 && lock_named && kind == platform::FileSystemKind::kLocal) {
    int e = 0;
    switch (read_unlocked(dir, name, lock_name, true, buffer, &e)) {
      case Attempt::kWhole:
        return work(0, buffer->text(), nullptr);
      case Attempt::kNotOpened:
        // No file (or no regular one) under the name, and no writer at it
        // before or after: what a locked read would find too.
        return work(e, std::string_view(), nullptr);
      case Attempt::kUnsettled:
      case Attempt::kBlind:
        break;
    }
  }
  auto locked = [&](FileLock& lock) -> int32_t {
    const int e = read_locked(dir, name, buffer);
    return work(e, e == 0 ? buffer->text() : std::string_view(), &lock);
  };
  auto unwritable = [&]() -> std::optional<int32_t> {
    LockWait wait(dir, lock_name, lock_timing_in_force());
    for (;;) {
      int e = 0;
      switch (read_unlocked(dir, name, lock_name, false, buffer, &e)) {
        case Attempt::kWhole:
          return work(0, buffer->text(), nullptr);
        case Attempt::kNotOpened:
          return work(e, std::string_view(), nullptr);
        case Attempt::kBlind:
          // Without a look at the lock there is no read without it: the
          // lock's error stands, as it did.
          return std::nullopt;
        case Attempt::kUnsettled:
          break;
      }
      if (!wait.more()) break;
      // A wait that its sleep ends gives up, as the locked read's does.
      if (const int ended = wait.pause()) {
        set_message(err, kMsgLockFailed, label, (path + kLockSuffix).c_str(), ended);
        return ended;
      }
    }
    set_message(err, kMsgFileBusy, label, path.c_str(), (path + kLockSuffix).c_str());
    return kStatusFileBusy;
  };
  return with_file_lock_or(dir, path, name, dir_error, label, err, locked, unwritable);
}

}  // namespace vader::store
