// Lock files: the holder record, the budget on the monotonic clock, the
// take-over of only the lock file found stale, the deletion of only one's
// own lock, waits that their sleep ends, and names taken by what is not a
// regular file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/lock_holder.h"
#include "store/read_helpers.h"
#include "store/store_helpers.h"
#include "support/fault_env.h"
#include "support/fixtures.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using platform::ProcessIdentity;
using platform::ScopedEnv;

TEST(LockRecord, IsOneLineThatNamesItsHolder) {
  ProcessIdentity who;
  who.pid = 4242;
  who.start = 987654321;
  who.boot = "6b3f0a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
  who.space = "4026531836";
  const std::string text = store::format_lock_record(who);
  EXPECT_EQ(text,
            "tdlock pid=4242 start=987654321 boot=6b3f0a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b "
            "pidns=4026531836\n");
  EXPECT_LE(text.size(), store::kLockRecordMax);
  ProcessIdentity back;
  ASSERT_TRUE(store::parse_lock_record(text, &back));
  EXPECT_EQ(back.pid, who.pid);
  EXPECT_EQ(back.start, who.start);
  EXPECT_EQ(back.boot, who.boot);
  EXPECT_EQ(back.space, who.space);
  // Where the system has no boot or ID space (Windows), "-" stands in.
  ProcessIdentity bare;
  bare.pid = 7;
  bare.start = 1;
  EXPECT_EQ(store::format_lock_record(bare), "tdlock pid=7 start=1 boot=- pidns=-\n");
  ASSERT_TRUE(store::parse_lock_record("tdlock pid=7 start=1 boot=- pidns=-\n", &back));
  EXPECT_EQ(back.boot, "");
  EXPECT_EQ(back.space, "");
  // No process ID, no record: the lock file stays empty.
  EXPECT_EQ(store::format_lock_record(ProcessIdentity{}), "");
}

TEST(LockRecord, AnythingElseIsNoRecord) {
  const char* const kTexts[] = {
      "",
      "locked by backup\n",
      "tdlock pid=7 start=1 boot=- pidns=-",          // no line feed
      "tdlock pid=7 start=1 boot=- pidns=-\nmore\n",  // more than the line
      "tdlock pid=0 start=1 boot=- pidns=-\n",
      "tdlock pid=-7 start=1 boot=- pidns=-\n",
      "tdlock pid=7 start=x boot=- pidns=-\n",
      "tdlock pid=7 start=99999999999999999999 boot=- pidns=-\n",  // past 64 bits
      "tdlock start=1 pid=7 boot=- pidns=-\n",                     // another order
      "tdlock pid=7 start=1 boot=a/b pidns=-\n",
      "tdlock pid=7 start=1 boot= pidns=-\n",
      "tdlock pid=7  start=1 boot=- pidns=-\n",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    ProcessIdentity who;
    EXPECT_FALSE(store::parse_lock_record(text, &who));
  }
}

class LockTest : public ::testing::Test {
 public:
  std::string path() const { return dir.file("td_srv_lsu"); }
  std::string lock() const { return path() + "_tdlock"; }
  int32_t write(const char* stype) {
    Config c(stype, "srv", "lsu");
    return write_td_config_file_from_var(path().c_str(), c.get(), &err);
  }
  // Puts another file at the lock name (another inode), as a new holder
  // that took it over would.
  void replace_lock(const std::string& text) {
    dir.write("new_lock", text);
    fs::rename(dir.file("new_lock"), lock());
  }

  ScratchDir dir;
  tderrmsg err{};
};

// A wait counts time, not pauses: pauses that take three times what they
// were asked (a loaded machine) end the budget after a third of them.
TEST_F(LockTest, TheBudgetIsMeasuredOnTheClockNotInPauses) {
  class SlowPauses : public FaultEnv {
   public:
    int64_t monotonic_ns() const override {
      return FaultEnv::monotonic_ns() + 2LL * slept_ms * 1000000;
    }
  };
  dir.write("td_srv_lsu_tdlock", "");
  SlowPauses env;
  env.timing = {60, 2};
  {
    ScopedEnv scoped(&env);
    ASSERT_EQ(write("t"), 0) << err.message;
  }
  EXPECT_EQ(env.sleeps, 10);  // attempts 6 ms apart; the last one 54 ms in
  EXPECT_STREQ(err.message, "");
  EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
}

// A lock file replaced during the wait is a new holder's: its budget starts
// when it is first seen, and only it is taken over.
TEST_F(LockTest, AReplacedLockFileGetsABudgetOfItsOwn) {
  dir.write("td_srv_lsu_tdlock", "");
  FaultEnv env;
  env.timing = {20, 2};  // an untouched lock is taken over after 9 pauses
  env.on_sleep = [&](int n) {
    if (n == 5) replace_lock("a new holder\n");
  };
  {
    ScopedEnv scoped(&env);
    ASSERT_EQ(write("t"), 0) << err.message;
  }
  EXPECT_EQ(env.sleeps, 5 + 9);
  // The new holder's file, taken over after its budget, and then this
  // call's own lock.
  EXPECT_EQ(env.names(Op::kRemoveAt), (std::vector<std::string>{lock(), lock()}));
  EXPECT_STREQ(err.message, "");
  EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
}

// Release deletes only what this call may delete: its own lock file, or the
// stale one it went on without when that could not be deleted; never a lock
// file that took the name meanwhile.
TEST_F(LockTest, ReleaseLeavesALockFileThatReplacedTheOneItHad) {
  struct Case {
    const char* what;
    bool stale_before;  // a stale lock whose take-over fails, so the call goes on without
    const char* message;
  };
  const Case kCases[] = {
#ifndef _WIN32
      // (On Windows a held lock file cannot be replaced at all: it is open
      // without delete sharing.)
      {"held", false, ""},
#endif
      {"gone on without", true,
       "write_config_file_from_var: Accquire File lock [%s] failed with error [0] "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    err = tderrmsg{};
    if (c.stale_before) dir.write("td_srv_lsu_tdlock", "");
    FaultEnv env;
    env.timing = {4, 2};
    if (c.stale_before) env.fail(Op::kRemoveAt, 1, EPERM);
    bool replaced = false;
    env.before = [&](int, const EnvCall& call) {
      // While the file is written, another process takes the lock over.
      if (call.op == Op::kRenameAt && !replaced) {
        replaced = true;
        replace_lock("a newer holder\n");
      }
      return 0;
    };
    {
      ScopedEnv scoped(&env);
      ASSERT_EQ(write("t"), 0) << err.message;
    }
    ASSERT_TRUE(replaced);
    EXPECT_EQ(dir.read_text("td_srv_lsu_tdlock"), "a newer holder\n");
    std::string message = c.message;
    if (message.find("%s") != std::string::npos) message.replace(message.find("%s"), 2, lock());
    EXPECT_EQ(std::string(err.message), message);
    fs::remove(lock());
  }
}

// A wait that its sleep ends (a person stopped the program, or its own
// bound ran out) gives up with the sleep's error number: nothing is read or
// written, and the lock file, another's, stays.
TEST_F(LockTest, AWaitThatItsSleepEndsGivesUpAndChangesNothing) {
  ASSERT_EQ(write("old"), 0);
  const std::string before = dir.read("td_srv_lsu");
  struct Run {
    const char* what;
    const char* label;
    std::function<int32_t(LockTest&)> run;
  };
  const Run kOps[] = {
      {"write", "write_config_file_from_var", [](LockTest& t) { return t.write("new"); }},
      {"read", "read_config_file_to_var",
       [](LockTest& t) {
         Config back("untouched", "", "");
         int32_t s = read_td_config_file_to_var(t.path().c_str(), back.get(), &t.err);
         EXPECT_STREQ(back->stype, "untouched");
         return s;
       }},
  };
  for (const Run& op : kOps) {
    for (int ended : {EINTR, EAGAIN}) {
      SCOPED_TRACE(std::string(op.what) + " " + std::to_string(ended));
      err = tderrmsg{};
      dir.write("td_srv_lsu_tdlock", "another's\n");
      FaultEnv env;
      env.timing = {20000, 2};
      env.sleep_answer = [&](int n) { return n == 3 ? ended : 0; };
      int32_t status;
      {
        ScopedEnv scoped(&env);
        status = op.run(*this);
      }
      EXPECT_EQ(status, ended);
      EXPECT_EQ(env.sleeps, 3);
      EXPECT_EQ(std::string(err.message), std::string(op.label) + ": Accquire File lock [" +
                                              lock() + "] failed with error [" +
                                              std::to_string(ended) + "] ");
      EXPECT_EQ(env.count(Op::kRemoveAt), 0);
      EXPECT_EQ(dir.read_text("td_srv_lsu_tdlock"), "another's\n");
      EXPECT_EQ(dir.read("td_srv_lsu"), before);
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"td_srv_lsu", "td_srv_lsu_tdlock"}));
    }
  }
}

// A reader that may not write the directory waits, without a lock of its
// own, for a locked file to be released; its wait ends the same way.
TEST_F(LockTest, AnUnwritableReadersWaitEndsLikeAnyOther) {
  ASSERT_EQ(write("old"), 0);
  dir.write("td_srv_lsu_tdlock", "another's\n");
  ReadEnv env;
  env.refuse_locks(EACCES);
  env.sleep_answer = [](int n) { return n == 2 ? EINTR : 0; };
  Config back("untouched", "", "");
  int32_t status;
  {
    ScopedEnv scoped(&env);
    status = read_td_config_file_to_var(path().c_str(), back.get(), &err);
  }
  EXPECT_EQ(status, EINTR);
  EXPECT_EQ(env.sleeps, 2);
  EXPECT_STREQ(back->stype, "untouched");
  EXPECT_EQ(std::string(err.message), "read_config_file_to_var: Accquire File lock [" + lock() +
                                          "] failed with error [" + std::to_string(EINTR) + "] ");
  EXPECT_EQ(env.lock_deletions(), 0);
  EXPECT_EQ(dir.read_text("td_srv_lsu_tdlock"), "another's\n");
}

// A directory at the lock name is no lock that anyone releases: every
// operation on the file fails at once with the creation's error, names the
// lock, and leaves the directory.
TEST_F(LockTest, ADirectoryAtTheLockNameFailsAtOnce) {
  ASSERT_EQ(write("old"), 0);
  fs::create_directory(lock());
  struct Case {
    const char* label;
    std::function<int32_t(LockTest&)> run;
  };
  const Case kCases[] = {
      {"write_config_file_from_var", [](LockTest& t) { return t.write("new"); }},
      {"read_config_file_to_var",
       [](LockTest& t) {
         Config back;
         return read_td_config_file_to_var(t.path().c_str(), back.get(), &t.err);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    err = tderrmsg{};
    FaultEnv env;
    env.timing = {20000, 2};
    int32_t status;
    {
      ScopedEnv scoped(&env);
      status = c.run(*this);
    }
    EXPECT_EQ(status, EEXIST);
    EXPECT_EQ(env.sleeps, 0);
    EXPECT_EQ(std::string(err.message), std::string(c.label) + ": Accquire File lock [" + lock() +
                                            "] failed with error [" + std::to_string(EEXIST) +
                                            "] : it is not a regular file");
    EXPECT_TRUE(fs::is_directory(lock()));
  }
}

// The store's own lock names its holder while it is held.
TEST_F(LockTest, AHeldLockNamesThisProcess) {
  ASSERT_EQ(write("old"), 0);
  FaultEnv env;
  std::string text;
  env.before = [&](int, const EnvCall& call) {
    if (call.op == Op::kRenameAt && text.empty()) text = dir.read_text("td_srv_lsu_tdlock");
    return 0;
  };
  {
    ScopedEnv scoped(&env);
    ASSERT_EQ(write("new"), 0) << err.message;
  }
  ProcessIdentity self;
  ASSERT_EQ(platform::default_env().own_process(&self), 0);
  EXPECT_EQ(text, store::format_lock_record(self));
}

}  // namespace
}  // namespace vader::testing
