// Lock files: "<file>_tdlock", created exclusively, held while it exists.
//
// Every write of a configuration file or of the local cache drive file, and
// every read of one that cannot be made safely without it (guarded_read.h),
// holds the file's lock. The calling sequence:
//
//   FileLock lock(dir, path, name);     // waits while another holder has it
//   if (lock.error() != 0) ...         // creation failed (not "exists"): skip
//   ... read or write the file ...
//   lock.release(label, status, err);  // message if it was never held;
//                                      // the lock file is deleted always
//
// That sequence is written once, in with_file_lock; callers hand it the
// work, which gets the lock, to release it its own way (the local cache
// reader hands out a list read without the lock without the message):
//
//   auto work = [&](FileLock&) -> int32_t { ... read or write ... };
//   return with_file_lock(dir, path, name, dir_error, label, err, work);
//
// The lock is created exclusively, and its holder writes a line naming
// itself into it (lock_holder.h). The wait, attempt by attempt, one
// interval of kLockTiming apart (the first attempt comes without a pause):
//
//   1. Create the lock file exclusively. Created: write the holder record
//      and hold it. Failed other than with "exists": the error.
//   2. Look at what is at the name without following it: gone meanwhile,
//      try again at once (once per pause); not a regular file, fail with
//      EEXIST. A lock file other than the one of the last attempt (device,
//      inode, ctime) is a new holder's: its budget starts now, and its
//      record is read.
//   3. A recorded holder that is gone for certain (lock_holder.h says when
//      the store is certain; asked at most every kHolderCheckMs): take the
//      lock over, and try again at once.
//   4. When the next attempt would come after this lock file's budget
//      (about 60 s, on the monotonic clock): take it over and try again at
//      once; when it cannot be deleted, go on without the lock.
//   5. Sleep one interval; a sleep that reports that the wait is to end
//      ends it with its error number, and nothing is deleted.
//
// Taking over is deleting the lock file if it is still the one that was
// looked at (same device, inode and ctime). Why it is safe: a lock file
// that changed or was replaced since belongs to a holder that is still at
// work, and is left alone; a waiter that deleted the stale file creates its
// own exclusively, so two waiters that take over the same stale lock cannot
// both hold it unless one of them deletes the other's new file between its
// own look and its deletion (where the system cannot check and delete on one
// handle, as POSIX cannot: a window of one stat).
//
// A lock taken over is held like any other, and nothing is said of it.
// Only when the stale lock file cannot be deleted does the operation go on
// without the lock; release() then leaves the message "<label>: Accquire
// File lock [<lock>] failed with error [<status>] " and deletes the lock
// file only if it is still the one found stale. A holder deletes at release
// only the lock file it created (the same device and inode), never one that
// replaced it. Where nothing was created, nothing is deleted: a lock that
// could not be created for another reason than "exists", a name taken by
// something that is not a regular file (a directory, FIFO or link: the
// call fails at once with EEXIST, the creation's error, and a message
// naming the lock), and a wait that its sleep ended (the sleep's error
// number, EINTR when a person stopped the program: nothing was read or
// written, and the lock message names the lock). A lock file that cannot
// be deleted leaves a message naming it and the system's error text; the
// status stays what the operation made it.
#ifndef VADER_STORE_LOCK_H_
#define VADER_STORE_LOCK_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "store/function_ref.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// How long and how often a lock that another holder has is tried again:
// every 2 ms, for 60 s in all. The budget is what a lock left behind costs
// an operation before the lock is taken over, about a minute, which a
// holder that is still working is worth. The interval is short because a
// lock is held only for one small file's read or write (well under a
// millisecond on a local disk): a waiter that looks again every 2 ms takes
// a released lock within 2 ms, where pauses of seconds would keep it
// waiting up to a whole pause after the holder is done. Each attempt (one
// failed exclusive creation and one stat) costs the file system next to
// nothing, so even the 30,000 attempts of a whole budget do not load it.
inline constexpr platform::LockTiming kLockTiming{60000, 2};
// How often a waiter asks again whether a recorded holder still runs, so
// that a holder killed during the wait is noticed within this time.
inline constexpr int kHolderCheckMs = 50;

// A lock name taken by something that is not a regular file (label, lock,
// the creation's error number).
inline constexpr char kMsgLockNotRegular[] =
    "%s: Accquire File lock [%s] failed with error [%d] : it is not a regular file";

class FileLock {
 public:
  // Takes the lock of the file name of the open directory dir (see the top
  // of this header); path is the file's full name, from which the lock's
  // full name is formed for messages. A lock name over 255 characters is
  // refused: error() is then 2060031, nothing is created or deleted, and
  // release() writes a message naming the lock. With dir_error (the error
  // of opening the directory) nothing is tried either: error() is that
  // number, as if the lock could not be created.
  FileLock(platform::DirHandle dir, const std::string& path, const std::string& name,
           int dir_error = 0);
  ~FileLock();  // releases silently if release() was not called
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return held_; }
  // 0, or the C runtime error number of a failed creation (2060031 for a
  // name that is too long). With an error the guarded operation is skipped.
  int32_t error() const { return error_; }
  const std::string& name() const { return path_; }

  // Closes and deletes the lock file this call created (or the stale one
  // it went on without), while it is still that file. When the lock was
  // not held, writes the lock message with label and status into err (when
  // err is given); when it cannot be deleted, the message naming it.
  void release(const char* label, int32_t status, tderrmsg* err);
  // As release() without the message for a lock that was not held; a lock
  // file that cannot be deleted is still named.
  void release_without_lock_message(const char* label, tderrmsg* err);
  // As release() without any message.
  void release_silently() { finish(nullptr, nullptr, nullptr); }
  // For a lock that could not be created: lets it go without deleting
  // anything under its name or writing a message.
  void abandon() { released_ = true; }

 private:
  void wait(const platform::LockTiming& timing);
  // Deletes the lock file found, if it is still that one; false when it
  // cannot be deleted (it may be gone or replaced: then true).
  bool take_over(const platform::FileInfo& found);
  void hold();
  void finish(const char* label, const int32_t* status, tderrmsg* err);

  platform::DirHandle dir_;
  std::string path_;  // full name of the lock file
  std::string name_;  // its name in dir
  intptr_t handle_ = platform::kNoHandle;
  bool held_ = false;
  bool released_ = false;
  bool not_regular_ = false;  // the name is taken by what is not a regular file
  int32_t error_ = 0;
  // What release deletes: the lock file this call created, or the stale
  // one it went on without; nothing otherwise.
  enum class Deletes { kNothing, kOwn, kOwnUnknown, kStale } deletes_ = Deletes::kNothing;
  platform::FileInfo file_;  // that file
};

// What runs under a lock: it gets the lock and returns a status.
using LockedWork = FunctionRef<int32_t(FileLock&)>;

// Takes the lock of name of dir (as FileLock does), runs work while it is
// held (or after the budget without it), releases it with label and work's
// status, and returns that status. When the lock cannot be created (or
// dir_error is set), work does not run: the lock's error is released with
// its message and returned. work may release the lock itself in another
// way (release_without_lock_message); the release after it then does
// nothing.
int32_t with_file_lock(platform::DirHandle dir, const std::string& path, const std::string& name,
                       int dir_error, const char* label, tderrmsg* err, LockedWork work);
// The lock timing in force: a test backend's, or kLockTiming.
platform::LockTiming lock_timing_in_force();

// The pauses of one wait for a lock file (lock_name of dir), on the
// monotonic clock: attempts one interval apart, the first without a pause,
// for as long as the next one still comes within the budget. The backend is
// told when the wait begins (before the first pause) and ends.
//
//   LockWait wait(dir, lock_name, lock_timing_in_force());
//   for (;;) {
//     ... an attempt ...
//     if (!wait.more()) break;              // the budget is spent
//     if (int e = wait.pause()) return e;   // the wait was ended
//   }
class LockWait {
 public:
  LockWait(platform::DirHandle dir, const std::string& lock_name,
           const platform::LockTiming& timing);
  ~LockWait();
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // The budget starts again now (a new holder's lock file).
  void restart();
  // True while another attempt, one interval from now, lies within the
  // budget.
  bool more() const;
  // Sleeps one interval: 0, or the sleep's error number, on which the
  // wait is to end (EINTR: a person stopped the program).
  int pause();
  // The monotonic clock, in nanoseconds.
  static int64_t now_ns();

 private:
  platform::DirHandle dir_;
  const std::string& lock_name_;
  int interval_ms_;
  int64_t budget_ns_;
  int64_t start_ns_;
  bool told_ = false;
};

}  // namespace vader::store

#endif  // VADER_STORE_LOCK_H_
