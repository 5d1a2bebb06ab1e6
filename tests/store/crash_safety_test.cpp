// A writer killed with SIGKILL at random moments, hundreds of times: the
// configuration file and the local cache drive file always read back as one
// whole version, a lock file left by the killed writer costs the next
// operation at most the stale-lock budget, and neither a lock file nor a
// writer's temporary file ever shows up in a directory gather.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "store/multiprocess_helpers.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

constexpr int kKills = 300;
constexpr int kVersions = 5;
// The shortened stale-lock budget: 4 attempts 1 ms apart.
constexpr platform::LockTiming kTiming{4, 1};
constexpr int kMaxWaits = kTiming.budget_ms / kTiming.interval_ms;
// The longest pause between the writer's first finished write and its kill.
constexpr int kMaxDelayUs = 4000;

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int v = 0; v < kVersions; ++v) {
      configs.push_back(config_version(v));
      tderrmsg err{};
      ASSERT_EQ(write_td_config_file_from_var(path().c_str(), configs[v]->get(), &err), 0);
      texts.push_back(dir.read("td_srv_lsu"));
      blobs.push_back(blob_of(*configs[v]));
      caches.push_back(cache_version(v));
    }
    write_cache(0);
  }

  std::string path() const { return dir.file("td_srv_lsu"); }

  void write_cache(int v) {
    localcachedrive* list = make_cache_list(caches[v]);
    tderrmsg err{};
    ASSERT_EQ(write_local_cache_drives_from_var(list, dir.path().c_str(), &err), 0);
    free_localcache_list(list);
  }

  // The child: writes version after version of both files until it is
  // killed, telling the parent through the pipe when the first pair is done.
  [[noreturn]] void run_writer(int ready_fd, int first) {
    for (int i = first;; ++i) {
      const int v = i % kVersions;
      tderrmsg err{};
      if (write_td_config_file_from_var(path().c_str(), configs[v]->get(), &err) != 0) _exit(10);
      localcachedrive* list = make_cache_list(caches[v]);
      if (write_local_cache_drives_from_var(list, dir.path().c_str(), &err) != 0) _exit(11);
      free_localcache_list(list);
      if (i == first) {
        char one = 1;
        if (write(ready_fd, &one, 1) != 1) _exit(12);
        close(ready_fd);
      }
    }
  }

  // Which version the configuration file holds, read under its lock and
  // straight from the disk; -1 when it holds none.
  int config_on_disk() {
    const std::string raw = dir.read("td_srv_lsu");
    int version = -1;
    for (int v = 0; v < kVersions; ++v) {
      if (raw == texts[v]) version = v;
    }
    if (version < 0) return -1;
    Config back;
    tderrmsg err{};
    if (read_td_config_file_to_var(path().c_str(), back.get(), &err) != 0) return -1;
    return same_config(back, *configs[version]) ? version : -1;
  }

  int cache_on_disk() {
    localcachedrive* list = nullptr;
    tderrmsg err{};
    if (read_local_cache_drives_into_var(&list, dir.path().c_str(), &err) != 0) return -1;
    const std::vector<std::string> paths = cache_paths(list);
    free_localcache_list(list);
    for (int v = 0; v < kVersions; ++v) {
      if (paths == caches[v]) return v;
    }
    return -1;
  }

  std::string gather() {
    std::vector<char> area(kBlobArea, '\0');
    tderrmsg err{};
    EXPECT_EQ(read_td_config_files_to_buf(area.data(), kBlobArea, "srv", dir.path().c_str(), &err),
              0);
    return area.data();
  }

  ScratchDir dir;
  std::vector<std::unique_ptr<Config>> configs;
  std::vector<std::string> texts;
  std::vector<std::string> blobs;
  std::vector<std::vector<std::string>> caches;
};

TEST_F(CrashSafetyTest, KilledWritersLeaveWholeFilesAndNoBlockingLocks) {
  FaultEnv timing;  // the killed writers inherit it
  share_between_processes(&timing, kTiming);
  platform::ScopedEnv scoped(&timing);
  std::mt19937 random(7);
  int survived = 0;
  int kills_during_lock = 0;
  int temporaries_left = 0;

  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      run_writer(ready[1], kill_number);
    }
    close(ready[1]);
    char one = 0;
    ASSERT_EQ(read(ready[0], &one, 1), 1) << "the writer failed before its first pair";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % kMaxDelayUs));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the writer stopped on its own: " << wstatus;

    const std::vector<std::string> left = leftovers(dir.list());
    for (const std::string& name : left) {
      if (file_kind(name) == store::FileKind::kLockOf) ++kills_during_lock;
    }

    // A gather skips whatever the killed writer left.
    const std::string blob = gather();
    bool whole_blob = false;
    for (const std::string& b : blobs) whole_blob = whole_blob || blob == b;
    EXPECT_TRUE(whole_blob) << blob.substr(0, 200);

    // Both files hold one whole version; a lock left behind was waited for
    // at most the budget (once per file) and then taken over.
    timing.sleeps = 0;
    EXPECT_GE(config_on_disk(), 0);
    EXPECT_GE(cache_on_disk(), 0);
    EXPECT_LE(timing.sleeps, 2 * kMaxWaits);

    // The next writer is not held back any further, and no lock stays.
    timing.sleeps = 0;
    const int next = static_cast<int>(random() % kVersions);
    tderrmsg err{};
    EXPECT_EQ(write_td_config_file_from_var(path().c_str(), configs[next]->get(), &err), 0);
    write_cache(next);
    EXPECT_EQ(timing.sleeps, 0);
    EXPECT_EQ(config_on_disk(), next);
    EXPECT_EQ(cache_on_disk(), next);
    temporaries_left = 0;
    for (const std::string& name : leftovers(dir.list())) {
      EXPECT_NE(file_kind(name), store::FileKind::kLockOf) << name;
      ++temporaries_left;
    }
    if (::testing::Test::HasFailure()) break;
    ++survived;
  }
  EXPECT_EQ(survived, kKills);
  std::printf("%d kills survived; %d came while a lock was held; %d temporary files left\n",
              survived, kills_during_lock, temporaries_left);
}

}  // namespace
}  // namespace vader::testing
