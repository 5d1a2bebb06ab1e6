// Whole operations survive an interruption: after a crash at any platform
// call, or a power cut at any point, the same operation run again ends
// exactly where one uninterrupted run ends (crash_scenarios.h), with no
// temporary, lock or intent record left and no ID file beyond those of the
// clean run.
//
// A crash at call N is modelled in process: call N and every later call
// fail without touching anything, so the files are exactly as a process
// that died before call N left them (crash_exit_test.cpp does the same
// with a child that _exits there). A power cut is modelled from the calls
// of a clean run (support/power_cut.h): before each sync, and at the end,
// every state that losing unsynced directory entries and file bytes could
// leave is laid out, and the operation run again from it, either at once
// or after what doctor --fix does.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/crash_scenarios.h"
#include "store/intent.h"
#include "support/power_cut.h"
#include "testing/fault_env.h"

namespace vader::testing {
namespace {

// Crashes the scenario's operation before call n; true when it got there.
bool crash_before(const CrashScenario& sc, const CrashScene& scene, int n) {
  scene.reset();
  sc.prepare(scene);
  FaultEnv env;
  repeatable_random(&env);
  env.fail(Op::kAny, n, EIO, /*persistent=*/true);
  platform::ScopedEnv scoped(&env);
  tderrmsg err{};
  sc.run(scene, &err);
  return !env.injected().empty();
}

TEST(CrashRecoveryTest, EveryOperationConvergesAfterACrashAtEveryCall) {
  for (const CrashScenario& sc : crash_scenarios()) {
    SCOPED_TRACE(sc.what);
    CrashScene scene;
    const Tree clean = clean_run(sc, scene);
    int crashes = 0;
    for (int n = 1; n < 10000; ++n) {
      SCOPED_TRACE("crash before call " + std::to_string(n));
      if (!crash_before(sc, scene, n)) break;  // the operation ended before call n
      ++crashes;
      run_again_and_compare(sc, scene, clean);
      if (::testing::Test::HasFailure()) return;  // one broken case says enough
    }
    EXPECT_GE(crashes, 2);
  }
}

// The intent records (not their locks) that an interrupted operation left
// in the scene.
std::vector<std::string> intent_records(const CrashScene& scene) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(scene.conf())) {
    const std::string name = e.path().filename().string();
    if (file_kind(name) == store::FileKind::kIntent) names.push_back(name);
  }
  return names;
}

// What doctor --fix does with a leftover intent record (its recovery under
// the record's lock) is itself crashed at every call: the operation run
// again then still ends where a clean run ends. The operation is crashed
// at the first and at the last of its calls that leave a record (those
// that leave none, such as drive removals, are passed over).
TEST(CrashRecoveryTest, OperationsConvergeAfterTheirRecoveryCrashesAtEveryCall) {
  int recovered = 0;
  for (const CrashScenario& sc : crash_scenarios()) {
    SCOPED_TRACE(sc.what);
    CrashScene scene;
    const Tree clean = clean_run(sc, scene);
    std::vector<int> leaving;
    for (int n = 1; n < 10000 && crash_before(sc, scene, n); ++n) {
      if (!intent_records(scene).empty()) leaving.push_back(n);
    }
    if (leaving.empty()) continue;
    for (int n : {leaving.front(), leaving.back()}) {
      for (int m = 1; m < 10000; ++m) {
        SCOPED_TRACE("operation crashed before call " + std::to_string(n) +
                     ", its recovery before call " + std::to_string(m));
        ASSERT_TRUE(crash_before(sc, scene, n));
        const std::vector<std::string> records = intent_records(scene);
        ASSERT_FALSE(records.empty());
        FaultEnv env;
        repeatable_random(&env);
        env.fail(Op::kAny, m, EIO, /*persistent=*/true);
        {
          platform::ScopedDir conf;
          ASSERT_EQ(conf.open(scene.conf()), 0);
          platform::ScopedEnv scoped(&env);
          for (const std::string& name : records) {
            store::IntentRecovery rec;
            store::recover_intent_locked(conf.get(), scene.conf(), name, &rec);
          }
        }
        const bool crashed = !env.injected().empty();
        run_again_and_compare(sc, scene, clean);
        if (::testing::Test::HasFailure()) return;
        if (!crashed) break;  // the recovery ended before call m
        ++recovered;
      }
    }
  }
  EXPECT_GE(recovered, 2);
}

TEST(CrashRecoveryTest, EveryOperationConvergesAfterAPowerCutAtEverySync) {
  for (const CrashScenario& sc : crash_scenarios()) {
    SCOPED_TRACE(sc.what);
    CrashScene scene;
    scene.reset();
    sc.prepare(scene);
    const Tree before = scene.tree();
    std::vector<EnvCall> record;
    const Tree clean = clean_run(sc, scene, &record);

    std::set<std::string> dirs = before.dirs;
    for (const std::string& root : {scene.conf(), scene.drive("")}) {
      dirs.insert(std::filesystem::path(root).generic_string());
    }
    PowerCutModel model(before.files);
    std::vector<std::vector<CutState>> points;
    for (const EnvCall& c : record) {
      if (c.op == Op::kSyncDir || c.op == Op::kSyncFile) points.push_back(model.states());
      model.apply(c);
    }
    points.push_back(model.states());
    size_t states = 0;
    for (size_t p = 0; p < points.size(); ++p) {
      for (const CutState& state : points[p]) {
        // Recovered by the next operation itself, or first by what doctor
        // --fix does (the record's recovery under its lock), then the
        // operation.
        for (bool doctor_first : {false, true}) {
          SCOPED_TRACE("power cut before sync " + std::to_string(p + 1) + ", state " +
                       std::to_string(states) + (doctor_first ? ", doctor --fix first" : ""));
          scene.lay_out(dirs, state);
          if (doctor_first) {
            FaultEnv env;
            repeatable_random(&env);  // a lock that the cut left costs two short waits
            platform::ScopedEnv scoped(&env);
            platform::ScopedDir conf;
            ASSERT_EQ(conf.open(scene.conf()), 0);
            store::IntentRecovery rec;
            EXPECT_EQ(store::recover_intent_locked(conf.get(), scene.conf(), ".tdintent-td_srv_lsu",
                                                   &rec),
                      0);
            EXPECT_FALSE(std::filesystem::exists(join_path(scene.conf(), ".tdintent-td_srv_lsu")));
          }
          run_again_and_compare(sc, scene, clean);
          if (::testing::Test::HasFailure()) return;
        }
        ++states;
      }
    }
    EXPECT_GE(points.size(), 2u);
  }
}

}  // namespace
}  // namespace vader::testing
