// Reading a guarded file (a configuration file, the local cache drive file)
// without its lock where that is safe, and under it (lock.h) otherwise.
//
// The store's own writers never change a file in place: they write a
// temporary file, flush it and rename it over the old one (files.h), so any
// reader sees either the old file or the new one, whole. The lock file
// protects readers from writers that write in place (older programs on the
// same machine): such a writer creates "<file>_tdlock", truncates and
// rewrites the file in several pieces, and deletes the lock.
//
// A single read (read_at_rest) makes five calls:
//
//   0. t0 = the reader's clock (no system call on Linux: the vDSO).
//   1. open the file at its full path (O_NOFOLLOW | O_NONBLOCK: a symlink
//      at the file's own name is refused, a FIFO does not block);
//   2. one read of the whole area (at least the file's 10240 bytes and one
//      more): it must stop short of the area's end, that is at the end of
//      the file;
//   3. the lock file is absent (an lstat of its full name);
//   4. fstat of the open file: a regular file of no more bytes than were
//      read (fewer in Windows text mode), on a local file system with fine
//      times, whose ctime is at least kRecentChangeNs older than t0;
//   5. close.
//
// Why it is safe. Every change of a file's content or size sets its ctime
// to the file system's clock at that moment, which is this machine's clock
// less at most one tick of the coarse clock from which file times are taken
// (a few milliseconds). A change made at or after t0 therefore leaves a
// ctime later than t0 - kRecentChangeNs, and step 4 sees it: when step 4
// passes, the file did not change from t0 to step 4, so the read of step 2,
// which reached the end, is the file as it was at t0, whole. It may still be
// torn: a writer in place that stopped in the middle of its text before
// t0 - kRecentChangeNs and still holds its lock has left old times on a
// torn file. Only its lock shows it, and step 3 sees that lock: a writer
// that held the lock at step 3 is seen; one that let it go between t0 and
// step 3 wrote the rest of its text first (a writer lets its lock go when
// it is done), which step 4 sees. A writer that died with the lock held
// leaves the lock, and the locked read takes it over after the budget; one
// that deleted its lock with its text half written left a torn file that a
// locked read takes as well. The recency rule cannot go: two changes within
// one tick of the file system's clock can leave the same times, so a file
// changed a moment ago is read under its lock. The lock check cannot go
// either: times alone say nothing of a writer that stalls with the lock
// held.
//
// The directory is not opened: the configuration directory belongs to the
// administrator, and the read neither creates nor deletes anything in it, so
// a path exchanged meanwhile gives at most the text of another file that
// the same checks found at rest and unlocked. At any doubt (an open that
// fails, a lock, a recent change, a network or coarse-time file system,
// times without a fraction of a second, a file larger than the area) the
// file is read with read_guarded_file, through the directory's handle.
//
// read_guarded_file tries a validated read first (lock absent, open and
// fstat, one read of size + 1, lock still absent, fstat unchanged: device,
// inode, size, mtime, ctime) and otherwise reads under the lock: waiting
// for a holder and taking a stale lock over after the whole budget. A held
// or stale lock is therefore met as every locked operation meets it, and a
// reader deletes a lock file only where that locked read does. Where the
// times do not tell, the lock is taken: on a network file system (another
// machine's clock sets the times), on one with coarse times (FAT, HFS+: a
// change within their second leaves the times as they were), for a file
// whose times have no fraction of a second (a file system that keeps whole
// seconds, such as ext4 with small inodes), and where the kind of file
// system cannot be told.
//
// A file system mounted read-only. Nothing can change a file there in
// place, so before it takes the lock a reader asks whether the directory's
// mount is read-only, and if the file's mount is too, it reads the file at
// once, whatever lock file is there (a stale one costs nothing).
//
// Readers that cannot create the lock. When the lock cannot be created
// because the directory is not writable to the caller (EACCES, EROFS) or the
// file system has no room for it (ENOSPC, a used-up quota), the reader cannot
// take the lock and cannot have a writer wait: it makes the validated read
// once per interval of the lock timing, for the whole budget; a file that
// kept being locked or changing is reported busy (kStatusFileBusy). Where
// the reader cannot even look for the lock file (a directory that it may
// list but not search), the lock's error stands. There the rule of a recent
// change still holds (a file just written is read once it is older than
// kRecentChangeNs), while the kind of file system is not asked: a read
// validated by the lock file and by the times is the best such a reader
// can make.
//
// The gather (read_td_config_files_to_buf): the listing shows which lock
// files exist, so a file without one in the listing is read with three
// calls (read_listed_file: open through the directory's handle, one read,
// close). The directory's status is taken before the listing and after the
// last read: its times must be older than kRecentChangeNs before
// (directory_at_rest), and unchanged after (directory_unchanged). Creating
// or deleting a lock file changes the directory's times, so then no lock
// was made or deleted from before the listing to the end, and a file whose
// lock was not listed had no writer in place meanwhile: each file read is
// whole. When the directory changed, or was changed a moment before, every
// file read so is read again one by one with read_guarded_file.
#ifndef VADER_STORE_GUARDED_READ_H_
#define VADER_STORE_GUARDED_READ_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/function_ref.h"
#include "store/lock.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// A file whose status changed less than this long ago is read under its
// lock (its ctime may not yet tell a change that follows within the same
// tick of the file system's clock).
inline constexpr int64_t kRecentChangeNs = 3'000'000'000LL;

// A reader that cannot create the lock because the directory is not
// writable, and whose reads without it kept finding the file locked or
// changing, for the whole lock budget: the C runtime's error number for a
// busy resource, as the store returns the runtime's error number for lock
// files that cannot be made (label, file, lock).
inline constexpr int32_t kStatusFileBusy = EBUSY;
inline constexpr char kMsgFileBusy[] =
    "%s: File [%s] is busy: its lock [%s] cannot be created, and it kept changing while read "
    "without it";
// An inspection that found a file changing at every read without its lock
// (label, file, lock).
inline constexpr char kMsgFileChanging[] =
    "%s: File [%s] kept changing while read without its lock [%s]";

// The text of a file as read, in an area that the reads of one operation
// share (a gather reads every file into the same one).
class ReadBuffer {
 public:
  // An area of at least size bytes; what was read before is gone.
  char* reserve(size_t size);
  // As reserve, keeping the first keep bytes of what was read.
  char* grow(size_t size, size_t keep);
  void set_length(size_t length) { length_ = length; }
  size_t capacity() const { return capacity_; }
  std::string_view text() const { return std::string_view(data_.get(), length_); }
  // The lock's name for the file name, made in a string of the buffer's
  // (the operation's reads make it without allocating each time).
  const std::string& lock_name(const std::string& name);

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t length_ = 0;
  std::string lock_name_;
};

// What a reader does with a file, once: read_error is 0 when text is the
// whole file, as one writer left it; otherwise why the file could not be
// read (kNotPlainFile, or the C runtime's error number of opening or
// reading it), with text empty. lock is the file's lock when the file was
// read under it (held, or not held after the budget), for the work to
// release it its own way; nullptr when the file was read without it.
using ReadWork = FunctionRef<int32_t(int read_error, std::string_view text, FileLock* lock)>;

// The kind of file system of dir, as the readers judge it: kUnknown when it
// cannot be told.
platform::FileSystemKind file_system_kind(platform::DirHandle dir);

// The single read of path without its lock and without its directory (the
// five calls above), into the caller's area of size bytes: true when the
// area holds the whole file (*length bytes), at rest, as one writer left
// it; false at any doubt (a file that does not fit included), with nothing
// changed anywhere (the caller then reads it with read_guarded_file).
// Makes no heap allocation.
bool read_at_rest(const char* path, char* area, size_t size, size_t* length);

// The gather's checks of its directory (see the gather above). Before the
// listing: true when dir lies on a local file system (kind) and its times
// are fine and older than kRecentChangeNs; before holds its status. After
// the last read: true when the status is still before.
bool directory_at_rest(platform::DirHandle dir, platform::FileSystemKind kind,
                       platform::FileInfo* before);
bool directory_unchanged(platform::DirHandle dir, const platform::FileInfo& before);
// Reads name of dir with an open, one read and a close: true when buffer
// holds the whole file (the read stopped short of the area).
bool read_listed_file(platform::DirHandle dir, const std::string& name, ReadBuffer* buffer);

// Reads name of dir (path is its full name, for messages; kind the file
// system of dir) and runs work with what it read: without the lock where
// that is safe, under it otherwise. Returns work's status; as
// with_file_lock, the lock's error when it cannot be created for another
// reason than "exists" or the directory being read-only to the caller (and
// dir_error when it is set); or kStatusFileBusy with kMsgFileBusy. The file
// is read into buffer. Nothing is created or deleted in dir except by the
// locked read, which creates the lock and deletes it before it returns (and
// deletes a lock left behind by another only after the whole budget).
int32_t read_guarded_file(platform::DirHandle dir, int dir_error, platform::FileSystemKind kind,
                          const std::string& path, const std::string& name, const char* label,
                          tderrmsg* err, ReadBuffer* buffer, ReadWork work);

}  // namespace vader::store

#endif  // VADER_STORE_GUARDED_READ_H_
