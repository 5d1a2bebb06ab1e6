// gatewayctl td add, td set, td drive add/remove, td remove: each planned
// (nothing changes) and applied, what they refuse, and a new administrator's
// way through them with nothing but the tool and its help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the td editing commands on a configuration srv1 / lsu1 and checks reports, exit codes and
// files. The configuration directory and the drives d1 to d3 lie under one root, so a single
// files_under snapshot shows whether a command touched either. Two of the tests are chains in
// which each command works on what the previous one left, so their steps cannot be reordered.
// Configurations are read back with show(), which goes through the tool instead of parsing files.
class TdEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = root_.path() + "/conf";
    fs::create_directories(conf_);
    for (const char* d : {"d1", "d2", "d3"}) fs::create_directories(drive(d));
  }
  // Gives the path without creating it; only d1, d2 and d3 exist, made by SetUp.
  std::string drive(const std::string& name) const { return root_.path() + "/" + name; }
  // Puts "td" in front, so {"set", ...} becomes {"td", "set", ...}. The words are taken by value,
  // which leaves the caller's table untouched for a second run.
  std::vector<std::string> td(std::vector<std::string> words) const {
    words.insert(words.begin(), "td");
    return words;
  }
  // Uses EXPECT because the ASSERT macros work only in functions returning void. After a failed
  // command the parse still runs, and throws if the output is not JSON.
  json show() const {
    ToolResult r = run_gatewayctl({"td", "show", conf_, "srv1", "lsu1", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out)["configuration"];
  }
  ScratchDir root_;
  std::string conf_;
};

// Each command's plan changes nothing and reports what its apply then does.
TEST_F(TdEdit, EachCommandPlansThenApplies) {
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> report;  // in the plan and in the apply
    std::vector<std::string> files;   // present afterwards
    std::vector<std::string> gone;    // absent afterwards
  };
  const std::string f = conf_ + "/td_srv1_lsu1";
  // The numbers follow the chain: add creates 2 drives, drive add makes it 3, and drive remove
  // brings it back to 2. The set step names one key with the "TDC:" prefix and one without, and
  // both are accepted. The last step expects the ID files of the remaining drives d2 and d3 to go
  // along with the configuration.
  const Step steps[] = {
      {{"add", conf_, "srv1", "lsu1", "--stype", "amazon_raw", "--mode", "1", "--drive",
        drive("d1") + "=first", "--drive", drive("d2")},
       {"new configuration srv1 / lsu1 (amazon_raw): " + f,
        "new drive ID file " + drive("d1") + "/td_id",
        "new drive ID file " + drive("d2") + "/td_id"},
       {f, drive("d1") + "/td_id", drive("d2") + "/td_id"},
       {}},
      {{"set", conf_, "srv1", "lsu1", "mode=0", "TDC:operation=2"},
       {"changed configuration srv1 / lsu1", "TDC:mode 1 -> 0", "TDC:operation 0 -> 2"},
       {f},
       {}},
      {{"drive", "add", conf_, "srv1", "lsu1", drive("d3") + "=third"},
       {"TDC:tdlist 2 -> 3", "drive 3 added: " + drive("d3"),
        "new drive ID file " + drive("d3") + "/td_id"},
       {drive("d3") + "/td_id"},
       {}},
      {{"drive", "remove", conf_, "srv1", "lsu1", drive("d1")},
       {"TDC:tdlist 3 -> 2", "drive removal amazon_raw|srv1|lsu1|",
        "deletes " + drive("d1") + "/td_id"},
       {drive("d2") + "/td_id", drive("d3") + "/td_id"},
       {drive("d1") + "/td_id"}},
      {{"remove", conf_, "srv1", "lsu1"},
       {"configuration removal amazon_raw|srv1|lsu1: deletes " + f},
       {},
       {f, drive("d2") + "/td_id", drive("d3") + "/td_id"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0] + " " + s.args[1]);
    std::vector<std::string> plan_args = td(s.args);
    // The plan differs from the apply by this word alone, so any difference in outcome comes from
    // the option.
    plan_args.push_back("--dry-run");
    // Taken anew for each step, since the step before has changed the disk.
    auto before = files_under(root_.path());
    ToolResult plan = run_gatewayctl(plan_args);
    EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
    EXPECT_EQ(files_under(root_.path()), before) << "a plan changed the disk";
    ToolResult applied = run_gatewayctl(td(s.args));
    EXPECT_EQ(applied.exit_code, 0) << applied.out << applied.err;
    EXPECT_EQ(applied.err, "");
    // Each text must occur in both outputs. The surrounding wording may differ between plan and
    // apply.
    for (const std::string& line : s.report) {
      EXPECT_THAT(plan.out, HasSubstr(line));
      EXPECT_THAT(applied.out, HasSubstr(line));
    }
    for (const std::string& p : s.files) EXPECT_TRUE(fs::exists(p)) << p;
    for (const std::string& p : s.gone) EXPECT_FALSE(fs::exists(p)) << p;
  }
}

TEST_F(TdEdit, RefusalsSayWhatIsWrong) {
  // The refusals below rely on this state: srv1 / lsu1 exists and lists d1 only. Without it,
  // "exists already" and "lists drive already" could not occur.
  ASSERT_EQ(run_gatewayctl(
                td({"add", conf_, "srv1", "lsu1", "--stype", "amazon_raw", "--drive", drive("d1")}))
                .exit_code,
            0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // Exit code 1 is for well-formed requests that clash with what is in the directory, 2 for
  // arguments wrong in themselves. The add cases with code 2 name srv2, which does not exist, so
  // that the argument is the only thing to object to. The value 99999999999 consists of digits
  // alone and still gets the message about a decimal number, so the size of the value is checked
  // as well.
  const Case cases[] = {
      {{"add", conf_, "srv1", "lsu1", "--stype", "amazon_raw"},
       1,
       "configuration srv1 / lsu1 exists already"},
      {{"set", conf_, "srv9", "lsu1", "mode=1"},
       1,
       "(no such file: there is no configuration srv9 / lsu1 in " + conf_},
      {{"drive", "add", conf_, "srv9", "lsu1", drive("d2")},
       1,
       "there is no configuration srv9 / lsu1"},
      {{"drive", "remove", conf_, "srv9", "lsu1", drive("d1")},
       1,
       "there is no configuration srv9"},
      {{"remove", conf_, "srv9", "lsu1"}, 1, "there is no configuration srv9 / lsu1"},
      {{"drive", "remove", conf_, "srv1", "lsu1", drive("d2")},
       1,
       "lists no drive " + drive("d2") + "; its drives: " + drive("d1")},
      {{"drive", "add", conf_, "srv1", "lsu1", drive("d1")},
       1,
       "lists drive " + drive("d1") + " already"},
      {{"set", conf_, "srv1", "lsu1", "mdoe=1"},
       2,
       "\"mdoe\" cannot be set; did you mean \"mode\"?"},
      {{"set", conf_, "srv1", "lsu1", "tdlist=3"},
       2,
       "the number of drives: gatewayctl td drive add"},
      {{"set", conf_, "srv1", "lsu1", "sserver=x"}, 2, "it names the file"},
      {{"set", conf_, "srv1", "lsu1", "mode=on"}, 2, "mode takes a decimal number, not \"on\""},
      {{"set", conf_, "srv1", "lsu1", "mode"}, 2, "\"mode\" is not KEY=VALUE"},
      {{"set", conf_, "srv1", "lsu1", "stype=a,b"}, 2, "holds a \",\""},
      {{"add", conf_, "srv2", "lsu1", "--stype", "amazon_raw", "--drive", "rel/dir"},
       2,
       "drive path \"rel/dir\" is relative"},
      {{"add", conf_, "srv2", "lsu1", "--stype", "amazon_raw", "--drive", drive("d2"), "--drive",
        drive("d2")},
       2,
       "is given twice"},
      {{"add", conf_, "srv2", "lsu1", "--stype", "amazon_raw", "--mode", "99999999999"},
       2,
       "mode takes a decimal number"},
  };
  // One snapshot serves all cases: each must be refused, so the disk should be the same at the end
  // as here.
  auto before = files_under(root_.path());
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(td(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args.back() << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0] << " " << c.args.back();
    // A refusal prints no report, not even a partial one, on stdout.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(files_under(root_.path()), before);
}

// A new administrator: two drives, a change of mode, a drive replaced, and
// the configuration removed, with only what gatewayctl and its help say.
TEST_F(TdEdit, NewAdministratorWithOnlyTheHelp) {
  ToolResult top = run_gatewayctl({"td", "--help"});
  for (const char* word : {"add", "set", "drive", "remove"}) EXPECT_THAT(top.out, HasSubstr(word));
  ToolResult add_help = run_gatewayctl({"td", "add", "--help"});
  // These are the very options the test uses next, so the help is checked to name them before they
  // are relied on.
  for (const char* word : {"--stype TYPE", "--mode N", "--drive PATH[=DESCRIPTION]", "Example:"}) {
    EXPECT_THAT(add_help.out, HasSubstr(word));
  }
  EXPECT_THAT(run_gatewayctl({"td", "set", "--help"}).out, HasSubstr("mode"));
  EXPECT_THAT(run_gatewayctl({"td", "drive", "--help"}).out, HasSubstr("replaced by removing"));

  ASSERT_EQ(
      run_gatewayctl(td({"add", conf_, "srv1", "lsu1", "--stype", "amazon_raw", "--mode", "1",
                         "--drive", drive("d1") + "=first", "--drive", drive("d2") + "=second"}))
          .exit_code,
      0);
  json c = show();
  EXPECT_EQ(c["mode"], 1);
  ASSERT_EQ(c["drives"].size(), 2u);
  EXPECT_EQ(c["drives"][1]["description"], "second");
  // The drive was added without an ID, so a value other than the text "NULL" shows that one was
  // assigned.
  EXPECT_NE(c["drives"][0]["id"], "NULL");

  ASSERT_EQ(run_gatewayctl(td({"set", conf_, "srv1", "lsu1", "mode=0"})).exit_code, 0);
  // Asks the tool again, because c still holds the state from before the change.
  EXPECT_EQ(show()["mode"], 0);

  // Replacing a drive takes two commands, removal first. In between, the configuration lists d2
  // alone.
  ASSERT_EQ(run_gatewayctl(td({"drive", "remove", conf_, "srv1", "lsu1", drive("d1")})).exit_code,
            0);
  ASSERT_EQ(
      run_gatewayctl(td({"drive", "add", conf_, "srv1", "lsu1", drive("d3") + "=third"})).exit_code,
      0);
  c = show();
  ASSERT_EQ(c["drives"].size(), 2u);
  EXPECT_EQ(c["tdlist"], 2);
  // The remaining drive moves up: d2 was at index 1 and is now at 0, and the added d3 goes to the
  // end.
  EXPECT_EQ(c["drives"][0]["path"], drive("d2"));
  EXPECT_EQ(c["drives"][1]["path"], drive("d3"));
  EXPECT_FALSE(fs::exists(drive("d1") + "/td_id"));
  EXPECT_EQ(run_gatewayctl({"doctor", conf_}).exit_code, 0);

  ASSERT_EQ(run_gatewayctl(td({"remove", conf_, "srv1", "lsu1"})).exit_code, 0);
  // An empty directory means more than a missing configuration file: no lock or temporary file of
  // any earlier command may remain either.
  EXPECT_TRUE(fs::is_empty(conf_));
  // Covers d1, emptied by the drive removal, as well as d2 and d3, whose ID files go with the
  // configuration.
  for (const char* d : {"d1", "d2", "d3"}) EXPECT_TRUE(fs::is_empty(drive(d))) << d;
}

// The commands' JSON is td apply's report.
TEST_F(TdEdit, JsonIsTheApplyReport) {
  // Combines both options on a fresh directory, so the outcome is "new" although nothing is
  // written.
  ToolResult r = run_gatewayctl(td({"add", conf_, "srv1", "lsu1", "--stype", "amazon_raw",
                                    "--drive", drive("d1"), "--json", "--dry-run"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["dry_run"], true);
  EXPECT_EQ(doc["configurations"][0]["outcome"], "new");
  EXPECT_EQ(doc["exit_code"], 0);
}

}  // namespace
}  // namespace vader::testing
