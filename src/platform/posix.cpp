// POSIX backend of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix_probes.h"
#include "platform/posix_proc.h"

namespace vader::platform {
namespace {

int write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return FileType::kRegular;
    case DT_DIR:
      return FileType::kDirectory;
    case DT_LNK:
      return FileType::kSymlink;
    case DT_UNKNOWN:
      return FileType::kUnknown;
    default:
      return FileType::kOther;
  }
}

// The Windows attributes that the store's listing rules test.
uint32_t attributes_of(FileType type) {
  switch (type) {
    case FileType::kRegular:
      return 0;
    case FileType::kDirectory:
      return kDirectory;
    case FileType::kSymlink:
      return kReparsePoint;
    case FileType::kOther:
      return kDevice;
    case FileType::kUnknown:
      break;
  }
  return kOffline;  // vanished or unreadable: not ours to read
}

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.type = type_of_mode(st.st_mode);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.mtime_ns = nanoseconds(st.st_mtim);
  info.ctime_ns = nanoseconds(st.st_ctim);
  return info;
}

#ifndef STATX_MNT_ID_UNIQUE
constexpr unsigned kStatxMountIdUnique = 0x4000U;
#else
constexpr unsigned kStatxMountIdUnique = STATX_MNT_ID_UNIQUE;
#endif

int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

FileInfo info_of(const struct statx& stx) {
  FileInfo info;
  info.type = type_of_mode(stx.stx_mode);
  info.links = stx.stx_nlink;
  info.size = stx.stx_size;
  info.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  info.inode = stx.stx_ino;
  info.mtime_ns = nanoseconds(stx.stx_mtime);
  info.ctime_ns = nanoseconds(stx.stx_ctime);
  if ((stx.stx_mask & (STATX_MNT_ID | kStatxMountIdUnique)) != 0) info.mount_id = stx.stx_mnt_id;
  return info;
}

// What the open descriptor is (stat_file, stat_dir): statx, for the mount
// that holds it in the same call: its unique number where the kernel has
// one (Linux 6.8 on), else the mount's number, which a later mount may
// reuse once this one is gone.
int stat_descriptor(int fd, FileInfo* info) {
  struct statx stx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID | kStatxMountIdUnique,
              &stx) != 0) {
    return errno;
  }
  *info = info_of(stx);
  return 0;
}

// The kind of file system of an open descriptor, and whether its mount is
// read-only: a file's or a directory's alike.
int file_system_of_descriptor(int fd, FileSystemKind* kind) {
  struct statfs st;
  if (::fstatfs(fd, &st) != 0) return errno;
  *kind = posix_probes::kind_of_file_system(static_cast<unsigned long>(st.f_type));
  return 0;
}
int mounted_read_only_descriptor(int fd, bool* read_only) {
  struct statvfs st;
  if (::fstatvfs(fd, &st) != 0) return errno;
  *read_only = (st.f_flag & ST_RDONLY) != 0;
  return 0;
}

// statfs magic numbers of file systems whose files other machines change:
// NFS, SMB, CIFS, SMB2, Coda, AFS, 9p, Ceph, and FUSE, whose times come from
// a program that may well sit on another machine (sshfs, s3fs).
constexpr unsigned long kNetworkFileSystems[] = {
    0x6969,     0x517B,     0xFF534D42, 0xFE534D42, 0x73757245,
    0x5346414F, 0x01021997, 0x00C36400, 0x65735546,
};
// ... and of local file systems whose times are coarser than the clock's
// tick: FAT (2 s), exFAT (10 ms, and 2 s for some times), HFS and HFS+
// (1 s), ISO 9660 and UDF (1 s and less, usually read-only).
constexpr unsigned long kCoarseTimeFileSystems[] = {
    0x4D44, 0x2011BAB0, 0x4244, 0x482B, 0x9660, 0x15013346,
};

// The most that one read(2) moves on Linux.
constexpr size_t kMostPerRead = 0x7FFFF000;

using posix_proc::all_digits;
using posix_proc::link_text;

struct timespec duration_of(int ms) {
  if (ms < 0) ms = 0;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return ts;
}

// --- Processes ---------------------------------------------------------------------

// A small file of /proc, whole; false when it cannot be read.
bool read_small(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char buf[1024];
  size_t used = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf + used, sizeof buf - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof buf) break;
  }
  ::close(fd);
  if (used == 0 || used == sizeof buf) return false;
  text->assign(buf, used);
  return true;
}

// What the store needs of /proc/<pid>/stat: the state (field 3) and the
// start time in clock ticks since boot (field 22). The command name (field
// 2, in parentheses) may hold blanks and parentheses itself, so the fields
// are counted from its last ")".
struct ProcStat {
  char state = 0;
  uint64_t start = 0;
};

bool read_proc_stat(const std::string& path, ProcStat* stat) {
  std::string text;
  if (!read_small(path, &text)) return false;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  size_t at = close + 1;
  // Fields 3 to 22, each after one blank.
  std::string fields[20];
  for (std::string& f : fields) {
    if (at >= text.size() || text[at] != ' ') return false;
    const size_t end = text.find_first_of(" \n", at + 1);
    f = text.substr(at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
    at = end == std::string::npos ? text.size() : end;
  }
  if (fields[0].size() != 1 || !all_digits(fields[19].c_str())) return false;
  stat->state = fields[0][0];
  stat->start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

// The boot ID: a new one at every start of the system.
bool this_boot(std::string* boot) {
  std::string text;
  if (!read_small("/proc/sys/kernel/random/boot_id", &text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return false;
  *boot = std::move(text);
  return true;
}

// The PID namespace, by the number of its inode ("pid:[4026531836]").
bool this_pid_space(std::string* space) {
  std::string text;
  if (!link_text("/proc/self/ns/pid", &text)) return false;
  const size_t open = text.find('[');
  const size_t close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return false;
  *space = text.substr(open + 1, close - open - 1);
  return all_digits(space->c_str());
}

class PosixEnv final : public Env {
 public:
  char separator() const override { return '/'; }

  std::string path_directory(const std::string& path) const override {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
  }

  bool plain_name(std::string_view name) const override {
    return name.find('/') == std::string_view::npos;
  }

  int open_dir(const std::string& path, DirHandle* dir) override {
    // O_NONBLOCK: a FIFO at path is refused by O_DIRECTORY without waiting
    // for a writer.
    int fd =
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    *dir = fd;
    return 0;
  }

  void close_dir(DirHandle dir) override { ::close(static_cast<int>(dir)); }

  int sync_dir(DirHandle dir) override { return ::fsync(static_cast<int>(dir)) == 0 ? 0 : errno; }

  int list_dir(DirHandle dir, std::vector<DirEntry>* entries) override {
    // fdopendir takes the descriptor it is given: it gets a duplicate, and
    // reads from the start whatever an earlier listing left. (A duplicate,
    // not the directory opened again as ".": that would need the right to
    // search the directory, which listing it does not.)
    int fd = ::fcntl(static_cast<int>(dir), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      int err = errno;
      ::close(fd);
      return err;
    }
    ::rewinddir(d);
    entries->clear();
    while (struct dirent* e = ::readdir(d)) {
      DirEntry entry;
      entry.name = e->d_name;
      entry.type = posix_probes::listed_type(e->d_type, dir, entry.name);
      entry.attributes = attributes_of(entry.type);
      entries->push_back(std::move(entry));
    }
    ::closedir(d);
    return 0;
  }

  int file_system_of(DirHandle dir, FileSystemKind* kind) override {
    return file_system_of_descriptor(static_cast<int>(dir), kind);
  }

  int stat_dir(DirHandle dir, FileInfo* info) override {
    return stat_descriptor(static_cast<int>(dir), info);
  }

  int stat_at(DirHandle dir, const std::string& name, FileInfo* info) override {
    struct stat st;
    if (::fstatat(static_cast<int>(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    *info = info_of(st);
    return 0;
  }

  int open_read_at(DirHandle dir, const std::string& name, FileHandle* file) override {
    int fd = ::openat(static_cast<int>(dir), name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    *file = fd;
    return 0;
  }

  int create_at(DirHandle dir, const std::string& name, FileHandle* file) override {
    int fd = ::openat(static_cast<int>(dir), name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    *file = fd;
    return 0;
  }

  int rename_at(DirHandle dir, const std::string& from, const std::string& to) override {
    int fd = static_cast<int>(dir);
    return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno;
  }

  int remove_at(DirHandle dir, const std::string& name) override {
    return ::unlinkat(static_cast<int>(dir), name.c_str(), 0) == 0 ? 0 : errno;
  }

  // Placing a new file without replacing: a hard link, which fails with
  // EEXIST when the name is taken. Without AT_SYMLINK_FOLLOW a symbolic
  // link at from is linked itself, not followed.
  int link_new_at(DirHandle dir, const std::string& from, const std::string& to) override {
    int fd = static_cast<int>(dir);
    return ::linkat(fd, from.c_str(), fd, to.c_str(), 0) == 0 ? 0 : errno;
  }

  int stat_file(FileHandle file, FileInfo* info) override {
    return stat_descriptor(static_cast<int>(file), info);
  }

  int file_system_of_file(FileHandle file, FileSystemKind* kind) override {
    return file_system_of_descriptor(static_cast<int>(file), kind);
  }

  int open_read(const char* path, FileHandle* file) override {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    *file = fd;
    return 0;
  }

  int mounted_read_only(DirHandle dir, bool* read_only) override {
    return mounted_read_only_descriptor(static_cast<int>(dir), read_only);
  }

  int file_mounted_read_only(FileHandle file, bool* read_only) override {
    return mounted_read_only_descriptor(static_cast<int>(file), read_only);
  }

  int stat_path(const char* path, FileInfo* info) override {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno;
    *info = info_of(st);
    return 0;
  }

  int read(FileHandle file, char* buf, size_t len, size_t* got) override {
    // One read(2) as a rule; more only where one cannot move len bytes, so
    // that a read of a regular file that gives less than len has reached
    // its end.
    *got = 0;
    while (*got < len) {
      const size_t chunk = len - *got < kMostPerRead ? len - *got : kMostPerRead;
      ssize_t n = ::read(static_cast<int>(file), buf + *got, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      *got += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < chunk) break;
    }
    return 0;
  }

  int write(FileHandle file, std::string_view data) override {
    return write_all(static_cast<int>(file), data.data(), data.size());
  }

  int sync_file(FileHandle file) override {
    return ::fsync(static_cast<int>(file)) == 0 ? 0 : errno;
  }

  int start_sync(FileHandle file) override {
#if defined(__linux__)
    // Writeback begins now, so the blocks of every file begun this way are
    // allocated in the running journal transaction, which the first
    // fsync then commits for all of them.
    return ::sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
#else
    (void)file;
    return 0;
#endif
  }

  void close_file(FileHandle file) override { ::close(static_cast<int>(file)); }

  int sleep_ms(int ms) override {
    struct timespec ts = duration_of(ms);
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
  }

  int sleep_until_signal_ms(int ms) override {
    struct timespec ts = duration_of(ms);
    return ::nanosleep(&ts, nullptr) == 0 ? 0 : errno;
  }

  int64_t now_ns() const override {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
  }

  int64_t monotonic_ns() const override {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return nanoseconds(now);
  }

  int own_process(ProcessIdentity* self) override {
    ProcessIdentity id;
    id.pid = static_cast<int64_t>(::getpid());
    ProcStat stat;
    if (!read_proc_stat("/proc/self/stat", &stat)) return ENOSYS;
    id.start = stat.start;
    if (!this_boot(&id.boot) || !this_pid_space(&id.space)) return ENOSYS;
    *self = std::move(id);
    return 0;
  }

  ProcessState process_state(const ProcessIdentity& who) override {
    if (who.pid <= 0 || who.pid > INT32_MAX) return ProcessState::kUnknown;
    std::string boot;
    std::string space;
    if (!this_boot(&boot) || !this_pid_space(&space)) return ProcessState::kUnknown;
    // After a restart no process of the earlier boot runs, whatever its ID.
    if (!who.boot.empty() && who.boot != boot) return ProcessState::kGone;
    // An ID of another PID namespace (a container's) names nobody here.
    if (who.boot.empty() || who.space != space) return ProcessState::kUnknown;
    const pid_t pid = static_cast<pid_t>(who.pid);
    if (::kill(pid, 0) != 0 && errno == ESRCH) return ProcessState::kGone;
    // The process exists (EPERM: another user's). Whether it is the one
    // named tells its start; where /proc hides it, nothing can be said.
    ProcStat stat;
    if (!read_proc_stat("/proc/" + std::to_string(who.pid) + "/stat", &stat)) {
      return ProcessState::kUnknown;
    }
    if (stat.state == 'Z' || stat.state == 'X') return ProcessState::kGone;  // ended
    return stat.start == who.start ? ProcessState::kRunning : ProcessState::kGone;
  }

  int random_bytes(void* buf, size_t len) override {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
      ssize_t n = ::getrandom(p, len, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += n;
      len -= static_cast<size_t>(n);
    }
    return 0;
  }

  // --- Drive directories ----------------------------------------------------
  // The descriptor's link in /proc names the directory it is open on; the
  // path is taken only when it still leads to that directory (a directory
  // that was deleted reads with " (deleted)" after its old path).
  int real_path_of(DirHandle dir, std::string* path) override {
    std::string text;
    if (!link_text("/proc/self/fd/" + std::to_string(dir), &text)) return ENOSYS;
    if (text.empty() || text.front() != '/') return EAGAIN;
    struct stat held;
    struct stat named;
    if (::fstat(static_cast<int>(dir), &held) != 0) return errno;
    if (::stat(text.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      return EAGAIN;
    }
    *path = std::move(text);
    return 0;
  }

  SystemTrees system_trees() const override {
    using S = SystemTree;
    SystemTrees trees;
    trees.trees = {
        {"/", S::kItself},  {"/bin", S::kTree},       {"/boot", S::kTree}, {"/dev", S::kTree},
        {"/etc", S::kTree}, {"/lib", S::kNamePrefix}, {"/proc", S::kTree}, {"/root", S::kTree},
        {"/run", S::kTree}, {"/sbin", S::kTree},      {"/sys", S::kTree},  {"/usr", S::kTree},
        {"/var", S::kTree}, {"/var/tmp", S::kOpen},
    };
    return trees;
  }

  std::string error_text(int err) const override {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string();
  }
};

}  // namespace

// --- The probes' decisions (posix_probes.h, the tests' seam) -----------------
namespace posix_probes {

FileSystemKind kind_of_file_system(unsigned long statfs_type) {
  for (unsigned long magic : kNetworkFileSystems) {
    if (statfs_type == magic) return FileSystemKind::kNetwork;
  }
  for (unsigned long magic : kCoarseTimeFileSystems) {
    if (statfs_type == magic) return FileSystemKind::kCoarseTimes;
  }
  return FileSystemKind::kLocal;
}

FileType listed_type(unsigned char d_type, DirHandle dir, const std::string& name) {
  const FileType listed = type_of_dirent(d_type);
  if (listed != FileType::kUnknown) return listed;
  struct stat st;
  if (::fstatat(static_cast<int>(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FileType::kUnknown;
  }
  return type_of_mode(st.st_mode);
}

}  // namespace posix_probes

Env& default_env() {
  static PosixEnv env;
  return env;
}

}  // namespace vader::platform
