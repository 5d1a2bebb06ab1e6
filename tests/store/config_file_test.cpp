/*
 * Drives the reader and writer of transfer drive configuration files against a scratch directory
 * and checks status, error message, record and the directory's contents. Most tests write a record
 * or a hand-made text, call one of the two functions by full path or by names plus directory, then
 * look at what came back and what is left on disk. Where a lock or a failing platform call
 * matters, a FaultEnv is installed through ScopedEnv; it counts waits, records calls and fails
 * chosen ones, and it has to be set up before the call under test. The fixture's path, lock name
 * and err are shared by the steps of one test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/lock.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "support/text_mode.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

using platform::ScopedEnv;

// The configuration that the byte-for-byte test knows the text of.
std::unique_ptr<Config> known_config() {
  // No numbers follow the drive list, so the mode to localcachemode values 1 to 5 in the expected
  // text are the defaults of Config. The second drive covers the awkward values: the word NULL as
  // ID, a description with an equals sign, and a negative state.
  return std::make_unique<Config>(
      "amazon_raw", "srv1", "lsu1",
      std::vector<DriveSpec>{
          {"{0123ABCD-0000-1111-2222-333344445555}", "/drives/a", "first drive", 1, 10},
          {"NULL", "/drives/b", "second = drive", -2, 11}});
}

// Nine header lines, then five lines per drive, so two drives give 19. The file puts tdstate and
// sequence before the description, while a DriveSpec lists the description first.
constexpr char kKnownText[] =
    "TDC:stype=amazon_raw\n"
    "TDC:sserver=srv1\n"
    "TDC:LSU=lsu1\n"
    "TDC:mode=1\n"
    "TDC:operation=2\n"
    "TDC:state=3\n"
    "TDC:networkop=4\n"
    "TDC:localcachemode=5\n"
    "TDC:tdlist=2\n"
    "TDC:id={0123ABCD-0000-1111-2222-333344445555}\n"
    "TDC:path=/drives/a\n"
    "TDC:tdstate=1\n"
    "TDC:sequence=10\n"
    "TDC:description=first drive\n"
    "TDC:id=NULL\n"
    "TDC:path=/drives/b\n"
    "TDC:tdstate=-2\n"
    "TDC:sequence=11\n"
    "TDC:description=second = drive\n";

class ConfigFileTest : public ::testing::Test {
 protected:
  // This is the name the by-names functions build from srv1 and lsu1, so a test can write one way
  // and read the other.
  std::string path() const { return dir.file("td_srv1_lsu1"); }
  std::string lock() const { return path() + "_tdlock"; }
  ScratchDir dir;
  // Value-initialised, so the message starts empty and a check for "" shows that the call reported
  // nothing.
  tderrmsg err{};
};

TEST_F(ConfigFileTest, WritesTheKnownTextByteForByte) {
  auto c = known_config();
  // The type passed here differs from the one in the record, and the file still says amazon_raw:
  // the stype line comes from the record, not from the argument.
  ASSERT_EQ(
      write_td_config_file_from_var("ignored", "srv1", "lsu1", dir.path().c_str(), c->get(), &err),
      0);
  // The bytes from read are compared with on_disk(text); tests that compare with the plain text
  // use read_text instead. Mixing the pairs would break where text mode changes line ends.
  EXPECT_EQ(dir.read("td_srv1_lsu1"), on_disk(kKnownText));
  // Neither the lock nor a temporary file stays behind.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv1_lsu1"});
  EXPECT_STREQ(err.message, "");
}

TEST_F(ConfigFileTest, EmptyListWritesNineLinesAndReadsBackEmpty) {
  Config c("amazon_raw", "srv1", "lsu1");
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), c.get(), &err), 0);
  EXPECT_EQ(dir.read("td_srv1_lsu1"),
            on_disk("TDC:stype=amazon_raw\nTDC:sserver=srv1\nTDC:LSU=lsu1\nTDC:mode=1\n"
                    "TDC:operation=2\nTDC:state=3\nTDC:networkop=4\nTDC:localcachemode=5\n"
                    "TDC:tdlist=0\n"));
  Config back;
  ASSERT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &err), 0);
  EXPECT_EQ(back->tdlist, 0);
  // A list of no drives reads back as a null pointer, so code that walks the list must allow for
  // that.
  EXPECT_EQ(back->drives, nullptr);
  EXPECT_STREQ(back->stype, "amazon_raw");
}

TEST_F(ConfigFileTest, RoundTripKeepsEveryField) {
  // The values are chosen to upset a parser: an equals sign in a path, separators in a
  // description, an empty description, and both ends of the 32-bit range. The minimum is written
  // as a subtraction because 2147483648 does not fit an int literal.
  Config c("s t", "srv1", "lsu1",
           {{"a", "/x=y", "d,e;f", -2147483647 - 1, 2147483647}, {"b", "/p", "", 0, -1}}, -1, 0, 99,
           -7, 2);
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), c.get(), &err), 0);
  Config back;
  // Reading by names with another type still finds the file, and the stype checked below is the
  // stored one.
  ASSERT_EQ(read_td_config_file_to_var("other type", "srv1", "lsu1", dir.path().c_str(), back.get(),
                                       &err),
            0);
  EXPECT_STREQ(back->stype, "s t");
  EXPECT_STREQ(back->sserver, "srv1");
  EXPECT_STREQ(back->LSU, "lsu1");
  EXPECT_EQ(back->mode, -1);
  EXPECT_EQ(back->operation, 0);
  EXPECT_EQ(back->state, 99);
  EXPECT_EQ(back->networkop, -7);
  EXPECT_EQ(back->localcachemode, 2);
  EXPECT_EQ(back->tdlist, 2);
  EXPECT_EQ(back.drives(), c.drives());
}

TEST_F(ConfigFileTest, StorageServerTypeIsNotPartOfTheName) {
  Config a("amazon_raw", "srv1", "lsu1");
  Config b("azure_raw", "srv1", "lsu1");
  ASSERT_EQ(write_td_config_file_from_var("amazon_raw", "srv1", "lsu1", dir.path().c_str(), a.get(),
                                          &err),
            0);
  // This has to succeed over the file just written: the ownership check compares server and LSU,
  // so a different type does not make it someone else's file.
  ASSERT_EQ(
      write_td_config_file_from_var("azure_raw", "srv1", "lsu1", dir.path().c_str(), b.get(), &err),
      0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv1_lsu1"});
  Config back;
  ASSERT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &err), 0);
  EXPECT_STREQ(back->stype, "azure_raw");
}

// Hand-edited files: what the reader accepts and how.
TEST_F(ConfigFileTest, ReaderTolerances) {
  const std::string long_value(2000, 'v');
  // The expected record is given for failing cases too, because the reader fills it as it goes:
  // the header and the drives read before an error stay in it.
  struct Case {
    const char* name;
    std::string text;
    int32_t status;
    int32_t tdlist;
    std::string sserver;
    std::vector<DriveSpec> drives;
    const char* message;
  };
  const std::string group_a =
      "TDC:id=A\nTDC:path=/a\nTDC:tdstate=1\nTDC:sequence=2\nTDC:description=da\n";
  // Holds the same five keys as group_a in another order, to show that a group is recognised by
  // its set of keys and not by their sequence.
  const std::string group_b =
      "TDC:description=db\nTDC:sequence=4\nTDC:path=/b\nTDC:id=B\nTDC:tdstate=3\n";
  const std::string group_c =
      "TDC:id=C\nTDC:path=/c\nTDC:tdstate=5\nTDC:sequence=6\nTDC:description=dc\n";
  const DriveSpec a{"A", "/a", "da", 1, 2}, b{"B", "/b", "db", 3, 4}, c{"C", "/c", "dc", 5, 6};
  // After a tdlist above 0, the reader takes lines with an equals sign in fives, and five lines
  // must hold each drive key once. With sserver, id, path, tdstate and sequence, the header key
  // uses up a place and the description is missing, so the group is invalid, although sserver=x
  // has been applied. Reading stops at the first invalid group: in the colour case the good third
  // group is not added. A lone sserver=end after a full group is too short to be judged, but its
  // value still counts.
  const Case cases[] = {
      {"header keys in any order, groups in any order",
       "TDC:LSU=l\nTDC:sserver=srv\nTDC:mode=1\nTDC:stype=t\nTDC:tdlist=2\n" + group_a + group_b,
       0,
       2,
       "srv",
       {a, b},
       ""},
      {"blank lines and lines without = count for nothing",
       "\nTDC:sserver=srv\n\nno equals here\nTDC:tdlist=1\n\nTDC:id=A\nTDC:path=/a\n\n"
       "TDC:tdstate=1\njunk\nTDC:sequence=2\nTDC:description=da\n\n",
       0,
       1,
       "srv",
       {a},
       ""},
      {"only the first = splits", "TDC:sserver=a=b==c\nTDC:tdlist=0\n", 0, 0, "a=b==c", {}, ""},
      {"a 2000-character value reads as its first 1023",
       "TDC:sserver=" + long_value + "\n",
       0,
       0,
       long_value.substr(0, 1023),
       {},
       ""},
      {"tdlist 0: drive lines are header lines and are ignored",
       "TDC:tdlist=0\n" + group_a + "TDC:sserver=late\n",
       0,
       0,
       "late",
       {},
       ""},
      {"three groups under tdlist 2 are all read",
       "TDC:tdlist=2\n" + group_a + group_b + group_c,
       0,
       2,
       "",
       {a, b, c},
       ""},
      {"an unknown key in a group makes it invalid; earlier drives stay",
       "TDC:tdlist=2\n" + group_a +
           "TDC:id=B\nTDC:path=/b\nTDC:colour=red\nTDC:sequence=4\n"
           "TDC:description=db\n" +
           group_c,
       2060001,
       2,
       "",
       {a},
       "read_config_file_to_var: Invalid input"},
      {"a repeated key in a group makes it invalid",
       "TDC:tdlist=1\nTDC:id=A\nTDC:id=A\nTDC:tdstate=1\nTDC:sequence=2\nTDC:description=da\n",
       2060001,
       1,
       "",
       {},
       "read_config_file_to_var: Invalid input"},
      {"header keys in the drive section count and still apply",
       "TDC:tdlist=1\nTDC:sserver=x\nTDC:id=A\nTDC:path=/a\nTDC:tdstate=1\nTDC:sequence=2\n",
       2060001,
       1,
       "x",
       {},
       "read_config_file_to_var: Invalid input"},
      {"a trailing group of fewer than five lines is ignored",
       "TDC:tdlist=1\n" + group_a + "TDC:id=B\nTDC:path=/b\n",
       0,
       1,
       "",
       {a},
       ""},
      {"a last line without a line feed runs to the end",
       "TDC:tdlist=1\n" + group_a.substr(0, group_a.size() - 1) + "\nTDC:sserver=end",
       0,
       1,
       "end",
       {a},
       ""},
      {"a last value without a line feed, in a drive group",
       "TDC:tdlist=1\nTDC:id=A\nTDC:path=/a\nTDC:tdstate=1\nTDC:sequence=2\nTDC:description=da",
       0,
       1,
       "",
       {a},
       ""},
      {"the number of drives is not compared with tdlist",
       "TDC:tdlist=5\n" + group_a,
       0,
       5,
       "",
       {a},
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    dir.write("td_srv1_lsu1", k.text);
    // A new record for each case, so that drives or names from the case before cannot satisfy the
    // checks.
    Config back;
    tderrmsg msg{};
    EXPECT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &msg), k.status);
    EXPECT_EQ(back->tdlist, k.tdlist);
    // One side is a std::string, so this compares characters and not addresses.
    EXPECT_EQ(back->sserver, k.sserver);
    EXPECT_EQ(back.drives(), k.drives);
    EXPECT_STREQ(msg.message, k.message);
    // Checked for the invalid texts as well: the lock must be released on the error path too.
    EXPECT_FALSE(dir.exists("td_srv1_lsu1_tdlock"));
  }
}

TEST_F(ConfigFileTest, MissingFileLeavesRecordUntouched) {
  // The marks "keep", 7 and 42 differ from what a fresh record holds, so a reader that cleared the
  // record before opening the file would be noticed.
  Config back("keep", "keep", "keep", {}, 7);
  back->tdlist = 42;
  EXPECT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &err), 2060013);
  EXPECT_EQ(std::string(err.message),
            "read_config_file_to_var: File open for file [" + path() + "] failed.");
  EXPECT_EQ(back->tdlist, 42);
  EXPECT_STREQ(back->stype, "keep");
  EXPECT_FALSE(dir.exists("td_srv1_lsu1_tdlock"));
}

// --- Lock files ------------------------------------------------------------------

TEST(LockTiming, RetriesOftenForAboutAMinute) {
  // The store's own timing applies: the platform's backend gives none.
  EXPECT_FALSE(platform::default_env().lock_timing().given());
  // The environment gives no timing of its own, as checked above, so these constants decide the
  // wait. At an interval of 10 ms the 60000 ms budget allows 6000 attempts; a shorter interval
  // allows more.
  const platform::LockTiming timing = store::kLockTiming;
  EXPECT_EQ(timing.budget_ms, 60000);
  EXPECT_GT(timing.interval_ms, 0);
  EXPECT_LE(timing.interval_ms, 10);  // a released lock is taken within ~10 ms
}

TEST_F(ConfigFileTest, HeldLockMakesTheOperationWaitUntilReleased) {
  for (bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "write" : "read");
    Config c("t", "srv1", "lsu1");
    // Written before the lock is put in place; otherwise this call would wait as well, and the
    // reader would have no file to read.
    ASSERT_EQ(write_td_config_file_from_var(path().c_str(), c.get(), &err), 0);
    dir.write("td_srv1_lsu1_tdlock", "");
    FaultEnv env;
    // The budget is far beyond the three waits expected, so the lock cannot be taken for stale
    // here.
    env.timing = {60000, 2};
    // Another holder releases the lock during the third wait.
    env.on_sleep = [&](int n) {
      // The removal is given the default environment explicitly, which keeps the other holder's
      // action apart from the calls made through env.
      if (n == 3) platform::remove_file(lock(), platform::default_env());
    };
    // Declared after env, so it is destroyed first and env is no longer installed when it goes
    // away at the end of each round.
    ScopedEnv scoped(&env);
    tderrmsg msg{};
    Config back;
    int32_t status = writing ? write_td_config_file_from_var(path().c_str(), c.get(), &msg)
                             : read_td_config_file_to_var(path().c_str(), back.get(), &msg);
    EXPECT_EQ(status, 0);
    // Attempts one to three fail with a wait after each, and the fourth finds the lock gone: 3
    // waits of 2 ms make the 6 ms below.
    EXPECT_EQ(env.sleeps, 3);
    EXPECT_EQ(env.slept_ms, 6);  // the short interval of the timing
    EXPECT_STREQ(msg.message, "");
    EXPECT_FALSE(dir.exists("td_srv1_lsu1_tdlock"));
  }
}

// A stale lock taken over is deleted and created anew: the operation holds
// the lock, and no lock message follows its success.
TEST_F(ConfigFileTest, StaleLockTakenOverIsHeldWithoutTheLockMessage) {
  Config c("t", "srv1", "lsu1");
  // The content plays no part: the lock counts as stale once the time budget is used up without
  // its being released.
  dir.write("td_srv1_lsu1_tdlock", "left by a stopped process");
  FaultEnv env;
  env.timing = {10, 2};
  ScopedEnv scoped(&env);
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), c.get(), &err), 0);
  // 10 ms at 2 ms each gives five attempts, with a wait between one and the next, hence four.
  EXPECT_EQ(env.sleeps, 4);  // five attempts over 10 ms
  EXPECT_STREQ(err.message, "");
  // The first file created is the lock, before anything of the configuration itself is written.
  EXPECT_EQ(env.names(Op::kCreateAt).front(), lock());
  // One deletion takes over the stale lock and the other releases the new one. A third would mean
  // that a temporary file had to be cleaned up.
  EXPECT_EQ(env.names(Op::kRemoveAt), (std::vector<std::string>{lock(), lock()}));
  EXPECT_FALSE(dir.exists("td_srv1_lsu1_tdlock"));
  Config back;
  tderrmsg msg{};
  ASSERT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &msg), 0);
  EXPECT_STREQ(back->stype, "t");
  EXPECT_STREQ(msg.message, "");  // the lock is gone: no second wait
}

// Only a stale lock that cannot be deleted makes the operation go on
// without it: then the lock message carries the operation's status, and
// replaces its message.
TEST_F(ConfigFileTest, StaleLockMessageCarriesTheOperationsStatusAndReplacesItsMessage) {
  // No configuration file is written, so the operation fails with 2060013 by itself and the test
  // can tell its status from that of the lock.
  dir.write("td_srv1_lsu1_tdlock", "");
  FaultEnv env;
  env.timing = {4, 2};
  env.fail(Op::kRemoveAt, 1, EPERM);  // the take-over; the release deletes it
  ScopedEnv scoped(&env);
  Config back;
  EXPECT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &err), 2060013);
  // The text is compared whole, including its spelling and the space at the end, so a change to
  // either in the store shows up here.
  EXPECT_EQ(std::string(err.message), "read_config_file_to_var: Accquire File lock [" + lock() +
                                          "] failed with error [2060013] ");
  EXPECT_FALSE(dir.exists("td_srv1_lsu1_tdlock"));
}

TEST_F(ConfigFileTest, MissingDirectoryGivesTheErrorNumber) {
  const std::string missing = dir.file("missing");
  Config c("t", "srv1", "lsu1");
  // The lock is the first thing created, so its failure ends the call. The status is the system's
  // error number itself, not one of the store's 20600xx values.
  EXPECT_EQ(write_td_config_file_from_var("t", "srv1", "lsu1", missing.c_str(), c.get(), &err),
            ENOENT);
  EXPECT_EQ(std::string(err.message), "write_config_file_from_var: Accquire File lock [" +
                                          join_path(missing, "td_srv1_lsu1_tdlock") +
                                          "] failed with error [" + std::to_string(ENOENT) + "] ");
  Config back("keep", "keep", "keep");
  tderrmsg msg{};
  EXPECT_EQ(read_td_config_file_to_var("t", "srv1", "lsu1", missing.c_str(), back.get(), &msg),
            ENOENT);
  EXPECT_STREQ(back->stype, "keep");
  // Neither call may create the missing directory as a side effect.
  EXPECT_TRUE(dir.list().empty());
}

TEST_F(ConfigFileTest, LockNameOver255CharactersIsRefused) {
  Config c("t", "srv1", "lsu1");
  // "<dir>/<name>_tdlock": exactly 255 characters works, 256 is refused.
  const size_t base = dir.path().size() + 1 + std::strlen("_tdlock");
  // base is the directory's length plus 1 for the separator and 7 for "_tdlock". With a directory
  // of 20 characters it is 28, so fits gets 227 letters: 20 + 1 + 227 + 7 = 255. The directory
  // must stay short enough for base to be below 255, because the subtraction is unsigned and would
  // wrap round.
  const std::string fits = dir.file(std::string(255 - base, 'f'));
  const std::string too_long = dir.file(std::string(256 - base, 'g'));
  EXPECT_EQ(write_td_config_file_from_var(fits.c_str(), c.get(), &err), 0);
  EXPECT_EQ(write_td_config_file_from_var(too_long.c_str(), c.get(), &err), 2060031);
  // The message holds at most 255 characters. The 256-character lock name alone exceeds that, so
  // the expected text is cut inside the name and "is too long" never appears in it.
  EXPECT_EQ(
      std::string(err.message),
      ("write_config_file_from_var: Name [" + too_long + "_tdlock] is too long").substr(0, 255));
  tderrmsg msg{};
  Config back;
  EXPECT_EQ(read_td_config_file_to_var(too_long.c_str(), back.get(), &msg), 2060031);
  // The refused calls leave nothing behind, not even a lock; the one file is from the name that
  // fits.
  EXPECT_EQ(dir.list(), std::vector<std::string>{std::string(255 - base, 'f')});
}

TEST_F(ConfigFileTest, NamesThatLeaveTheDirectoryAreRefused) {
  struct Case {
    const char* sserver;
    const char* lsu;
    const char* message;
    int32_t status;  // of the writer; the reader refuses all with 2060001
  };
  const std::string rule =
      " is not a name: only letters, digits and . _ - : @ + are allowed, at most 255 of them";
  // The table below keeps pointers into these two strings, so they must be named variables that
  // outlive it.
  const std::string server_rule = "write_config_file_from_var: Value of [TDC:sserver]" + rule;
  const std::string lsu_rule = "write_config_file_from_var: Value of [TDC:LSU]" + rule;
  // Two different checks are at work. A slash or backslash breaks the rule on characters and gives
  // 2060031; "." and ".." consist of allowed characters, so they are refused separately, with
  // 2060001 and a message of their own.
  const Case cases[] = {
      {"a/b", "lsu", server_rule.c_str(), 2060031},
      {"a\\b", "lsu", server_rule.c_str(), 2060031},
      {"..", "lsu", "write_config_file_from_var: Invalid storage server name [..]", 2060001},
      {".", "lsu", "write_config_file_from_var: Invalid storage server name [.]", 2060001},
      {"srv", "../../etc", lsu_rule.c_str(), 2060031},
      {"srv", "..", "write_config_file_from_var: Invalid LSU name [..]", 2060001},
      {"srv", ".", "write_config_file_from_var: Invalid LSU name [.]", 2060001},
  };
  Config c("t", "srv1", "lsu1");
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.sserver) + " " + k.lsu);
    tderrmsg msg{};
    EXPECT_EQ(
        write_td_config_file_from_var("t", k.sserver, k.lsu, dir.path().c_str(), c.get(), &msg),
        k.status);
    EXPECT_STREQ(msg.message, k.message);
    Config back;
    EXPECT_EQ(
        read_td_config_file_to_var("t", k.sserver, k.lsu, dir.path().c_str(), back.get(), &msg),
        2060001);
  }
  // Checked after all the refused calls: no file, lock or temporary was made under the odd names.
  EXPECT_TRUE(dir.list().empty());
  // Dots inside a name are ordinary characters (trailing ones are not a
  // file name's own on Windows).
  EXPECT_EQ(
      write_td_config_file_from_var("t", "srv.1", "...lsu", dir.path().c_str(), c.get(), &err), 0);
  // The file name comes from the arguments; the record c still says srv1 and lsu1, and the writer
  // accepts that.
  EXPECT_TRUE(dir.exists("td_srv.1_...lsu"));
}

// Asked for a / b_c, the reader returned the file of a_b / c, whose names
// meet in the same file name. It checks ownership as the writers do.
TEST_F(ConfigFileTest, ReaderByNamesRefusesTheFileOfCollidingNames) {
  // The name is built as td_, server, underscore, LSU. Both a_b with c and a with b_c therefore
  // give td_a_b_c, and only the names stored inside the file tell them apart.
  Config theirs("t", "a_b", "c", {{"{T}", "/their/drive", "d", 1, 1}});
  ASSERT_EQ(write_td_config_file_from_var("t", "a_b", "c", dir.path().c_str(), theirs.get(), &err),
            0);
  const std::string before = dir.read("td_a_b_c");
  Config back("keep", "keep", "keep");
  tderrmsg msg{};
  EXPECT_EQ(read_td_config_file_to_var("t", "a", "b_c", dir.path().c_str(), back.get(), &msg),
            2060001);
  EXPECT_EQ(std::string(msg.message), "read_config_file_to_var: Configuration file [" +
                                          dir.file("td_a_b_c") +
                                          "] belongs to [a_b / c], not to [a / b_c]");
  // The refusal must come before the record is touched, so that the caller never sees another
  // configuration's drives.
  EXPECT_STREQ(back->sserver, "keep");
  EXPECT_EQ(back->drives, nullptr);
  EXPECT_EQ(back->tdlist, 0);
  EXPECT_EQ(dir.read("td_a_b_c"), before);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_a_b_c"});
  // The owner still reads it, and a file without names counts as the asked one's.
  EXPECT_EQ(read_td_config_file_to_var("t", "a_b", "c", dir.path().c_str(), back.get(), &msg), 0);
  EXPECT_STREQ(back->sserver, "a_b");
  ASSERT_NE(back->drives, nullptr);
  EXPECT_STREQ(back->drives->path, "/their/drive");
  // The list is released before back is read into again, and the pointer is cleared so that it
  // cannot be followed or freed a second time.
  free_tdlist(back->drives);
  back->drives = nullptr;
  dir.write("td_x_y", "TDC:mode=1\nTDC:tdlist=0\n");
  EXPECT_EQ(read_td_config_file_to_var("t", "x", "y", dir.path().c_str(), back.get(), &msg), 0);
}

// --- Whole-file replacement --------------------------------------------------------

TEST_F(ConfigFileTest, FailedWriteLeavesThePreviousFileAndNoTemporary) {
  Config old_config("old", "srv1", "lsu1", {{"a", "/a", "d", 1, 1}});
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), old_config.get(), &err), 0);
  const std::string before = dir.read("td_srv1_lsu1");
  Config next("new", "srv1", "lsu1");
  // The new text goes to a temporary file that is then renamed over the old one. Failing the write
  // and failing the rename cover both sides of that step, and both must give the same status and
  // message.
  for (bool at_rename : {false, true}) {
    SCOPED_TRACE(at_rename ? "rename fails" : "write fails");
    FaultEnv env;
    // The last argument keeps every later call of that kind failing too, so a retry cannot hide
    // the error. Deletions still work, which is why the temporary must be gone.
    env.fail(at_rename ? Op::kRenameAt : Op::kWrite, 1, EIO, true);
    ScopedEnv scoped(&env);
    tderrmsg msg{};
    EXPECT_EQ(write_td_config_file_from_var(path().c_str(), next.get(), &msg), 2060017);
    EXPECT_EQ(std::string(msg.message), "write_config_file_from_var: Write to file [" + path() +
                                            "] failed with error [" + std::to_string(EIO) + " : " +
                                            std::strerror(EIO) + "].");
    EXPECT_EQ(dir.read("td_srv1_lsu1"), before);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv1_lsu1"});
  }
}

// --- Configuration files belong to their names -------------------------------------

// ("a_b", "c") and ("a", "b_c") both name td_a_b_c: writing one does not
// replace the other.
TEST_F(ConfigFileTest, WriteByNamesRefusesTheFileOfAnotherConfiguration) {
  Config first("t", "a_b", "c", {{"{A}", "/a", "d", 0, 0}});
  ASSERT_EQ(write_td_config_file_from_var("t", "a_b", "c", dir.path().c_str(), first.get(), &err),
            0);
  const std::string before = dir.read("td_a_b_c");
  Config second("t", "a", "b_c");
  tderrmsg msg{};
  // The type is the same on both sides; the server and LSU stored in the file decide.
  EXPECT_EQ(write_td_config_file_from_var("t", "a", "b_c", dir.path().c_str(), second.get(), &msg),
            store::kStatusInvalidArgument);
  EXPECT_EQ(std::string(msg.message), "write_config_file_from_var: Configuration file [" +
                                          dir.file("td_a_b_c") +
                                          "] belongs to [a_b / c], not to [a / b_c]");
  EXPECT_EQ(dir.read("td_a_b_c"), before);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_a_b_c"});
  // Its own names replace it.
  Config again("t2", "a_b", "c");
  // The owner may replace the file even with another type in the record, here t2 where the file
  // has t.
  EXPECT_EQ(write_td_config_file_from_var("t", "a_b", "c", dir.path().c_str(), again.get(), &msg),
            0);
  EXPECT_NE(dir.read("td_a_b_c"), before);
}

// A hand-made file without the keys of its names belongs to the names it is
// written by; one that names only the server is compared on that.
TEST_F(ConfigFileTest, FileWithoutNamesBelongsToTheAskedNames) {
  Config c("t", "srv1", "lsu1");
  dir.write("td_srv1_lsu1", "TDC:mode=7\n");
  EXPECT_EQ(write_td_config_file_from_var("t", "srv1", "lsu1", dir.path().c_str(), c.get(), &err),
            0);
  // The write adds the names, so from now on the file is bound to srv1 and lsu1.
  EXPECT_NE(dir.read_text("td_srv1_lsu1").find("TDC:sserver=srv1\n"), std::string::npos);
  // The missing LSU is no mismatch, but srv9 against srv1 is enough for a refusal.
  dir.write("td_srv1_lsu1", "TDC:sserver=srv9\n");
  EXPECT_EQ(write_td_config_file_from_var("t", "srv1", "lsu1", dir.path().c_str(), c.get(), &err),
            store::kStatusInvalidArgument);
}

// --- Lock files that stay ---------------------------------------------------------

bool is_lock_name(const std::string& n) { return file_kind(n) == store::FileKind::kLockOf; }

// A lock file that cannot be deleted would hold up the next caller for the
// whole wait: the message names it with the system's text, and the status
// stays the operation's, because the data was committed.
TEST_F(ConfigFileTest, LockFileThatCannotBeDeletedIsNamed) {
  const std::string expected_tail = "Delete of file lock [" + lock() + "] failed with error [" +
                                    std::to_string(EACCES) + " : " + std::strerror(EACCES) + "]";
  auto c = known_config();
  {
    // The inner block ends the fault before the checks, so that the deletion of the lock further
    // down really happens.
    FaultEnv env;
    // The filter limits the failure to lock files, so the deletion of other files is unaffected.
    env.fail(Op::kRemoveAt, 1, EACCES, true, is_lock_name);
    ScopedEnv scoped(&env);
    EXPECT_EQ(write_td_config_file_from_var(path().c_str(), c->get(), &err), 0);
  }
  // Status 0 together with a message is a valid result here: a caller that looks only at the
  // status misses the lock left behind.
  EXPECT_EQ(std::string(err.message), "write_config_file_from_var: " + expected_tail);
  EXPECT_EQ(dir.read_text("td_srv1_lsu1"), kKnownText);
  ASSERT_TRUE(dir.exists("td_srv1_lsu1_tdlock"));
  // Without this the read below would find the lock held and wait for it, and the message would no
  // longer be about its own deletion.
  std::remove(lock().c_str());
  Config back;
  tderrmsg msg{};
  {
    FaultEnv env;
    env.fail(Op::kRemoveAt, 1, EACCES, true, is_lock_name);
    ScopedEnv scoped(&env);
    EXPECT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &msg), 0);
  }
  EXPECT_EQ(std::string(msg.message), "read_config_file_to_var: " + expected_tail);
  EXPECT_EQ(back->tdlist, 2);
}

TEST_F(ConfigFileTest, TextOfExactly10239BytesFitsAndOneMoreIsRefused) {
  // The longest value used for a field. Three in the header and three in each of two drives make 9
  // x 1023 = 9207 characters, which brings the text close to the limit.
  const std::string k(1023, 'k');
  auto make = [&](size_t description) {
    auto c = std::make_unique<Config>(
        k, k, k, std::vector<DriveSpec>{{k, k, k, 0, 0}, {k, k, k, 0, 0}, {"c", "c", "", 0, 0}});
    c->get()->drives->next->next->description[0] = '\0';
    // Fills the third drive's description to set the text's size byte by byte. memset adds no
    // terminator, so this counts on the bytes behind being zero.
    std::memset(c->get()->drives->next->next->description, 'd', description);
    return c;
  };
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), make(0)->get(), &err), 0);
  // The size is measured, not calculated, so the test survives a change to the fixed lines. As
  // they stand it is 9523, which leaves 716 characters to fill.
  const size_t base = dir.read_text("td_srv1_lsu1").size();
  // Both guards protect the next subtraction: base above the limit would wrap round, and a fill
  // over 1023 would not fit the description.
  ASSERT_LT(base, 10239u);
  ASSERT_LE(10239 - base, 1023u);
  const size_t fill = 10239 - base;
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), make(fill)->get(), &err), 0);
  const std::string at_limit = dir.read("td_srv1_lsu1");
  EXPECT_EQ(dir.read_text("td_srv1_lsu1").size(), 10239u);

  // One byte more: refused, the file and a lock left behind both untouched.
  dir.write("td_srv1_lsu1_tdlock", "someone else's");
  FaultEnv env;
  env.timing = {60000, 2};
  ScopedEnv scoped(&env);
  tderrmsg msg{};
  // This refusal shares status 2060031 with the name checks but leaves the message empty.
  EXPECT_EQ(write_td_config_file_from_var(path().c_str(), make(fill + 1)->get(), &msg), 2060031);
  EXPECT_STREQ(msg.message, "");
  // With a lock in place and a budget of 60000 ms, no wait at all shows that the size is checked
  // before the lock is tried.
  EXPECT_EQ(env.sleeps, 0);
  EXPECT_EQ(dir.read("td_srv1_lsu1"), at_limit);
  EXPECT_EQ(dir.read("td_srv1_lsu1_tdlock"), "someone else's");
}

}  // namespace
}  // namespace vader::testing
