// Reading a guarded file without its lock where that is safe (the protocol
// and why it is safe: guarded_read.h).
//
// The kind of file system is asked once per mount for the life of the
// process (kind_of): a remount does not change the type of a mounted file
// system, and a file system mounted anew, even on the same device, is
// another mount (the kernel's unique mount number on Linux 6.8 and later;
// before that the mount's number, which the kernel gives again only after
// the old mount is gone). A replaced backend (tests) starts afresh.
#include "store/guarded_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "store/files.h"
#include "store/layout.h"
#include "store/lock.h"
#include "store/messages.h"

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

// The validated read of read_guarded_file (guarded_read.h). now_ns is the reader's clock,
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

// The whole of a file already open, however it changes meanwhile: the
// locked read past its open.
int read_open_file(platform::FileHandle file, ReadBuffer* buffer) {
  FileInfo info;
  int e = env().stat_file(file, &info);
  if (e != 0) return e;
  if (info.type != platform::FileType::kRegular) return kNotPlainFile;
  if (info.size >= std::numeric_limits<size_t>::max() / 2) return EFBIG;
  size_t capacity = static_cast<size_t>(info.size) + 1;
  size_t used = 0;
  char* area = buffer->reserve(capacity);
  for (;;) {
    size_t got = 0;
    e = env().read(file, area + used, capacity - used, &got);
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

// The read under the lock: the whole file, however it changes meanwhile
// (an in-place writer that does not take the lock is not held back).
int read_locked(platform::DirHandle dir, const std::string& name, ReadBuffer* buffer) {
  platform::ScopedFile file;
  int e = file.open_read_at(dir, name);
  if (e == ELOOP) return kNotPlainFile;
  if (e != 0) return e;
  return read_open_file(file.get(), buffer);
}

// --- The kind of file system, per mount ---------------------------------------

struct KnownMount {
  uint64_t generation;
  uint64_t device;
  uint64_t mount_id;
  platform::FileSystemKind kind;
};

// A few mounts are enough: a process reads its configuration from one
// directory or two. The oldest entry makes room for a new one.
class MountKinds {
 public:
  platform::FileSystemKind kind_of(platform::FileHandle file, const FileInfo& info) {
    const uint64_t generation = platform::env_generation();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (const KnownMount& m : mounts_) {
        if (m.generation == generation && m.device == info.device && m.mount_id == info.mount_id) {
          return m.kind;
        }
      }
    }
    platform::FileSystemKind kind = platform::FileSystemKind::kUnknown;
    if (env().file_system_of_file(file, &kind) != 0) return platform::FileSystemKind::kUnknown;
    std::lock_guard<std::mutex> hold(mutex_);
    mounts_[next_] = KnownMount{generation, info.device, info.mount_id, kind};
    next_ = (next_ + 1) % kSize;
    return kind;
  }

 private:
  static constexpr size_t kSize = 8;
  std::mutex mutex_;
  // generation 0 with device 0 never matches a backend in force after the
  // first replacement; before it, a device 0 mount 0 entry would: the
  // entries start with a generation that env_generation() never gives.
  KnownMount mounts_[kSize] = {{~0ull, 0, 0, {}}, {~0ull, 0, 0, {}}, {~0ull, 0, 0, {}},
                               {~0ull, 0, 0, {}}, {~0ull, 0, 0, {}}, {~0ull, 0, 0, {}},
                               {~0ull, 0, 0, {}}, {~0ull, 0, 0, {}}};
  size_t next_ = 0;
};

MountKinds& mount_kinds() {
  static MountKinds* kinds = new MountKinds;  // never destroyed: readers may run at exit
  return *kinds;
}

// The area that a listed file is first read into: a file that the store wrote,
// whole, and one byte more.
constexpr size_t kFirstArea = kTextArea + 1;

// Whether the directory's mount, or the open file's, is read-only (false
// when it cannot be told).
bool read_only_mount(platform::DirHandle dir) {
  bool read_only = false;
  return env().mounted_read_only(dir, &read_only) == 0 && read_only;
}
bool read_only_file_mount(platform::FileHandle file) {
  bool read_only = false;
  return env().file_mounted_read_only(file, &read_only) == 0 && read_only;
}

// On a read-only mount nothing changes the file: it is read at once, the
// lock (held or stale) left alone. Nothing when the file's mount is not
// read-only.
std::optional<int32_t> read_on_read_only_mount(platform::DirHandle dir, const std::string& name,
                                               ReadBuffer* buffer, ReadWork work) {
  platform::ScopedFile probe;
  if (probe.open_read_at(dir, name) != 0 || !read_only_file_mount(probe.get())) return std::nullopt;
  // The file is read through the handle that asked, not opened again.
  const int e = read_open_file(probe.get(), buffer);
  probe.close();
  return work(e, e == 0 ? buffer->text() : std::string_view(), nullptr);
}

// The lock errors with which a reader makes the validated read instead: the
// directory is not writable to it, or has no room for the lock.
bool lock_cannot_be_made(int32_t error) {
  return error == EACCES || error == EROFS || error == ENOSPC || error == platform::kErrorQuota;
}

}  // namespace

bool read_at_rest(const char* path, char* area, size_t size, size_t* length) {
  // A lock name that is too long is refused by the locked read.
  // The lock's name is formed here, without the heap.
  char lock_path[kLockNameMax + 1];
  if (size < 2 || !lock_name_of(path, lock_path)) return false;
  const int64_t t0 = env().now_ns();
  platform::FileHandle handle = platform::kNoHandle;
  if (env().open_read(path, &handle) != 0) return false;
  // The handle is closed with the backend in force, as ScopedFile does.
  struct Closer {
    platform::FileHandle h;
    ~Closer() { env().close_file(h); }
  } closer{handle};
  size_t got = 0;
  if (env().read(handle, area, size, &got) != 0 || got >= size) return false;
  FileInfo lock;
  if (env().stat_path(lock_path, &lock) != ENOENT) return false;
  FileInfo info;
  if (env().stat_file(handle, &info) != 0) return false;
  if (info.type != platform::FileType::kRegular || got > info.size) return false;
  if (info.ctime_ns > t0 - kRecentChangeNs || whole_second_times(info)) return false;
  if (mount_kinds().kind_of(handle, info) != platform::FileSystemKind::kLocal) return false;
  *length = got;
  return true;
}

bool directory_at_rest(platform::DirHandle dir, platform::FileSystemKind kind,
                       platform::FileInfo* before) {
  if (kind != platform::FileSystemKind::kLocal) return false;
  const int64_t t0 = env().now_ns();
  if (env().stat_dir(dir, before) != 0) return false;
  return before->type == platform::FileType::kDirectory &&
         before->ctime_ns <= t0 - kRecentChangeNs && before->mtime_ns <= t0 - kRecentChangeNs &&
         !whole_second_times(*before);
}

bool directory_unchanged(platform::DirHandle dir, const platform::FileInfo& before) {
  FileInfo after;
  return env().stat_dir(dir, &after) == 0 && same_file(before, after);
}

bool read_listed_file(platform::DirHandle dir, const std::string& name, ReadBuffer* buffer) {
  platform::ScopedFile file;
  if (file.open_read_at(dir, name) != 0) return false;
  const size_t ask = std::max(buffer->capacity(), kFirstArea);
  char* area = buffer->reserve(ask);
  size_t got = 0;
  if (env().read(file.get(), area, ask, &got) != 0 || got >= ask) return false;
  buffer->set_length(got);
  return true;
}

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
  lock_name_of(name, &lock_name_);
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
  // A lock name that is too long is refused by the locked read.
  const bool lock_named = lock_name_fits(path);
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
          // lock's error stands.
          return std::nullopt;
        case Attempt::kUnsettled:
          break;
      }
      if (!wait.more()) break;
      // A wait that its sleep ends gives up, as the locked read's does.
      if (const int ended = wait.pause()) {
        set_message(err, kMsgLockFailed, label, lock_name_of(path).c_str(), ended);
        return ended;
      }
    }
    set_message(err, kMsgFileBusy, label, path.c_str(), lock_name_of(path).c_str());
    return kStatusFileBusy;
  };
  // Asked of the directory first (one call): only on a read-only mount is
  // the file itself asked.
  if (dir_error == 0 && lock_named && read_only_mount(dir)) {
    if (std::optional<int32_t> status = read_on_read_only_mount(dir, name, buffer, work)) {
      return *status;
    }
  }
  FileLock lock(dir, path, name, dir_error);
  if (dir_error == 0 && lock_cannot_be_made(lock.error())) {
    if (std::optional<int32_t> status = unwritable()) {
      // Nothing of this call's is under the lock's name: a reader that may
      // not write the directory deletes nothing there.
      lock.abandon();
      return *status;
    }
  }
  const int32_t status = lock.error() != 0 ? lock.error() : locked(lock);
  lock.release(label, status, err);
  return status;
}

}  // namespace vader::store
