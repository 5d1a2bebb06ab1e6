// Several processes writing and reading one configuration file: every
// reader sees one whole version, never a part of one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

constexpr int kWriters = 3;
constexpr int kLockedReaders = 2;
constexpr int kRawReaders = 2;
constexpr int kWritesEach = 120;
constexpr int kLockedReadsEach = 240;
constexpr int kRawReadsEach = 4000;

// Exit codes of a child.
enum : int {
  // A child can report to the parent only through its exit status, so each kind of failure has its
  // own nonzero code, which the final check prints.
  kChildOk = 0,
  kWriteFailed = 10,
  kReadFailed = 11,
  kPartialRecord = 12,
  kPartialFile = 13
};

std::unique_ptr<Config> small_config() { return std::make_unique<Config>("small", "srv", "lsu"); }

// Five drives with 600 and 900 filler characters each give at least 5 * 1500 = 7500 characters, so
// the two versions differ greatly in length as well as content.
std::unique_ptr<Config> large_config() {
  std::vector<DriveSpec> drives;
  for (int i = 0; i < 5; ++i) {
    drives.push_back({"{" + std::to_string(i) + "}",
                      "/drives/" + std::string(600, static_cast<char>('a' + i)),
                      std::string(900, static_cast<char>('A' + i)), i, 100 + i});
  }
  return std::make_unique<Config>("large", "srv", "lsu", drives);
}

int run_writer(const std::string& path, int first) {
  auto small = small_config();
  auto large = large_config();
  for (int i = 0; i < kWritesEach; ++i) {
    // Writers 0 and 2 start with the small version and writer 1 with the large one; each then
    // alternates, so the file keeps changing between the two.
    Config& c = (i + first) % 2 == 0 ? *small : *large;
    tderrmsg err{};
    if (write_td_config_file_from_var(path.c_str(), c.get(), &err) != 0) return kWriteFailed;
  }
  return kChildOk;
}

// Through the store, under the lock.
int run_locked_reader(const std::string& path) {
  const std::vector<DriveSpec> large_drives = large_config()->drives();
  for (int i = 0; i < kLockedReadsEach; ++i) {
    Config back;
    tderrmsg err{};
    if (read_td_config_file_to_var(path.c_str(), back.get(), &err) != 0) return kReadFailed;
    const std::string stype = back->stype;
    // The type is checked together with the drives, so a record with the name of one version and
    // the drives of the other fails too. The 5 must match the loop bound in large_config().
    const bool whole = (stype == "small" && back->tdlist == 0 && back->drives == nullptr) ||
                       (stype == "large" && back->tdlist == 5 && back.drives() == large_drives);
    if (!whole) return kPartialRecord;
  }
  return kChildOk;
}

// Straight from the disk, ignoring the lock (which is only advisory): the
// replacement is atomic, so even such a reader sees a whole file.
int run_raw_reader(const std::string& path, const std::string& small_text,
                   const std::string& large_text) {
  for (int i = 0; i < kRawReadsEach; ++i) {
    std::string raw;
    // The file exists before the first fork, so a replacement that left the path missing even
    // briefly could show up here as kReadFailed.
    if (platform::read_file(path, &raw, platform::default_env()) != 0) return kReadFailed;
    if (raw != small_text && raw != large_text) return kPartialFile;
  }
  return kChildOk;
}

TEST(ConfigFileConcurrency, ReadersNeverSeeAPartialFile) {
  ScratchDir dir;
  const std::string path = dir.file("td_srv_lsu");
  tderrmsg err{};
  // Both reference texts are captured before any fork, so the children inherit them and the raw
  // readers can compare byte for byte.
  ASSERT_EQ(write_td_config_file_from_var(path.c_str(), large_config()->get(), &err), 0);
  const std::string large_text = dir.read("td_srv_lsu");
  ASSERT_EQ(write_td_config_file_from_var(path.c_str(), small_config()->get(), &err), 0);
  const std::string small_text = dir.read("td_srv_lsu");
  ASSERT_GT(large_text.size(), 7000u);

  std::vector<pid_t> children;
  for (int i = 0; i < kWriters + kLockedReaders + kRawReaders; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // With the present counts, i = 0 to 2 are writers, 3 and 4 locked readers, 5 and 6 raw
      // readers.
      int code = i < kWriters                    ? run_writer(path, i)
                 : i < kWriters + kLockedReaders ? run_locked_reader(path)
                                                 : run_raw_reader(path, small_text, large_text);
      // _exit ends the child without running the destructor of dir, exit handlers or the rest of
      // the test, which belong to the parent.
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // WEXITSTATUS means something only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), kChildOk) << "child " << pid;
  }
  // No lock and no temporary file stays behind.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

}  // namespace
}  // namespace vader::testing
