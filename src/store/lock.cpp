// Lock files (lock.h) and the record of their holder (lock_holder.h).
#include "store/lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/platform.h"
#include "store/files.h"
#include "store/guarded_read.h"
#include "store/layout.h"
#include "store/lock_holder.h"
#include "store/messages.h"
#include "vaderavovoririz/status.h"

namespace vader::store {

using platform::env;
using platform::FileInfo;

namespace {

constexpr int64_t kNsPerMs = 1000000;

// A boot or namespace text of the record: what the system gives, or "-".
bool record_word(std::string_view word) {
  if (word.empty() || word.size() > 64) return false;
  for (char c : word) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool decimal(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Takes "<key>=<value>" followed by end (a blank or the line feed) off the
// front of text.
bool take_field(std::string_view* text, std::string_view key, char end, std::string_view* value) {
  if (text->substr(0, key.size()) != key || text->size() <= key.size() ||
      (*text)[key.size()] != '=') {
    return false;
  }
  text->remove_prefix(key.size() + 1);
  const size_t stop = text->find(end);
  if (stop == std::string_view::npos) return false;
  *value = text->substr(0, stop);
  text->remove_prefix(stop + 1);
  return true;
}

}  // namespace

std::string format_lock_record(const platform::ProcessIdentity& who) {
  if (who.pid <= 0) return std::string();
  const std::string boot = who.boot.empty() ? "-" : who.boot;
  const std::string space = who.space.empty() ? "-" : who.space;
  if (!record_word(boot) || !record_word(space)) return std::string();
  char line[kLockRecordMax + 1];
  const int n =
      std::snprintf(line, sizeof line, "tdlock pid=%lld start=%llu boot=%s pidns=%s\n",
                    static_cast<long long>(who.pid), static_cast<unsigned long long>(who.start),
                    boot.c_str(), space.c_str());
  if (n <= 0 || static_cast<size_t>(n) > kLockRecordMax) return std::string();
  return std::string(line, static_cast<size_t>(n));
}

bool parse_lock_record(std::string_view text, platform::ProcessIdentity* who) {
  if (text.size() > kLockRecordMax) return false;
  constexpr std::string_view kStart = "tdlock ";
  if (text.substr(0, kStart.size()) != kStart) return false;
  text.remove_prefix(kStart.size());
  std::string_view pid;
  std::string_view start;
  std::string_view boot;
  std::string_view space;
  if (!take_field(&text, "pid", ' ', &pid) || !take_field(&text, "start", ' ', &start) ||
      !take_field(&text, "boot", ' ', &boot) || !take_field(&text, "pidns", '\n', &space) ||
      !text.empty()) {
    return false;
  }
  platform::ProcessIdentity id;
  uint64_t number = 0;
  if (!decimal(pid, &number) || number == 0 || number > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  id.pid = static_cast<int64_t>(number);
  if (!decimal(start, &id.start) || !record_word(boot) || !record_word(space)) return false;
  id.boot = boot == "-" ? std::string() : std::string(boot);
  id.space = space == "-" ? std::string() : std::string(space);
  *who = std::move(id);
  return true;
}

bool same_lock_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.ctime_ns == b.ctime_ns;
}

LockHolder read_lock_holder(platform::DirHandle dir, const std::string& name) {
  LockHolder holder;
  std::string text;
  holder.error = read_plain_file(dir, name, kLockRecordMax, 0, &text, &holder.info);
  if (holder.error == 0) holder.recorded = parse_lock_record(text, &holder.who);
  return holder;
}

bool holder_gone(const LockHolder& holder, platform::FileSystemKind kind) {
  const bool local =
      kind == platform::FileSystemKind::kLocal || kind == platform::FileSystemKind::kCoarseTimes;
  return holder.recorded && local &&
         env().process_state(holder.who) == platform::ProcessState::kGone;
}

FileLock::FileLock(platform::DirHandle dir, const std::string& path, const std::string& name,
                   int dir_error)
    : dir_(dir), path_(lock_name_of(path)), name_(lock_name_of(name)) {
  if (!lock_name_fits(path)) {
    // A shortened name could be the lock of another file: refuse instead.
    error_ = kStatusOutOfSpace;
    return;
  }
  if (dir_error != 0) {
    error_ = dir_error;
    return;
  }
  wait(lock_timing_in_force());
}

LockWait::LockWait(platform::DirHandle dir, const std::string& lock_name,
                   const platform::LockTiming& timing)
    : dir_(dir),
      lock_name_(lock_name),
      interval_ms_(timing.interval_ms > 0 ? timing.interval_ms : 1),
      budget_ns_(static_cast<int64_t>(timing.budget_ms) * kNsPerMs),
      start_ns_(now_ns()) {}

LockWait::~LockWait() {
  if (told_) env().end_lock_wait();
}

int64_t LockWait::now_ns() { return env().monotonic_ns(); }

void LockWait::restart() { start_ns_ = now_ns(); }

bool LockWait::more() const {
  return now_ns() - start_ns_ + static_cast<int64_t>(interval_ms_) * kNsPerMs < budget_ns_;
}

int LockWait::pause() {
  if (!told_) {
    told_ = true;
    env().begin_lock_wait(dir_, lock_name_);
  }
  return env().sleep_ms(interval_ms_);
}

void FileLock::wait(const platform::LockTiming& timing) {
  platform::Env& e = env();
  LockWait wait(dir_, name_, timing);
  // The lock file this budget is for, and what it says of its holder.
  bool seen = false;
  FileInfo found;
  LockHolder holder;
  int64_t next_check = 0;
  std::optional<platform::FileSystemKind> kind;
  bool again_at_once = true;
  // This process's record, written into the lock file it creates. Where the
  // system cannot tell who this process is, the lock file stays empty, as
  // other programs make theirs: waited for, for the whole budget.
  platform::ProcessIdentity self;
  const std::string record = e.own_process(&self) == 0 ? format_lock_record(self) : "";
  for (;;) {
    const int created = e.create_lock_at(dir_, name_, record, &handle_);
    if (created == 0) {
      hold();
      return;
    }
    if (created != EEXIST) {
      error_ = created;
      return;
    }
    FileInfo now;
    const int looked = e.stat_at(dir_, name_, &now);
    if (looked == ENOENT && again_at_once) {
      again_at_once = false;  // released meanwhile
      continue;
    }
    if (looked == 0 && now.type != platform::FileType::kRegular) {
      // A directory, FIFO or link is no lock that anyone releases.
      error_ = EEXIST;
      not_regular_ = true;
      return;
    }
    const int64_t at = LockWait::now_ns();
    if (looked == 0 && (!seen || !same_lock_file(now, found))) {
      seen = true;
      found = now;
      wait.restart();
      holder = read_lock_holder(dir_, name_);
      // A record read from another file than the one looked at (replaced
      // or written since) is left for the next attempt, which sees it.
      if (holder.error != 0 || !same_lock_file(holder.info, found)) holder.recorded = false;
      next_check = at;
    }
    if (seen && holder.recorded && at >= next_check) {
      next_check = at + kHolderCheckMs * kNsPerMs;
      if (!kind) kind = file_system_kind(dir_);
      if (holder_gone(holder, *kind) && take_over(found)) {
        seen = false;
        continue;
      }
    }
    if (!wait.more()) {
      // The budget of this lock file is spent: it is stale.
      if (seen && take_over(found)) {
        seen = false;
        continue;
      }
      // It stays: go on without the lock, and at release delete it only
      // if it is still the file found stale.
      if (seen) {
        deletes_ = Deletes::kStale;
        file_ = found;
      }
      return;
    }
    const int slept = wait.pause();
    if (slept != 0) {
      error_ = slept;  // the wait was ended: nothing is deleted or written
      return;
    }
    again_at_once = true;
  }
}

bool FileLock::take_over(const FileInfo& found) {
  FileInfo now;
  int err = env().stat_at(dir_, name_, &now);
  if (err == ENOENT) return true;
  if (err != 0) return false;
  if (!same_lock_file(now, found)) return true;  // another holder's now: wait for it
  // Deleted only while it is that file (on one handle where the system
  // allows it).
  err = remove_same_file(dir_, name_, found);
  return err == 0 || err == ENOENT || err == kOtherFileAtName;
}

void FileLock::hold() {
  held_ = true;
  deletes_ = env().stat_file(handle_, &file_) == 0 ? Deletes::kOwn : Deletes::kOwnUnknown;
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
    } else if (not_regular_) {
      set_message(err, kMsgLockNotRegular, label, path_.c_str(), error_);
    } else if (!held_) {
      set_message(err, kMsgLockFailed, label, path_.c_str(), *status);
    }
  }
  if (held_) {
    env().close_file(handle_);
    held_ = false;
  }
  // Only this call's own lock file, or the stale one it went on without,
  // and only while it is still that file: a lock that replaced it is a
  // newer holder's.
  int e = 0;
  switch (deletes_) {
    case Deletes::kNothing:
      return;
    case Deletes::kOwnUnknown:
      e = env().remove_at(dir_, name_);
      break;
    case Deletes::kOwn:
      e = remove_same_file(dir_, name_, file_);
      // Where the name cannot be looked at, it is still taken for this
      // call's own: a lock left behind would cost the next caller a budget.
      if (e != 0 && e != ENOENT && e != kOtherFileAtName) e = env().remove_at(dir_, name_);
      break;
    case Deletes::kStale: {
      FileInfo now;
      e = env().stat_at(dir_, name_, &now);
      if (e == 0) e = same_lock_file(now, file_) ? remove_same_file(dir_, name_, file_) : ENOENT;
      break;
    }
  }
  deletes_ = Deletes::kNothing;
  // One that stays would hold up the next caller for the whole budget: say
  // so (the lock message of a lock never held already names it).
  if (e != 0 && e != ENOENT && e != kOtherFileAtName && error_ == 0 && label != nullptr) {
    set_message(err, kMsgLockNotDeleted, label, path_.c_str(), e, env().error_text(e).c_str());
  }
}

}  // namespace vader::store
