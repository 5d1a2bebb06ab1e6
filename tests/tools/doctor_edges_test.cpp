// doctor at the edges of its rules: ages exactly at a bound, an age of 0 in
// JSON, a lock that is no regular file, a drive not yet claimed, and a fix
// that finds the file changed since it was examined. Ages are set with
// utimensat, never waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gatewayctl/doctor.h"
#include "store/lock.h"
#include "support/fixtures.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

using gatewayctl::doctor::Action;
using gatewayctl::doctor::Finding;
using gatewayctl::doctor::Kind;
using gatewayctl::doctor::Report;

constexpr int64_t kBudget = store::kLockTiming.budget_ms / 1000;
constexpr int64_t kTenMinutes = 600;
constexpr char kTemporary[] = ".tdwrite-0123456789abcdef.tmp";

class DoctorEdges : public ::testing::Test {
 protected:
  Report examine() {
    Report report;
    std::string error;
    EXPECT_EQ(gatewayctl::doctor::examine(conf_.path(), &report, &error), 0) << error;
    return report;
  }
  // The finding about file name; nullptr when there is none.
  static const Finding* about(const Report& r, const std::string& path) {
    for (const Finding& f : r.findings) {
      if (f.subject == path) return &f;
    }
    return nullptr;
  }
  ScratchDir conf_;
};

// A lock as old as the lock budget, in the whole seconds that doctor
// counts, is at least that old: left behind. So is a temporary of ten
// minutes. A second less is not.
TEST_F(DoctorEdges, AgesAtTheBoundAreStale) {
  conf_.write("td_a_b", "");
  conf_.write("td_a_b_tdlock", "");
  conf_.write("td_c_d", "");
  conf_.write("td_c_d_tdlock", "");
  conf_.write(kTemporary, "");
  conf_.write(".tdwrite-fedcba9876543210.tmp", "");
  set_age(conf_.file("td_a_b_tdlock"), kBudget);
  set_age(conf_.file("td_c_d_tdlock"), kBudget - 1);
  set_age(conf_.file(kTemporary), kTenMinutes);
  set_age(conf_.file(".tdwrite-fedcba9876543210.tmp"), kTenMinutes - 1);
  const Report r = examine();
  struct Case {
    std::string name;
    Kind kind;
    bool fixable;
  };
  const Case cases[] = {
      {"td_a_b_tdlock", Kind::kLockLeftBehind, true},
      {"td_c_d_tdlock", Kind::kLockInUse, false},
      {kTemporary, Kind::kTemporaryLeftBehind, true},
      {".tdwrite-fedcba9876543210.tmp", Kind::kTemporaryRecent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finding* f = about(r, conf_.file(c.name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->fixable, c.fixable);
  }
}

TEST_F(DoctorEdges, JsonShowsAnAgeOfZero) {
  conf_.write("td_a_b", "");
  conf_.write("td_a_b_tdlock", "");
  ToolResult r = run_gatewayctl({"doctor", conf_.path(), "--json"});
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  int locks = 0;
  for (const nlohmann::json& f : doc["findings"]) {
    if (f["subject"] != conf_.file("td_a_b_tdlock")) continue;
    ++locks;
    ASSERT_TRUE(f.contains("age_seconds")) << r.out;
    EXPECT_EQ(f["age_seconds"], 0);
  }
  EXPECT_EQ(locks, 1) << r.out;
}

TEST_F(DoctorEdges, ALockThatIsNoRegularFileCannotBeFixed) {
  conf_.write("td_a_b", "");
  ASSERT_EQ(::mkfifo(conf_.file("td_a_b_tdlock").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(conf_.file("td_c_d_tdlock").c_str(), 0700), 0);
  set_age(conf_.file("td_a_b_tdlock"), 3600);
  set_age(conf_.file("td_c_d_tdlock"), 3600);
  const Report r = examine();
  for (const char* name : {"td_a_b_tdlock", "td_c_d_tdlock"}) {
    SCOPED_TRACE(name);
    const Finding* f = about(r, conf_.file(name));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->fixable);
  }
  for (const Action& a : gatewayctl::doctor::mend(r, false)) EXPECT_EQ(a.outcome, Action::kRefused);
  EXPECT_TRUE(conf_.exists("td_a_b_tdlock"));
  EXPECT_TRUE(conf_.exists("td_c_d_tdlock"));
}

// A drive that validation has not claimed yet (ID NULL) has no ID file to
// miss.
TEST_F(DoctorEdges, AnUnclaimedDriveWithoutIdFileIsNoFinding) {
  ScratchDir drive;
  conf_.write("td_srv_lsu",
              "TDC:stype=st\nTDC:sserver=srv\nTDC:LSU=lsu\nTDC:mode=1\nTDC:operation=0\n"
              "TDC:state=0\nTDC:networkop=0\nTDC:localcachemode=0\nTDC:tdlist=1\n"
              "TDC:id=NULL\nTDC:path=" +
                  drive.path() + "\nTDC:tdstate=0\nTDC:sequence=1\nTDC:description=d\n");
  set_age(conf_.file("td_srv_lsu"), 3600);
  const Report r = examine();
  EXPECT_EQ(r.configurations, 1);
  EXPECT_TRUE(r.findings.empty()) << r.findings.front().detail;
}

// Between the examination and the fix the lock was replaced or touched: it
// is not the lock left behind that was examined, and it stays. (Who holds a
// lock open is asked once, by the examination.)
TEST_F(DoctorEdges, FixKeepsALockThatChangedSinceTheExamination) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  };
  const std::vector<Case> cases = {
      // Another file with the very same times: only its identity differs.
      {"replaced",
       [](const std::string& p) {
         struct stat old {};
         ASSERT_EQ(::stat(p.c_str(), &old), 0);
         const std::string other = p + ".new";
         ::close(::open(other.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         const struct timespec times[2] = {old.st_atim, old.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
         ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0);
       }},
      {"touched", [](const std::string& p) { set_age(p, 1800); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir conf;
    conf.write("td_a_b", "");
    conf.write("td_a_b_tdlock", "");
    set_age(conf.file("td_a_b_tdlock"), 3600);
    Report r;
    std::string error;
    ASSERT_EQ(gatewayctl::doctor::examine(conf.path(), &r, &error), 0);
    // The lock's finding alone (the empty file it guards is one more).
    r.findings.erase(
        std::remove_if(r.findings.begin(), r.findings.end(),
                       [&](const Finding& f) { return f.subject != conf.file("td_a_b_tdlock"); }),
        r.findings.end());
    ASSERT_EQ(r.findings.size(), 1u);
    ASSERT_TRUE(r.findings[0].fixable);
    c.change(conf.file("td_a_b_tdlock"));
    const std::vector<Action> actions = gatewayctl::doctor::mend(r, false);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].outcome, Action::kRefused) << actions[0].reason;
    EXPECT_TRUE(conf.exists("td_a_b_tdlock"));
  }
}

}  // namespace
}  // namespace vader::testing
