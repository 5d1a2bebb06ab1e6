// Stop signals at a known point: a store call in progress is finished, no
// lock or temporary file is left, the report says what was done, and the
// exit code is 128 + the signal. Lock waits are made short with the tool's
// test-only lock timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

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

// A lock file left behind: reported once after the notice wait, taken over
// after the budget, and gone afterwards.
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
                             "/td_srv1_lsu1_tdlock: another process holds it, or one left it "
                             "behind; it is taken over after about 300 ms\n";
  EXPECT_THAT(r.err, HasSubstr(notice));
  EXPECT_EQ(r.err.find(notice), r.err.rfind(notice));
  EXPECT_THAT(r.err, HasSubstr("note: store: read_config_file_to_var: Accquire File lock"));
  EXPECT_FALSE(conf.exists("td_srv1_lsu1_tdlock"));

  // Without a held lock there is nothing to report.
  r = run_gatewayctl(run);
  EXPECT_EQ(r.err, "");
}

struct StopCase {
  int signo;
  int exit_code;
  const char* name;
};
const StopCase kStops[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};

// td apply of six configurations, stopped while a store call waits for a
// lock. Held at the first configuration, its own call is in progress: the
// first is still written, the rest and the removals are not. Held at the
// third, the names check that comes before the first call waits: nothing
// is applied.
struct HeldLockCase {
  const char* held;
  const char* summary;
  const char* stopped;
  std::vector<std::string> written;
};

TEST(StopSignals, ApplyFinishesTheCallInProgressAndAppliesNothingFurther) {
  const HeldLockCase kCases[] = {
      // The names check of the first configuration waits for its lock, as
      // the store's own names pass does: nothing is applied after it.
      {"td_srv1_lsu1_tdlock",
       "applied 0 of 6 configurations; stopped by %s: 6 configurations and the blob's 1 "
       "removals not applied\n",
       "  stopped configuration srv1 / lsu1", {}},
      {"td_srv3_lsu1_tdlock",
       "applied 0 of 6 configurations; stopped by %s: 6 configurations and the blob's 1 "
       "removals not applied\n",
       "  stopped configuration srv1 / lsu1", {}},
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
      ASSERT_TRUE(child.wait_for_stderr(std::string("gatewayctl: ") + s.name +
                                        ": stopping once the store call in progress has ended\n"));
      // The other holder lets go; the call in progress takes the lock.
      fs::remove(conf.file(c.held));
      ToolResult r = child.finish();

      EXPECT_EQ(r.exit_code, s.exit_code) << r.out << r.err;
      std::string summary = c.summary;
      summary.replace(summary.find("%s"), 2, s.name);
      EXPECT_THAT(r.out, HasSubstr(summary));
      EXPECT_THAT(r.out, HasSubstr(c.stopped));
      EXPECT_EQ(conf.list(), c.written);
    }
  }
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
