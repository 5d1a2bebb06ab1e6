// The one place where the code meets the operating system.
//
// Everything above this layer (name translation, store, plug-in) works in
// its own statuses and messages; OS errors come out of here as the C
// runtime's error numbers (on Windows, system error codes are mapped to them
// the way the runtime maps them). One backend per platform is compiled
// (posix.cpp, windows.cpp), chosen by CMake; no other file tests the OS.
// Files are text files: on Windows a line feed in memory is CR LF on disk.
//
// Tests replace the backend through the same interface (ScopedEnv), to make
// a write fail, a lock stay taken or sleeping instant, without root and
// without real waits. What is made of the interface's calls lives beside
// it, not in it: whole files by path (whole_files.h).
#ifndef VADER_PLATFORM_PLATFORM_H_
#define VADER_PLATFORM_PLATFORM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vader::platform {

// Handles of open files and directories, as the backend makes them: on
// POSIX both are descriptors; on Windows a file handle is the C runtime's
// descriptor and a directory handle a HANDLE. The two kinds are not
// interchangeable: each call takes the kind it names, and what is asked of
// both kinds has a call for each (stat_file and stat_dir, file_system_of
// and file_system_of_file, mounted_read_only and file_mounted_read_only).
// kNoHandle is none.
using FileHandle = intptr_t;
using DirHandle = intptr_t;
inline constexpr intptr_t kNoHandle = -1;

// What a name of a directory is. A symbolic link (on Windows any reparse
// point) is kSymlink, never what it points to.
enum class FileType : uint8_t { kUnknown, kRegular, kDirectory, kSymlink, kOther };

// File attributes of a directory entry, with the Windows bit values. The
// POSIX backend maps symbolic links to kReparsePoint, directories to
// kDirectory and anything else that is not a regular file to kDevice.
enum Attribute : uint32_t {
  kDirectory = 0x10,
  kDevice = 0x40,
  kTemporary = 0x100,
  kReparsePoint = 0x400,
  kOffline = 0x1000,
};

struct DirEntry {
  std::string name;
  uint32_t attributes = 0;
  FileType type = FileType::kUnknown;
};

// What stat_file, stat_dir and stat_at tell about a file. device and inode
// together identify it (on Windows the volume serial number and the file index);
// times are in nanoseconds since 1970 (ctime: the last change of content or
// attributes).
struct FileInfo {
  FileType type = FileType::kUnknown;
  uint64_t links = 0;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  // The mount that holds the file where the system tells it (a number not
  // given to another mount while the process runs); 0 when it does not.
  uint64_t mount_id = 0;
};

// Where a directory lies, as far as the store cares: on a network file
// system another machine may change files without this one's clocks; on a
// file system with coarse times (FAT, exFAT, HFS+) a change may leave a
// file's times as they were. On either, a file's times do not tell whether
// it changed.
enum class FileSystemKind : uint8_t { kUnknown, kLocal, kNetwork, kCoarseTimes };

// How a writer waits for a lock file held by someone else. The store has
// its own (store::kLockTiming); a test's backend can give a shorter one.
// A timing of zeros is none.
struct LockTiming {
  int budget_ms = 0;    // wait for one lock file before taking it over
  int interval_ms = 0;  // pause between attempts
  bool given() const { return budget_ms > 0; }
};

// --- Processes, for lock files that name their holder -------------------------
//
// Who a process is: its ID, when it started (in the system's own units,
// only ever compared for equality), the boot of the system it runs in (the
// system's boot ID), and the space its ID belongs to (on Linux the PID
// namespace). A process ID alone names another process once its own has
// ended; with the start time and the boot it names one process for good.
// Texts are "" where the system has no such thing (Windows: the start time
// is an absolute time, which tells boots apart by itself).
struct ProcessIdentity {
  int64_t pid = 0;
  uint64_t start = 0;
  std::string boot;
  std::string space;
};

// Whether a process named by its identity still runs, as far as this
// machine can tell it: kGone only where that is certain (another boot, no
// process with the ID, one with the ID that started at another time, or
// one that has ended and waits to be reaped); kUnknown where it cannot be
// told (another ID space, a process whose start cannot be read).
enum class ProcessState : uint8_t { kRunning, kGone, kUnknown };

// --- Drive directories and verified deletion (types) --------------------------
//
// A directory that belongs to the operating system, where the store makes
// nothing for a drive. Paths are real paths (as real_path_of gives them),
// without a trailing separator except a root's.
struct SystemTree {
  enum Scope : uint8_t {
    kItself,      // the directory itself, not what lies below it ("/")
    kTree,        // the directory and everything below it ("/etc")
    kNamePrefix,  // every directory beside it whose name begins with its
                  // name, and everything below ("/lib": /lib, /lib64, ...)
    kOpen,        // inside a tree, the directory and everything below it
                  // are not the system's ("/var/tmp" in "/var")
  };
  std::string path;
  Scope scope = kTree;
};
struct SystemTrees {
  std::vector<SystemTree> trees;
  bool fold_case = false;  // paths are compared without case (Windows)
};
// What remove_if_same_at answers when another file has taken the name.
inline constexpr int kNotSameFile = -2;

// Directory handles. An operation on a directory opens it once, at its
// start, and then works relative to the handle until it ends:
//
//   DirHandle dir;
//   int err = env().open_dir(path, &dir);   // symlinks in path followed
//   ... open_read_at / create_at / stat_at / rename_at / remove_at ...
//   env().sync_dir(dir);                     // after creating or renaming
//   env().close_dir(dir);
//
// Whatever happens to the path meanwhile (a component replaced by a
// symlink, the directory exchanged with another one), every call on the
// handle stays in the directory that was opened. Names given with a handle
// are plain file names of that directory (no separator). The calls return
// 0 or the C runtime's error number.
class Env {
 public:
  virtual ~Env() = default;

  // Path separator of this platform ("\\" on Windows, "/" on POSIX).
  virtual char separator() const = 0;
  // Drive and directory part of a path, ending in the separator when not
  // empty; "" when the path has no directory part.
  virtual std::string path_directory(const std::string& path) const = 0;
  // True when name, as a file name or the end of one, names exactly that
  // file of its directory: it holds no separator and no character that the
  // file system reads otherwise (on Windows ":" opens a data stream of
  // another file, "*?<>|\"" and control characters are not file names, and
  // a trailing "." or blank is dropped, so that two names meet in one file).
  virtual bool plain_name(std::string_view name) const = 0;

  // --- Directories ---------------------------------------------------------
  // Opens the directory at path ("" is the current directory), close on
  // exec; symbolic links anywhere in path are followed. ENOTDIR when path
  // names something else. On Windows the directory cannot be renamed or
  // deleted while the handle is open.
  virtual int open_dir(const std::string& path, DirHandle* dir) = 0;
  virtual void close_dir(DirHandle dir) = 0;
  // Makes the directory's entries (creations, renames, deletions) durable.
  virtual int sync_dir(DirHandle dir) = 0;
  // The directory's entries, "." and ".." included, in the listing's order,
  // each with its type as the listing tells it (a backend asks the file
  // system only for entries whose type the listing leaves open) and the
  // attributes derived from it.
  virtual int list_dir(DirHandle dir, std::vector<DirEntry>* entries) = 0;
  // The kind of file system that holds dir.
  virtual int file_system_of(DirHandle dir, FileSystemKind* kind) = 0;
  // What the directory open as dir is, as stat_file tells it of a file.
  virtual int stat_dir(DirHandle dir, FileInfo* info) = 0;

  // --- Files of a directory --------------------------------------------------
  // What name is, without following a symbolic link at name.
  virtual int stat_at(DirHandle dir, const std::string& name, FileInfo* info) = 0;
  // Opens name for reading, close on exec. A symbolic link at name is not
  // followed (ELOOP), and a FIFO or device at name does not block the open
  // or later reads: the caller asks stat_file what it opened.
  virtual int open_read_at(DirHandle dir, const std::string& name, FileHandle* file) = 0;
  // Creates name exclusively and opens it for reading and writing, close on
  // exec: EEXIST when the name is taken by anything, a dangling symbolic
  // link included.
  virtual int create_at(DirHandle dir, const std::string& name, FileHandle* file) = 0;
  // Creates name exclusively as create_at does, and writes text into the
  // new file, for a lock file that names its holder. The text is part of
  // the creation: a write that fails leaves the file as created (a lock
  // file without its text is still a lock), and the answer is create_at's.
  virtual int create_lock_at(DirHandle dir, const std::string& name, std::string_view text,
                             FileHandle* file) {
    const int err = create_at(dir, name, file);
    if (err == 0 && !text.empty()) write(*file, text);
    return err;
  }
  // Renames from to to within dir, replacing what to names (a symbolic link
  // at to is replaced, not followed).
  virtual int rename_at(DirHandle dir, const std::string& from, const std::string& to) = 0;
  // Deletes the file name (a symbolic link itself, not what it points to).
  virtual int remove_at(DirHandle dir, const std::string& name) = 0;

  // --- Single reads by full name ---------------------------------------------
  // For a reader that reads one file and nothing else of its directory, in
  // as few calls as it can: open_read_at and stat_at for the file at a full
  // path (symbolic links in the directory part followed, at the file's own
  // name not). The POSIX backend makes one system call of each; this
  // default, which the Windows backend keeps, opens the directory part
  // through open_dir and closes it again.
  // path is a zero-terminated text, so that a caller can form it without
  // the heap.
  virtual int open_read(const char* path, FileHandle* file);
  virtual int stat_path(const char* path, FileInfo* info);
  // Whether the mount that holds the open directory, or the open file, is
  // read-only now (asked anew each time: a remount changes it). ENOSYS
  // where the backend cannot tell.
  virtual int mounted_read_only(DirHandle dir, bool* read_only) {
    (void)dir;
    (void)read_only;
    return ENOSYS;
  }
  virtual int file_mounted_read_only(FileHandle file, bool* read_only) {
    (void)file;
    (void)read_only;
    return ENOSYS;
  }

  // --- Placing a new file without replacing (ID files) ----------------------
  // Gives the file from of dir the further name to in the same directory,
  // unless to is taken: EEXIST when anything has that name (a dangling
  // symbolic link included), and nothing changes. A symbolic link at from
  // is not followed. POSIX makes a hard link (linkat): from stays, and the
  // file has two names until the caller removes from. Windows renames from
  // to to without replacing: from is gone. Callers therefore remove from
  // afterwards in either case and take ENOENT there as done. The file's
  // content is never seen under to before it is complete, and to is never
  // replaced.
  virtual int link_new_at(DirHandle dir, const std::string& from, const std::string& to) = 0;

  // --- Open files --------------------------------------------------------------
  virtual int stat_file(FileHandle file, FileInfo* info) = 0;
  // The kind of file system that holds the open file.
  virtual int file_system_of_file(FileHandle file, FileSystemKind* kind) = 0;
  // One read of at most len bytes in text mode; *got is 0 at the end of
  // the file. A regular file gives all that is asked while it has it: a
  // read of a regular file that gives less than len has reached its end.
  virtual int read(FileHandle file, char* buf, size_t len, size_t* got) = 0;
  // Writes all of data in text mode.
  virtual int write(FileHandle file, std::string_view data) = 0;
  // Flushes the file's content to disk.
  virtual int sync_file(FileHandle file) = 0;
  // Starts writing the file's content out without waiting for it, so that
  // a later sync_file of this file, after others begun the same way, waits
  // for one journal commit for all of them instead of one each. A hint:
  // nothing is promised until sync_file returns; 0 where the backend has
  // no such call.
  virtual int start_sync(FileHandle file) {
    (void)file;
    return 0;
  }
  virtual void close_file(FileHandle file) = 0;

  // --- Time and waits ---------------------------------------------------------
  // Sleeps ms milliseconds, as a wait that the program may end: 0 when the
  // time has passed, else the C runtime error number of why it ended early
  // (EINTR: a person asked the program to stop; any other: the program's
  // own bound on the wait ran out). The store's lock wait gives up on a
  // non-zero answer. The platform's own backends sleep the whole time,
  // whatever signals the process takes meanwhile (a host's timer does not
  // shorten a lock wait), and answer 0: only a program that owns its
  // process's signals (gatewayctl) gives a backend that ends waits.
  virtual int sleep_ms(int ms) = 0;
  // Told by the store around a wait for a lock file that another holder
  // has (name of dir): begin before its first pause, end when the wait is
  // over, whatever its outcome. The pauses between come through sleep_ms.
  // A program's backend may show the wait, or bound it; the platform's
  // own backends do nothing.
  virtual void begin_lock_wait(DirHandle /*dir*/, const std::string& /*name*/) {}
  virtual void end_lock_wait() {}
  // One sleep of at most ms milliseconds that a signal ends: 0 when the
  // time has passed, EINTR when a signal handler ran meanwhile (POSIX,
  // whatever SA_RESTART says). For a program's own backend, which lets its
  // stop signals through for this sleep only.
  virtual int sleep_until_signal_ms(int ms) = 0;
  // The system's wall clock, in nanoseconds since 1970: the clock from which
  // a local file system sets the times of files (FileInfo).
  virtual int64_t now_ns() const = 0;
  // A clock that only goes forward, in nanoseconds from an arbitrary start:
  // for measuring waits (a change of the wall clock does not lengthen or
  // shorten them).
  virtual int64_t monotonic_ns() const = 0;

  // --- Processes ---------------------------------------------------------------
  // This process's identity; ENOSYS where the system cannot tell it.
  virtual int own_process(ProcessIdentity* self) = 0;
  // Whether the process of who still runs (see ProcessState).
  virtual ProcessState process_state(const ProcessIdentity& who) = 0;
  // A lock timing that replaces the store's own (tests, so that a lock left
  // taken costs milliseconds); none from the platform's backends.
  virtual LockTiming lock_timing() const { return LockTiming{}; }
  // Fills buf with bytes from the system's random source.
  virtual int random_bytes(void* buf, size_t len) = 0;
  // The C runtime's text for an error number.
  virtual std::string error_text(int err) const = 0;

  // --- Drive directories and verified deletion ----------------------------
  // The path at which the directory open as dir lies now, as the system
  // resolves the handle itself (not any path it was opened by): absolute,
  // with no symbolic link, "." or "..". ENOSYS when the system cannot tell;
  // EAGAIN when the path found no longer leads to dir (it was moved or
  // deleted meanwhile).
  virtual int real_path_of(DirHandle dir, std::string* path) = 0;
  // The operating system's own directories (see SystemTree).
  virtual SystemTrees system_trees() const = 0;
  // Deletes name of dir (as remove_at) when it is the file described by
  // expected (same device and inode); kNotSameFile when another file has
  // taken the name. A backend that can do so checks and deletes through
  // one handle of the file; this default looks with stat_at and deletes
  // with remove_at, between which another process could exchange the name.
  virtual int remove_if_same_at(DirHandle dir, const std::string& name, const FileInfo& expected) {
    FileInfo now;
    int err = stat_at(dir, name, &now);
    if (err != 0) return err;
    if (now.device != expected.device || now.inode != expected.inode) return kNotSameFile;
    return remove_at(dir, name);
  }
};

// The backend in force: the platform's own unless a ScopedEnv replaced it.
Env& env();
// Changes whenever the backend in force is replaced or restored, so that
// what a caller learnt from one backend (the kind of a file system) is not
// taken for another's.
uint64_t env_generation();

// The C runtime's error number for a disk quota that is used up, on
// platforms that have one; elsewhere the quota is reported as ENOSPC.
#if defined(EDQUOT)
inline constexpr int kErrorQuota = EDQUOT;
#else
inline constexpr int kErrorQuota = ENOSPC;
#endif
// The platform's own backend.
Env& default_env();

// Replaces the backend in force for the lifetime of the object, and puts
// back the one it replaced when it goes, so that scopes nest: tests, to make
// calls fail or waits short, and tools that wrap the platform's own backend.
// The replacement is not owned and must outlive the object. The backend in
// force is one for the whole process: replace it only while no other thread
// is in the platform layer.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* replacement);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// A directory handle of the backend in force, closed when the object goes.
class ScopedDir {
 public:
  ScopedDir() = default;
  ~ScopedDir() { close(); }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  int open(const std::string& path) {
    close();
    env_ = &env();
    int err = env_->open_dir(path, &handle_);
    if (err != 0) handle_ = kNoHandle;
    return err;
  }
  bool is_open() const { return handle_ != kNoHandle; }
  DirHandle get() const { return handle_; }
  void close() {
    if (handle_ != kNoHandle) env_->close_dir(handle_);
    handle_ = kNoHandle;
  }

 private:
  Env* env_ = nullptr;
  DirHandle handle_ = kNoHandle;
};

// A file handle of the backend in force, closed when the object goes.
class ScopedFile {
 public:
  ScopedFile() = default;
  ~ScopedFile() { close(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  int open_read_at(DirHandle dir, const std::string& name) {
    close();
    env_ = &env();
    int err = env_->open_read_at(dir, name, &handle_);
    if (err != 0) handle_ = kNoHandle;
    return err;
  }
  int create_at(DirHandle dir, const std::string& name) {
    close();
    env_ = &env();
    int err = env_->create_at(dir, name, &handle_);
    if (err != 0) handle_ = kNoHandle;
    return err;
  }
  bool is_open() const { return handle_ != kNoHandle; }
  FileHandle get() const { return handle_; }
  void close() {
    if (handle_ != kNoHandle) env_->close_file(handle_);
    handle_ = kNoHandle;
  }

 private:
  Env* env_ = nullptr;
  FileHandle handle_ = kNoHandle;
};

// Forwards every call to another backend; tests derive from it and override
// the calls they want to break (leveldb's EnvWrapper).
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  char separator() const override { return target_->separator(); }
  std::string path_directory(const std::string& p) const override {
    return target_->path_directory(p);
  }
  bool plain_name(std::string_view n) const override { return target_->plain_name(n); }

  int open_dir(const std::string& p, DirHandle* d) override { return target_->open_dir(p, d); }
  void close_dir(DirHandle d) override { target_->close_dir(d); }
  int sync_dir(DirHandle d) override { return target_->sync_dir(d); }
  int list_dir(DirHandle d, std::vector<DirEntry>* e) override { return target_->list_dir(d, e); }
  int file_system_of(DirHandle d, FileSystemKind* k) override {
    return target_->file_system_of(d, k);
  }
  int stat_dir(DirHandle d, FileInfo* i) override { return target_->stat_dir(d, i); }

  int stat_at(DirHandle d, const std::string& n, FileInfo* i) override {
    return target_->stat_at(d, n, i);
  }
  int open_read_at(DirHandle d, const std::string& n, FileHandle* f) override {
    return target_->open_read_at(d, n, f);
  }
  int create_at(DirHandle d, const std::string& n, FileHandle* f) override {
    return target_->create_at(d, n, f);
  }
  // The creation goes through this wrapper's create_at, as every creation
  // does, so that a wrapper that watches creations sees the lock's; the
  // text goes to the backend beneath, as part of that creation.
  int create_lock_at(DirHandle d, const std::string& n, std::string_view t,
                     FileHandle* f) override {
    const int err = create_at(d, n, f);
    if (err == 0 && !t.empty()) target_->write(*f, t);
    return err;
  }
  int rename_at(DirHandle d, const std::string& f, const std::string& t) override {
    return target_->rename_at(d, f, t);
  }
  int remove_at(DirHandle d, const std::string& n) override { return target_->remove_at(d, n); }
  // (open_read and stat_path are not forwarded: the defaults make them of
  // the calls above, so that a wrapper sees and can break each one.)
  int mounted_read_only(DirHandle d, bool* r) override { return target_->mounted_read_only(d, r); }
  int file_mounted_read_only(FileHandle f, bool* r) override {
    return target_->file_mounted_read_only(f, r);
  }

  // Placing a new file without replacing.
  int link_new_at(DirHandle d, const std::string& f, const std::string& t) override {
    return target_->link_new_at(d, f, t);
  }

  int stat_file(FileHandle f, FileInfo* i) override { return target_->stat_file(f, i); }
  int file_system_of_file(FileHandle f, FileSystemKind* k) override {
    return target_->file_system_of_file(f, k);
  }
  int read(FileHandle f, char* b, size_t n, size_t* g) override {
    return target_->read(f, b, n, g);
  }
  int write(FileHandle f, std::string_view d) override { return target_->write(f, d); }
  int sync_file(FileHandle f) override { return target_->sync_file(f); }
  int start_sync(FileHandle f) override { return target_->start_sync(f); }
  void close_file(FileHandle f) override { target_->close_file(f); }

  int sleep_ms(int ms) override { return target_->sleep_ms(ms); }
  void begin_lock_wait(DirHandle d, const std::string& n) override {
    target_->begin_lock_wait(d, n);
  }
  void end_lock_wait() override { target_->end_lock_wait(); }
  int sleep_until_signal_ms(int ms) override { return target_->sleep_until_signal_ms(ms); }
  int64_t now_ns() const override { return target_->now_ns(); }
  int64_t monotonic_ns() const override { return target_->monotonic_ns(); }
  int own_process(ProcessIdentity* self) override { return target_->own_process(self); }
  ProcessState process_state(const ProcessIdentity& who) override {
    return target_->process_state(who);
  }
  LockTiming lock_timing() const override { return target_->lock_timing(); }
  int random_bytes(void* b, size_t n) override { return target_->random_bytes(b, n); }
  std::string error_text(int e) const override { return target_->error_text(e); }

  // Drive directories. (remove_if_same_at is not forwarded: Env's own goes
  // through this wrapper's stat_at and remove_at.)
  int real_path_of(DirHandle d, std::string* p) override { return target_->real_path_of(d, p); }
  SystemTrees system_trees() const override { return target_->system_trees(); }

 protected:
  Env* target() const { return target_; }

 private:
  Env* target_;
};

}  // namespace vader::platform

#endif  // VADER_PLATFORM_PLATFORM_H_
