// gatewayctl td and cache: a configuration directory inspected and changed
// with the command line alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds one blob entry in the form "name=K,description=D,type=T,value=V,fixed=n;". Nothing is
// escaped and no newline is added, so entries can be joined directly, and arguments should hold no
// comma or semicolon.
std::string entry(const std::string& key, const std::string& description,
                  const std::string& type, const std::string& value) {
  return "name=" + key + ",description=" + description + ",type=" + type + ",value=" + value +
         ",fixed=n;";
}

// A configuration blob as a caller sends it: new drives carry the ID "NULL".
std::string config_blob(const std::string& stype, const std::string& sserver,
                        const std::string& lsu, const std::vector<std::string>& drives,
                        bool break_last_drive = false) {
  // Nine header entries come first, and the last of them, TDC:tdlist, gives the number of drive
  // sections that follow. Mode, operation and state get the distinct values 1, 2 and 3, so the
  // table checks below would notice swapped columns.
  std::string b = entry("TDC:stype", "storage server type", "string", stype) +
                  entry("TDC:sserver", "Storage server", "string", sserver) +
                  entry("TDC:LSU", "LSU name", "string", lsu) +
                  entry("TDC:mode", "Transfer Drive mode (ON[1]/OFF[0])", "int", "1") +
                  entry("TDC:operation", "Transfer Drive (read/write)", "int", "2") +
                  entry("TDC:state", "Transfer Drive  state", "int", "3") +
                  entry("TDC:networkop", "TDC:networkop", "int", "0") +
                  entry("TDC:localcachemode", "Transfer Drive local cache (ON[1]/OFF[0])", "int",
                        "1") +
                  entry("TDC:tdlist", "No. of Transfer Drives", "int", std::to_string(drives.size()));
  for (size_t i = 0; i < drives.size(); ++i) {
    // The ID is the four-letter text NULL, not an empty value.
    b += entry("TDC:id", "Transfer Drive  ID", "string", "NULL");
    // Only the last drive is broken, and the flag has no effect on an empty list because the loop
    // never runs. A second tdstate entry takes the place of the path, so the section keeps its
    // length and only a check of the field names can find the gap.
    if (break_last_drive && i + 1 == drives.size()) {
      // Five entries, but the path is missing.
      b += entry("TDC:tdstate", "Transfer Drive path state", "int", "0");
    } else {
      b += entry("TDC:path", "Transfer Drive path", "string", drives[i]);
    }
    // Descriptions and sequence numbers count from 1, so the second path becomes "drive2" with
    // sequence 2.
    b += entry("TDC:description", "Transfer Drive description", "string", "drive" + std::to_string(i + 1)) +
         entry("TDC:tdstate", "Transfer Drive path state", "int", "0") +
         entry("TDC:sequence", "Transfer Drive sequence number", "int", std::to_string(i + 1));
  }
  return b;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own
// configuration directory and its own parent directory for drive paths. Files made by one test are
// not seen by the next.
class StoreCommands : public ::testing::Test {
 protected:
  ScratchDir conf_;
  ScratchDir drives_;
};

TEST_F(StoreCommands, ApplyListShowAndFillAConfigurationDirectory) {
  ScratchDir blobs;
  const std::string d1 = drives_.path() + "/one";
  const std::string d2 = drives_.path() + "/two";
  // The drive directories are made before the apply, which is expected to place a td_id file in
  // the first of them.
  std::filesystem::create_directories(d1);
  std::filesystem::create_directories(d2);
  // Two configurations are joined into one blob, one with two drives and one with none, so a
  // single apply has to find where the first ends and the second begins.
  blobs.write("config", config_blob("amazon_raw", "srv1", "lsu1", {d1, d2}) +
                            config_blob("amazon_crypt", "srv2", "lsu9", {}));

  ToolResult r = run_gatewayctl({"td", "apply", conf_.path(), blobs.file("config")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The summary and both file names are matched as one string, which also fixes their order: the
  // files are reported in blob order.
  EXPECT_THAT(r.out, HasSubstr("2 configurations, 0 removals: 0 success\n  " + conf_.path() +
                               "/td_srv1_lsu1\n  " + conf_.path() + "/td_srv2_lsu9\n"));
  EXPECT_TRUE(conf_.exists("td_srv1_lsu1"));
  EXPECT_TRUE(conf_.exists("td_srv2_lsu9"));
  EXPECT_TRUE(std::filesystem::exists(d1 + "/td_id"));

  r = run_gatewayctl({"td", "list", conf_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("configurations in " + conf_.path() + ": 2\n"));
  EXPECT_THAT(r.out, HasSubstr("STORAGE SERVER  LSU   TYPE          MODE  OPERATION  STATE"));
  // Column widths follow the longest entry. amazon_crypt is two characters longer than amazon_raw,
  // so four spaces follow the type here, while the fill output below, with srv1 alone, has two.
  EXPECT_THAT(r.out, HasSubstr("srv1            lsu1  amazon_raw    1     2          3"));
  // The blob carried NULL as the ID, so the opening brace after the path shows that the drive now
  // has an ID of its own.
  EXPECT_THAT(r.out, HasSubstr("    1      " + d1 + "  {"));
  EXPECT_THAT(r.out, HasSubstr("drive2\n"));
  // srv1 comes before srv2 whatever order the directory lists them in.
  EXPECT_LT(r.out.find("srv1 "), r.out.find("srv2 "));

  r = run_gatewayctl({"td", "list", conf_.path(), "--filter", "srv2"});
  EXPECT_THAT(r.out, HasSubstr(": 1\n"));
  // The count alone would not tell which configuration was kept, so the other server's name must
  // also be absent.
  EXPECT_THAT(r.out, Not(HasSubstr("srv1")));

  r = run_gatewayctl({"td", "show", conf_.path(), "srv1", "lsu1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("configuration " + conf_.path() + "/td_srv1_lsu1\n"));
  EXPECT_THAT(r.out, HasSubstr(d2));

  // The gathered blob, read back in fill mode, gives the same configuration.
  ToolResult blob = run_gatewayctl({"td", "list", conf_.path(), "--blob"});
  ASSERT_EQ(blob.exit_code, 0);
  EXPECT_THAT(blob.out, HasSubstr(entry("TDC:sserver", "Storage server", "string", "srv1")));
  // The "-" makes the command read the blob from standard input, which is the captured output of
  // the listing above, so the two commands have to agree on the format.
  r = run_gatewayctl({"td", "fill", "-", "amazon_raw", "srv1", "lsu1"}, &blob.out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("srv1            lsu1  amazon_raw  1     2          3"));
  EXPECT_THAT(r.out, HasSubstr(d1));
  EXPECT_THAT(r.out, HasSubstr(d2));

  // The blob and server are the same as before and only the LSU differs, so the failure shows that
  // the LSU takes part in the match.
  r = run_gatewayctl({"td", "fill", "-", "amazon_raw", "srv1", "nolsu"}, &blob.out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, StartsWith("2000000 no matching configuration"));
}

TEST_F(StoreCommands, TdFailuresGiveTheStatusAndTheStoreMessage) {
  ScratchDir blobs;
  const std::string d1 = drives_.path() + "/d1";
  // The blob has two drives and only the second lacks its path, so the store meets a complete
  // section before the bad one.
  blobs.write("incomplete", config_blob("amazon_raw", "srv1", "lsu1", {d1, d1 + "x"}, true));
  blobs.write("garbage", "this is not a blob\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases share one configuration directory and run in order. The "show" case needs
  // td_srv1_lsu1 to be absent, so a case that really writes that file must not be placed before
  // it. The "../x" case expects an argument error rather than the missing-file status, so the name
  // is refused instead of being looked up.
  const Case cases[] = {
      {{"td", "list", conf_.path() + "/missing"},
       "2 No such file or directory: configuration directory [" + conf_.path() + "/missing]"},
      {{"td", "show", conf_.path(), "srv1", "lsu1"},
       "2060013 no more entries: read_config_file_to_var: File open for file [" + conf_.path() +
           "/td_srv1_lsu1] failed."},
      {{"td", "apply", conf_.path(), blobs.file("incomplete")},
       "2060001 one or more invalid arguments: write_config_file_from_buf: All fields of "
       "transfer drive not found in config blob"},
      {{"td", "apply", conf_.path(), blobs.file("garbage")},
       "2060001 one or more invalid arguments: the blob holds no \"name=TDC:\" entries"},
      {{"td", "apply", conf_.path(), blobs.file("nofile")}, "2 No such file or directory: cannot read"},
      {{"td", "show", conf_.path(), "../x", "lsu1"}, "2060001 one or more invalid arguments"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(c.args);
    EXPECT_NE(r.exit_code, 0) << c.args[1] << " " << c.args.back();
    // StartsWith, unlike HasSubstr, also requires the status number to be the first thing on
    // standard error.
    EXPECT_THAT(r.err, StartsWith(c.err)) << c.args[1] << " " << c.args.back();
  }
  // The incomplete blob left no configuration behind.
  EXPECT_FALSE(conf_.exists("td_srv1_lsu1"));

  // A blob cut inside a drive section is no error for the store; the
  // command says that nothing was written for it.
  std::string cut = config_blob("amazon_raw", "srv1", "lsu1", {d1});
  // Cutting at the last "name=TDC:sequence" removes exactly the final entry. The drive section
  // keeps four of its five entries, and the blob still ends on a complete one.
  cut.resize(cut.rfind("name=TDC:sequence"));
  ToolResult r = run_gatewayctl({"td", "apply", conf_.path(), "-"}, &cut);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The exit code is 0 here, so this warning is what tells the user that no file was written.
  EXPECT_THAT(r.err, HasSubstr("warning: no file for srv1 / lsu1"));
}

// A directory copied with "td list DIR --blob | td apply OTHER -": the
// local cache drive file beside the configurations does not arrive as a
// configuration "td__".
TEST_F(StoreCommands, ListedBlobAppliedToAnotherDirectoryCopiesOnlyConfigurations) {
  ScratchDir blobs;
  blobs.write("config", config_blob("amazon_raw", "srv1", "lsu1", {}));
  ASSERT_EQ(run_gatewayctl({"td", "apply", conf_.path(), blobs.file("config")}).exit_code, 0);
  // This puts td_local_cache_drives in the same directory. Its name begins with "td_" like a
  // configuration's, but it has no storage server or LSU, and two empty names would give "td__".
  ASSERT_EQ(run_gatewayctl({"cache", "set", conf_.path(), "/mnt/cache1"}).exit_code, 0);
  ToolResult blob = run_gatewayctl({"td", "list", conf_.path(), "--blob"});
  ASSERT_EQ(blob.exit_code, 0) << blob.err;
  ScratchDir other;
  ToolResult r = run_gatewayctl({"td", "apply", other.path(), "-"}, &blob.out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole directory listing is compared, so any extra file fails the test, whatever it is
  // called.
  EXPECT_EQ(other.list(), std::vector<std::string>{"td_srv1_lsu1"});
  // The contents must match byte for byte. The configuration has no drives, so no drive IDs play a
  // part in the comparison.
  EXPECT_EQ(other.read("td_srv1_lsu1"), conf_.read("td_srv1_lsu1"));
}

TEST_F(StoreCommands, CacheSetShowAndClear) {
  ToolResult r = run_gatewayctl({"cache", "show", conf_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A directory without a cache file counts as zero drives and is a success, not an error.
  EXPECT_THAT(r.out, HasSubstr("td_local_cache_drives: 0\n"));

  r = run_gatewayctl({"cache", "set", conf_.path(), "/mnt/cache1", "/mnt/cache2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The count is padded with spaces to four characters in the file, whereas the blob form below
  // gives it as a plain "2". The drives keep the order of the command line.
  EXPECT_EQ(conf_.read("td_local_cache_drives"),
            "TDC:ldlist=   2\nTDC:ldrive=/mnt/cache1\nTDC:ldrive=/mnt/cache2\n");

  r = run_gatewayctl({"cache", "show", conf_.path()});
  EXPECT_THAT(r.out, HasSubstr(": 2\n  /mnt/cache1\n  /mnt/cache2\n"));
  r = run_gatewayctl({"cache", "show", conf_.path(), "--blob"});
  // The full output is compared: all entries stand on one line and a single newline ends it.
  EXPECT_EQ(r.out,
            "name=TDC:ldlist,description=No. of drive path for local cache,type=int,value=2,"
            "fixed=n;name=TDC:ldrive,description=drive path for local cache,type=string,"
            "value=/mnt/cache1,fixed=n;name=TDC:ldrive,description=drive path for local cache,"
            "type=string,value=/mnt/cache2,fixed=n;\n");

  r = run_gatewayctl({"cache", "clear", conf_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("removed "));
  EXPECT_FALSE(conf_.exists("td_local_cache_drives"));
}

TEST_F(StoreCommands, CacheFailuresGiveTheStatusAndTheStoreMessage) {
  const std::string missing = conf_.path() + "/missing";
  ToolResult r = run_gatewayctl({"cache", "show", missing});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, StartsWith("2 No such file or directory: configuration directory"));
  r = run_gatewayctl({"cache", "clear", missing});
  EXPECT_NE(r.exit_code, 0);
  // For "set" the failure comes from the store's lock step, so the message names that function,
  // while "show" reports the missing directory itself.
  r = run_gatewayctl({"cache", "set", missing, "/mnt/c"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, StartsWith("2 No such file or directory: write_local_cache_drive_from_var: "
                                "Accquire File lock"));
  // The directory exists this time, so the 1024-character path is the only reason left for the
  // refusal, and no file may remain after it.
  r = run_gatewayctl({"cache", "set", conf_.path(), std::string(1024, 'p')});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, StartsWith("2060001 one or more invalid arguments"));
  EXPECT_FALSE(conf_.exists("td_local_cache_drives"));
}

TEST(GatewayctlHelp, EverySubcommandHasHelpWithAnExample) {
  // The list is kept by hand, so a new subcommand is tested only once it is added here.
  const std::vector<std::vector<std::string>> commands = {
      {"expand"}, {"types"},        {"session"},     {"td"},        {"td", "list"},
      {"td", "show"}, {"td", "apply"}, {"td", "fill"}, {"cache"}, {"cache", "show"},
      {"cache", "set"}, {"cache", "clear"}};
  // Each entry is copied, not bound by reference, because the list is const and --help is appended
  // to the copy.
  for (std::vector<std::string> args : commands) {
    args.push_back("--help");
    ToolResult r = run_gatewayctl(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    // Only the first word is compared, so for "td list" any example that starts with "gatewayctl
    // td" is enough.
    EXPECT_THAT(r.out, HasSubstr("Example: gatewayctl " + args[0])) << args[0];
  }
  ToolResult r = run_gatewayctl({"nosuch"});
  EXPECT_NE(r.exit_code, 0);
}

}  // namespace
}  // namespace vader::testing
