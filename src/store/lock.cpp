// Lock files: "<file>_tdlock", created exclusively, held while it exists.
#include <cerrno>

#include "platform/platform.h"
#include "store/internal.h"
#include "vaderavovoririz/status.h"

namespace vader::store {

using platform::env;

FileLock::FileLock(const std::string& file) : name_(file + kLockSuffix) {
  if (name_.size() > kLockNameMax) {
    // A shortened name could be the lock of another file: refuse instead.
    error_ = static_cast<int32_t>(kStatusOutOfSpace);
    named_ = false;
    return;
  }
  const platform::LockTiming timing = env().lock_timing();
  const int interval = timing.interval_ms > 0 ? timing.interval_ms : 1;
  // Attempts made over the budget; the first one comes without a wait.
  const int attempts = timing.budget_ms / interval > 0 ? timing.budget_ms / interval : 1;
  for (int attempt = 1;; ++attempt) {
    int err = env().create_exclusive(name_, &handle_);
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

void FileLock::release(const char* label, int32_t status, tderrmsg* err) {
  if (released_) return;
  if (!named_) {
    set_message(err, kMsgNameTooLong, label, name_.c_str());
  } else if (!held_) {
    set_message(err, kMsgLockFailed, label, name_.c_str(), status);
  }
  release_silently();
}

void FileLock::release_silently() {
  if (released_) return;
  released_ = true;
  if (!named_) return;  // nothing was created under a name never tried
  if (held_) {
    env().close_file(handle_);
    held_ = false;
  }
  // Deleted whether this call made it or not: a lock left behind by a
  // stopped process is then gone for the next caller.
  env().remove_file(name_);
}

}  // namespace vader::store
