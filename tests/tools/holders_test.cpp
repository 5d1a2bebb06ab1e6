// Which processes hold files open (gatewayctl/holders.h), as the system
// tells it: this process for a file it holds, nobody for one it does not,
// one look for several names, and no holder in another mount namespace
// that holds a different file at the same path.
#include "gatewayctl/holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace vader::testing {
namespace {

using gatewayctl::system_file_holders;

bool holds(const std::vector<int64_t>& pids, int64_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(FileHolders, ProcessesHoldingAFileIncludeThisOne) {
  ScratchDir scratch;
  scratch.write("held", "x");
  scratch.write("free", "x");
  platform::ScopedDir dir;
  ASSERT_EQ(dir.open(scratch.path()), 0);
  platform::ScopedFile file;
  ASSERT_EQ(file.open_read_at(dir.get(), "held"), 0);
  std::vector<int64_t> pids;
  const int err = system_file_holders().processes_holding(dir.get(), "held", &pids);
  ASSERT_TRUE(err == 0 || err == EACCES) << err;
  EXPECT_TRUE(holds(pids, ::getpid()));
  const int free_err = system_file_holders().processes_holding(dir.get(), "free", &pids);
  ASSERT_TRUE(free_err == 0 || free_err == EACCES) << free_err;
  EXPECT_FALSE(holds(pids, ::getpid()));
  EXPECT_EQ(system_file_holders().processes_holding(dir.get(), "missing", &pids), ENOENT);
}

// One look at the system for several names: each gets its own holders.
TEST(FileHolders, HoldersOfEachNameFromOneLook) {
  ScratchDir conf;
  conf.write("held", "");
  conf.write("free", "");
  platform::ScopedDir dir;
  ASSERT_EQ(dir.open(conf.path()), 0);
  platform::ScopedFile held;
  ASSERT_EQ(held.open_read_at(dir.get(), "held"), 0);
  std::vector<std::vector<int64_t>> pids;
  EXPECT_EQ(
      system_file_holders().processes_holding_each(dir.get(), {"held", "free", "missing"}, &pids),
      0);
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(pids[0], std::vector<int64_t>{static_cast<int64_t>(::getpid())});
  EXPECT_TRUE(pids[1].empty());
  EXPECT_TRUE(pids[2].empty());
  EXPECT_EQ(system_file_holders().processes_holding_each(dir.get(), {"missing"}, &pids), ENOENT);
  EXPECT_EQ(system_file_holders().processes_holding_each(dir.get(), {}, &pids), 0);
  EXPECT_TRUE(pids.empty());
}

// A process of another mount namespace that holds a file at the same path
// text, a different file, does not hold this one.
TEST(FileHolders, AProcessOfAnotherMountNamespaceIsNoHolder) {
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
  const int err = system_file_holders().processes_holding(handle.get(), "held", &pids);
  close(stop[1]);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(err == 0 || err == EACCES) << err;
  EXPECT_FALSE(holds(pids, pid));
  EXPECT_EQ(dir.read("held"), "ours");
}

}  // namespace
}  // namespace vader::testing
