// The Windows backend of the platform layer against the real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace vader::platform {
namespace {

using testing::ScratchDir;

Env& win() { return default_env(); }

TEST(WindowsPaths, SplitterKeepsDriveAndDirectory) {
  EXPECT_EQ(win().separator(), '\\');
  struct Case {
    const char* path;
    const char* directory;
  } cases[] = {
      {"C:\\dir\\sub\\file.ext", "C:\\dir\\sub\\"},
      {"C:\\file.ext", "C:\\"},
      {"C:file.ext", "C:"},
      {"\\\\server\\share\\file", "\\\\server\\share\\"},
      {"dir/sub\\file", "dir/sub\\"},  // both separators split
      {"C:\\dir\\sub\\", "C:\\dir\\sub\\"},
      {"file.ext", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(win().path_directory(c.path), c.directory) << c.path;
}

TEST(WindowsFiles, TextModeWritesCrLfAndReadsLf) {
  ScratchDir dir;
  const std::string text = "TDC:stype=a\nTDC:sserver=b\n\nlast";
  ASSERT_EQ(win().write_new_file(dir.file("t"), text, true), 0);
  EXPECT_EQ(dir.read("t"), "TDC:stype=a\r\nTDC:sserver=b\r\n\r\nlast");
  std::string back;
  ASSERT_EQ(win().read_file(dir.file("t"), &back), 0);
  EXPECT_EQ(back, text);
  // A file written elsewhere with CR LF reads the same.
  dir.write("crlf", "x=1\r\ny=2\r\n");
  ASSERT_EQ(win().read_file(dir.file("crlf"), &back), 0);
  EXPECT_EQ(back, "x=1\ny=2\n");
  // Longer than one read of the backend.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  ASSERT_EQ(win().write_new_file(dir.file("big"), big, false), 0);
  EXPECT_EQ(dir.read("big").size(), big.size() + 5000);
  ASSERT_EQ(win().read_file(dir.file("big"), &back), 0);
  EXPECT_EQ(back, big);
}

TEST(WindowsFiles, ExclusiveCreationAndRuntimeErrors) {
  ScratchDir dir;
  intptr_t handle = -1;
  ASSERT_EQ(win().create_exclusive(dir.file("lock"), &handle), 0);
  intptr_t second = -1;
  EXPECT_EQ(win().create_exclusive(dir.file("lock"), &second), EEXIST);
  win().close_file(handle);
  EXPECT_EQ(win().remove_file(dir.file("lock")), 0);
  EXPECT_FALSE(dir.exists("lock"));
  EXPECT_EQ(win().create_exclusive(dir.file("nodir") + "\\lock", &second), ENOENT);
  EXPECT_EQ(win().write_new_file(dir.file("nodir") + "\\f", "x", true), ENOENT);
  EXPECT_EQ(win().remove_file(dir.file("absent")), ENOENT);
  std::string text;
  EXPECT_EQ(win().read_file(dir.file("absent"), &text), ENOENT);
  // An existing file is never overwritten by write_new_file.
  dir.write("kept", "old");
  EXPECT_EQ(win().write_new_file(dir.file("kept"), "new", false), EEXIST);
  EXPECT_EQ(dir.read("kept"), "old");
  EXPECT_EQ(win().error_text(ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(win().error_text(ENOENT), "No such file or directory");
}

TEST(WindowsFiles, ReplaceAndExistence) {
  ScratchDir dir;
  dir.write("target", "old");
  ASSERT_EQ(win().write_new_file(dir.file("tmp"), "new\n", true), 0);
  ASSERT_EQ(win().rename_replace(dir.file("tmp"), dir.file("target")), 0);
  EXPECT_EQ(dir.read("target"), "new\r\n");
  EXPECT_FALSE(dir.exists("tmp"));
  EXPECT_EQ(win().rename_replace(dir.file("tmp"), dir.file("target")), ENOENT);
  EXPECT_EQ(win().sync_directory(dir.path()), 0);

  EXPECT_TRUE(win().exists(dir.file("target")));
  EXPECT_TRUE(win().exists(dir.path()));
  EXPECT_TRUE(win().exists(dir.path() + "\\"));
  EXPECT_FALSE(win().exists(dir.file("absent")));
}

TEST(WindowsFiles, ReplacingAFileThatIsOpenWaitsForItToClose) {
  ScratchDir dir;
  dir.write("target", "old");
  HANDLE reader = CreateFileA(dir.file("target").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Held throughout: refused in the end, and both files stay as they were.
  ASSERT_EQ(win().write_new_file(dir.file("tmp"), "new", true), 0);
  EXPECT_EQ(win().rename_replace(dir.file("tmp"), dir.file("target")), EACCES);
  EXPECT_EQ(dir.read("tmp"), "new");
  // Closed a moment later: the replacement goes through.
  std::thread closer([reader] {
    Sleep(10);
    CloseHandle(reader);
  });
  EXPECT_EQ(win().rename_replace(dir.file("tmp"), dir.file("target")), 0);
  closer.join();
  EXPECT_EQ(dir.read("target"), "new");
  EXPECT_FALSE(dir.exists("tmp"));
}

TEST(WindowsFiles, ListingByPatternWithAttributes) {
  ScratchDir dir;
  dir.write("td_a", "");
  dir.write("other", "");
  ASSERT_TRUE(CreateDirectoryA(dir.file("td_sub").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesA(dir.file("other").c_str(), FILE_ATTRIBUTE_HIDDEN));
  std::vector<DirEntry> entries;
  ASSERT_EQ(win().list_directory(dir.path() + "\\*", &entries), 0);
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "other", "td_a", "td_sub"}));
  auto attributes_of = [&](const std::string& name) -> uint32_t {
    for (const DirEntry& e : entries) {
      if (e.name == name) return e.attributes;
    }
    return 0;
  };
  EXPECT_NE(attributes_of(".") & kDirectory, 0);
  EXPECT_NE(attributes_of("..") & kDirectory, 0);
  EXPECT_NE(attributes_of("td_sub") & kDirectory, 0);
  EXPECT_EQ(attributes_of("td_a") & kDirectory, 0u);
  EXPECT_NE(attributes_of("other") & FILE_ATTRIBUTE_HIDDEN, 0);

  // The pattern filters.
  ASSERT_EQ(win().list_directory(dir.path() + "\\td_*", &entries), 0);
  EXPECT_EQ(entries.size(), 2u);
  ASSERT_EQ(win().list_directory(dir.path() + "\\nomatch*", &entries), 0);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(win().list_directory(dir.file("absent") + "\\*", &entries), ENOENT);
}

// The wide form of an ASCII path, with the prefix that passes 259 characters.
std::wstring long_form(const std::string& path) {
  std::wstring wide = L"\\\\?\\";
  for (char c : path) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// Every call of the backend takes paths longer than the 259 characters of
// the 8-bit calls.
TEST(WindowsPaths, EveryCallTakesPathsBeyond259Characters) {
  ScratchDir dir;
  const std::string deep = dir.file(std::string(200, 'd'));
  ASSERT_TRUE(CreateDirectoryW(long_form(deep).c_str(), nullptr));
  const std::string name = std::string(100, 'f');
  const std::string file = deep + "\\" + name;
  ASSERT_GT(file.size(), 300u);

  ASSERT_EQ(win().write_new_file(file + ".tmp", "a\nb\n", true), 0);
  EXPECT_TRUE(win().exists(file + ".tmp"));
  ASSERT_EQ(win().rename_replace(file + ".tmp", file), 0);
  std::string text;
  ASSERT_EQ(win().read_file(file, &text), 0);
  EXPECT_EQ(text, "a\nb\n");
  std::vector<DirEntry> entries;
  ASSERT_EQ(win().list_directory(deep + "\\*", &entries), 0);
  EXPECT_EQ(entries.size(), 3u);  // ".", ".." and the file
  intptr_t lock = -1;
  ASSERT_EQ(win().create_exclusive(file + "_tdlock", &lock), 0);
  EXPECT_EQ(win().create_exclusive(file + "_tdlock", &lock), EEXIST);
  win().close_file(lock);
  EXPECT_EQ(win().remove_file(file + "_tdlock"), 0);
  EXPECT_EQ(win().remove_file(file), 0);
  EXPECT_FALSE(win().exists(file));
  EXPECT_EQ(win().read_file(file, &text), ENOENT);
  EXPECT_TRUE(RemoveDirectoryW(long_form(deep).c_str()));
}

// The prefix turns off the system's reading of a path; the backend reads it
// the system's way first, so that each spelling names the file it named
// before.
TEST(WindowsPaths, SpellingsOfOnePathNameOneFile) {
  ScratchDir dir;
  ASSERT_EQ(win().write_new_file(dir.file("f"), "x", false), 0);
  std::string slashes = dir.path();
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const std::string leaf = dir.path().substr(dir.path().rfind('\\') + 1);
  for (const std::string& spelling :
       {dir.path() + "\\\\f", slashes + "/f", dir.path() + "\\.\\f",
        dir.path() + "\\..\\" + leaf + "\\f", dir.path() + "\\f.", dir.path() + "\\f "}) {
    SCOPED_TRACE(spelling);
    std::string text;
    EXPECT_EQ(win().read_file(spelling, &text), 0);
    EXPECT_EQ(text, "x");
    EXPECT_TRUE(win().exists(spelling));
  }
  // A relative path is taken from the current directory.
  wchar_t previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(long_form(dir.path()).c_str() + 4));
  std::string text;
  EXPECT_EQ(win().read_file("f", &text), 0);
  EXPECT_EQ(win().read_file(".\\f", &text), 0);
  EXPECT_TRUE(SetCurrentDirectoryW(previous));
  EXPECT_EQ(win().read_file("", &text), ENOENT);
  EXPECT_EQ(win().read_file(std::string("f\0g", 3), &text), EINVAL);
}

// 8-bit names are text in the system's ANSI code page, as the runtime's
// 8-bit calls took them: what is on disk under a name stays under it.
TEST(WindowsPaths, EightBitNamesAreInTheAnsiCodePage) {
  ScratchDir dir;
  std::cout << "[          ] ANSI code page " << GetACP() << "\n";
  const wchar_t wide_name[] = L"caf\u00e9";
  char narrow_name[16] = "";
  BOOL lost = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, wide_name, -1, narrow_name, sizeof narrow_name, nullptr,
                              GetACP() == CP_UTF8 ? nullptr : &lost);
  if (n <= 0 || lost) GTEST_SKIP() << "the ANSI code page has no e acute";
  ASSERT_EQ(win().write_new_file(dir.file(narrow_name), "x", false), 0);
  // The system holds the file under its wide name ...
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((long_form(dir.path()) + L"\\caf*").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(found.cFileName), wide_name);
  FindClose(h);
  // ... and the listing gives back the 8-bit name.
  std::vector<DirEntry> entries;
  ASSERT_EQ(win().list_directory(dir.path() + "\\caf*", &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, narrow_name);

  // A name that the code page cannot spell is left out of the listing: no
  // 8-bit name opens it.
  const std::wstring foreign = long_form(dir.path()) + L"\\caf\u4e2d";
  HANDLE f = CreateFileW(foreign.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  ASSERT_EQ(win().list_directory(dir.path() + "\\caf*", &entries), 0);
  char spelled[16] = "";
  lost = FALSE;
  WideCharToMultiByte(CP_ACP, 0, L"\u4e2d", -1, spelled, sizeof spelled, nullptr,
                      GetACP() == CP_UTF8 ? nullptr : &lost);
  EXPECT_EQ(entries.size(), lost ? 1u : 2u);
  DeleteFileW(foreign.c_str());
}

TEST(WindowsSystem, RandomBytesDifferAndSleepsReturn) {
  unsigned char a[16] = {};
  unsigned char b[16] = {};
  ASSERT_EQ(win().random_bytes(a, sizeof a), 0);
  ASSERT_EQ(win().random_bytes(b, sizeof b), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  win().sleep_ms(0);
  win().sleep_ms(2);  // returns (no timing is asserted)
}

}  // namespace
}  // namespace vader::platform
