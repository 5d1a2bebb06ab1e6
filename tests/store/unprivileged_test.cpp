// What an unprivileged user can do to drive directories that the store,
// running as root, then works in. The user's part runs in a forked child
// that drops to uid/gid 65534; without root the tests are skipped.
#include "support/unprivileged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "store/untrusted_helpers.h"
#include "testing/swap_env.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

constexpr int32_t kInvalid = store::kStatusInvalidArgument;
constexpr char kSecret[] = "SECRET-PASSWORD";

class UnprivilegedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_drop_privileges()) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  }
  // A directory that every user may write, like shared scratch space.
  std::string public_dir(const std::string& name) {
    std::string p = root_.file(name);
    std::filesystem::create_directory(p);
    ::chmod(p.c_str(), 0777);
    return p;
  }
  ScratchDir root_;
};

// The user points td_id at a file only root may read; the store's messages
// do not show its content, and the store does not take it for an ID file.
TEST_F(UnprivilegedTest, SymlinkToARootOnlyFileShowsNothingOfIt) {
  const std::string secret = root_.file("secret");
  write_whole(secret, std::string(kSecret) + "\n");
  ::chmod(secret.c_str(), 0600);
  const std::string drive = public_dir("drive");
  const std::string id_file = join_path(drive, "td_id");
  ASSERT_EQ(run_unprivileged([&] {
              // The user cannot read the file itself...
              if (::open(secret.c_str(), O_RDONLY) >= 0 || errno != EACCES) return 1;
              // ...but can name it in the drive directory.
              return ::symlink(secret.c_str(), id_file.c_str()) == 0 ? 0 : 2;
            }),
            0);
  Config c("t", "srv", "lsu", {assigned(kSecret, drive)});
  char message[256] = "";
  EXPECT_EQ(validate_transfer_drives(c.get(), message, sizeof message), kInvalid);
  // The message names the drive's configured ID, never the file's line.
  EXPECT_EQ(std::string(message),
            "Transfer Drive ID file [" + id_file +
                "] is not a regular file with one link of at most 4096 bytes [id = " + kSecret +
                "]");
  tderrmsg err{};
  const std::string blob = drive_removal(kSecret, drive);
  EXPECT_EQ(remove_transfer_drive_config(blob.c_str(), root_.path().c_str(), &err), kInvalid);
  EXPECT_EQ(std::string(err.message).find(kSecret + std::string("\n")), std::string::npos);
  EXPECT_EQ(read_whole(secret), std::string(kSecret) + "\n");
  EXPECT_TRUE(std::filesystem::is_symlink(id_file));
}

// The user exchanges the drive directory with another configuration's
// drive directory as fast as it can, while root validates and removes the
// drive again and again. Whenever the exchange falls, the other directory's
// ID file stays as it was.
//
// How often root finds which directory at the path is up to the scheduler
// (on a busy machine the path may stay one way for a whole time slice), so
// the loop runs until enough drives were claimed and removed, not for a
// fixed count, and each removal is tried until it finds its own ID file
// again. The deadline only bounds a hang.
TEST_F(UnprivilegedTest, ExchangeLoopDuringValidationAndRemovalSparesTheVictim) {
  const std::string shared = public_dir("shared");
  const std::string drive = join_path(shared, "drive");
  const std::string victim = join_path(shared, "victim");
  std::filesystem::create_directory(drive);
  std::filesystem::create_directory(victim);
  const std::string victim_text = id_text(kOtherId, "other", "lsu");
  write_whole(join_path(victim, "td_id"), victim_text);
  write_whole(join_path(victim, "victim.mark"), "");

  const int pid = start_unprivileged([&] {
    for (;;) exchange_directories(drive, victim);
    return 0;
  });
  ASSERT_GT(pid, 0);
  constexpr int kRounds = 400;
  constexpr int kClaims = 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
  int created = 0;
  int removed = 0;
  for (int round = 0; (round < kRounds || created < kClaims) && in_time(); ++round) {
    Config c("t", "srv", "lsu", {unassigned(drive)});
    char message[256] = "";
    if (validate_transfer_drives(c.get(), message, sizeof message) != 0) {
      ::sched_yield();
      continue;
    }
    ++created;
    const std::string blob = drive_removal(c->drives->id, drive);
    tderrmsg err{};
    // The removal may open the victim at the drive's path, and then keeps
    // its hands off; a later try finds the new ID file again.
    while (in_time()) {
      if (remove_transfer_drive_config(blob.c_str(), root_.path().c_str(), &err) == 0) {
        ++removed;
        break;
      }
      ::sched_yield();
    }
  }
  ::kill(pid, SIGKILL);
  wait_child(pid);
  EXPECT_GE(created, kClaims);
  EXPECT_EQ(removed, created);
  const std::string v = file_exists(join_path(victim, "victim.mark")) ? victim : drive;
  EXPECT_EQ(read_whole(join_path(v, "td_id")), victim_text);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(v)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"td_id", "victim.mark"}));
}

// A caller who may not create the lock file: the removal ends with that
// error number instead of reporting success, and nothing is deleted.
TEST_F(UnprivilegedTest, RemovalWithoutRightToLockEndsWithTheError) {
  const std::string conf = root_.file("conf");
  std::filesystem::create_directory(conf);
  const std::string drive = root_.file("drive");
  std::filesystem::create_directory(drive);
  write_whole(join_path(drive, "td_id"), id_text(kDriveId));
  write_config(conf, "srv", "lsu", {assigned(kDriveId, drive)});
  EXPECT_EQ(run_unprivileged([&] {
              tderrmsg err{};
              const std::string blob = config_removal();
              int32_t status = remove_transfer_drive_config(blob.c_str(), conf.c_str(), &err);
              const std::string expected = "remove_transfer_drive_config: Accquire File lock [" +
                                           join_path(conf, "td_srv_lsu_tdlock") +
                                           "] failed with error [" + std::to_string(EACCES) + "] ";
              if (status != EACCES) return 1;
              return std::string(err.message) == expected ? 0 : 2;
            }),
            0);
  EXPECT_TRUE(file_exists(join_path(conf, "td_srv_lsu")));
  EXPECT_EQ(read_whole(join_path(drive, "td_id")), id_text(kDriveId));
}

// A configuration directory that the caller may list but not search: its
// files are listed, yet none can be opened (nor its lock made). The gather
// leaves them all out instead of handing back an empty configuration for
// each, and says why: with nothing gathered, its status is the first
// file's (the lock's error), not 0 with an empty blob.
TEST_F(UnprivilegedTest, DirectoryListedButNotSearchedGathersNothing) {
  ASSERT_EQ(::chmod(root_.path().c_str(), 0711), 0);  // the way in
  const std::string conf = root_.file("conf");
  std::filesystem::create_directory(conf);
  write_config(conf, "srv", "lsu", {});
  write_config(conf, "srv", "other", {});
  ASSERT_EQ(::chmod(conf.c_str(), 0444), 0);  // read, no search
  EXPECT_EQ(run_unprivileged([&] {
              // Listed, not searched: what the test is about.
              if (::access(conf.c_str(), R_OK) != 0 || ::access(conf.c_str(), X_OK) == 0) {
                return 1;
              }
              std::vector<char> text(10240, '\0');
              tderrmsg err{};
              int32_t status =
                  read_td_config_files_to_buf(text.data(), text.size(), "", conf.c_str(), &err);
              if (status != EACCES) return 2;
              if (text[0] != '\0') return 3;  // something was gathered
              const std::string message = err.message;
              return message.rfind("read_config_file_to_var: Accquire File lock [" + conf, 0) == 0
                         ? 0
                         : 4;
            }),
            0);
  ::chmod(conf.c_str(), 0755);
}

}  // namespace
}  // namespace vader::testing
