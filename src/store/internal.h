// Internals shared by the parts of the configuration store.
//
// Directories. Every operation opens the directory it works in once, at its
// start (the configuration directory, a drive's directory), and from then on
// creates, reads, renames and deletes relative to that handle: a path that
// changes meanwhile (a component exchanged or replaced by a symlink) changes
// nothing that the operation does. Symlinks in the path itself are followed
// when the directory is opened; at the file names inside it they are not.
//
// Lock files. Every write of a configuration file or of the local cache
// drive file, and every read that cannot be made safely without it (see
// guarded_read.cpp), holds "<file>_tdlock":
//
//   FileLock lock(dir, path, name);  // waits while another holder has it
//   if (lock.error() != 0) ...      // creation failed (not "exists"): skip
//   ... read or write the file ...
//   lock.release(label, status, err);  // message if it was never held;
//                                      // the lock file is deleted always
//
// That sequence is written once, in with_file_lock (lock.cpp); callers
// hand it the work:
//
//   auto work = [&](FileLock&) -> int32_t { ... read or write ... };
//   return with_file_lock(dir, path, name, dir_error, label, err, work);
//
// The lock is created exclusively, and its holder writes a line naming
// itself into it (lock.h). While another lock file exists, creation is
// retried every interval of kLockTiming, and the budget (about 60 s) is
// measured on the monotonic clock, for that one lock file (the same
// device, inode and ctime): a lock file replaced meanwhile is a new
// holder's, and the budget starts again for it. The lock is taken over,
// that is deleted if it is still that file and then created anew:
//
//   - at once, when its record names a holder that is gone for certain
//     (lock.h says when the store is certain);
//   - after the whole budget otherwise (an empty lock file, as other
//     programs make, one that cannot be read, a holder still running).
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
//
// Files are replaced atomically (write_file_atomic): the whole text goes to a
// temporary file in the same directory whose name does not begin with "td_",
// is flushed, and is renamed over the target; a failure leaves the previous
// file as it was and no temporary behind. The temporary's name is the
// target's own, so one that a crash left is removed by the next write.
//
// Operations that create or delete ID files keep an intent record in the
// configuration directory while they do (intent.h), so that an interrupted
// one is finished or rolled back by the next operation on the same
// configuration.
//
// Blobs are read with the entry scan (EntryScanner): it finds the next
// "name=<prefix>..." entry at or after its cursor and cuts out its key and
// value; keys and values longer than 255 characters are refused (2060031),
// not cut.
#ifndef VADER_STORE_INTERNAL_H_
#define VADER_STORE_INTERNAL_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "store/layout.h"
#include "vaderavovoririz/blob_scan.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// The label of the configuration file's writer, whose refusals of names
// blob application repeats before it writes anything.
inline constexpr char kConfigWriteLabel[] = "write_config_file_from_var";

// The store's messages; each begins with the label of the function that
// writes it.
inline constexpr char kMsgLockFailed[] = "%s: Accquire File lock [%s] failed with error [%d] ";
inline constexpr char kMsgOpenFailed[] = "%s: File open for file [%s] failed.";
inline constexpr char kMsgWriteFailed[] = "%s: Write to file [%s] failed with error [%d : %s].";
inline constexpr char kMsgInvalidInput[] = "%s: Invalid input";
inline constexpr char kMsgNoMemory[] = "%s: malloc failed";
// A key or value of a blob entry over 255 characters (label, key).
inline constexpr char kMsgEntryTooLong[] = "%s: Entry [%s] is longer than 255 characters";
// A file, lock or listing name over its limit (label, name).
inline constexpr char kMsgNameTooLong[] = "%s: Name [%s] is too long";
// A storage server or LSU name that would leave the directory (label, what, name).
inline constexpr char kMsgBadName[] = "%s: Invalid %s name [%s]";
// A value that would break a file's lines (label, key).
inline constexpr char kMsgLineFeed[] = "%s: Value of [%s] holds a line feed";
// A lock file that could not be deleted (label, lock, error number, its text).
inline constexpr char kMsgLockNotDeleted[] =
    "%s: Delete of file lock [%s] failed with error [%d : %s]";
// A configuration file that holds another storage server and LSU than the
// names it was asked for by (label, file, its server, its LSU, asked server,
// asked LSU).
inline constexpr char kMsgForeignConfig[] =
    "%s: Configuration file [%s] belongs to [%s / %s], not to [%s / %s]";

// Formats a message into err (when given), cut to its 256 bytes.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void set_message(tderrmsg* err, const char* format, ...);

// Runs the body of an exported store function. Nothing thrown inside (an
// allocation that fails in a std::string or std::vector) reaches the caller:
// it becomes 2060002 and, with a label and a message record, "<label>:
// malloc failed".
template <typename Body>
int32_t guarded(const char* label, tderrmsg* err, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    if (label != nullptr) set_message(err, kMsgNoMemory, label);
    return kStatusNoMemory;
  }
}

// --- Lock files ---------------------------------------------------------------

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

// A reference to a callable (a lambda of the caller's frame), for the call
// only: it copies nothing.
template <typename Signature>
class FunctionRef;
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<
                            !std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& work)  // NOLINT: made from any callable, for the call only
      : work_(const_cast<void*>(static_cast<const void*>(&work))),
        call_([](void* w, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(w))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(work_, std::forward<Args>(args)...); }

 private:
  void* work_;
  R (*call_)(void*, Args...);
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

// --- Reading a guarded file ---------------------------------------------------------
//
// Readers of a guarded file read it without its lock when no lock file is
// there and the file is at rest, and validate what they read; otherwise,
// and whenever validation fails, under the lock as above (guarded_read.cpp
// gives the order of the steps and why it is safe).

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

// Drive records that a gather reuses from file to file. A configuration
// read with a pool holds its drives there, not on the heap, until the next
// read with the same pool; its list is never given to free_tdlist.
class DrivePool {
 public:
  // Every record is free again.
  void reset() { used_ = 0; }
  // The record that the next drive group is read into.
  transferdrive* open_slot();
  // That record holds a complete drive: it is taken, with no next.
  transferdrive* take_slot();

 private:
  std::vector<std::unique_ptr<transferdrive>> slots_;
  size_t used_ = 0;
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

// The single read of path without its lock and without its directory (see
// guarded_read.cpp), into the caller's area of size bytes: true when the
// area holds the whole file (*length bytes), at rest, as one writer left
// it; false at any doubt (a file that does not fit included), with nothing
// changed anywhere (the caller then reads it with read_guarded_file).
// Makes no heap allocation.
bool read_at_rest(const char* path, char* area, size_t size, size_t* length);

// The gather's checks of its directory (see guarded_read.cpp). Before the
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

// --- Texts ----------------------------------------------------------------------

// Appends pieces to a zero-terminated text area under the room rule: a piece
// of length L goes in only when L is less than the room (the free bytes, the
// terminating zero included); the room then shrinks by L and the text stays
// terminated.
class TextAppender {
 public:
  TextAppender(char* text, uint64_t* room);
  // False (nothing appended) when the piece does not fit.
  bool append(std::string_view piece);
  // The three pieces as one piece (an entry made of its template's texts
  // and its value).
  bool append(std::string_view first, std::string_view second, std::string_view third);
  size_t length() const { return length_; }

 private:
  char* text_;
  uint64_t* room_;
  size_t length_;
};

// Appends a configuration's blob entries (write_td_var_to_buf without the
// search for the end of the text).
int32_t append_config_entries(TextAppender& out, const transferdrive_config& config);
// True when a file line made from a template holds no line feed but the
// one that ends it.
inline bool single_line(std::string_view line) {
  return line.find('\n') + 1 == line.size();
}
// The key of a line template: the text before its "=".
inline std::string key_of(std::string_view format) {
  return std::string(format.substr(0, format.find('=')));
}

// printf into a 10240-byte area, as the store formats every line and entry.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string format_line(const char* format, ...);

// A fixed text field of a record as text: up to its zero byte, or all of it
// when it has none.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  return std::string_view(field, bounded_length(field, N));
}

// --- Files ----------------------------------------------------------------------

// A file of a directory, for one operation: the directory opened once and
// the file's name in it.
struct DirFile {
  platform::ScopedDir dir;
  int dir_error = 0;  // 0, or why the directory could not be opened
  std::string path;   // the full name, for messages
  std::string name;   // the name in dir
  // Opens the directory part of path ("" opens the current directory).
  explicit DirFile(const std::string& full_path);
};

// Replaces name of dir with text atomically; 0 or a C runtime error number.
// Its temporary is the target's own (temporary_name_of), so that one left
// by an interrupted write is removed by the next write of the same file.
int write_file_atomic(platform::DirHandle dir, const std::string& name, std::string_view text);

// What read_plain_file refuses to read: not a regular file, a symlink, more
// links than allowed, or more bytes than the limit.
inline constexpr int kNotPlainFile = -1;
// Reads name of dir whole, in text mode, without following a symlink at
// name and without blocking on a FIFO or device. Only a regular file is
// read, with at most max_links links when max_links is not 0, and at most
// limit bytes. 0; kNotPlainFile; or the C runtime error number of opening
// (ELOOP at a symlink is kNotPlainFile) or reading. info, when given, gets
// what the opened file was.
int read_plain_file(platform::DirHandle dir, const std::string& name, size_t limit,
                    uint64_t max_links, std::string* text, platform::FileInfo* info = nullptr);
// What remove_same_file answers when another file has taken the name (the
// Windows runtime has no ESTALE).
inline constexpr int kOtherFileAtName = platform::kNotSameFile;
// Deletes name of dir when it still is the file described by info (same
// device and inode); 0, kOtherFileAtName when another file has taken the
// name, or the C runtime error number.
int remove_same_file(platform::DirHandle dir, const std::string& name,
                     const platform::FileInfo& info);

// Splits a file's text into lines the way a line reader with an area of
// area_size bytes (one for the terminator) sees them: a line longer than
// area_size-1 comes out as several lines. Each line keeps its line feed
// when it had one.
std::vector<std::string_view> split_lines(std::string_view text, size_t area_size);
// The same lines one by one, without a list of them.
class LineReader {
 public:
  LineReader(std::string_view text, size_t area_size)
      : text_(text), most_(area_size > 1 ? area_size - 1 : 1) {}
  // False after the last line.
  bool next(std::string_view* line);

 private:
  std::string_view text_;
  size_t most_;
  size_t start_ = 0;
};


// What writers refuse as a configuration's storage server or LSU name, before
// any file is touched: an empty name (it names no configuration), 2060001;
// a name that breaks the name rule (name_rule.h; a line feed would break
// the file's lines as well), 2060031. The message starts with label.
int32_t check_writer_names(const char* sserver, const char* lsu, const char* label,
                           tderrmsg* err);


// --- Records ------------------------------------------------------------------

// The key table: stores the value of a "TDC:" key into the configuration or
// drive record (see the key table's comment in records.cpp). With a compare
// record the three text keys are compared instead of stored, setting their
// match-mask bit (stype 1, sserver 2, LSU 4) on equality. Drive keys are
// handled only with a drive record and set drive-mask bits (path 1, id 2,
// sequence 4, tdstate 8, description 16). Unknown keys are ignored.
void apply_td_key(std::string_view key, std::string_view value, transferdrive_config* config,
                  transferdrive* drive = nullptr, int* drive_mask = nullptr,
                  const transferdrive_config* compare = nullptr, int* match_mask = nullptr);
// The drive keys of the key table; a drive group holds one entry or line of
// each, and its drive mask is then complete.
inline constexpr int kDriveKeyCount = 5;
inline constexpr int kDriveComplete = (1 << kDriveKeyCount) - 1;
inline constexpr int kMatchComplete = 7;

// The configuration file's readers below read_td_config_file_to_var. Each
// name says who holds the file's lock.
//
// Reads the configuration file name of the open directory dir (path is its
// full name, for messages) as read_td_config_file_to_var does, for a caller
// that already holds the file's lock. A symlink, FIFO or anything else that
// is not a regular file cannot be opened as a configuration file. With
// open_error, the C runtime error number of opening the file is kept there
// (0 when it opened, kNotPlainFile for what is not a regular file).
int32_t read_config_lock_held(platform::DirHandle dir, const std::string& path,
                              const std::string& name, transferdrive_config* config,
                              tderrmsg* err, int* open_error = nullptr);
// As read_config_lock_held, for a caller that does not hold the lock: the
// file is read as read_guarded_file reads it (without the lock where that
// is safe), into buffer (one of its own when none is given); kind is the
// file system of dir. With pool, the drives are the pool's (see DrivePool).
// dir_error (the error of opening dir) counts as a lock that could not be
// created. When the file was not opened because of the lock, open_error is
// the status.
int32_t read_config_not_held(platform::DirHandle dir, int dir_error,
                             platform::FileSystemKind kind, const std::string& path,
                             const std::string& name, transferdrive_config* config,
                             tderrmsg* err, ReadBuffer* buffer = nullptr,
                             DrivePool* pool = nullptr, int* open_error = nullptr);

// Fills config from a configuration file's text as the readers above do
// (drives in pool when given).
int32_t read_config_text(std::string_view text, transferdrive_config* config, tderrmsg* err,
                         DrivePool* pool);

// As read_config_lock_held, for a caller that does not take the file's lock and
// must not wait for it (an inspection of the directory): at most limit
// bytes are read, and a longer file is refused as one that cannot be
// opened (open_error kNotPlainFile). Read with no lock file present, the
// text is validated as the lockless reader validates it (the lock still
// absent afterwards, the file unchanged); one that keeps changing is
// kStatusFileBusy (open_error too). info, when given, gets what the opened
// file was.
int32_t read_config_unlocked(platform::DirHandle dir, const std::string& path,
                             const std::string& name, size_t limit, transferdrive_config* config,
                             tderrmsg* err, int* open_error, platform::FileInfo* info);

// The drive paths of a local cache drive file's text, in the order of its
// lines, as read_local_cache_drives_into_var takes them (each value at most
// 1023 characters is kept by the reader; here they come whole).
std::vector<std::string_view> local_cache_values(std::string_view text);

// True when a configuration read from a file belongs to another storage
// server or LSU than the asked ones. A name that the file does not hold (a
// hand-made file without the key) counts as the asked one.
bool foreign_config(const transferdrive_config& in_file, std::string_view sserver,
                    std::string_view lsu);

// --- Validation with a configuration directory ---------------------------------
// validate_transfer_drives, with the configuration directory whose drive
// roots file (drive_rules.h) new drives must keep to; nullptr for none.
// With planned (id_files.h), the k-th drive without an ID of the walk (in
// list order) gets the ID and temporary planned[k], which an intent record
// names (intent.h); without it, or past its end, new ones are drawn.
struct PlannedId;
int32_t validate_drives_in(transferdrive_config* config, char* message, int32_t size,
                           const char* config_dir,
                           const std::vector<PlannedId>* planned = nullptr);

// Frees the record's drives and zeroes the whole record.
void clear_td_config(transferdrive_config* config);

// A zeroed heap node, or nullptr when memory runs out. Lists of them are
// freed with free_tdlist / free_localcache_list.
transferdrive* new_transferdrive();
localcachedrive* new_localcachedrive();
// Before count drive nodes are made for a caller who frees them (a read):
// keeps the caller's loop of reads and frees from making the C library
// trim its heap and fault the pages in again on every read.
void expect_drive_nodes(size_t count);
// A new node holding a copy_td of source, zeroed otherwise (id_created 0,
// no next), or nullptr when memory runs out.
transferdrive* new_transferdrive_copy(const transferdrive& source);

// Reads a decimal number the C runtime's way: optional blanks and sign, then
// digits up to the first other character; no digits give 0.
int32_t parse_int(std::string_view text);

// --- Blobs ----------------------------------------------------------------------

// The scan of blob_scan.h, which programs that look into a blob share with
// the store, with the key and value copied out.
class EntryScanner {
 public:
  explicit EntryScanner(const char* blob) : scan_(blob != nullptr ? blob : "") {}

  enum Result { kFound, kEnd, kTooLong };
  // Finds the next entry whose key begins with prefix, from the cursor on.
  // kFound: *key and *value hold it, and the cursor moves past the comma
  // that ends the value. kTooLong: the key or value exceeds 255
  // characters; *key holds the key (possibly long). kEnd: no more entries.
  Result next(std::string_view prefix, std::string* key, std::string* value);

 private:
  blob::Scanner scan_;
};

}  // namespace vader::store

#endif  // VADER_STORE_INTERNAL_H_
