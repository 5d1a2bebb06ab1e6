// Helpers for the tests of reads without the lock: the tests' FaultEnv with
// a clock, file times and a file system kind that a test sets, and counts
// of what a read did in the directory.
#ifndef VADER_TESTS_STORE_READ_HELPERS_H_
#define VADER_TESTS_STORE_READ_HELPERS_H_

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "store/guarded_read.h"
#include "store/layout.h"
#include "store/store_helpers.h"
#include "testing/fault_env.h"

namespace vader::testing {

inline bool is_lock_name(const std::string& name) {
  return file_kind(name) == store::FileKind::kLockOf;
}

class ReadEnv : public FaultEnv {
 public:
  // The clock runs this far ahead, so that files written a moment ago are
  // at rest (kRecentChangeNs and a second) or just changed (0).
  static constexpr int64_t kAtRest = store::kRecentChangeNs + 1'000'000'000LL;

  ReadEnv() { timing = {40, 2}; }

  int64_t clock_ahead_ns = kAtRest;
  // Times in whole seconds, as a file system that keeps no fractions.
  bool whole_seconds = false;
  // Added to the times of every status taken (a change that a test makes
  // visible without waiting for the file system's clock to move).
  int64_t mtime_shift_ns = 0;
  int64_t ctime_shift_ns = 0;
  // The file system kind to report; kUnknown: the real one.
  platform::FileSystemKind kind = platform::FileSystemKind::kUnknown;

  int64_t now_ns() const override { return FaultEnv::now_ns() + clock_ahead_ns; }
  int file_system_of(platform::DirHandle d, platform::FileSystemKind* k) override {
    int e = FaultEnv::file_system_of(d, k);
    if (e == 0 && kind != platform::FileSystemKind::kUnknown) *k = kind;
    return e;
  }
  int file_system_of_file(platform::FileHandle f, platform::FileSystemKind* k) override {
    int e = FaultEnv::file_system_of_file(f, k);
    if (e == 0 && kind != platform::FileSystemKind::kUnknown) *k = kind;
    return e;
  }
  int stat_at(platform::DirHandle d, const std::string& n, platform::FileInfo* i) override {
    int e = FaultEnv::stat_at(d, n, i);
    if (e == 0) adjust(i);
    return e;
  }
  int stat_file(platform::FileHandle f, platform::FileInfo* i) override {
    int e = FaultEnv::stat_file(f, i);
    if (e == 0) adjust(i);
    return e;
  }
  int stat_dir(platform::DirHandle d, platform::FileInfo* i) override {
    int e = FaultEnv::stat_dir(d, i);
    if (e == 0) adjust(i);
    return e;
  }

  // Lock files made, and deletions of lock files tried.
  int lock_creations() const { return lock_calls(Op::kCreateAt, true); }
  int lock_deletions() const { return lock_calls(Op::kRemoveAt, false); }
  // Calls that create, rename or delete in a directory, or sync one; tried
  // or made.
  int directory_changes() const {
    return count(Op::kCreateAt) + count(Op::kRenameAt) + count(Op::kRemoveAt) + count(Op::kSyncDir);
  }
  // Fails every creation of a lock file with error.
  void refuse_locks(int error) {
    fail(Op::kCreateAt, 1, error, true, [](const std::string& n) { return is_lock_name(n); });
  }

 private:
  int lock_calls(Op op, bool made_only) const {
    return static_cast<int>(std::count_if(record().begin(), record().end(), [&](const EnvCall& c) {
      return c.op == op && is_lock_name(c.name) && (!made_only || c.result == 0);
    }));
  }
  void adjust(platform::FileInfo* info) const {
    info->mtime_ns += mtime_shift_ns;
    info->ctime_ns += ctime_shift_ns;
    if (!whole_seconds) return;
    constexpr int64_t kSecond = 1'000'000'000;
    info->mtime_ns -= info->mtime_ns % kSecond;
    info->ctime_ns -= info->ctime_ns % kSecond;
  }
};

}  // namespace vader::testing

#endif  // VADER_TESTS_STORE_READ_HELPERS_H_
