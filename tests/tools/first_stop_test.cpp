// Two stop signals, the second sent while the command still ends after the
// first: the first one is the one reported and the one that sets the exit
// code, whether the second forces the exit or comes too late.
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

using ::testing::HasSubstr;

struct TwoStops {
  int first;
  const char* first_name;
  int second;
  int exit_code;
};

TEST(FirstStopSignal, WinsOverALaterOne) {
  const TwoStops kCases[] = {
      {SIGINT, "SIGINT", SIGTERM, 130},
      {SIGTERM, "SIGTERM", SIGINT, 143},
      {SIGINT, "SIGINT", SIGHUP, 130},
      {SIGHUP, "SIGHUP", SIGTERM, 129},
  };
  for (const TwoStops& c : kCases) {
    SCOPED_TRACE(c.first_name);
    ScratchDir conf;
    std::string blob = config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{});
    ASSERT_EQ(run_gatewayctl({"td", "apply", conf.path(), "-"}, &blob).exit_code, 0);
    conf.write("td_srv1_lsu1_tdlock", "");

    Child child({"td", "show", conf.path(), "srv1", "lsu1"},
                {{"GATEWAYCTL_TEST_LOCK_TIMING", "20000,5,20"}});
    ASSERT_TRUE(child.wait_for_stderr("waiting for lock "));
    child.signal(c.first);
    // (The first ends the lock wait at once: "stopped waiting for lock".)
    ASSERT_TRUE(child.wait_for_stderr(std::string("gatewayctl: ") + c.first_name + ": stop"));
    // kill() leaves the second signal pending in the child before it returns,
    // so both wait for the end of the store call.
    child.signal(c.second);
    std::filesystem::remove(conf.file("td_srv1_lsu1_tdlock"));
    ToolResult r = child.finish();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  }
}

}  // namespace
}  // namespace vader::testing
