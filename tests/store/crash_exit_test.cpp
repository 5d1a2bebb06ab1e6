// Whole operations survive a process that dies in them: a child runs each
// writing operation (crash_scenarios.h) and ends with _exit at its N-th
// platform call, for every N in turn; the same operation run again then
// ends exactly where one uninterrupted run ends, with nothing else left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "store/crash_scenarios.h"
#include "testing/fault_env.h"

namespace vader::testing {
namespace {

constexpr int kEndedAtCall = 77;

// Runs the scenario in a child that _exits at its call n: true when the
// child got there, false when the operation ended before call n.
bool run_in_child_until(const CrashScenario& sc, const CrashScene& scene, int n) {
  const pid_t pid = fork();
  if (pid == 0) {
    FaultEnv env;
    repeatable_random(&env);
    env.keep_record = false;
    env.before = [n](int index, const EnvCall&) {
      if (index == n) _exit(kEndedAtCall);
      return 0;
    };
    platform::ScopedEnv scoped(&env);
    tderrmsg err{};
    sc.run(scene, &err);
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == kEndedAtCall;
}

TEST(CrashExitTest, EveryOperationConvergesAfterItsProcessEndsAtEveryCall) {
  for (const CrashScenario& sc : crash_scenarios()) {
    SCOPED_TRACE(sc.what);
    CrashScene scene;
    const Tree clean = clean_run(sc, scene);
    int ended = 0;
    for (int n = 1; n < 10000; ++n) {
      SCOPED_TRACE("child ended at call " + std::to_string(n));
      scene.reset();
      sc.prepare(scene);
      if (!run_in_child_until(sc, scene, n)) {
        EXPECT_EQ(scene.tree(), clean);
        break;
      }
      ++ended;
      run_again_and_compare(sc, scene, clean);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GE(ended, 2);
  }
}

}  // namespace
}  // namespace vader::testing
