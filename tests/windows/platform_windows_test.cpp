// The Windows backend of the platform layer against the real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
