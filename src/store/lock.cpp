// Lock files: "<file>_tdlock", created exclusively, held while it exists.
//
// Every operation of the store on a guarded file runs through
// with_file_lock: it takes the lock (FileLock waits while another holder
// has it, for the budget of kLockTiming), skips the operation when the lock
// cannot be created for another reason than "exists", runs it otherwise,
// and releases the lock with the operation's label and status. Releasing
// deletes the lock file whether or not this call created it and leaves the
// message of a lock that was never held or could not be deleted. The
// operation gets the lock, to release it its own way (the local cache
// reader hands out a list read without the lock without the message).
//
//   auto work = [&](FileLock&) -> int32_t { ... read or write ... };
//   return with_file_lock(dir, path, name, dir_error, label, err, work);
#include <cerrno>
#include <optional>

#include "platform/platform.h"
#include "store/internal.h"
#include "vaderavovoririz/status.h"

namespace vader::store {

using platform::env;

FileLock::FileLock(platform::DirHandle dir, const std::string& path, const std::string& name,
                   int dir_error)
    : dir_(dir), path_(path + kLockSuffix), name_(name + kLockSuffix) {
  if (path_.size() > kLockNameMax) {
    // A shortened name could be the lock of another file: refuse instead.
    error_ = kStatusOutOfSpace;
    tried_ = false;
    return;
  }
  if (dir_error != 0) {
    error_ = dir_error;
    tried_ = false;
    return;
  }
  const platform::LockTiming timing = lock_timing_in_force();
  const int interval = timing.interval_ms > 0 ? timing.interval_ms : 1;
  // Attempts made over the budget; the first one comes without a wait.
  const int attempts = timing.budget_ms / interval > 0 ? timing.budget_ms / interval : 1;
  for (int attempt = 1;; ++attempt) {
    int err = env().create_at(dir_, name_, &handle_);
    if (err == 0) {
      held_ = true;
      return;
    }
    if (err != EEXIST) {
      error_ = err;
      return;
    }
    if (attempt >= attempts) return;  // go on without the lock
    env().sleep_ms(interval);
  }
}

FileLock::~FileLock() { release_silently(); }

platform::LockTiming lock_timing_in_force() {
  const platform::LockTiming wanted = env().lock_timing();
  return wanted.given() ? wanted : kLockTiming;
}

int32_t with_file_lock(platform::DirHandle dir, const std::string& path, const std::string& name,
                       int dir_error, const char* label, tderrmsg* err, LockedWork work) {
  FileLock lock(dir, path, name, dir_error);
  const int32_t status = lock.error() != 0 ? lock.error() : work(lock);
  lock.release(label, status, err);
  return status;
}

int32_t with_file_lock_or(platform::DirHandle dir, const std::string& path,
                          const std::string& name, int dir_error, const char* label,
                          tderrmsg* err, LockedWork work, UnwritableWork unwritable) {
  FileLock lock(dir, path, name, dir_error);
  if (dir_error == 0 && (lock.error() == EACCES || lock.error() == EROFS)) {
    if (std::optional<int32_t> status = unwritable()) {
      // Nothing of this call's is under the lock's name: a reader that may
      // not write the directory deletes nothing there.
      lock.abandon();
      return *status;
    }
  }
  const int32_t status = lock.error() != 0 ? lock.error() : work(lock);
  lock.release(label, status, err);
  return status;
}

void FileLock::release(const char* label, int32_t status, tderrmsg* err) {
  finish(label, &status, err);
}

void FileLock::release_without_lock_message(const char* label, tderrmsg* err) {
  finish(label, nullptr, err);
}

void FileLock::finish(const char* label, const int32_t* status, tderrmsg* err) {
  if (released_) return;
  released_ = true;
  if (label != nullptr && status != nullptr) {
    if (path_.size() > kLockNameMax) {
      set_message(err, kMsgNameTooLong, label, path_.c_str());
    } else if (!held_) {
      set_message(err, kMsgLockFailed, label, path_.c_str(), *status);
    }
  }
  if (!tried_) return;  // nothing was created under a name never tried
  if (held_) {
    env().close_file(handle_);
    held_ = false;
  }
  // Deleted whether this call made it or not: a lock left behind by a
  // stopped process is then gone for the next caller. One that stays would
  // hold up the next caller for the whole budget: say so.
  // (When creating it failed, the lock message already names it.)
  int e = env().remove_at(dir_, name_);
  if (e != 0 && e != ENOENT && error_ == 0 && label != nullptr) {
    set_message(err, kMsgLockNotDeleted, label, path_.c_str(), e, env().error_text(e).c_str());
  }
}

}  // namespace vader::store
