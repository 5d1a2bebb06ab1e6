// gatewayctl td and cache: a configuration directory inspected and changed
// with the command line alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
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
using ::testing::StartsWith;

// Each test gets its own fixture object and with it its own pair of scratch directories: conf_ is
// the configuration directory handed to the commands, drives_ holds the drive directories. Tests
// rely on conf_ starting empty, since several compare its whole listing or expect that a file is
// absent.
class StoreCommands : public ::testing::Test {
 protected:
  // The directory is really created, not just named: td apply writes a td_id file into a new
  // drive, and cache set warns about a path that is not a directory. drive("one") gives the path
  // of drives_ followed by "/one".
  std::string drive(const std::string& name) {
    std::string path = drives_.path() + "/" + name;
    fs::create_directories(path);
    return path;
  }
  ScratchDir conf_;
  ScratchDir drives_;
};

// One chain of steps, each using what the one before left: apply writes two configurations, list
// and show read them, and fill reads the blob that list gathered. The ASSERTs on exit codes end
// the test early, so that a failed step does not show up as a string of unrelated mismatches.
TEST_F(StoreCommands, ApplyListShowAndFillAConfigurationDirectory) {
  ScratchDir blobs;
  const std::string d1 = drive("one");
  const std::string d2 = drive("two");
  // The second configuration has no drives, so its line in the report is followed by no "new drive
  // ID file" line, while it still counts in the "2 new" of the summary.
  blobs.write("config",
              config_blob("amazon_raw", "srv1", "lsu1", {d1, d2}) +
                  config_blob("amazon_crypt", "srv2", "lsu9", std::vector<std::string>{}));

  ToolResult r = run_gatewayctl({"td", "apply", conf_.path(), blobs.file("config")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole report is compared, which also fixes its order: configurations as the blob gives
  // them, each followed by the ID files of its drives, and the totals last.
  EXPECT_EQ(r.out,
            "applied to " + conf_.path() +
                ":\n"
                "  new configuration srv1 / lsu1 (amazon_raw): " +
                conf_.path() +
                "/td_srv1_lsu1\n"
                "    new drive ID file " +
                d1 +
                "/td_id\n"
                "    new drive ID file " +
                d2 +
                "/td_id\n"
                "  new configuration srv2 / lsu9 (amazon_crypt): " +
                conf_.path() +
                "/td_srv2_lsu9\n"
                "applied 2 of 2 configurations (2 new, 0 changed, 0 unchanged): 0 success\n");
  EXPECT_TRUE(conf_.exists("td_srv1_lsu1"));
  EXPECT_TRUE(conf_.exists("td_srv2_lsu9"));
  EXPECT_TRUE(fs::exists(d1 + "/td_id"));

  r = run_gatewayctl({"td", "list", conf_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("configurations in " + conf_.path() + ": 2\n"));
  EXPECT_THAT(r.out, HasSubstr("STORAGE SERVER  LSU   TYPE          MODE  OPERATION  STATE"));
  // Columns are as wide as their longest cell plus two spaces. Here amazon_crypt (12 characters)
  // sets the width of TYPE, so amazon_raw (10) is followed by four spaces; the fill output below
  // holds amazon_raw alone and has two.
  EXPECT_THAT(r.out, HasSubstr("srv1            lsu1  amazon_raw    1     2          3"));
  // The match stops at the opening brace because the rest of the drive ID is drawn anew by each
  // run and cannot be written here.
  EXPECT_THAT(r.out, HasSubstr("    1      " + d1 + "  {"));
  EXPECT_THAT(r.out, HasSubstr("drive2\n"));
  // srv1 comes before srv2 whatever order the directory lists them in.
  EXPECT_LT(r.out.find("srv1 "), r.out.find("srv2 "));

  // The count in the heading is taken after the filter: 1, although the directory holds two
  // configurations.
  r = run_gatewayctl({"td", "list", conf_.path(), "--filter", "srv2"});
  EXPECT_THAT(r.out, HasSubstr(": 1\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("srv1")));

  r = run_gatewayctl({"td", "show", conf_.path(), "srv1", "lsu1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("configuration " + conf_.path() + "/td_srv1_lsu1\n"));
  EXPECT_THAT(r.out, HasSubstr(d2));

  // The gathered blob, read back in fill mode, gives the same configuration.
  ToolResult blob = run_gatewayctl({"td", "list", conf_.path(), "--blob"});
  ASSERT_EQ(blob.exit_code, 0);
  EXPECT_THAT(blob.out, HasSubstr(entry("TDC:sserver", "Storage server", "string", "srv1")));
  // The "-" makes fill read the blob from standard input. The blob still holds both
  // configurations; type, storage server and LSU together pick the one to fill in.
  r = run_gatewayctl({"td", "fill", "-", "amazon_raw", "srv1", "lsu1"}, &blob.out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("srv1            lsu1  amazon_raw  1     2          3"));
  EXPECT_THAT(r.out, HasSubstr(d1));
  EXPECT_THAT(r.out, HasSubstr(d2));

  r = run_gatewayctl({"td", "fill", "-", "amazon_raw", "srv1", "nolsu"}, &blob.out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, StartsWith("2000000 no matching configuration"));
}

// A storage server or LSU may be called like a subcommand: once the
// subcommand is named, such a word is its argument.
TEST_F(StoreCommands, NamesThatSpellSubcommandsAreArguments) {
  // Nothing is stored under these names, so failure is expected. The file name td_list_apply in
  // the message is the proof that both words were taken as storage server and LSU.
  ToolResult r = run_gatewayctl({"td", "show", conf_.path(), "list", "apply"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("File open for file [" + conf_.path() + "/td_list_apply] failed."));
}

TEST_F(StoreCommands, TdFailuresGiveTheStatusTheStoreMessageAndTheExitCode) {
  ScratchDir blobs;
  const std::string d1 = drive("d1");
  // The second drive's group lacks its path: five entries, two of them tdstate.
  std::string incomplete = config_blob("amazon_raw", "srv1", "lsu1", {d1, d1 + "x"});
  // rfind finds the last path entry, which is the second drive's. The rebuilt path entry only
  // supplies the length to cut, so its description, type and value must match what config_blob
  // writes, or the cut would end in the wrong place.
  incomplete.replace(incomplete.rfind("name=TDC:path"),
                     entry("TDC:path", "Transfer Drive path", "string", d1 + "x").size(),
                     entry("TDC:tdstate", "Transfer Drive path state", "int", "0"));
  blobs.write("incomplete", incomplete);
  blobs.write("garbage", "this is not a blob\n");
  fs::create_directories(blobs.file("a_directory"));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // A leading 2 or 21 is a system error number; the seven-digit numbers are the store's statuses.
  // A blob without any entries to apply exits with 3, apart from the 1 of a failure. The
  // incomplete blob sent to a missing directory reports the directory, so that check comes before
  // the one on the blob. No row stores a configuration, so the rows do not depend on each other.
  const Case cases[] = {
      {{"td", "list", conf_.path() + "/missing"},
       1,
       "2 No such file or directory: configuration directory [" + conf_.path() + "/missing]"},
      {{"td", "show", conf_.path(), "srv1", "lsu1"},
       1,
       "2060013 no more entries: read_config_file_to_var: File open for file [" + conf_.path() +
           "/td_srv1_lsu1] failed."},
      {{"td", "apply", conf_.path(), blobs.file("incomplete")},
       1,
       "2060001 one or more invalid arguments: write_config_file_from_buf: All fields of "
       "transfer drive not found in config blob"},
      {{"td", "apply", conf_.path(), blobs.file("garbage")},
       3,
       "warning: the blob holds no \"name=TDC:\" entries: nothing to apply"},
      {{"td", "apply", conf_.path(), blobs.file("nofile")},
       1,
       "2 No such file or directory: cannot read [" + blobs.file("nofile") + "]"},
      {{"td", "apply", conf_.path(), blobs.file("a_directory")},
       1,
       "21 Is a directory: cannot read [" + blobs.file("a_directory") + "]"},
      {{"td", "apply", conf_.path() + "/missing", blobs.file("incomplete")},
       1,
       "2 No such file or directory: configuration directory"},
      {{"td", "show", conf_.path(), "../x", "lsu1"}, 1, "2060001 one or more invalid arguments"},
      {{"td", "fill", blobs.file("nofile"), "a", "b", "c"}, 1, "2 No such file or directory"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << c.args.back() << "\n" << r.err;
    EXPECT_THAT(r.err, StartsWith(c.err)) << c.args[1] << " " << c.args.back();
  }
  // The incomplete blob left no configuration and no ID file behind.
  EXPECT_FALSE(conf_.exists("td_srv1_lsu1"));
  // The first drive's group was complete and its directory exists, yet it has no ID file either:
  // one bad group refuses the whole configuration.
  EXPECT_FALSE(fs::exists(d1 + "/td_id"));
}

// A directory copied with "td list DIR --blob | td apply OTHER -": the
// local cache drive file beside the configurations does not arrive as a
// configuration "td__".
TEST_F(StoreCommands, ListedBlobAppliedToAnotherDirectoryCopiesOnlyConfigurations) {
  ScratchDir blobs;
  // Without drives no drive ID enters the byte comparison at the end.
  blobs.write("config", config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{}));
  ASSERT_EQ(run_gatewayctl({"td", "apply", conf_.path(), blobs.file("config")}).exit_code, 0);
  // The cache file is td_local_cache_drives, so it shares the "td_" prefix of the configurations.
  // The path need not exist: a missing directory only draws a warning and the exit code stays 0.
  ASSERT_EQ(run_gatewayctl({"cache", "set", conf_.path(), "/mnt/cache1"}).exit_code, 0);
  ToolResult blob = run_gatewayctl({"td", "list", conf_.path(), "--blob"});
  ASSERT_EQ(blob.exit_code, 0) << blob.err;
  ScratchDir other;
  ToolResult r = run_gatewayctl({"td", "apply", other.path(), "-"}, &blob.out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The exact listing would show a stray "td__" as well as a copied cache file.
  EXPECT_EQ(other.list(), std::vector<std::string>{"td_srv1_lsu1"});
  EXPECT_EQ(other.read("td_srv1_lsu1"), conf_.read("td_srv1_lsu1"));
}

TEST_F(StoreCommands, CacheSetShowAndClear) {
  const std::string c1 = drive("cache1");
  const std::string c2 = drive("cache2");
  // No cache file exists yet; show takes that as an empty list, not as an error.
  ToolResult r = run_gatewayctl({"cache", "show", conf_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("td_local_cache_drives: 0\n"));

  r = run_gatewayctl({"cache", "set", conf_.path(), c1, c2});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The count is padded to four characters, and one line per path follows in the order given.
  EXPECT_EQ(conf_.read("td_local_cache_drives"),
            "TDC:ldlist=   2\nTDC:ldrive=" + c1 + "\nTDC:ldrive=" + c2 + "\n");

  r = run_gatewayctl({"cache", "show", conf_.path()});
  EXPECT_THAT(r.out, HasSubstr(": 2\n  " + c1 + "\n  " + c2 + "\n"));
  r = run_gatewayctl({"cache", "show", conf_.path(), "--blob"});
  // The blob form drops the padding of the stored count: "   2" becomes value=2.
  EXPECT_EQ(r.out,
            "name=TDC:ldlist,description=No. of drive path for local cache,type=int,value=2,"
            "fixed=n;name=TDC:ldrive,description=drive path for local cache,type=string,"
            "value=" +
                c1 +
                ",fixed=n;name=TDC:ldrive,description=drive path for local cache,"
                "type=string,value=" +
                c2 + ",fixed=n;\n");

  r = run_gatewayctl({"cache", "clear", conf_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("removed "));
  // Clearing deletes the file instead of storing a count of 0.
  EXPECT_FALSE(conf_.exists("td_local_cache_drives"));
}

TEST_F(StoreCommands, CacheDryRunsShowTheFileBeforeAndAfterAndChangeNothing) {
  const std::string c1 = drive("cache1");
  const std::string c2 = drive("cache2");
  ASSERT_EQ(run_gatewayctl({"cache", "set", conf_.path(), c1}).exit_code, 0);
  const std::string before = conf_.read("td_local_cache_drives");

  // The stored path c1 is named again beside c2, and the count afterwards is 2, not 3.
  ToolResult r = run_gatewayctl({"cache", "set", conf_.path(), c1, c2, "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "plan for " + conf_.path() +
                       "/td_local_cache_drives (nothing is changed):\n"
                       "before:\n  TDC:ldlist=   1\n  TDC:ldrive=" +
                       c1 +
                       "\n"
                       "after:\n  TDC:ldlist=   2\n  TDC:ldrive=" +
                       c1 + "\n  TDC:ldrive=" + c2 + "\n");
  r = run_gatewayctl({"cache", "clear", conf_.path(), "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("before:\n  TDC:ldlist=   1\n  TDC:ldrive=" + c1 + "\nafter: (no file)\n"));
  EXPECT_EQ(conf_.read("td_local_cache_drives"), before);
  // The listing also rules out a lock or temporary file left by a dry run.
  EXPECT_EQ(conf_.list(), std::vector<std::string>{"td_local_cache_drives"});
}

TEST_F(StoreCommands, CacheSetChecksItsPaths) {
  const std::string ok = drive("ok");
  ScratchDir other;
  other.write("a_file", "x");
  struct Case {
    std::vector<std::string> extra;
    std::string path;
    int exit_code;
    std::string err;
  };
  // Exit code 2 is for a path refused by its text, 0 for a warning only, and 1 for a missing
  // directory under --strict. The comma, semicolon and equals sign separate the parts of a blob,
  // and a line feed ends a line of the stored file. The long path is "/" plus 1023 characters,
  // 1024 in all, one over the limit.
  const Case cases[] = {
      {{}, "relative/cache", 2, "is not an absolute path"},
      {{}, ok + ",x", 2, "holds \",\", which the GET_CONFIG answer cannot carry"},
      {{}, ok + ";x", 2, "holds \";\""},
      {{}, ok + "=x", 2, "holds \"=\""},
      {{}, ok + "\nx", 2, "holds a line feed"},
      {{}, "/" + std::string(1023, 'p'), 2, "needs 1 to 1023 characters"},
      {{},
       drives_.path() + "/missing",
       0,
       "warning: local cache drive " + drives_.path() +
           "/missing is not a directory: 2 No such file or directory"},
      {{}, other.file("a_file"), 0, "is not a directory: 20 Not a directory"},
      {{"--strict"},
       drives_.path() + "/missing",
       1,
       "2 No such file or directory: local cache drive [" + drives_.path() + "/missing]"},
  };
  for (const Case& c : cases) {
    // The good path goes first, so a refused second path shows that the command stores none of its
    // paths rather than those before the bad one.
    std::vector<std::string> args = {"cache", "set", conf_.path(), ok, c.path};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ToolResult r = run_gatewayctl(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.path << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.path;
    // A refused path leaves the list as it was: here, no file.
    EXPECT_EQ(conf_.exists("td_local_cache_drives"), c.exit_code == 0) << c.path;
    std::error_code ec;
    // The next row must start without a file: the --strict row follows one that stored its list
    // and expects none. After a refused row there is nothing to remove, which is no error.
    fs::remove(conf_.file("td_local_cache_drives"), ec);
  }
}

TEST_F(StoreCommands, CacheFailuresGiveTheStatusAndTheStoreMessage) {
  const std::string missing = conf_.path() + "/missing";
  ToolResult r = run_gatewayctl({"cache", "show", missing});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, StartsWith("2 No such file or directory: configuration directory"));
  r = run_gatewayctl({"cache", "clear", missing});
  EXPECT_EQ(r.exit_code, 1);
  // The drive exists, so the missing configuration directory is the only thing that can fail here.
  r = run_gatewayctl({"cache", "set", missing, drive("c")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, StartsWith("2 No such file or directory: configuration directory"));
  EXPECT_FALSE(conf_.exists("td_local_cache_drives"));
}

TEST(GatewayctlHelp, EverySubcommandHasHelpWithAnExample) {
  const std::vector<std::vector<std::string>> commands = {
      {"expand"},        {"types"},        {"session"},        {"td"},         {"td", "list"},
      {"td", "show"},    {"td", "apply"},  {"td", "plan"},     {"td", "fill"}, {"cache"},
      {"cache", "show"}, {"cache", "set"}, {"cache", "clear"}, {"help"}};
  // The loop takes a copy because --help is appended to it and the table is const.
  for (std::vector<std::string> args : commands) {
    args.push_back("--help");
    ToolResult r = run_gatewayctl(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    // Only the first word is checked, so for "td show" an example that starts with "gatewayctl td"
    // is enough.
    EXPECT_THAT(r.out, HasSubstr("Example: gatewayctl " + args[0])) << args[0];
    EXPECT_EQ(r.out.back(), '\n') << args[0];
  }
}

}  // namespace
}  // namespace vader::testing
