// Stop signals at a known point: a store call in progress is finished, or
// its lock wait ended before it changed anything; no lock or temporary file
// of its own is left, the report says what was done, and the exit code is
// 128 + the signal. Lock waits are made short with the tool's test-only
// lock timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/lock.h"
#include "store/lock_holder.h"
#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/child.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kLockTiming[] = "GATEWAYCTL_TEST_LOCK_TIMING";

// A lock file left behind: reported once after the notice wait, with the
// budget and what follows it, taken over after the budget without the
// lock-failure note (the call held the lock it took over), and gone
// afterwards.
TEST(LockWait, AWaitIsReportedOnceAndTheLockIsTakenOver) {
  ScratchDir conf;
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{});
  ASSERT_EQ(run_gatewayctl({"td", "apply", conf.path(), "-"}, &blob).exit_code, 0);
  conf.write("td_srv1_lsu1_tdlock", "");
  ToolRun run;
  run.args = {"td", "show", conf.path(), "srv1", "lsu1"};
  run.env = {{kLockTiming, "300,5,20"}};
  ToolResult r = run_gatewayctl(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string notice = "waiting for lock " + conf.path() +
                             "/td_srv1_lsu1_tdlock: another process holds it, or one that "
                             "stopped left it behind; it is taken over if it is still there "
                             "after 300 ms (a stop signal, such as Ctrl-C, ends the wait and "
                             "changes nothing)\n";
  EXPECT_THAT(r.err, HasSubstr(notice));
  EXPECT_EQ(r.err.find(notice), r.err.rfind(notice));
  EXPECT_THAT(r.err, Not(HasSubstr("Accquire File lock")));
  EXPECT_FALSE(conf.exists("td_srv1_lsu1_tdlock"));

  // Without a held lock there is nothing to report.
  r = run_gatewayctl(run);
  EXPECT_EQ(r.err, "");
}

// The notice of a run without any test timing gives the store's own
// budget, and the holder that the lock names; a stop ends the wait.
TEST(LockWait, TheNoticeGivesTheStoresBudgetAndTheHolder) {
  ScratchDir conf;
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{});
  ASSERT_EQ(run_gatewayctl({"td", "apply", conf.path(), "-"}, &blob).exit_code, 0);
  platform::ProcessIdentity self;  // this test: a holder that runs
  ASSERT_EQ(platform::default_env().own_process(&self), 0);
  conf.write("td_srv1_lsu1_tdlock", store::format_lock_record(self));
  Child child({"td", "show", conf.path(), "srv1", "lsu1"}, {});
  ASSERT_TRUE(child.wait_for_stderr("waiting for lock " + conf.path() +
                                    "/td_srv1_lsu1_tdlock: process " + std::to_string(self.pid) +
                                    " holds it; it is taken over if it is still there after "
                                    "60 s ("));
  child.signal(SIGINT);
  ASSERT_TRUE(child.ends_within(10000)) << "still waiting after ten seconds";
  EXPECT_EQ(child.finish().exit_code, 130);
  EXPECT_TRUE(conf.exists("td_srv1_lsu1_tdlock"));
}

// --lock-timeout bounds the wait: the command fails, changes nothing and
// leaves the other holder's lock; a notice before then says so. Shorter
// than the notice's wait, the timeout ends the wait before any notice.
TEST(LockWait, LockTimeoutGivesUpWithoutChangingAnything) {
  struct Case {
    const char* timeout;
    const char* notice;  // nullptr: none
  };
  const Case kCases[] = {
      {"0.3",
       "gatewayctl gives up after 300 ms (--lock-timeout) without changing the file it "
       "guards (a stop signal"},
      {"0", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.timeout);
    ScratchDir conf;
    std::string old_blob = config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{});
    ASSERT_EQ(run_gatewayctl({"td", "apply", conf.path(), "-"}, &old_blob).exit_code, 0);
    const std::string before = conf.read("td_srv1_lsu1");
    conf.write("td_srv1_lsu1_tdlock", "");
    std::string blob = config_blob("amazon", "srv1", "lsu1", std::vector<std::string>{});
    ToolRun run;
    run.args = {"--lock-timeout", c.timeout, "td", "apply", conf.path(), "-"};
    run.input = &blob;
    run.env = {{kLockTiming, "20000,5,20"}};
    ToolResult r = run_gatewayctl(run);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string gave_up =
        "gatewayctl: gave up waiting for lock " + conf.path() + "/td_srv1_lsu1_tdlock after ";
    EXPECT_THAT(r.err, HasSubstr(gave_up));
    EXPECT_EQ(r.err.find(gave_up), r.err.rfind(gave_up));  // once for the command
    if (c.notice != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.notice));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("another process holds it")));
    }
    EXPECT_EQ(conf.read("td_srv1_lsu1"), before);
    EXPECT_EQ(conf.list(), (std::vector<std::string>{"td_srv1_lsu1", "td_srv1_lsu1_tdlock"}));
  }
}

struct StopCase {
  int signo;
  int exit_code;
  const char* name;
};
const StopCase kStops[] = {
    {SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};

// td apply of six configurations, stopped while a store call waits for a
// lock: the wait ends at once, the call gives up before it writes anything,
// and nothing further is applied. Held at the first or the third
// configuration, the names check that comes before the first call waits.
// Either way nothing is applied, and the other holder's lock stays.
struct HeldLockCase {
  const char* held;
  const char* summary;
  const char* stopped;
};

TEST(StopSignals, ALockWaitEndsAtOnceAndNothingIsApplied) {
  const HeldLockCase kCases[] = {
      // The names check of the first configuration waits for its lock, as
      // the store's own names pass does: nothing is applied after it.
      {"td_srv1_lsu1_tdlock",
       "applied 0 of 6 configurations; stopped by %s: 6 configurations and the blob's 1 "
       "removals not applied\n",
       "  stopped configuration srv1 / lsu1"},
      {"td_srv3_lsu1_tdlock",
       "applied 0 of 6 configurations; stopped by %s: 6 configurations and the blob's 1 "
       "removals not applied\n",
       "  stopped configuration srv1 / lsu1"},
  };
  for (const HeldLockCase& c : kCases) {
    for (const StopCase& s : kStops) {
      SCOPED_TRACE(std::string(c.held) + " " + s.name);
      ScratchDir conf;
      ScratchDir blobs;
      std::string blob;
      for (int i = 1; i <= 6; ++i) {
        blob += config_blob("amazon_raw", "srv" + std::to_string(i), "lsu1",
                            std::vector<std::string>{});
      }
      blob += config_removal("amazon_raw|srv1|lsu1");
      blobs.write("blob", blob);
      conf.write(c.held, "");

      Child child({"td", "apply", conf.path(), blobs.file("blob")}, {{kLockTiming, "20000,5,20"}});
      ASSERT_TRUE(child.wait_for_stderr("waiting for lock " + conf.path() + "/" + c.held));
      child.signal(s.signo);
      ASSERT_TRUE(child.ends_within(10000)) << "still waiting after ten seconds";
      ToolResult r = child.finish();

      EXPECT_EQ(r.exit_code, s.exit_code) << r.out << r.err;
      EXPECT_THAT(r.err,
                  HasSubstr(std::string("gatewayctl: ") + s.name + ": stopped waiting for lock " +
                            conf.path() + "/" + c.held + "; the file it guards is not changed\n"));
      std::string summary = c.summary;
      summary.replace(summary.find("%s"), 2, s.name);
      EXPECT_THAT(r.out, HasSubstr(summary));
      EXPECT_THAT(r.out, HasSubstr(c.stopped));
      EXPECT_EQ(conf.list(), std::vector<std::string>{c.held});
    }
  }
}

// A plan runs the store's own calls on a dry run: its waits for a real lock
// are shown and ended the same way.
TEST(StopSignals, APlansLockWaitIsShownAndEndsAtOnce) {
  ScratchDir conf;
  ScratchDir blobs;
  blobs.write("blob", config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{}));
  conf.write("td_srv1_lsu1_tdlock", "");
  Child child({"td", "plan", conf.path(), blobs.file("blob")}, {{kLockTiming, "20000,5,20"}});
  ASSERT_TRUE(child.wait_for_stderr("waiting for lock " + conf.path() + "/td_srv1_lsu1_tdlock"));
  child.signal(SIGINT);
  ASSERT_TRUE(child.ends_within(10000)) << "still waiting after ten seconds";
  ToolResult r = child.finish();
  EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
  EXPECT_EQ(conf.list(), std::vector<std::string>{"td_srv1_lsu1_tdlock"});
}

// A second stop signal, while the command still finishes after the first,
// ends it at once with the first one's code (two that arrive together may
// be taken in either order): the session does not get to remove its
// temporary store.
TEST(StopSignals, ASecondSignalForcesTheExit) {
  Child child({"session", "amazon_raw:b", "--size", "64KiB", "--chunk", "4KiB"},
              {{"GATEWAYCTL_TEST_HOLD", "session-write"}});
  ASSERT_TRUE(child.wait_for_stderr("gatewayctl: held at session-write\n"));
  child.signal(SIGINT);
  child.signal(SIGTERM);
  ToolResult r = child.finish();
  EXPECT_THAT(r.exit_code, ::testing::AnyOf(130, 143)) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("gatewayctl: a second stop signal: exiting at once\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("removed the temporary store")));
  const std::string store = r.out.substr(9, r.out.find(' ', 9) - 9);
  ASSERT_THAT(store, HasSubstr("gatewayctl-store-"));
  fs::remove_all(store);
}

// A session stopped while it writes: its temporary store is removed and the
// command says where it was.
TEST(StopSignals, SessionRemovesItsTemporaryStoreAndSaysWhereItWas) {
  for (const StopCase& s : kStops) {
    SCOPED_TRACE(s.name);
    Child child({"session", "amazon_raw:b", "--size", "64KiB", "--chunk", "4KiB"},
                {{"GATEWAYCTL_TEST_HOLD", "session-write"}});
    ASSERT_TRUE(child.wait_for_stderr("gatewayctl: held at session-write\n"));
    child.signal(s.signo);
    ToolResult r = child.finish();
    EXPECT_EQ(r.exit_code, s.exit_code) << r.out << r.err;
    std::string store = r.out.substr(9, r.out.find(' ', 9) - 9);
    ASSERT_THAT(store, HasSubstr("gatewayctl-store-"));
    EXPECT_FALSE(fs::exists(store));
    EXPECT_THAT(r.err, HasSubstr(std::string("gatewayctl: stopped by ") + s.name +
                                 "; removed the temporary store " + store + "\n"));
    EXPECT_THAT(r.out, HasSubstr("write 4096 bytes in 1 calls: 0 success"));
    EXPECT_THAT(r.out, HasSubstr("terminate: 0 success\nstopped: " + std::string(s.name) + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("read ")));
  }
}

TEST(StopSignals, SessionKeepsAStoreItWasGiven) {
  ScratchDir dir;
  Child child({"session", "amazon_raw:b", "--store", dir.file("store"), "--size", "8KiB", "--chunk",
               "4KiB", "--json"},
              {{"GATEWAYCTL_TEST_HOLD", "session-write"}});
  ASSERT_TRUE(child.wait_for_stderr("held at session-write"));
  child.signal(SIGINT);
  ToolResult r = child.finish();
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_THAT(r.err, HasSubstr("the store stays in " + dir.file("store")));
  EXPECT_TRUE(fs::is_directory(dir.file("store") + "/servers"));
  EXPECT_THAT(r.out, HasSubstr("\"stopped_by\": \"SIGINT\""));
}

}  // namespace
}  // namespace vader::testing
