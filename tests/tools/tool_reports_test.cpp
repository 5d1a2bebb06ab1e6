// What gatewayctl says about input the store takes silently or reports by a
// bare status: short-form blob entries, numbers that are none, removals of
// listed drives, special and foreign files, malformed local cache drive
// files and catalogues, a full or read-only disk; and what it leaves behind
// when its reader stops early.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class ToolReports : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = dir_.path() + "/conf";
    drive_ = dir_.path() + "/d1";
    fs::create_directories(conf_);
    fs::create_directories(drive_);
  }
  ToolResult td(std::vector<std::string> words, const std::string* input = nullptr) {
    words.insert(words.begin(), "td");
    return run_gatewayctl(words, input);
  }
  ScratchDir dir_;
  std::string conf_;
  std::string drive_;
};

TEST_F(ToolReports, PlanWarnsOfWhatTheStoreTakesSilently) {
  const std::string good = config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{});
  std::string bad_int = good;
  bad_int.replace(bad_int.find("value=1,fixed=n;name=TDC:operation"), 7, "value=on");
  std::string no_stype = good.substr(good.find("name=TDC:sserver"));
  struct Case {
    std::string name;
    std::string blob;
    int exit_code;
    std::string warning;
  };
  const Case cases[] = {
      {"short form",
       "name=TDC:stype,value=amazon_raw;name=TDC:sserver,value=srv1;name=TDC:LSU,value=l;"
       "name=TDC:tdlist,value=0;",
       3, "entries end in \"value=VALUE;\": the store reads a value up to the next \",\""},
      {"a number that is none", bad_int, 0,
       "configuration srv1 / lsu1 (amazon_raw): TDC:mode=on is not a decimal number; the store "
       "reads it as 0"},
      {"no storage server type", no_stype, 0,
       "configuration srv1 / lsu1 (-) has no TDC:stype entry"},
      {"a relative drive path", config_blob("amazon_raw", "srv2", "lsu1", {"rel/d"}), 1,
       "drive path rel/d is relative"},
  };
  for (const Case& c : cases) {
    ToolResult r = td({"plan", conf_, "-"}, &c.blob);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.warning)) << c.name;
  }
  // The whole form with each value ended by a comma is no short form.
  const std::string commas =
      "name=TDC:stype,value=amazon_raw,name=TDC:sserver,value=srv3,"
      "name=TDC:LSU,value=l,name=TDC:tdlist,value=0,";
  ToolResult r = td({"plan", conf_, "-"}, &commas);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(ToolReports, ADriveRemovalWarnsWhenTheConfigurationStillListsTheDrive) {
  ASSERT_EQ(
      td({"add", conf_, "srv1", "lsu1", "--stype", "amazon_raw", "--drive", drive_}).exit_code, 0);
  ToolResult shown = run_gatewayctl({"td", "show", conf_, "srv1", "lsu1", "--json"});
  std::string id = nlohmann::json::parse(shown.out)["configuration"]["drives"][0]["id"];
  const std::string removal = drive_removal("amazon_raw|srv1|lsu1|" + id + "|" + drive_);
  ToolResult r = td({"plan", conf_, "-"}, &removal);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err,
              HasSubstr("configuration srv1 / lsu1 still lists drive " + drive_ +
                        "; remove it from the configuration too (gatewayctl td drive remove)"));
  // td drive remove does both halves, and so warns of nothing.
  ToolResult both = td({"drive", "remove", conf_, "srv1", "lsu1", drive_, "--dry-run"});
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_EQ(both.err, "");
}

TEST_F(ToolReports, QuietPlanStillPrintsThePlan) {
  const std::string blob = config_blob("amazon_raw", "srv1", "lsu1", {drive_});
  ToolResult plan = run_gatewayctl({"-q", "td", "plan", conf_, "-"}, &blob);
  EXPECT_EQ(plan.exit_code, 0);
  EXPECT_THAT(plan.out, HasSubstr("new configuration srv1 / lsu1"));
  EXPECT_THAT(plan.out, HasSubstr("applying would write 1 of 1 configurations"));
  ToolResult apply = run_gatewayctl({"-q", "td", "apply", conf_, "-"}, &blob);
  EXPECT_EQ(apply.exit_code, 0);
  EXPECT_EQ(apply.out, "");
}

// td show and td list judge special and foreign files as doctor does.
TEST_F(ToolReports, SpecialAndGarbageFilesAreFailuresNotEmptyConfigurations) {
  ASSERT_EQ(mkfifo((conf_ + "/td_fifo_l").c_str(), 0644), 0);
  dir_.write("conf/td_junk_l", "garbage\nmore garbage\n");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{"show", conf_, "fifo", "l"}, 1, "(it is a FIFO, not a configuration file)"},
      {{"show", conf_, "junk", "l"},
       1,
       conf_ +
           "/td_junk_l is not the configuration of junk / l: it holds no TDC:sserver or TDC:LSU"},
      {{"show", conf_, "none", "l"},
       1,
       "(no such file: there is no configuration none / l in " + conf_ +
           "; gatewayctl td add creates one)"},
      {{"list", conf_, "--filter", "fifo"},
       3,
       "the gather left out " + conf_ + "/td_fifo_l: it is a FIFO, socket or device"},
  };
  for (const Case& c : cases) {
    ToolResult r = td(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[2] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0] << " " << c.args[2];
  }
  EXPECT_EQ(run_gatewayctl({"doctor", conf_}).exit_code, 3);
}

TEST_F(ToolReports, MalformedLocalCacheFileIsReportedByCacheShowAndDoctor) {
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"TDC:ldlist=   2\nTDC:ldrive=" + drive_ + "\n",
       "the count says 2 drives, and the file lists 1"},
      {"TDC:ldrive=" + drive_ + "\n", "line 1 is not the count line"},
      {"TDC:ldlist=   1\nTDC:ldrive=" + drive_ + "\nTDC:lddrive=/x\n",
       "line 3 \"TDC:lddrive=/x\" is no drive line"},
      {"TDC:ldlist=one\n", "the count \"one\" is not a number"},
      {"", "the file is empty"},
  };
  for (const Case& c : cases) {
    dir_.write("conf/td_local_cache_drives", c.text);
    ToolResult show = run_gatewayctl({"cache", "show", conf_});
    EXPECT_EQ(show.exit_code, 3) << c.problem;
    EXPECT_THAT(show.err, HasSubstr(c.problem));
    ToolResult doctor = run_gatewayctl({"doctor", conf_});
    EXPECT_EQ(doctor.exit_code, 3) << c.problem;
    EXPECT_THAT(doctor.out, HasSubstr("cache-list-malformed"));
    EXPECT_THAT(doctor.out, HasSubstr(c.problem));
  }
  ASSERT_EQ(run_gatewayctl({"cache", "set", conf_, drive_}).exit_code, 0);
  ToolResult written = run_gatewayctl({"cache", "show", conf_});
  EXPECT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(written.err, "");
}

TEST_F(ToolReports, CatalogueIsReportedAsWhatItIs) {
  dir_.write("bad.xml", "<CloudProviders><StorageType name=\"a_raw\"");
  dir_.write("notes.xml", "<Notes/>");
  struct Case {
    std::string catalogue;
    std::string err;
  };
  const Case cases[] = {
      {dir_.path(), "21 Is a directory: catalogue file [" + dir_.path() + "]"},
      {dir_.file("none.xml"), "2 No such file or directory: catalogue file"},
      {dir_.file("bad.xml"), "catalogue status 2: catalogue file [" + dir_.file("bad.xml") +
                                 "]: it is not a catalogue: no well-formed XML"},
      {dir_.file("notes.xml"), "it is not a catalogue"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"types", "--catalogue", c.catalogue},
          std::vector<std::string>{"expand", "a_raw:b", "--catalogue", c.catalogue}}) {
      ToolResult r = run_gatewayctl(args);
      EXPECT_EQ(r.exit_code, 1) << args[0] << " " << c.catalogue;
      EXPECT_THAT(r.err, HasSubstr(c.err)) << args[0];
      EXPECT_THAT(r.err,
                  Not(HasSubstr("No such file or directory: catalogue file [" + dir_.file("bad"))));
    }
  }
}

// Piping into head or grep -q once left a gatewayctl-* scratch directory
// behind in about three runs of four.
TEST_F(ToolReports, PipedIntoAReaderThatStopsEarlyLeavesNoScratchDirectory) {
  const std::string tmp = dir_.path() + "/tmp";
  fs::create_directories(tmp);
  for (int i = 0; i < 10; ++i) {
    for (const std::string& pipe : {std::string(" types | head -1 >/dev/null"),
                                    std::string(" expand amazon_raw:b | grep -q name")}) {
      run_shell("TMPDIR=" + shell_quote(tmp) + " " + shell_quote(VADER_GATEWAYCTL_PATH) + pipe);
    }
  }
  EXPECT_TRUE(fs::is_empty(tmp));
}

// On a full or read-only drive the failure names the call and the file, and
// the plan of a full drive fails as the apply does. A private mount
// namespace holds the small file systems; without one the test is skipped.
TEST_F(ToolReports, FullAndReadOnlyDrivesNameTheCallAndTheFile) {
  if (run_shell("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace";
  const std::string mnt = dir_.path() + "/mnt";
  fs::create_directories(mnt);
  const std::string g = shell_quote(VADER_GATEWAYCTL_PATH);
  const std::string conf = shell_quote(conf_);
  const std::string script =
      "set -u; m=" + shell_quote(mnt) +
      "; mount -t tmpfs -o size=64k none $m || exit 99; "
      "mkdir $m/full $m/ro; mount --bind $m/ro $m/ro && mount -o remount,bind,ro $m/ro || exit 99; "
      "dd if=/dev/zero of=$m/fill bs=4k 2>/dev/null; "
      "for dry in --dry-run ''; do " +
      g + " td add " + conf +
      " s1 l1 --stype amazon_raw --drive $m/full $dry; echo \"full$dry=$?\"; done; "
      "rm $m/fill; " +
      g + " td add " + conf + " s2 l2 --stype amazon_raw --drive $m/ro; echo ro=$?";
  const std::string out = dir_.file("out");
  int rc = run_shell("unshare -m sh -c " + shell_quote(script) + " >" + shell_quote(out) + " 2>&1");
  if (rc == 99) GTEST_SKIP() << "cannot mount in the namespace";
  const std::string text = slurp(out);
  EXPECT_THAT(text, HasSubstr("full--dry-run=1")) << text;
  EXPECT_THAT(text, HasSubstr("full=1")) << text;
  EXPECT_THAT(text, HasSubstr("ro=1")) << text;
  EXPECT_THAT(text,
              HasSubstr(mnt + "/full has 0 bytes free and the change writes 4096 there: applying "
                              "would fail (No space left on device)"));
  // The ID file's text goes to its temporary first (it is linked into
  // place whole): the failed call is on the temporary.
  EXPECT_THAT(
      text, HasSubstr("2060017 system call failed: configuration s1 / l1 (amazon_raw): write of [" +
                      mnt + "/full/.tdwrite-"));
  EXPECT_THAT(text, HasSubstr(".tmp] failed: No space left on device"));
  EXPECT_THAT(
      text, HasSubstr("30 Read-only file system: configuration s2 / l2 (amazon_raw): create of [" +
                      mnt + "/ro/.tdwrite-"));
  EXPECT_THAT(text, HasSubstr(".tmp] failed: Read-only file system"));
  EXPECT_TRUE(fs::is_empty(conf_));
}

// As a user without write access to the drive, and without read access to
// a configuration: the ID file and the call are named, and an unreadable
// configuration is told from a missing one. Runs as nobody (setpriv), so it
// needs root; without it the test is skipped.
TEST_F(ToolReports, UnwritableDriveAndUnreadableConfigurationNameTheFile) {
  if (geteuid() != 0 || run_shell("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(conf_, fs::perms(0777));
  fs::permissions(drive_, fs::perms(0755));
  dir_.write("conf/td_u_l", "TDC:stype=a\nTDC:sserver=u\nTDC:LSU=l\nTDC:tdlist=0\n");
  fs::permissions(conf_ + "/td_u_l", fs::perms(0600));
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string g = shell_quote(VADER_GATEWAYCTL_PATH);
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {" td add " + shell_quote(conf_) + " s l --stype a --drive " + shell_quote(drive_),
       // The ID file's temporary is made first (it is linked into place whole).
       "13 Permission denied: configuration s / l (a): create of [" + drive_ + "/.tdwrite-"},
      {" td show " + shell_quote(conf_) + " u l", "File open for file [" + conf_ +
                                                      "/td_u_l] failed. (read of [" + conf_ +
                                                      "/td_u_l] failed: Permission denied)"},
  };
  for (const Case& c : cases) {
    const std::string err = dir_.file("err");
    int rc = run_shell(nobody + g + c.args + " >/dev/null 2>" + shell_quote(err));
    EXPECT_EQ(rc, 1) << c.args;
    EXPECT_THAT(slurp(err), HasSubstr(c.err)) << c.args;
  }
}

}  // namespace
}  // namespace vader::testing
