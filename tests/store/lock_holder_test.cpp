// Lock files whose holder is a real process: a killed holder's lock is
// taken over at once, also when the holder dies during the wait, while a
// lock that names no gone holder still waits the whole (short) budget; and
// what is not a regular file at the lock name fails at once.
#include "store/lock_holder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "store/files.h"
#include "store/lock.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using platform::ProcessIdentity;
using platform::ScopedEnv;

constexpr platform::LockTiming kTiming{20000, 2};
constexpr int kWholeBudget = 20000 / 2 - 1;  // pauses of a wait that takes no lock over

// A child process that takes the lock of path with the store's own code and
// keeps it until it is killed.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      store::DirFile place(path);
      store::FileLock lock(place.dir.get(), place.path, place.name, place.dir_error);
      char c = lock.held() ? 'H' : 'F';
      if (::write(ready[1], &c, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    held_ = read(ready[0], &c, 1) == 1 && c == 'H';
    close(ready[0]);
  }
  ~Holder() { kill_now(); }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  // Kills the holder and reaps it: its process ID then names nobody.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

class LockHolderTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("td_srv_lsu"); }
  std::string lock() const { return path() + "_tdlock"; }
  int32_t write(FaultEnv* env) {
    Config c("t", "srv", "lsu");
    ScopedEnv scoped(env);
    return write_td_config_file_from_var(path().c_str(), c.get(), &err);
  }

  ScratchDir dir;
  tderrmsg err{};
};

TEST_F(LockHolderTest, AKilledHoldersLockIsTakenOverAtOnce) {
  Holder holder(path());
  ASSERT_TRUE(holder.held());
  const pid_t pid = holder.pid();
  holder.kill_now();
  ProcessIdentity named;
  ASSERT_TRUE(store::parse_lock_record(dir.read("td_srv_lsu_tdlock"), &named));
  EXPECT_EQ(named.pid, pid);

  FaultEnv env;
  env.timing = kTiming;
  ASSERT_EQ(write(&env), 0) << err.message;
  EXPECT_EQ(env.sleeps, 0);
  EXPECT_STREQ(err.message, "");
  EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
  EXPECT_TRUE(dir.exists("td_srv_lsu"));
}

// The holder is killed while the waiter waits, with real pauses: the
// waiter notices within its next look at the holder, well under ten
// seconds, where the budget would be 20 s.
TEST_F(LockHolderTest, AHolderKilledDuringTheWaitIsNoticedAtOnce) {
  Holder holder(path());
  ASSERT_TRUE(holder.held());
  FaultEnv env;
  env.timing = kTiming;
  env.real_sleep = true;
  env.on_sleep = [&](int n) {
    if (n == 5) holder.kill_now();
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(write(&env), 0) << err.message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_GE(env.sleeps, 5);
  EXPECT_STREQ(err.message, "");
  EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
}

// What the lock file says decides: a holder gone for certain is taken over
// at once; anything else (an empty file as other programs make, their own
// text, a running holder, one whose process IDs belong to another ID space)
// waits the whole budget and is taken over then.
TEST_F(LockHolderTest, OnlyAHolderGoneForCertainShortensTheWait) {
  ProcessIdentity self;
  ASSERT_EQ(platform::default_env().own_process(&self), 0);
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  auto with = [&](auto change) {
    ProcessIdentity who = self;
    change(&who);
    return store::format_lock_record(who);
  };
  struct Case {
    const char* what;
    std::string text;
    bool at_once;
  };
  const Case kCases[] = {
      {"an empty lock file", "", false},
      {"another program's text", "locked by backup\n", false},
      {"this process, running", store::format_lock_record(self), false},
      {"another ID space", with([](ProcessIdentity* w) { w->space = "1"; }), false},
      {"a process that has ended", with([&](ProcessIdentity* w) { w->pid = ended; }), true},
      {"this ID, started at another time", with([](ProcessIdentity* w) { ++w->start; }), true},
      {"another boot", with([](ProcessIdentity* w) { w->boot = "0-0"; }), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    err = tderrmsg{};
    dir.write("td_srv_lsu_tdlock", c.text);
    FaultEnv env;
    env.timing = kTiming;
    ASSERT_EQ(write(&env), 0) << err.message;
    EXPECT_EQ(env.sleeps, c.at_once ? 0 : kWholeBudget);
    EXPECT_STREQ(err.message, "");
    EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
  }
}

// A FIFO or a symbolic link at the lock name fails at once, as a directory
// does, and stays.
TEST_F(LockHolderTest, AFifoOrLinkAtTheLockNameFailsAtOnce) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "symbolic link");
    err = tderrmsg{};
    if (fifo) {
      ASSERT_EQ(mkfifo(lock().c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), lock().c_str()), 0);
    }
    FaultEnv env;
    env.timing = kTiming;
    EXPECT_EQ(write(&env), EEXIST);
    EXPECT_EQ(env.sleeps, 0);
    EXPECT_EQ(std::string(err.message), "write_config_file_from_var: Accquire File lock [" +
                                            lock() + "] failed with error [" +
                                            std::to_string(EEXIST) +
                                            "] : it is not a regular file");
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock())));
    EXPECT_FALSE(dir.exists("elsewhere"));
    fs::remove(lock());
  }
}

}  // namespace
}  // namespace vader::testing
