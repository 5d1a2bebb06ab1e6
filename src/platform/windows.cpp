// Windows backend of the platform layer.
//
// Paths. The store's texts are 8-bit; they are taken in the system's ANSI
// code page, the one in which the runtime's and the system's 8-bit calls
// took them, so that every name that a caller passes and every file already
// on disk stays the same name. Each path is turned into a wide-character
// full path once, at the edge (wide_path), and every call is the
// wide-character one. A full path gets the "\\?\" prefix, so that no call
// stops at the 259 characters of the 8-bit calls; the full path is made by
// the system's own rules first (the ones the 8-bit calls apply: "/" as a
// separator, "." and "..", doubled separators, trailing dots and blanks),
// so that a path names the same file with the prefix as without it.
//
// Files are text files as the C runtime keeps them: the file is opened by
// the system, then handed to the runtime (_open_osfhandle) for text mode (a
// line feed in memory is CR LF on disk), so that its reads, writes and
// error numbers are the runtime's. System error codes are turned into the
// runtime's error numbers by the same table the runtime uses.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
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

// --- Paths ----------------------------------------------------------------------

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// 8-bit text in the ANSI code page to wide characters. Text that is not
// valid in the code page names no file: EINVAL, as the system's own
// conversion failure maps.
int widen(std::string_view text, std::wstring* out) {
  out->clear();
  if (text.empty()) return 0;
  if (text.size() > INT_MAX) return EINVAL;
  const int length = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (n <= 0) return last_errno();
  out->resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, &(*out)[0], n) != n) {
    return last_errno();
  }
  return 0;
}

// Wide characters back to the ANSI code page; false when the name has no
// exact 8-bit form there (an 8-bit caller could not name that file).
bool narrow(const wchar_t* text, std::string* out) {
  out->clear();
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return true;
  int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(CP_ACP, 0, text, length, &(*out)[0], n, nullptr, nullptr) != n) {
    return false;
  }
  // A character that the code page lacks comes out as a stand-in ("?" or a
  // look-alike); only a name that converts back unchanged is exact.
  std::wstring back;
  return widen(*out, &back) == 0 && back == std::wstring(text, static_cast<size_t>(length));
}

// The wide-character full path of an 8-bit path, with the "\\?\" prefix
// (or "\\?\UNC\" for a share). A path that already holds a prefix of the
// system's ("\\?\", "\\.\") is taken as it is; so is what the system itself
// makes of a device name ("NUL" becomes "\\.\NUL").
int wide_path(const std::string& path, std::wstring* out) {
  if (path.empty()) return ENOENT;
  if (path.find('\0') != std::string::npos) return EINVAL;
  std::wstring wide;
  int err = widen(path, &wide);
  if (err != 0) return err;
  if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) {
    *out = std::move(wide);
    return 0;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0) return last_errno();
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminator when the area was too small
  }
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
    *out = std::move(full);
  } else if (starts_with(full, L"\\\\")) {
    *out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *out = L"\\\\?\\" + full;
  }
  return 0;
}

// --- Files ----------------------------------------------------------------------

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

// Opens path with CreateFileW; the handle is not inherited by child
// processes (the security attributes are the default ones).
int open_file(const std::string& path, DWORD access, DWORD share, DWORD disposition,
              HANDLE* handle) {
  std::wstring wide;
  int err = wide_path(path, &wide);
  if (err != 0) return err;
  HANDLE h =
      CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_errno();
  *handle = h;
  return 0;
}

// Hands an open file to the runtime; on failure the handle is closed.
int runtime_fd(HANDLE h, int flags, int* fd) {
  *fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (*fd < 0) {
    int err = errno;
    CloseHandle(h);
    return err;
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

  // Shared for reading and writing, as the runtime's _open shares
  // (_SH_DENYNO); not for deletion, so the file stays while it is held.
  int create_exclusive(const std::string& path, intptr_t* handle) override {
    HANDLE h;
    int err = open_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        CREATE_NEW, &h);
    if (err != 0) return err;
    *handle = reinterpret_cast<intptr_t>(h);
    return 0;
  }

  void close_file(intptr_t handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

  int write_new_file(const std::string& path, std::string_view data, bool sync) override {
    HANDLE h;
    int err = open_file(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW, &h);
    if (err != 0) return err;
    int fd;
    err = runtime_fd(h, _O_WRONLY | _O_TEXT, &fd);
    if (err == 0) {
      err = write_all(fd, data.data(), data.size());
      if (err == 0 && sync && _commit(fd) != 0) err = errno;
      if (_close(fd) != 0 && err == 0) err = errno;  // closes h as well
    }
    if (err != 0) remove_file(path);
    return err;
  }

  int read_file(const std::string& path, std::string* data) override {
    // Opened with delete sharing, so that the file may be deleted while it
    // is read (the reader keeps what it opened). A writer that replaces it
    // meanwhile waits in rename_replace until it is closed.
    HANDLE h;
    int err = open_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        OPEN_EXISTING, &h);
    if (err != 0) return err;
    int fd;
    err = runtime_fd(h, _O_RDONLY | _O_TEXT, &fd);
    if (err != 0) return err;
    data->clear();
    char buf[16384];
    for (;;) {
      int n = _read(fd, buf, sizeof buf);
      if (n < 0) {
        err = errno;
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
    std::wstring wide_from;
    std::wstring wide_to;
    int err = wide_path(from, &wide_from);
    if (err == 0) err = wide_path(to, &wide_to);
    if (err != 0) return err;
    constexpr int kAttempts = 200;
    constexpr int kPauseMs = 5;
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
      }
      DWORD code = GetLastError();
      bool in_use = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                    code == ERROR_LOCK_VIOLATION;
      if (!in_use || attempt == kAttempts ||
          GetFileAttributesW(wide_from.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return errno_from_system(code);
      }
      sleep_ms(kPauseMs);
    }
  }

  int sync_directory(const std::string&) override { return 0; }

  int remove_file(const std::string& path) override {
    std::wstring wide;
    int err = wide_path(path, &wide);
    if (err != 0) return err;
    return DeleteFileW(wide.c_str()) ? 0 : last_errno();
  }

  bool exists(const std::string& path) override {
    std::wstring wide;
    return wide_path(path, &wide) == 0 && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // A name that has no exact form in the ANSI code page is left out: no
  // 8-bit caller could open it by its listed name.
  int list_directory(const std::string& pattern, std::vector<DirEntry>* entries) override {
    entries->clear();
    std::wstring wide;
    int err = wide_path(pattern, &wide);
    if (err != 0) return err;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      // The directory exists and nothing in it matches.
      if (code == ERROR_FILE_NOT_FOUND) return 0;
      return errno_from_system(code);
    }
    do {
      DirEntry entry;
      if (narrow(found.cFileName, &entry.name)) {
        entry.attributes = found.dwFileAttributes;
        entries->push_back(std::move(entry));
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return 0;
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
