// gatewayctl's command line: help, version, usage errors named with a
// suggestion, quiet and verbose, output that cannot be written, names that
// are not UTF-8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs gatewayctl through run_gatewayctl and checks its exit code, standard output and standard
// error. Blobs are handed over by pointer with "-" as the FILE argument, or as a file in a scratch
// directory. Tests make their own directories and share no state, but inside a test the order
// matters: a configuration has to be applied before it can be listed, shown or removed. Exit code
// 2 stands for a usage error, 3 for a partial result and 4 for output that could not be written.
TEST(GatewayctlCli, UsageErrorsNameTheWordAndSuggestTheNearest) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    // A part of the expected stderr, not the whole. Where it ends in a line feed, it also pins
    // that nothing follows the message on that line.
    std::string err;
  };
  // The case for "--foo" stops before the place where a suggestion would stand, so it does not
  // check whether one is made. The size of twenty nines is above the largest 64-bit number, about
  // 1.8e19, so it must be refused rather than wrapped round.
  const Case cases[] = {
      {{"td", "lst"},
       "gatewayctl td: unknown subcommand \"lst\"; did you mean \"list\"?\n"
       "Run \"gatewayctl help td\" for its usage.\n"},
      {{"sesion", "x"}, "gatewayctl: unknown subcommand \"sesion\"; did you mean \"session\"?\n"},
      {{"cache", "set", dir.path(), "--foo"}, "gatewayctl cache set: unknown option \"--foo\""},
      {{"td", "list", dir.path(), "--filtr", "x"},
       "gatewayctl td list: unknown option \"--filtr\"; did you mean \"--filter\"?\n"},
      {{"td", "apply", dir.path(), "-", "--dryrun"}, "did you mean \"--dry-run\"?"},
      {{"help", "tdd"}, "gatewayctl: unknown subcommand \"tdd\"; did you mean \"td\"?\n"},
      {{"td", "show", dir.path()}, "gatewayctl td show: SSERVER is required\n"},
      {{"session", "x", "--size", "-5"}, "--size: \"-5\" is not a size: use a number of bytes"},
      {{"session", "x", "--size", "99999999999999999999"}, "is not a size"},
      {{"session", "x", "--chunk", "0"}, "gatewayctl session: --chunk must be at least 1 byte\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0] << " " << c.args.back();
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0] << " " << c.args.back();
    // The message belongs on stderr alone, so a caller that reads stdout gets nothing from a
    // mistyped command.
    EXPECT_EQ(r.out, "") << c.args[0] << " " << c.args.back();
  }
}

TEST(GatewayctlCli, AMissingSubcommandShowsTheHelpThenTheError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"td"},
        std::vector<std::string>{"cache"}}) {
    ToolResult r = run_gatewayctl(args);
    EXPECT_EQ(r.exit_code, 2);
    // StartsWith("") matches any text, so this line tests only the call without arguments. For
    // "td" and "cache" the checks that follow do the work, such as the one for "\ngatewayctl td: a
    // subcommand is required: one of ".
    EXPECT_THAT(r.err, StartsWith(args.empty() ? "gatewayctl: the gateway plug-in" : "")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Usage: gatewayctl"));
    // The help text ends with its own line feed; the error is a line of its own.
    EXPECT_THAT(r.err, HasSubstr("\ngatewayctl" + std::string(args.empty() ? "" : " " + args[0]) +
                                 ": a subcommand is required: one of "));
    EXPECT_THAT(r.err, EndsWith("\n"));
  }
}

TEST(GatewayctlCli, HelpAndVersion) {
  ToolResult help = run_gatewayctl({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // The exit codes are part of the help.
  EXPECT_THAT(help.out, HasSubstr("Exit codes:\n  0    done\n  1    failed"));
  EXPECT_THAT(help.out, HasSubstr("  3    partly done"));
  EXPECT_THAT(help.out, HasSubstr("  130  stopped by SIGINT\n"));
  // Both spellings must give the same text, so the checks on the --help output hold for the help
  // subcommand too. The same comparison is made for td apply.
  EXPECT_EQ(run_gatewayctl({"help"}).out, help.out);

  ToolResult apply = run_gatewayctl({"help", "td", "apply"});
  EXPECT_EQ(apply.exit_code, 0);
  EXPECT_THAT(apply.out, HasSubstr("Usage: gatewayctl td apply [OPTIONS] DIR FILE"));
  EXPECT_EQ(apply.out, run_gatewayctl({"td", "apply", "--help"}).out);

  ToolResult version = run_gatewayctl({"--version"});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  // fs::canonical resolves symbolic links and throws when the file does not exist, so the plug-in
  // must be built and the tool must print its resolved path.
  EXPECT_EQ(version.out, std::string("gatewayctl ") + GATEWAYCTL_VERSION +
                             "\nplug-in API version 11\nshared object " +
                             fs::canonical(VADER_PLUGIN_PATH).string() + "\n");
}

TEST(GatewayctlCli, QuietPrintsNothingButWarningsVerboseAddsTheStoreMessages) {
  ScratchDir conf;
  ScratchDir drives;
  // The drive directory has to exist, because validation refuses a configuration whose drive is
  // missing.
  fs::create_directories(drives.file("d"));
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", {drives.file("d")});
  ToolResult r = run_gatewayctl({"td", "apply", "-q", conf.path(), "-"}, &blob);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  std::string removal = config_removal("amazon_raw|srv1|lsu1");
  // This removes the configuration that the quiet run applied, so the two runs cannot change
  // places. The option stands before the subcommand here and after it in the run with -q; both
  // positions must work.
  r = run_gatewayctl({"-v", "td", "apply", conf.path(), "-"}, &removal);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  store: Delete : Removing Transfer Drive config [" + conf.path() +
                               "/td_srv1_lsu1] for [amazon_raw / srv1 / lsu1]\n"));
  EXPECT_FALSE(conf.exists("td_srv1_lsu1"));

  // Warnings stay with -q, and so does the summary of a partial result.
  std::string cut = blob.substr(0, blob.rfind("name=TDC:sequence"));
  // The blob is cut before its last sequence entry, so its only drive is incomplete and the
  // configuration is not applied. Exit code 3 is expected even though that leaves 0 of 1 applied.
  r = run_gatewayctl({"td", "apply", "--quiet", conf.path(), "-"}, &cut);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_THAT(r.err, HasSubstr("warning: configuration srv1 / lsu1 (amazon_raw) was not applied"));
  EXPECT_THAT(r.out, HasSubstr("applied 0 of 1 configurations"));
}

// Output onto a full disk is a failure, not a success: the tool checks and
// flushes its standard output before it exits.
TEST(GatewayctlCli, OutputThatCannotBeWrittenExitsFour) {
  ScratchDir conf;
  ScratchDir drives;
  fs::create_directories(drives.file("d"));
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", {drives.file("d")});
  // The listing and show commands need a configuration to print, so a failure here ends the test.
  ASSERT_EQ(run_gatewayctl({"td", "apply", conf.path(), "-"}, &blob).exit_code, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"td", "list", conf.path(), "--blob"},
      {"td", "list", conf.path()},
      {"td", "list", conf.path(), "--json"},
      {"td", "show", conf.path(), "srv1", "lsu1"},
      {"cache", "show", conf.path()},
      {"types"},
      {"--help"},
      {"--version"},
      {"session", "amazon_raw:b", "--size", "4KiB"},
  };
  for (const std::vector<std::string>& args : commands) {
    ToolRun run;
    run.args = args;
    // On Linux each write to /dev/full fails with ENOSPC, which gives the "No space left on
    // device" text expected on stderr. A short output may sit in a buffer until it is flushed, so
    // checking only the individual writes could miss the error.
    run.stdout_to = "/dev/full";
    ToolResult r = run_gatewayctl(run);
    EXPECT_EQ(r.exit_code, 4) << args[0] << " " << args.back();
    EXPECT_THAT(r.err, HasSubstr("gatewayctl: cannot write the output: No space left on device"))
        << args[0];
  }
}

TEST(GatewayctlCli, NamesThatAreNotUtf8AreEscapedInTablesAndJson) {
  ScratchDir conf;
  // The store no longer makes such names (a blob with them is refused), but
  // a file made before stays readable, and is shown escaped.
  std::string blob = config_blob("amazon_raw", "srv\xff", "lsu\t1", std::vector<std::string>{});
  ToolResult r = run_gatewayctl({"td", "apply", conf.path(), "-"}, &blob);
  EXPECT_NE(r.exit_code, 0);
  // The refusal must leave nothing behind, not even a partly written file.
  EXPECT_TRUE(conf.list().empty());
  // Written by hand, since the tool refuses to make it. In C++ a \x escape takes in all the hex
  // digits that follow it, so the character after \xff must not be one; the underscore and the
  // backslash here end it.
  conf.write("td_srv\xff_lsu\t1",
             "TDC:stype=amazon_raw\nTDC:sserver=srv\xff\nTDC:LSU=lsu\t1\nTDC:mode=0\n"
             "TDC:operation=0\nTDC:state=0\nTDC:networkop=0\nTDC:localcachemode=0\n"
             "TDC:tdlist=0\n");

  r = run_gatewayctl({"td", "list", conf.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The tab becomes \x09 and the digit 1 of the name follows it, hence "\x091".
  EXPECT_THAT(r.out, HasSubstr("\nsrv\\xFF         lsu\\x091  amazon_raw"));
  EXPECT_THAT(r.out, Not(HasSubstr("\xff")));

  r = run_gatewayctl({"td", "list", conf.path(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  // The parsed string holds a real backslash, so the name is escaped before it is encoded as JSON.
  // A raw 0xFF byte would be invalid UTF-8 and make the parse above throw.
  EXPECT_EQ(doc["configurations"][0]["sserver"], "srv\\xFF");
  EXPECT_EQ(doc["configurations"][0]["lsu"], "lsu\\x091");
}

// Every --json output is one document that parses, with the keys of its
// schema (README: JSON).
TEST(GatewayctlCli, JsonOfEveryCommandParses) {
  ScratchDir conf;
  ScratchDir drives;
  fs::create_directories(drives.file("d"));
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", {drives.file("d")});
  // The blob gets a directory of its own, because td list reads the files in conf as
  // configurations.
  ScratchDir blobs;
  blobs.write("blob", blob);
  // This stores the drive list that the cache show case and the last check read back.
  ASSERT_EQ(run_gatewayctl({"cache", "set", conf.path(), drives.file("d")}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    // Keys that must be present at the top level; others may be there too.
    std::vector<std::string> keys;
  };
  // The cases run in this order against the same conf: td apply creates the configuration that td
  // list and td show then read.
  const Case cases[] = {
      {{"expand", "amazon_raw:b"},
       {"name", "claimed", "claim_status", "source", "parent", "expanded"}},
      {{"types"}, {"builtin", "catalogue"}},
      {{"td", "plan", conf.path(), blobs.file("blob")},
       {"dir", "dry_run", "configurations", "removals", "warnings", "summary", "stopped_by",
        "exit_code"}},
      {{"td", "apply", conf.path(), blobs.file("blob")},
       {"dir", "dry_run", "configurations", "summary"}},
      // (The filter leaves out the local cache drive file, which the gather reads as a
      // configuration.)
      {{"td", "list", conf.path(), "--filter", "srv"},
       {"dir", "filter", "configurations", "left_out", "warnings", "exit_code"}},
      {{"td", "show", conf.path(), "srv1", "lsu1"}, {"file", "configuration"}},
      {{"td", "fill", blobs.file("blob"), "amazon_raw", "srv1", "lsu1"}, {"configuration"}},
      {{"cache", "show", conf.path()}, {"dir", "file", "drives"}},
      {{"session", "KT_echo:x", "--size", "10"},
       {"name", "store", "plugin", "steps", "summary", "exit_code"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    ToolResult r = run_gatewayctl(args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    // With exceptions off, bad JSON gives a discarded value instead of a throw, so the failure can
    // name the command and print its output.
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(doc.is_discarded()) << c.args[0] << "\n" << r.out;
    for (const std::string& key : c.keys) EXPECT_TRUE(doc.contains(key)) << c.args[0] << " " << key;
  }
  // This relies on the td apply case of the loop. The one drive in the blob gives a tdlist of 1,
  // which must come out as a number, not as text.
  nlohmann::json show = nlohmann::json::parse(
      run_gatewayctl({"td", "show", conf.path(), "srv1", "lsu1", "--json"}).out);
  EXPECT_EQ(show["configuration"]["drives"][0]["path"], drives.file("d"));
  EXPECT_EQ(show["configuration"]["tdlist"], 1);
  nlohmann::json cache =
      nlohmann::json::parse(run_gatewayctl({"cache", "show", conf.path(), "--json"}).out);
  // Comparing the whole array also shows that no other drive is listed.
  EXPECT_EQ(cache["drives"], nlohmann::json::array({drives.file("d")}));
}

}  // namespace
}  // namespace vader::testing
