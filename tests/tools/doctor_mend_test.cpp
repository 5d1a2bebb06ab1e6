// doctor's examination and fix, called in the test's own process: the fix
// works in the directory examined, not in whatever the path names by then,
// and the system is asked once per run which processes hold the lock files
// (it was once per lock: 8.9 s for 2000 planted locks).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gatewayctl/doctor.h"
#include "platform/platform.h"
#include "platform/whole_files.h"
#include "support/fixtures.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
namespace doctor = gatewayctl::doctor;

void write_old(const std::string& path, const std::string& text) {
  ASSERT_EQ(platform::write_new_file(path, text, false, platform::default_env()), 0) << path;
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Counts how often the system is asked who holds files.
class CountingHolders : public gatewayctl::FileHolders {
 public:
  int processes_holding_each(platform::DirHandle d, const std::vector<std::string>& n,
                             std::vector<std::vector<int64_t>>* p) override {
    ++walks;
    return gatewayctl::system_file_holders().processes_holding_each(d, n, p);
  }
  int walks = 0;
};

// The directory is exchanged between the examination and the fix: the fix
// removes the lock it examined, in the directory it examined, and nothing
// of the directory that has taken the path.
TEST(DoctorMend, FixWorksInTheDirectoryExaminedNotInWhatThePathNamesLater) {
  ScratchDir root;
  const std::string conf = root.file("conf");
  fs::create_directory(conf);
  write_old(conf + "/td_srv_lsu_tdlock", "");
  doctor::Report report;
  std::string what;
  ASSERT_EQ(doctor::examine(conf, &report, &what), 0) << what;
  ASSERT_EQ(report.findings.size(), 1u);
  ASSERT_TRUE(report.findings[0].fixable) << report.findings[0].fix_reason;

  fs::rename(conf, root.file("examined"));
  fs::create_directory(conf);
  write_old(conf + "/td_srv_lsu_tdlock", "someone else's");
  const auto start = std::chrono::steady_clock::now();
  // A fix that waited on the lock it removes would take the whole lock
  // budget (a minute); the bound catches that, not a slow machine.
  std::vector<doctor::Action> actions = doctor::mend(report, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].outcome, doctor::Action::kRemoved) << actions[0].reason;
  EXPECT_FALSE(fs::exists(root.file("examined") + "/td_srv_lsu_tdlock"));
  ASSERT_TRUE(fs::exists(conf + "/td_srv_lsu_tdlock"));

  // A report that examine did not make mends nothing.
  doctor::Report made;
  made.directory = conf;
  made.findings = report.findings;
  actions = doctor::mend(made, false);
  EXPECT_EQ(actions[0].outcome, doctor::Action::kFailed);
  EXPECT_TRUE(fs::exists(conf + "/td_srv_lsu_tdlock"));
}

TEST(DoctorMend, ProcessesAreAskedOncePerRunForAllLocks) {
  ScratchDir conf;
  constexpr int kLocks = 2000;
  for (int i = 0; i < kLocks; ++i) {
    write_old(conf.file("td_srv" + std::to_string(i) + "_lsu_tdlock"), "");
  }
  CountingHolders counting;
  doctor::Report report;
  std::string what;
  ASSERT_EQ(doctor::examine(conf.path(), &report, &what, counting), 0) << what;
  std::vector<doctor::Action> actions = doctor::mend(report, false);
  EXPECT_EQ(counting.walks, 1);
  ASSERT_EQ(actions.size(), static_cast<size_t>(kLocks));
  for (const doctor::Action& a : actions) EXPECT_EQ(a.outcome, doctor::Action::kRemoved);
  EXPECT_TRUE(conf.list().empty());
}

// Answers every question about holders alike.
class FixedHolders : public gatewayctl::FileHolders {
 public:
  FixedHolders(std::vector<int64_t> pids, int err) : pids_(std::move(pids)), err_(err) {}
  int processes_holding_each(platform::DirHandle, const std::vector<std::string>& n,
                             std::vector<std::vector<int64_t>>* p) override {
    p->assign(n.size(), pids_);
    return err_;
  }

 private:
  std::vector<int64_t> pids_;
  int err_;
};

// What the system says about the holders of a lock left behind decides
// whether it is mended, and the finding says what was said.
TEST(DoctorMend, AnOldLockIsMendedUnlessAProcessHoldsIt) {
  struct Case {
    std::vector<int64_t> pids;
    int err;
    bool fixable;
    const char* said;
    const char* reason;
  };
  const Case cases[] = {
      {{}, 0, true, "no process holds it", "older than the lock budget, and no process holds it"},
      {{4711}, 0, false, "held open by process 4711", "held open by process 4711"},
      {{4711, 4712},
       EACCES,
       false,
       "held open by processes 4711, 4712",
       "held open by processes 4711, 4712"},
      {{},
       ENOSYS,
       true,
       "whether a process holds it cannot be told on this system",
       "older than the lock budget (whether a process holds it cannot be told on this system: "
       "the age decides)"},
      {{},
       EACCES,
       true,
       "whether another user's process holds it cannot be told without root",
       "older than the lock budget (whether another user's process holds it cannot be told "
       "without root: the age decides)"},
      {{},
       EIO,
       true,
       "whether a process holds it cannot be told: Input/output error",
       "older than the lock budget (whether a process holds it cannot be told: Input/output "
       "error: the age decides)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    ScratchDir conf;
    write_old(conf.file("td_srv_lsu_tdlock"), "");
    write_old(conf.file("td_srv_lsu"), "");
    FixedHolders holders(c.pids, c.err);
    doctor::Report report;
    std::string what;
    ASSERT_EQ(doctor::examine(conf.path(), &report, &what, holders), 0) << what;
    const doctor::Finding* lock = nullptr;
    for (const doctor::Finding& f : report.findings) {
      if (f.fix_name == "td_srv_lsu_tdlock") lock = &f;
    }
    ASSERT_NE(lock, nullptr);
    EXPECT_NE(lock->detail.find(c.said), std::string::npos) << lock->detail;
    EXPECT_EQ(lock->fixable, c.fixable);
    EXPECT_EQ(lock->fix_reason, c.reason);
  }
}

// The administrator's drive roots file is no configuration of doctor's
// either: nothing is found in it, nothing mended.
TEST(DoctorMend, DriveRootsFileIsNoConfiguration) {
  ScratchDir conf;
  conf.write("transfer_drive_roots", "/srv/drives\n");
  doctor::Report report;
  std::string what;
  ASSERT_EQ(doctor::examine(conf.path(), &report, &what), 0) << what;
  EXPECT_EQ(report.configurations, 0);
  EXPECT_TRUE(report.findings.empty());
  EXPECT_TRUE(doctor::mend(report, false).empty());
  EXPECT_EQ(conf.list(), std::vector<std::string>{"transfer_drive_roots"});
}

}  // namespace
}  // namespace vader::testing
