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
// Directory handles. A directory is opened with FILE_FLAG_BACKUP_SEMANTICS
// and shared for reading and writing but not for deletion: while the handle
// is open, nobody can rename or delete the directory. Its files are opened
// relative to the handle (NtCreateFile with the handle as RootDirectory, as
// openat does on POSIX), renamed within it (FileRenameInformation with the
// handle as RootDirectory) and deleted by a handle of the file itself
// (FileDispositionInformation), so that no call resolves the directory's
// path again. A reparse point at a name is opened itself
// (FILE_OPEN_REPARSE_POINT), never what it points to; Wine, which follows
// the symbolic links of its host and shows them as their targets, is held
// to the same by comparing the full name of what was opened with the
// directory's (opened_itself). ntdll is loaded in every process; its calls
// are looked up once (nt()).
//
// Files are text files as the C runtime keeps them: the file is opened by
// the system, then handed to the runtime (_open_osfhandle) for text mode (a
// line feed in memory is CR LF on disk), so that its reads, writes and
// error numbers are the runtime's; a FileHandle is the runtime's file
// descriptor. System error codes and NT statuses are turned into the
// runtime's error numbers by the same table the runtime uses.
#include <windows.h>
#include <winternl.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstddef>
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
    {ERROR_INVALID_FUNCTION, EINVAL},    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},       {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_ARENA_TRASHED, ENOMEM},       {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_INVALID_BLOCK, ENOMEM},       {ERROR_BAD_ENVIRONMENT, E2BIG},
    {ERROR_BAD_FORMAT, ENOEXEC},         {ERROR_INVALID_ACCESS, EINVAL},
    {ERROR_INVALID_DATA, EINVAL},        {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_CURRENT_DIRECTORY, EACCES},   {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_NO_MORE_FILES, ENOENT},       {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_BAD_NETPATH, ENOENT},         {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_BAD_NET_NAME, ENOENT},        {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_CANNOT_MAKE, EACCES},         {ERROR_FAIL_I24, EACCES},
    {ERROR_INVALID_PARAMETER, EINVAL},   {ERROR_NO_PROC_SLOTS, EAGAIN},
    {ERROR_DRIVE_LOCKED, EACCES},        {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},           {ERROR_INVALID_TARGET_HANDLE, EBADF},
    {ERROR_WAIT_NO_CHILDREN, ECHILD},    {ERROR_CHILD_NOT_COMPLETE, ECHILD},
    {ERROR_DIRECT_ACCESS_HANDLE, EBADF}, {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_SEEK_ON_DEVICE, EACCES},      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_LOCKED, EACCES},          {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_MAX_THRDS_REACHED, EAGAIN},   {ERROR_LOCK_FAILED, EACCES},
    {ERROR_ALREADY_EXISTS, EEXIST},      {ERROR_FILENAME_EXCED_RANGE, ENOENT},
    {ERROR_NESTING_NOT_ALLOWED, EAGAIN}, {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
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

// --- NT calls ---------------------------------------------------------------------

// The ntdll calls that have no Win32 form taking a directory handle. Looked
// up once; a call that the system lacks stays null and its operation fails
// with ENOSYS.
struct NtCalls {
  decltype(&::NtCreateFile) create_file = nullptr;
  decltype(&::NtSetInformationFile) set_information_file = nullptr;
  decltype(&::NtQueryVolumeInformationFile) query_volume_information = nullptr;
  decltype(&::RtlNtStatusToDosError) status_to_dos_error = nullptr;
};

template <typename Fn>
void look_up(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const NtCalls& nt() {
  static const NtCalls calls = [] {
    NtCalls c;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return c;
    look_up(ntdll, "NtCreateFile", &c.create_file);
    look_up(ntdll, "NtSetInformationFile", &c.set_information_file);
    look_up(ntdll, "NtQueryVolumeInformationFile", &c.query_volume_information);
    look_up(ntdll, "RtlNtStatusToDosError", &c.status_to_dos_error);
    return c;
  }();
  return calls;
}

DWORD system_error_of(NTSTATUS status) {
  if (nt().status_to_dos_error == nullptr) return ERROR_INVALID_FUNCTION;
  return nt().status_to_dos_error(status);
}

int errno_from_status(NTSTATUS status) { return errno_from_system(system_error_of(status)); }

// Information classes and flags of the NT calls, by their system values.
constexpr int kFileRenameInformation = 10;         // FILE_INFORMATION_CLASS
constexpr int kFileFsDeviceInformation = 4;        // FS_INFORMATION_CLASS
constexpr ULONG kFileRemoteDevice = 0x10;          // FILE_REMOTE_DEVICE
constexpr DWORD kDispositionDelete = 0x1;          // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kDispositionPosixSemantics = 0x2;  // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr ULONG kCompleteIfOplocked = 0x100;       // FILE_COMPLETE_IF_OPLOCKED
// CreateFileW's flags for a path: a server of a share may identify the
// caller, never act as it.
constexpr DWORD kIdentifyOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
// FileDispositionInfoEx of FILE_INFO_BY_HANDLE_CLASS (Windows 10 1607 on).
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// --- Paths ------------------------------------------------------------------------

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
bool narrow(const wchar_t* text, size_t length, std::string* out) {
  out->clear();
  if (length == 0) return true;
  if (length > INT_MAX) return false;
  const int wide_length = static_cast<int>(length);
  int n = WideCharToMultiByte(CP_ACP, 0, text, wide_length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(CP_ACP, 0, text, wide_length, &(*out)[0], n, nullptr, nullptr) != n) {
    return false;
  }
  // A character that the code page lacks comes out as a stand-in ("?" or a
  // look-alike); only a name that converts back unchanged is exact.
  std::wstring back;
  return widen(*out, &back) == 0 && back.compare(0, std::wstring::npos, text, length) == 0;
}

// A path in the system's own namespace that is no file of a drive letter
// or a share: a device ("\\.\PhysicalDrive0", "\\.\pipe\x", what the
// system makes of "NUL" or "COM1"), or "\\?\" followed by anything but a
// drive letter or "UNC\" (a volume by its GUID, "\\?\GLOBALROOT\Device\...").
// The store opens files of directories, and none of these is one.
bool device_path(const std::wstring& path) {
  if (starts_with(path, L"\\\\.\\")) return true;
  if (!starts_with(path, L"\\\\?\\")) return false;
  const std::wstring rest = path.substr(4);
  const bool drive =
      rest.size() >= 3 &&
      ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')) &&
      rest[1] == L':' && rest[2] == L'\\';
  const bool share =
      rest.size() > 4 && CompareStringOrdinal(rest.c_str(), 4, L"UNC\\", 4, TRUE) == CSTR_EQUAL;
  return !drive && !share;
}

// The wide-character full path of an 8-bit path, with the "\\?\" prefix
// (or "\\?\UNC\" for a share). A path that already holds the prefix is taken
// as it is. Device paths (device_path) are refused with EINVAL, whether
// given so or made so by the system ("NUL" becomes "\\.\NUL").
int wide_path(const std::string& path, std::wstring* out) {
  if (path.empty()) return ENOENT;
  if (path.find('\0') != std::string::npos) return EINVAL;
  std::wstring wide;
  int err = widen(path, &wide);
  if (err != 0) return err;
  if (device_path(wide)) return EINVAL;
  if (starts_with(wide, L"\\\\?\\")) {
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
  if (device_path(full)) return EINVAL;
  if (starts_with(full, L"\\\\?\\")) {
    *out = std::move(full);
  } else if (starts_with(full, L"\\\\")) {
    *out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *out = L"\\\\?\\" + full;
  }
  return 0;
}

// True when path, followed by separators ("C:\dir\file\"), names a file
// that is no directory: the system refuses such a path as a name, where
// the caller of open_dir is owed ENOTDIR.
bool names_a_file(const std::string& path) {
  size_t end = path.find_last_not_of("\\/");
  if (end == std::string::npos || end + 1 == path.size() || path[end] == ':') return false;
  std::wstring wide;
  if (wide_path(path.substr(0, end + 1), &wide) != 0) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_plain_name(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) {
      return false;
    }
  }
  return name.empty() || (name.back() != '.' && name.back() != ' ');
}

// --- Files of a directory -----------------------------------------------------------

// The full name of an open file or directory as the system resolves it.
bool final_name(HANDLE h, std::wstring* name) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, &text[0], static_cast<DWORD>(text.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < text.size()) {
      text.resize(n);
      *name = std::move(text);
      return true;
    }
    text.resize(n);  // n counts the terminator when the area was too small
  }
}

// Whether h, opened as name relative to dir, is the entry of that name
// itself. Windows opens a reparse point itself (FILE_OPEN_REPARSE_POINT);
// Wine opens what a symbolic link of its host points to and shows it as
// that file, and would delete or rename that file through the handle. The
// full name of what was opened then is another than the directory's and
// name. Where the system tells no full names, the open stands.
bool opened_itself(DirHandle dir, const std::wstring& name, HANDLE h) {
  std::wstring expected;
  std::wstring opened;
  if (!final_name(reinterpret_cast<HANDLE>(dir), &expected) || !final_name(h, &opened)) {
    return true;
  }
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += name;
  return CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), opened.c_str(),
                              static_cast<int>(opened.size()), TRUE) == CSTR_EQUAL;
}

// What a server may do with the caller's identity on a file that it serves:
// identify it, nothing more.
SECURITY_QUALITY_OF_SERVICE identification_only() {
  SECURITY_QUALITY_OF_SERVICE q{};
  q.Length = sizeof q;
  q.ImpersonationLevel = SecurityIdentification;
  q.ContextTrackingMode = SECURITY_STATIC_TRACKING;
  q.EffectiveOnly = TRUE;
  return q;
}

// NtCreateFile of name, relative to root (or a full NT path, "\??\...",
// when root is null), compared without case, for synchronous I/O.
// 0, or the C runtime's error number.
int nt_open(HANDLE root, std::wstring* name, ACCESS_MASK access, ULONG share, ULONG disposition,
            ULONG options, HANDLE* handle) {
  if (name->size() > SHRT_MAX / sizeof(wchar_t)) return ENAMETOOLONG;
  UNICODE_STRING text;
  text.Buffer = &(*name)[0];
  text.Length = static_cast<USHORT>(name->size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  // A server of a share that the name leads to may identify the caller,
  // never act as it (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION of
  // CreateFileW).
  SECURITY_QUALITY_OF_SERVICE quality = identification_only();
  attributes.SecurityQualityOfService = &quality;
  IO_STATUS_BLOCK io{};
  // FILE_COMPLETE_IF_OPLOCKED: an opportunistic lock that another process
  // holds on the file (anyone who may write the drive directory can take
  // one on td_id) does not hold the open until it is broken; the open
  // completes and the break goes on without us.
  NTSTATUS status = nt().create_file(
      handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | kCompleteIfOplocked, nullptr, 0);
  return NT_SUCCESS(status) ? 0 : errno_from_status(status);
}

// Opens name of dir with NtCreateFile, relative to the handle. Names are
// compared without case, as the Win32 calls compare them. name must be a
// plain file name: one that leads elsewhere (a separator, "..", a data
// stream) is EINVAL. What turns out to be another file than the entry
// itself (a link that Wine followed) is ELOOP, unless the caller asks
// with is_link to be told instead.
int open_at(DirHandle dir, const std::string& name, ACCESS_MASK access, ULONG share,
            ULONG disposition, ULONG options, HANDLE* handle, bool* is_link = nullptr) {
  if (name.empty() || name == "." || name == ".." || !is_plain_name(name)) return EINVAL;
  if (nt().create_file == nullptr) return ENOSYS;
  std::wstring wide;
  int err = widen(name, &wide);
  if (err != 0) return err;
  err = nt_open(reinterpret_cast<HANDLE>(dir), &wide, access, share, disposition, options, handle);
  if (err != 0) return err;
  if (disposition == FILE_CREATE) return 0;  // new, so nobody's link
  const bool link = !opened_itself(dir, wide, *handle);
  if (is_link != nullptr) {
    *is_link = link;
  } else if (link) {
    CloseHandle(*handle);
    return ELOOP;
  }
  return 0;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t nanoseconds_since_1970(LARGE_INTEGER time) {
  constexpr int64_t k1601To1970 = 116444736000000000LL;  // in 100 ns units
  return (time.QuadPart - k1601To1970) * 100;
}

int64_t nanoseconds_since_1970(FILETIME time) {
  LARGE_INTEGER t;
  t.LowPart = time.dwLowDateTime;
  t.HighPart = static_cast<LONG>(time.dwHighDateTime);
  return nanoseconds_since_1970(t);
}

// What an open handle is. Only a disk file is a regular file or a
// directory: a pipe or character device reached through a name (which Wine
// shows for a FIFO or a link to a device of its host) is kOther.
int info_of(HANDLE h, FileInfo* info) {
  *info = FileInfo();
  const DWORD kind = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION file;
  if (!GetFileInformationByHandle(h, &file)) {
    if (kind != FILE_TYPE_DISK && kind != FILE_TYPE_UNKNOWN) {
      info->type = FileType::kOther;
      return 0;
    }
    return last_errno();
  }
  if ((file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info->type = FileType::kSymlink;
  } else if ((file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info->type = FileType::kDirectory;
  } else if (kind == FILE_TYPE_DISK) {
    info->type = FileType::kRegular;
  } else {
    info->type = FileType::kOther;
  }
  info->links = file.nNumberOfLinks;
  info->size = (static_cast<uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
  info->device = file.dwVolumeSerialNumber;
  info->inode = (static_cast<uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
  info->mtime_ns = nanoseconds_since_1970(file.ftLastWriteTime);
  FILE_BASIC_INFO basic;
  info->ctime_ns = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                       ? nanoseconds_since_1970(basic.ChangeTime)
                       : info->mtime_ns;
  return 0;
}

FileType type_of_attributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileType::kSymlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::kDirectory;
  return FileType::kRegular;
}

// --- Open files ---------------------------------------------------------------------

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

// Hands an open file to the runtime in text mode; on failure the handle is
// closed.
int runtime_fd(HANDLE h, int flags, int* fd) {
  *fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_TEXT);
  if (*fd < 0) {
    int err = errno;
    CloseHandle(h);
    return err;
  }
  return 0;
}

HANDLE os_handle(FileHandle file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(file)));
}

// --- Drive directories ------------------------------------------------------------

// A final path without the system's prefix, in the ANSI code page.
int plain_path(const std::wstring& name, std::string* path) {
  std::wstring plain = name;
  if (starts_with(plain, L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + plain.substr(8);
  } else if (starts_with(plain, L"\\\\?\\")) {
    plain = plain.substr(4);
  }
  return narrow(plain.data(), plain.size(), path) ? 0 : EILSEQ;
}

// Adds a system directory, as the system resolves it when it can be opened
// (the same form as real_path_of gives), else as it was named.
void add_tree(const std::wstring& dir, SystemTree::Scope scope, SystemTrees* trees) {
  SystemTree tree;
  tree.scope = scope;
  HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | kIdentifyOnly, nullptr);
  std::wstring name;
  bool resolved = h != INVALID_HANDLE_VALUE && final_name(h, &name);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!resolved) name = dir;
  if (plain_path(name, &tree.path) != 0) return;
  // No trailing separator, except a root's ("C:\\").
  while (tree.path.size() > 3 && tree.path.back() == '\\') tree.path.pop_back();
  trees->trees.push_back(std::move(tree));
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

  bool plain_name(std::string_view name) const override { return is_plain_name(name); }

  // --- Directories ---------------------------------------------------------------

  int open_dir(const std::string& path, DirHandle* dir) override {
    std::wstring wide;
    int err = wide_path(path.empty() ? std::string(".") : path, &wide);
    if (err != 0) return err;
    // No FILE_SHARE_DELETE: the directory stays where it is while it is open.
    // Opened with NtCreateFile (the "\\?\" path in its NT form "\??\"), as
    // CreateFileW with FILE_FLAG_BACKUP_SEMANTICS opens it, so that the open
    // does not wait for another process's lease on the directory to break
    // (FILE_COMPLETE_IF_OPLOCKED), and a share's server may identify the
    // caller only.
    if (nt().create_file == nullptr) return ENOSYS;
    std::wstring nt_name = L"\\??\\" + wide.substr(4);
    HANDLE h = nullptr;
    err = nt_open(nullptr, &nt_name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, &h);
    if (err != 0 && err != ENAMETOOLONG && names_a_file(path)) err = ENOTDIR;
    if (err != 0) return err;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      err = last_errno();
      CloseHandle(h);
      return err;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(h);
      return ENOTDIR;
    }
    *dir = reinterpret_cast<DirHandle>(h);
    return 0;
  }

  void close_dir(DirHandle dir) override { CloseHandle(reinterpret_cast<HANDLE>(dir)); }

  // NTFS journals its directory entries; there is nothing to flush.
  int sync_dir(DirHandle) override { return 0; }

  // Listed through the handle, from the start at every call. A name that
  // has no exact form in the ANSI code page is left out: no 8-bit caller
  // could open it by its listed name.
  int list_dir(DirHandle dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    HANDLE h = reinterpret_cast<HANDLE>(dir);
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS info_class = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(h, info_class, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES) return 0;
        return errno_from_system(code);
      }
      info_class = FileIdBothDirectoryInfo;
      for (size_t at = 0;;) {
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
        DirEntry entry;
        if (narrow(e->FileName, e->FileNameLength / sizeof(wchar_t), &entry.name)) {
          entry.attributes = e->FileAttributes;
          entry.type = type_of_attributes(e->FileAttributes);
          entries->push_back(std::move(entry));
        }
        if (e->NextEntryOffset == 0) break;
        at += e->NextEntryOffset;
      }
    }
  }

  int file_system_of(DirHandle dir, FileSystemKind* kind) override {
    return file_system_of_handle(reinterpret_cast<HANDLE>(dir), kind);
  }

  int stat_dir(DirHandle dir, FileInfo* info) override {
    return info_of(reinterpret_cast<HANDLE>(dir), info);
  }

  // The volume that holds what h is open on, a file or a directory.
  static int file_system_of_handle(HANDLE h, FileSystemKind* kind) {
    if (nt().query_volume_information == nullptr) return ENOSYS;
    FILE_FS_DEVICE_INFORMATION device{};
    IO_STATUS_BLOCK io{};
    NTSTATUS status =
        nt().query_volume_information(h, &io, &device, sizeof device,
                                      static_cast<FS_INFORMATION_CLASS>(kFileFsDeviceInformation));
    if (!NT_SUCCESS(status)) return errno_from_status(status);
    const bool remote = (device.Characteristics & kFileRemoteDevice) != 0 ||
                        device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM;
    *kind = remote ? FileSystemKind::kNetwork : FileSystemKind::kLocal;
    return 0;
  }

  // --- Files of a directory ------------------------------------------------------

  int stat_at(DirHandle dir, const std::string& name, FileInfo* info) override {
    HANDLE h;
    bool link = false;
    int err = open_at(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                      FILE_OPEN_REPARSE_POINT, &h, &link);
    if (err != 0) return err;
    err = info_of(h, info);
    CloseHandle(h);
    if (err == 0 && link) info->type = FileType::kSymlink;
    return err;
  }

  // A reparse point at name (a symbolic link, a junction) is opened itself,
  // never what it points to, and refused with ELOOP, as is a link of Wine's
  // host that Wine followed. Shared for deletion: the file
  // may be deleted or replaced while it is read.
  int open_read_at(DirHandle dir, const std::string& name, FileHandle* file) override {
    HANDLE h;
    int err = open_at(dir, name, GENERIC_READ, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
    if (err != 0) return err;
    // Only a disk file can be a reparse point; what else a name reaches
    // (Wine shows a FIFO of its host as a pipe) is left to stat_file.
    if (GetFileType(h) == FILE_TYPE_DISK) {
      FILE_BASIC_INFO basic;
      if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        err = last_errno();
      } else if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        err = ELOOP;
      }
    }
    if (err != 0) {
      CloseHandle(h);
      return err;
    }
    int fd;
    err = runtime_fd(h, _O_RDONLY, &fd);
    if (err != 0) return err;
    *file = fd;
    return 0;
  }

  // Created in place; the name is taken when anything holds it, a link
  // that points nowhere included. Shared for reading and writing, as the
  // runtime's _open shares (_SH_DENYNO), not for deletion while it is open.
  int create_at(DirHandle dir, const std::string& name, FileHandle* file) override {
    HANDLE h;
    int err = open_at(dir, name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
    if (err != 0) return err;
    int fd;
    err = runtime_fd(h, _O_RDWR, &fd);
    if (err != 0) return err;
    *file = fd;
    return 0;
  }

  // Replaces what has the name to with the file from (rename_within).
  int rename_at(DirHandle dir, const std::string& from, const std::string& to) override {
    return rename_within(dir, from, to, TRUE);
  }

  // Placing a new file without replacing: the rename of rename_within, told
  // not to replace (EEXIST when to is taken); from is gone afterwards.
  int link_new_at(DirHandle dir, const std::string& from, const std::string& to) override {
    return rename_within(dir, from, to, FALSE);
  }

  // The file from is opened itself (a reparse point is renamed, not what
  // it points to; a link of Wine's host is refused with ELOOP) and given
  // the name to of the same directory, replacing what has it when replace
  // is set. Windows refuses to replace a file that anyone has open, even
  // for a moment (a reader outside the lock protocol, a virus scanner), so
  // a refusal is retried for about a second (200 pauses of 5 ms) before it
  // counts.
  int rename_within(DirHandle dir, const std::string& from, const std::string& to,
                    BOOLEAN replace) {
    if (to.empty() || to == "." || to == ".." || !is_plain_name(to)) return EINVAL;
    if (nt().set_information_file == nullptr) return ENOSYS;
    std::wstring wide_to;
    int err = widen(to, &wide_to);
    if (err != 0) return err;
    HANDLE h;
    err = open_at(dir, from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                  FILE_OPEN_REPARSE_POINT, &h);
    if (err != 0) return err;
    const size_t bytes = wide_to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + bytes +
                                      sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = reinterpret_cast<HANDLE>(dir);
    rename->FileNameLength = static_cast<ULONG>(bytes);
    std::memcpy(rename->FileName, wide_to.data(), bytes);
    constexpr int kAttempts = 200;
    constexpr int kPauseMs = 5;
    for (int attempt = 1;; ++attempt) {
      IO_STATUS_BLOCK io{};
      NTSTATUS status =
          nt().set_information_file(h, &io, rename, static_cast<ULONG>(buffer.size()),
                                    static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
      if (NT_SUCCESS(status)) break;
      const DWORD code = system_error_of(status);
      err = errno_from_system(code);
      const bool in_use = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                          code == ERROR_LOCK_VIOLATION;
      if (!in_use || attempt == kAttempts) break;
      sleep_ms(kPauseMs);
      err = 0;
    }
    CloseHandle(h);
    return err;
  }

  // Deleted through a handle of the file itself: a reparse point is
  // deleted, not what it points to (a link of Wine's host, which Wine would
  // follow, is refused with ELOOP); a directory is refused (EACCES, as the
  // runtime's _unlink refuses it). Where the system has it, the name goes at once
  // even while others hold the file open (POSIX semantics, as DeleteFileW
  // does since Windows 10); elsewhere it goes when the last handle closes.
  int remove_at(DirHandle dir, const std::string& name) override {
    HANDLE h;
    int err = open_at(dir, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                      FILE_OPEN_REPARSE_POINT, &h);
    if (err != 0) return err;
    err = delete_opened(h);
    CloseHandle(h);
    return err;
  }

  // As remove_at, with the identity checked on the handle that deletes: no
  // other file can take the name between the check and the deletion.
  int remove_if_same_at(DirHandle dir, const std::string& name, const FileInfo& expected) override {
    HANDLE h;
    int err = open_at(dir, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                      FILE_OPEN_REPARSE_POINT, &h);
    if (err != 0) return err;
    FileInfo now;
    err = info_of(h, &now);
    if (err == 0 && (now.device != expected.device || now.inode != expected.inode)) {
      err = kNotSameFile;
    }
    if (err == 0) err = delete_opened(h);
    CloseHandle(h);
    return err;
  }

  // Marks the file open as h for deletion (see remove_at).
  static int delete_opened(HANDLE h) {
    int err = 0;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
      err = last_errno();
    } else if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      err = EACCES;
    } else {
      DWORD posix = kDispositionDelete | kDispositionPosixSemantics;  // FILE_DISPOSITION_INFO_EX
      FILE_DISPOSITION_INFO plain{TRUE};
      if (!SetFileInformationByHandle(h, kFileDispositionInfoEx, &posix, sizeof posix) &&
          !SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) {
        err = last_errno();
      }
    }
    return err;
  }

  // --- Open files ----------------------------------------------------------------

  int stat_file(FileHandle file, FileInfo* info) override {
    HANDLE h = os_handle(file);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    return info_of(h, info);
  }

  int file_system_of_file(FileHandle file, FileSystemKind* kind) override {
    HANDLE h = os_handle(file);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    return file_system_of_handle(h, kind);
  }

  // Text-mode reads take out carriage returns, so one read of the runtime
  // may give less than asked; it is repeated until len is met or the file
  // ends.
  int read(FileHandle file, char* buf, size_t len, size_t* got) override {
    *got = 0;
    while (*got < len) {
      size_t want = len - *got;
      unsigned chunk = want > INT_MAX ? INT_MAX : static_cast<unsigned>(want);
      int n = _read(static_cast<int>(file), buf + *got, chunk);
      if (n < 0) return errno;
      if (n == 0) break;
      *got += static_cast<size_t>(n);
    }
    return 0;
  }

  int write(FileHandle file, std::string_view data) override {
    return write_all(static_cast<int>(file), data.data(), data.size());
  }

  int sync_file(FileHandle file) override {
    return _commit(static_cast<int>(file)) == 0 ? 0 : errno;
  }

  void close_file(FileHandle file) override { _close(static_cast<int>(file)); }

  // --- Drive directories ------------------------------------------------------

  // The handle's final path, without the "\\?\" prefix ("\\?\UNC\s\x" is
  // "\\s\x"), in the ANSI code page; EILSEQ when it has no exact 8-bit form.
  int real_path_of(DirHandle dir, std::string* path) override {
    std::wstring name;
    if (!final_name(reinterpret_cast<HANDLE>(dir), &name)) return last_errno();
    return plain_path(name, path);
  }

  // The Windows directory, the program directories, and the root of the
  // system's drive itself, each as the system resolves it.
  SystemTrees system_trees() const override {
    SystemTrees trees;
    trees.fold_case = true;
    std::wstring windows(MAX_PATH, L'\0');
    UINT n = GetSystemWindowsDirectoryW(&windows[0], static_cast<UINT>(windows.size()));
    if (n > 0 && n < windows.size()) {
      windows.resize(n);
      add_tree(windows, SystemTree::kTree, &trees);
      if (windows.size() >= 3 && windows[1] == L':') {
        add_tree(windows.substr(0, 3), SystemTree::kItself, &trees);
      }
    }
    for (const wchar_t* value :
         {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir"}) {
      wchar_t dir[MAX_PATH];
      DWORD size = sizeof dir;
      if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", value,
                       RRF_RT_REG_SZ, nullptr, dir, &size) == ERROR_SUCCESS) {
        add_tree(dir, SystemTree::kTree, &trees);
      }
    }
    return trees;
  }

  // --- Time and waits -----------------------------------------------------------

  // The clock from which NTFS sets file times, in the same units as
  // FileInfo's.
  int64_t now_ns() const override {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return nanoseconds_since_1970(now);
  }

  // The whole time, at a finer grain than Sleep() gives (wait_ms, below).
  int sleep_ms(int ms) override {
    wait_ms(ms);
    return 0;
  }

  // Windows delivers no signals into a sleep: an alertable sleep ends early
  // only for a queued asynchronous procedure call.
  int sleep_until_signal_ms(int ms) override {
    return SleepEx(static_cast<DWORD>(ms > 0 ? ms : 0), TRUE) == WAIT_IO_COMPLETION ? EINTR : 0;
  }

  int64_t monotonic_ns() const override {
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
        !QueryPerformanceCounter(&count)) {
      return static_cast<int64_t>(GetTickCount64()) * 1000000LL;
    }
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const int64_t f = frequency.QuadPart;
    return count.QuadPart / f * 1000000000LL + count.QuadPart % f * 1000000000LL / f;
  }

  // --- Processes -----------------------------------------------------------------

  // A process is told by its ID and its creation time, an absolute time
  // that no later process with the same ID shares, in this boot or another.
  int own_process(ProcessIdentity* self) override {
    ProcessIdentity id;
    id.pid = static_cast<int64_t>(GetCurrentProcessId());
    if (!creation_time(GetCurrentProcess(), &id.start)) return ENOSYS;
    *self = std::move(id);
    return 0;
  }

  ProcessState process_state(const ProcessIdentity& who) override {
    if (who.pid <= 0 || who.pid > static_cast<int64_t>(MAXDWORD)) return ProcessState::kUnknown;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                           static_cast<DWORD>(who.pid));
    if (h == nullptr) {
      // No process has the ID; one that exists but may not be looked at
      // (another user's service) is refused access.
      return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessState::kGone
                                                       : ProcessState::kUnknown;
    }
    uint64_t start = 0;
    ProcessState state = ProcessState::kUnknown;
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
      state = ProcessState::kGone;  // ended; a handle somewhere keeps its record
    } else if (creation_time(h, &start)) {
      state = start == who.start ? ProcessState::kRunning : ProcessState::kGone;
    }
    CloseHandle(h);
    return state;
  }

 private:
  static bool creation_time(HANDLE process, uint64_t* start) {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
    *start = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return true;
  }

  // Sleep() waits in whole timer ticks (15.6 ms unless some program has
  // raised the system's timer resolution), which would stretch the lock
  // wait's short pauses several times over. A high-resolution waitable
  // timer waits the milliseconds asked for; where the system has none,
  // Sleep() stands in.
  static void wait_ms(int ms) {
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

 public:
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
