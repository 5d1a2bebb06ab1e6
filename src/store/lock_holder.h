// What the store's own lock files say of their holder, and how a waiter
// reads it.
//
// The text of a lock file that the store makes is one line:
//
//   "tdlock pid=<pid> start=<start> boot=<boot> pidns=<space>\n"
//
//   pid    the holder's process ID, in decimal;
//   start  when that process started, in decimal, in the system's units
//          (Linux: clock ticks since boot, field 22 of /proc/<pid>/stat;
//          Windows: its creation time, in 100 ns units since 1601);
//   boot   the system's boot ID (Linux: /proc/sys/kernel/random/boot_id);
//   space  the PID namespace the ID belongs to (Linux: the number of
//          /proc/self/ns/pid).
//
// boot and space are "-" where the system has none (Windows). The line is
// at most kLockRecordMax bytes; it is written with one call right after the
// exclusive creation, is not flushed (a lock does not outlive a power cut
// that matters: the next boot has another boot ID), and is never changed.
// An empty lock file (as other programs make, or one whose holder stopped
// before writing) or any other text is no record.
//
// A waiter (FileLock, lock.h) that finds a lock file reads its record
// once for each lock file it meets (the same device, inode and ctime), and
// takes the lock over at once when the holder is gone for certain: the
// system says so (ProcessState::kGone: another boot, no such process, one
// with the ID that started at another time, or one that has ended), and the
// directory lies on a local file system. On a network file system the
// holder may be a process of another machine, whose boot and process IDs
// mean nothing here: there, and for a lock without a record, the waiter
// waits the whole budget. On Windows the holder keeps its lock file open
// without delete sharing, so that a live holder's lock cannot be deleted
// by anyone while it is held, whatever its record says.
#ifndef VADER_STORE_LOCK_HOLDER_H_
#define VADER_STORE_LOCK_HOLDER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vader::store {

inline constexpr size_t kLockRecordMax = 200;

// The record of who; "" when who has no process ID.
std::string format_lock_record(const platform::ProcessIdentity& who);
// True when text is one whole record (its line feed included), with *who
// filled in.
bool parse_lock_record(std::string_view text, platform::ProcessIdentity* who);

// True when a and b are one lock file, unchanged: the same device and
// inode, and the same ctime (a lock file replaced by another, or one
// written since, is another holder's).
bool same_lock_file(const platform::FileInfo& a, const platform::FileInfo& b);

// What a lock file says of its holder.
struct LockHolder {
  int error = 0;          // 0, or why it could not be read (kNotPlainFile...)
  bool recorded = false;  // it holds a record
  platform::ProcessIdentity who;
  platform::FileInfo info;  // the file read, when error is 0
};
// Reads name of dir as a lock file: not through a symbolic link, without
// blocking, only a regular file, at most kLockRecordMax bytes.
LockHolder read_lock_holder(platform::DirHandle dir, const std::string& name);

// Whether the record's holder is gone for certain, as the store judges it:
// only on a local file system (kind), where the system says kGone.
bool holder_gone(const LockHolder& holder, platform::FileSystemKind kind);

}  // namespace vader::store

#endif  // VADER_STORE_LOCK_HOLDER_H_
