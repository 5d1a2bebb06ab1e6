// Helpers of the Windows suite: long paths, and the objects that a test
// plants in a directory (reparse points, hard links).
#ifndef VADER_TESTS_WINDOWS_WIN_HELPERS_H_
#define VADER_TESTS_WINDOWS_WIN_HELPERS_H_

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <string>

namespace vader::testing {

// The wide form of an ASCII path, with the prefix that passes 259 characters.
inline std::wstring long_form(const std::string& path) {
  std::wstring wide = L"\\\\?\\";
  for (char c : path) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// True when the program runs under Wine, whose ntdll has calls of its own.
inline bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Makes the directory path, which may be longer than the 8-bit calls take.
inline bool make_long_directory(const std::string& path) {
  return CreateDirectoryW(long_form(path).c_str(), nullptr) != 0;
}

inline bool is_reparse_point(const std::string& path) {
  DWORD attributes = GetFileAttributesW(long_form(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Makes dir a junction to target; false where the file system has no
// reparse points or the call is not there (Wine).
inline bool make_junction(const std::string& dir, const std::string& target) {
  if (!CreateDirectoryA(dir.c_str(), nullptr)) return false;
  HANDLE h = CreateFileA(dir.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RemoveDirectoryA(dir.c_str());
    return false;
  }
  std::wstring substitute = L"\\??\\";
  for (char c : target) substitute += static_cast<wchar_t>(static_cast<unsigned char>(c));
  struct {
    DWORD tag;
    WORD length;
    WORD reserved;
    WORD substitute_offset, substitute_length, print_offset, print_length;
    WCHAR names[512];
  } buffer{};
  const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.names, substitute.c_str(), bytes);
  buffer.substitute_length = bytes;
  buffer.print_offset = static_cast<WORD>(bytes + sizeof(WCHAR));
  buffer.length = static_cast<WORD>(4 * sizeof(WORD) + bytes + 2 * sizeof(WCHAR));
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer, 8 + buffer.length, nullptr, 0,
                            &returned, nullptr);
  CloseHandle(h);
  if (!ok || !is_reparse_point(dir)) {
    RemoveDirectoryA(dir.c_str());
    return false;
  }
  return true;
}

// Makes link a symbolic link to target (a file, or a directory when
// directory is set); false where the system does not make one (no
// privilege, or Wine, whose call reports success and makes nothing).
inline bool make_symlink(const std::string& link, const std::string& target, bool directory) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kUnprivileged;
  if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), flags) &&
      !CreateSymbolicLinkA(link.c_str(), target.c_str(), flags & ~kUnprivileged)) {
    return false;
  }
  return is_reparse_point(link);
}

}  // namespace vader::testing

#endif  // VADER_TESTS_WINDOWS_WIN_HELPERS_H_
