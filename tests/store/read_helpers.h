// Helpers for the tests of reads without the lock: a platform backend whose
// clock, file times and file system kind a test sets, which counts what a
// read did in the directory, and which lets a test act in the middle of a
// read.
#ifndef VADER_TESTS_STORE_READ_HELPERS_H_
#define VADER_TESTS_STORE_READ_HELPERS_H_

#include <cerrno>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "store/internal.h"

namespace vader::testing {

inline bool is_lock_name(const std::string& name) {
  static const std::string suffix = store::kLockSuffix;
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class ReadEnv : public platform::EnvWrapper {
 public:
  explicit ReadEnv(platform::Env* target = &platform::default_env()) : EnvWrapper(target) {}

  // The clock runs this far ahead, so that files written a moment ago are
  // at rest (kRecentChangeNs and a second) or just changed (0).
  static constexpr int64_t kAtRest = store::kRecentChangeNs + 1'000'000'000LL;
  int64_t clock_ahead_ns = kAtRest;
  // Times in whole seconds, as a file system that keeps no fractions.
  bool whole_seconds = false;
  // Added to the times of every status taken (a change that a test makes
  // visible without waiting for the file system's clock to move).
  int64_t mtime_shift_ns = 0;
  int64_t ctime_shift_ns = 0;
  // The file system kind to report; kUnknown: the real one.
  platform::FileSystemKind kind = platform::FileSystemKind::kUnknown;
  // The error of creating a lock file; 0: the real result.
  int lock_create_error = 0;
  platform::LockTiming timing{40, 2};

  // Called before each read of a file's content (not of a listing), and on
  // every sleep (with the number of sleeps so far).
  std::function<void()> on_read;
  std::function<void(int)> on_sleep;

  int lock_creations = 0;     // locks made by the code
  int directory_changes = 0;  // creations, renames, deletions, directory syncs
  int lock_deletions = 0;     // of lock files, tried
  int sleeps = 0;

  int64_t now_ns() const override { return target()->now_ns() + clock_ahead_ns; }
  platform::LockTiming lock_timing() const override { return timing; }
  void sleep_ms(int) override {
    ++sleeps;
    if (on_sleep) on_sleep(sleeps);
  }
  int file_system_of(platform::DirHandle d, platform::FileSystemKind* k) override {
    int e = target()->file_system_of(d, k);
    if (e == 0 && kind != platform::FileSystemKind::kUnknown) *k = kind;
    return e;
  }
  int stat_at(platform::DirHandle d, const std::string& n, platform::FileInfo* i) override {
    int e = target()->stat_at(d, n, i);
    if (e == 0) coarsen(i);
    return e;
  }
  int stat_file(platform::FileHandle f, platform::FileInfo* i) override {
    int e = target()->stat_file(f, i);
    if (e == 0) coarsen(i);
    return e;
  }
  int read(platform::FileHandle f, char* b, size_t n, size_t* g) override {
    if (on_read) on_read();
    return target()->read(f, b, n, g);
  }
  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    ++directory_changes;
    if (is_lock_name(n)) {
      if (lock_create_error != 0) return lock_create_error;
      int e = target()->create_at(d, n, f);
      if (e == 0) ++lock_creations;
      return e;
    }
    return target()->create_at(d, n, f);
  }
  int rename_at(platform::DirHandle d, const std::string& f, const std::string& t) override {
    ++directory_changes;
    return target()->rename_at(d, f, t);
  }
  int remove_at(platform::DirHandle d, const std::string& n) override {
    ++directory_changes;
    if (is_lock_name(n)) ++lock_deletions;
    return target()->remove_at(d, n);
  }
  int sync_dir(platform::DirHandle d) override {
    ++directory_changes;
    return target()->sync_dir(d);
  }

 private:
  void coarsen(platform::FileInfo* info) const {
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
