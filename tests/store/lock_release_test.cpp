// What a lock leaves when it is released: no open descriptor, and no
// message for a lock file that someone else deleted meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/drive_helpers.h"

#ifndef _WIN32
#include <dirent.h>
#endif

namespace vader::testing {
namespace {

bool is_lock(const std::string& name) { return file_kind(name) == store::FileKind::kLockOf; }

#ifndef _WIN32
// The process's open descriptors.
int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

TEST(LockRelease, OperationsUnderTheLockLeaveNoDescriptorOpen) {
  ScratchDir dir;
  const std::string path = dir.file("td_srv_lsu");
  Config config("st", "srv", "lsu", {assigned("{A}", "/drives/a")});
  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var(path.c_str(), config.get(), &err), 0);
  const int before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(write_td_config_file_from_var(path.c_str(), config.get(), &err), 0);
    Config back;
    ASSERT_EQ(read_td_config_file_to_var(path.c_str(), back.get(), &err), 0);
    localcachedrive cache{};
    std::snprintf(cache.ldrive, sizeof cache.ldrive, "/cache");
    ASSERT_EQ(write_local_cache_drives_from_var(&cache, dir.path().c_str(), &err), 0);
  }
  EXPECT_EQ(open_descriptors(), before);
}
#endif

// Someone deleted the lock file while the operation held it: the lock is
// gone, which is what releasing it is for, and nothing is said about it.
TEST(LockRelease, ALockAlreadyGoneAtReleaseLeavesNoMessage) {
  ScratchDir dir;
  const std::string path = dir.file("td_srv_lsu");
  FaultEnv env;
  env.before = [](int, const EnvCall& c) {
    if (c.op == Op::kRemoveAt && is_lock(c.name)) std::filesystem::remove(c.name);
    return 0;
  };
  platform::ScopedEnv scoped(&env);
  Config config("st", "srv", "lsu", {assigned("{A}", "/drives/a")});
  tderrmsg err{};
  EXPECT_EQ(write_td_config_file_from_var(path.c_str(), config.get(), &err), 0);
  EXPECT_STREQ(err.message, "");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

}  // namespace
}  // namespace vader::testing
