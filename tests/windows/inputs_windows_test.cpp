// Input from other people on Windows: device paths as drive or
// configuration paths, new drives in the system's directories, and the
// check and deletion of a file through one handle.
//
// Wine cannot express two rows: an opportunistic lock held on td_id by
// another process (Wine grants no oplocks, so no open waits on one), and a
// share whose server would act as the caller (no SMB server runs under
// Wine). The flags that guard them (FILE_COMPLETE_IF_OPLOCKED,
// SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION) are in every open; the
// rows here show the opens still work with them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "support/fixtures.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader {
namespace {

using platform::default_env;
using testing::ScratchDir;

TEST(WindowsInputs, DevicePathsAreRefused) {
  // A whole file by path opens the path's directory part and then the name
  // in it: a bare device name is then a file name of the current
  // directory, where none is, and no device is reached either.
  struct Case {
    const char* path;
    int read_error;
  };
  const Case cases[] = {
      {"\\\\.\\NUL", EINVAL},
      {"\\\\.\\pipe\\vader", EINVAL},
      {"\\\\.\\PhysicalDrive0", EINVAL},
      {"\\\\?\\GLOBALROOT\\Device\\Null", EINVAL},
      {"//./NUL", EINVAL},
      {"NUL", ENOENT},
      {"COM1", ENOENT},
      {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", EINVAL},
  };
  for (const Case& row : cases) {
    const char* path = row.path;
    SCOPED_TRACE(path);
    platform::DirHandle dir;
    EXPECT_EQ(default_env().open_dir(path, &dir), EINVAL);
    EXPECT_FALSE(platform::exists(path, default_env()));
    std::string text;
    EXPECT_EQ(platform::read_file(path, &text, default_env()), row.read_error);
    // As a new drive's path: refused at once, nothing made.
    transferdrive_config c{};
    std::strcpy(c.sserver, "srv");
    std::strcpy(c.LSU, "lsu");
    transferdrive d{};
    std::strcpy(d.path, path);
    std::strcpy(d.id, "NULL");
    c.drives = &d;
    c.tdlist = 1;
    char message[256] = "";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(validate_transfer_drives(&c, message, sizeof message),
              static_cast<int32_t>(store::kStatusInvalidArgument));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(d.id_created, 0);
  }
  // A drive letter and a share stay paths.
  ScratchDir scratch;
  platform::DirHandle dir;
  ASSERT_EQ(default_env().open_dir("\\\\?\\" + scratch.path(), &dir), 0);
  default_env().close_dir(dir);
}

TEST(WindowsInputs, NewDriveInTheWindowsDirectoryIsRefused) {
  const platform::SystemTrees trees = default_env().system_trees();
  EXPECT_TRUE(trees.fold_case);
  ASSERT_FALSE(trees.trees.empty());
  std::string windows;
  for (const platform::SystemTree& t : trees.trees) {
    if (t.scope == platform::SystemTree::kTree && windows.empty()) windows = t.path;
  }
  ASSERT_FALSE(windows.empty());
  const std::string system32 = windows + "\\system32";
  transferdrive_config c{};
  std::strcpy(c.sserver, "srv");
  std::strcpy(c.LSU, "lsu");
  transferdrive d{};
  std::strcpy(d.path, system32.c_str());
  std::strcpy(d.id, "NULL");
  c.drives = &d;
  c.tdlist = 1;
  char message[256] = "";
  EXPECT_EQ(validate_transfer_drives(&c, message, sizeof message),
            static_cast<int32_t>(store::kStatusInvalidArgument));
  EXPECT_NE(std::string(message).find("lies in the system's directory"), std::string::npos)
      << message;
  EXPECT_FALSE(platform::exists(system32 + "\\td_id", default_env()));
  // A scratch directory is no system directory, and its real path is its own.
  ScratchDir scratch;
  platform::ScopedDir dir;
  ASSERT_EQ(dir.open(scratch.path()), 0);
  std::string real;
  ASSERT_EQ(default_env().real_path_of(dir.get(), &real), 0);
  EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, real.c_str(), -1,
                           scratch.path().c_str(), -1),
            CSTR_EQUAL)
      << real << " " << scratch.path();
}

// The identity is checked on the handle that deletes: a file that took the
// name after the look stays.
TEST(WindowsInputs, CheckAndDeleteThroughOneHandle) {
  ScratchDir scratch;
  scratch.write("td_id", "first\n");
  platform::ScopedDir dir;
  ASSERT_EQ(dir.open(scratch.path()), 0);
  platform::FileInfo first;
  ASSERT_EQ(default_env().stat_at(dir.get(), "td_id", &first), 0);
  // The first file stays, under another name, so that the second cannot
  // get its file index.
  ASSERT_EQ(default_env().rename_at(dir.get(), "td_id", "kept"), 0);
  scratch.write("td_id", "second\n");
  EXPECT_EQ(default_env().remove_if_same_at(dir.get(), "td_id", first), platform::kNotSameFile);
  EXPECT_EQ(scratch.read_text("td_id"), "second\n");
  platform::FileInfo second;
  ASSERT_EQ(default_env().stat_at(dir.get(), "td_id", &second), 0);
  EXPECT_EQ(default_env().remove_if_same_at(dir.get(), "td_id", second), 0);
  EXPECT_FALSE(scratch.exists("td_id"));
  EXPECT_EQ(default_env().remove_if_same_at(dir.get(), "td_id", second), ENOENT);
}

}  // namespace
}  // namespace vader
