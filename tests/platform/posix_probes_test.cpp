// The POSIX backend's probes where this machine cannot show them directly
// (through the seam of posix_probes.h), and the holder probe across mount
// namespaces (with a private mount namespace of a child).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_probes.h"
#include "support/fixtures.h"

namespace vader::testing {
namespace {

using platform::FileSystemKind;
using platform::FileType;
namespace probes = platform::posix_probes;

TEST(FileSystemKind, NetworkCoarseAndLocalFileSystemsByTheirType) {
  struct Case {
    const char* what;
    unsigned long type;
    FileSystemKind kind;
  };
  const Case cases[] = {
      {"NFS", 0x6969, FileSystemKind::kNetwork},
      {"SMB", 0x517B, FileSystemKind::kNetwork},
      {"CIFS", 0xFF534D42, FileSystemKind::kNetwork},
      {"SMB2", 0xFE534D42, FileSystemKind::kNetwork},
      {"Coda", 0x73757245, FileSystemKind::kNetwork},
      {"AFS", 0x5346414F, FileSystemKind::kNetwork},
      {"9p", 0x01021997, FileSystemKind::kNetwork},
      {"Ceph", 0x00C36400, FileSystemKind::kNetwork},
      {"FUSE", 0x65735546, FileSystemKind::kNetwork},
      {"FAT", 0x4D44, FileSystemKind::kCoarseTimes},
      {"exFAT", 0x2011BAB0, FileSystemKind::kCoarseTimes},
      {"HFS", 0x4244, FileSystemKind::kCoarseTimes},
      {"HFS+", 0x482B, FileSystemKind::kCoarseTimes},
      {"ISO 9660", 0x9660, FileSystemKind::kCoarseTimes},
      {"UDF", 0x15013346, FileSystemKind::kCoarseTimes},
      {"ext4", 0xEF53, FileSystemKind::kLocal},
      {"tmpfs", 0x01021994, FileSystemKind::kLocal},
      {"XFS", 0x58465342, FileSystemKind::kLocal},
      {"btrfs", 0x9123683E, FileSystemKind::kLocal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probes::kind_of_file_system(c.type), c.kind) << c.what;
  }
}

// A listing that leaves an entry's type open (DT_UNKNOWN, as some file
// systems give for every entry) is completed with a stat of the entry; the
// types a listing does give are taken as they are.
TEST(ListedType, OpenTypesAreLookedAtWithStat) {
  ScratchDir dir;
  dir.write("file", "x");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(dir.file("file"), dir.file("link"));
  platform::ScopedDir handle;
  ASSERT_EQ(handle.open(dir.path()), 0);
  struct Case {
    unsigned char d_type;
    const char* name;
    FileType type;
  };
  const Case cases[] = {
      {DT_UNKNOWN, "file", FileType::kRegular},
      {DT_UNKNOWN, "sub", FileType::kDirectory},
      {DT_UNKNOWN, "link", FileType::kSymlink},
      {DT_UNKNOWN, "gone", FileType::kUnknown},
      {DT_REG, "gone", FileType::kRegular},
      {DT_DIR, "file", FileType::kDirectory},
      {DT_LNK, "file", FileType::kSymlink},
      {DT_FIFO, "file", FileType::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.d_type));
    EXPECT_EQ(probes::listed_type(c.d_type, handle.get(), c.name), c.type);
  }
}

// A process of another mount namespace that holds a file at the same path
// text, a different file, does not hold this one.
TEST(ProcessesHolding, AProcessOfAnotherMountNamespaceIsNoHolder) {
  ScratchDir dir;
  dir.write("held", "ours");
  int ready[2];
  int stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(stop[1]);
    // A private mount namespace in which a fresh file system covers the
    // directory: the same path names another file there.
    char answer = 'x';
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("none", dir.path().c_str(), "tmpfs", 0, nullptr) == 0) {
      const int fd = open(dir.file("held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      answer = fd >= 0 ? 'y' : 'x';
    }
    (void)!write(ready[1], &answer, 1);
    char c;
    (void)!read(stop[0], &c, 1);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  close(ready[1]);
  close(stop[0]);
  char answer = 'x';
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  if (answer != 'y') {
    close(stop[1]);
    waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "no private mount namespace here";
  }
  platform::ScopedDir handle;
  ASSERT_EQ(handle.open(dir.path()), 0);
  std::vector<int64_t> pids;
  const int err = platform::default_env().processes_holding(handle.get(), "held", &pids);
  close(stop[1]);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(err == 0 || err == EACCES) << err;
  EXPECT_EQ(std::find(pids.begin(), pids.end(), static_cast<int64_t>(pid)), pids.end());
  EXPECT_EQ(dir.read("held"), "ours");
}

}  // namespace
}  // namespace vader::testing
