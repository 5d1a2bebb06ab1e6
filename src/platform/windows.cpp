// Windows backend of the platform layer.
//
// Files go through the C runtime where it has the operation, so that its
// error numbers and texts are the ones handed back: text mode (a line feed
// in memory is CR LF on disk), exclusive creation with _O_CREAT | _O_EXCL,
// deletion. Where only the kernel has the operation (replacing a file in one
// step, listing by pattern, opening a file that may be deleted while it is
// read) its error code is turned into the runtime's error number by the same
// table the runtime uses.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace vader::platform {
namespace {

// The C runtime's mapping from system error codes to error numbers.
struct ErrorMapping {
  DWORD code;
  int err;
};

constexpr ErrorMapping kErrorTable[] = {
    {ERROR_INVALID_FUNCTION, EINVAL},      {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},        {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},         {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_ARENA_TRASHED, ENOMEM},         {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_INVALID_BLOCK, ENOMEM},         {ERROR_BAD_ENVIRONMENT, E2BIG},
    {ERROR_BAD_FORMAT, ENOEXEC},           {ERROR_INVALID_ACCESS, EINVAL},
    {ERROR_INVALID_DATA, EINVAL},          {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_CURRENT_DIRECTORY, EACCES},     {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_NO_MORE_FILES, ENOENT},         {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_BAD_NETPATH, ENOENT},           {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_BAD_NET_NAME, ENOENT},          {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_CANNOT_MAKE, EACCES},           {ERROR_FAIL_I24, EACCES},
    {ERROR_INVALID_PARAMETER, EINVAL},     {ERROR_NO_PROC_SLOTS, EAGAIN},
    {ERROR_DRIVE_LOCKED, EACCES},          {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},             {ERROR_INVALID_TARGET_HANDLE, EBADF},
    {ERROR_WAIT_NO_CHILDREN, ECHILD},      {ERROR_CHILD_NOT_COMPLETE, ECHILD},
    {ERROR_DIRECT_ACCESS_HANDLE, EBADF},   {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_SEEK_ON_DEVICE, EACCES},        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_LOCKED, EACCES},            {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_MAX_THRDS_REACHED, EAGAIN},     {ERROR_LOCK_FAILED, EACCES},
    {ERROR_ALREADY_EXISTS, EEXIST},        {ERROR_FILENAME_EXCED_RANGE, ENOENT},
    {ERROR_NESTING_NOT_ALLOWED, EAGAIN},   {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
};

int errno_from_system(DWORD code) {
  for (const ErrorMapping& m : kErrorTable) {
    if (m.code == code) return m.err;
  }
  if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
  if (code >= ERROR_INVALID_STARTING_CODESEG && code <= ERROR_INFLOOP_IN_RELOC_CHAIN) {
    return ENOEXEC;
  }
  return EINVAL;
}

int last_errno() { return errno_from_system(GetLastError()); }

// The runtime may write fewer bytes than asked; in text mode it counts the
// bytes taken from data, not the carriage returns it adds.
int write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    unsigned chunk = len > INT_MAX / 2 ? INT_MAX / 2 : static_cast<unsigned>(len);
    int n = _write(fd, data, chunk);
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

class WindowsEnv final : public Env {
 public:
  char separator() const override { return '\\'; }

  // The runtime's path splitter: drive ("C:") and directory, ending in its
  // separator when not empty; file name and extension dropped. The areas are
  // as long as the path, so the split itself never fails for length; the
  // callers decide what length they accept.
  std::string path_directory(const std::string& path) const override {
    std::vector<char> drive(_MAX_DRIVE);
    std::vector<char> dir(path.size() + 1);
    if (_splitpath_s(path.c_str(), drive.data(), drive.size(), dir.data(), dir.size(), nullptr, 0,
                     nullptr, 0) != 0) {
      return std::string();
    }
    return std::string(drive.data()) + dir.data();
  }

  bool plain_name(std::string_view name) const override {
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) {
        return false;
      }
    }
    return name.empty() || (name.back() != '.' && name.back() != ' ');
  }

  int create_exclusive(const std::string& path, intptr_t* handle) override {
    // _open shares the file with everyone (_SH_DENYNO).
    int fd = _open(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno;
    *handle = fd;
    return 0;
  }

  void close_file(intptr_t handle) override { _close(static_cast<int>(handle)); }

  int write_new_file(const std::string& path, std::string_view data, bool sync) override {
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno;
    int err = write_all(fd, data.data(), data.size());
    if (err == 0 && sync && _commit(fd) != 0) err = errno;
    if (_close(fd) != 0 && err == 0) err = errno;
    if (err != 0) _unlink(path.c_str());
    return err;
  }

  int read_file(const std::string& path, std::string* data) override {
    // Opened with delete sharing, so that the file may be deleted while it
    // is read (the reader keeps what it opened). A writer that replaces it
    // meanwhile waits in rename_replace until it is closed.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_TEXT);
    if (fd < 0) {
      int err = errno;
      CloseHandle(h);
      return err;
    }
    data->clear();
    char buf[16384];
    for (;;) {
      int n = _read(fd, buf, sizeof buf);
      if (n < 0) {
        int err = errno;
        _close(fd);
        return err;
      }
      if (n == 0) break;
      data->append(buf, static_cast<size_t>(n));
    }
    _close(fd);  // closes h as well
    return 0;
  }

  // The caller has flushed from; write-through makes the new name durable
  // before the call returns. Windows refuses to replace a file that anyone
  // has open, even for a moment (a reader outside the lock protocol, a virus
  // scanner), so a refusal is retried for about a second before it counts.
  int rename_replace(const std::string& from, const std::string& to) override {
    constexpr int kAttempts = 200;
    constexpr int kPauseMs = 5;
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExA(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
      }
      DWORD code = GetLastError();
      bool in_use = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                    code == ERROR_LOCK_VIOLATION;
      if (!in_use || attempt == kAttempts || !exists(from)) return errno_from_system(code);
      sleep_ms(kPauseMs);
    }
  }

  int sync_directory(const std::string&) override { return 0; }

  int remove_file(const std::string& path) override {
    return _unlink(path.c_str()) == 0 ? 0 : errno;
  }

  bool exists(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  int list_directory(const std::string& pattern, std::vector<DirEntry>* entries) override {
    entries->clear();
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      // The directory exists and nothing in it matches.
      if (code == ERROR_FILE_NOT_FOUND) return 0;
      return errno_from_system(code);
    }
    do {
      entries->push_back(DirEntry{found.cFileName, found.dwFileAttributes});
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return 0;
  }

  // Which process holds a file open is not something a program can ask
  // Windows cheaply; callers go by the file's age alone.
  int processes_holding(DirHandle, const std::string&, std::vector<int64_t>* pids) override {
    pids->clear();
    return ENOSYS;
  }

  // Sleep() waits in whole timer ticks (15.6 ms unless some program has
  // raised the system's timer resolution), which would stretch the lock
  // wait's short pauses, and with them its budget, several times over. A
  // high-resolution waitable timer waits the milliseconds asked for; where
  // the system has none, Sleep() stands in.
  void sleep_ms(int ms) override {
    if (ms <= 0) {
      Sleep(0);
      return;
    }
    constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
      LARGE_INTEGER due;
      due.QuadPart = -10000LL * ms;  // relative, in 100 ns units
      bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                    WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
      CloseHandle(timer);
      if (waited) return;
    }
    Sleep(static_cast<DWORD>(ms));
  }

  LockTiming lock_timing() const override { return LockTiming{60000, 2}; }

  int random_bytes(void* buf, size_t len) override {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
      ULONG chunk = len > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(len);
      if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return EIO;
      }
      p += chunk;
      len -= chunk;
    }
    return 0;
  }

  std::string error_text(int err) const override {
    char buf[256];
    if (strerror_s(buf, sizeof buf, err) != 0) return std::string();
    return std::string(buf);
  }
};

}  // namespace

Env& default_env() {
  static WindowsEnv env;
  return env;
}

}  // namespace vader::platform
