// Configuration removal, get_storage_server and remove_td.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/whole_files.h"
#include "store/drive_helpers.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

// Returned for refused input and failed checks; a failing system call gives its error number
// instead.
constexpr int32_t kInvalid = store::kStatusInvalidArgument;

// The text of a configuration file with the given drives (id, path).
std::string config_text(const std::string& sserver, const std::string& lsu,
                        const std::vector<std::pair<std::string, std::string>>& drives) {
  // The type is "st" here, as in the removal values of the tests, and TDC:tdlist carries the
  // number of drives that follow.
  std::string t = "TDC:stype=st\nTDC:sserver=" + sserver + "\nTDC:LSU=" + lsu +
                  "\nTDC:mode=1\nTDC:operation=0\nTDC:state=0\nTDC:networkop=0\n"
                  "TDC:localcachemode=0\nTDC:tdlist=" +
                  std::to_string(drives.size()) + "\n";
  for (const auto& [id, path] : drives) {
    t += "TDC:id=" + id + "\nTDC:path=" + path +
         "\nTDC:tdstate=1\nTDC:sequence=0\nTDC:description=x\n";
  }
  return t;
}

std::vector<std::string> without_locks(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (file_kind(p) != store::FileKind::kLockOf) out.push_back(p);
  }
  return out;
}

class RemovalTest : public ::testing::Test {
 protected:
  RemovalTest() : scoped_(&env_) {}

  // A drive directory whose ID file names sserver and lsu.
  std::string drive(const std::string& name, const std::string& id,
                    const std::string& sserver = "srv", const std::string& lsu = "lsu") {
    std::string p = make_drive_dir(dir_, name);
    write_whole(id_file_of(p), id + "\n" + sserver + "\n" + lsu + "\n");
    return p;
  }
  std::string config(const std::string& sserver, const std::string& lsu,
                     const std::vector<std::pair<std::string, std::string>>& drives) {
    std::string path = dir_.file("td_" + sserver + "_" + lsu);
    write_whole(path, config_text(sserver, lsu, drives));
    return path;
  }
  int32_t remove(const std::string& blob) {
    return remove_transfer_drive_config(blob.c_str(), dir_.path().c_str(), &err_);
  }
  std::string message() const { return err_.message; }
  std::vector<std::string> removed() const { return without_locks(removed_files(env_)); }
  // The intent record of a configuration file, which a configuration
  // removal writes before it deletes anything and removes last.
  std::string record_of(const std::string& conf) const {
    return dir_.file(".tdintent-" + std::filesystem::path(conf).filename().string());
  }

  ScratchDir dir_;
  FaultEnv env_;
  // Declared after env_, whose address it takes: members are destroyed in reverse order, so env_
  // outlives it.
  platform::ScopedEnv scoped_;
  tderrmsg err_{};
};

TEST_F(RemovalTest, DriveRemovalsDeleteIdFilesInBlobOrder) {
  std::string k1 = drive("k1", "{K1}");
  std::string k2 = drive("k2", "{K2}");
  std::string blob = entry("TDC:stype", "st") + entry("TDC:TDremove", "st|srv|lsu|{K1}|" + k1) +
                     entry("TDC:TDremove", "st|srv|lsu|{K2}|" + k2);
  EXPECT_EQ(remove(blob), 0);
  EXPECT_EQ(removed(), (std::vector<std::string>{id_file_of(k1), id_file_of(k2)}));
  // Only the second drive is named: each successful removal overwrites the message of the one
  // before.
  EXPECT_EQ(message(),
            "Delete : Removing Transfer Drive ID file for drive [" + k2 + "] ID [{K2}] ");
}

// A configuration removal placed first in the blob still runs after the
// drive removals; it deletes its drives' ID files, then its file, holding
// the file's lock while it deletes.
TEST_F(RemovalTest, ConfigRemovalsRunAfterDriveRemovalsAndHoldTheLock) {
  std::string a1 = drive("a1", "{A1}", "srv", "lsuA");
  std::string a2 = drive("a2", "{A2}", "srv", "lsuA");
  std::string b1 = drive("b1", "{B1}", "srv", "lsuB");
  std::string conf_a = config("srv", "lsuA", {{"{A1}", a1}, {"{A2}", a2}});
  std::string conf_b = config("srv", "lsuB", {{"{B1}", b1}});
  bool locked_while_deleting = false;
  env_.before = [&](int, const EnvCall& c) {
    if (c.op == Op::kRemoveAt && c.name == conf_a) {
      locked_while_deleting = file_exists(conf_a + "_tdlock");
    }
    return 0;
  };
  std::string blob =
      entry("TDC:TDconfigremove", "st|srv|lsuA") + entry("TDC:TDremove", "st|srv|lsuB|{B1}|" + b1);
  EXPECT_EQ(remove(blob), 0);
  EXPECT_EQ(removed(), (std::vector<std::string>{id_file_of(b1), id_file_of(a1), id_file_of(a2),
                                                 conf_a, record_of(conf_a)}));
  EXPECT_TRUE(locked_while_deleting);
  EXPECT_FALSE(file_exists(conf_a + "_tdlock"));
  EXPECT_TRUE(file_exists(conf_b));
  EXPECT_EQ(message(),
            "Delete : Removing Transfer Drive config [" + conf_a + "] for [st / srv / lsuA]");
}

TEST_F(RemovalTest, IdFileMismatchStopsEverything) {
  struct Case {
    const char* name;
    const char* file;
    const char* message;  // "@" stands for the drive path
  };
  // The lines are checked in the order ID, server, LSU, and the first mismatch is reported: in the
  // first row "srv" does not fit "srv1" either, but the message is about the ID. A missing line
  // counts as empty, and a line read from the file keeps its line feed in the message.
  const Case cases[] = {
      {"other ID", "{X}\nsrv\nlsu\n",
       "remove_transfer_drive_config: Delete : Transfer Drive ID for path [@] mismatch "
       "[(file){X}\n (blob){K}]"},
      {"other server", "{K}\nsrv2x\nlsu\n",
       "remove_transfer_drive_config: Delete : Transfer Drive storage server for path [@] "
       "mismatch [(file)srv2x\n (blob)srv1]"},
      {"other LSU", "{K}\nsrv1\nls\n",
       "remove_transfer_drive_config: Delete : Transfer Drive lsu for path [@] mismatch "
       "[(file)ls\n (blob)lsu]"},
      {"two lines", "{K}\nsrv1\n",
       "remove_transfer_drive_config: Delete : Transfer Drive lsu for path [@] mismatch "
       "[(file) (blob)lsu]"},
      {"one line", "{K}",
       "remove_transfer_drive_config: Delete : Transfer Drive storage server for path [@] "
       "mismatch [(file) (blob)srv1]"},
      {"empty", "",
       "remove_transfer_drive_config: Delete : Transfer Drive ID for path [@] mismatch "
       "[(file) (blob){K}]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string p = make_drive_dir(dir_, "d");
    write_whole(id_file_of(p), k.file);
    std::string conf = config("srv1", "lsu", {});
    // The same directory serves each row, so the record is cleared to make removed() tell of this
    // row alone.
    env_.clear_record();
    // The configuration removal is valid by itself; its file staying shows that the failed drive
    // check stopped the run before it.
    std::string blob =
        entry("TDC:TDremove", "st|srv1|lsu|{K}|" + p) + entry("TDC:TDconfigremove", "st|srv1|lsu");
    EXPECT_EQ(remove(blob), kInvalid);
    std::string expected = k.message;
    expected.replace(expected.find('@'), 1, p);
    EXPECT_EQ(message(), expected);
    EXPECT_EQ(read_whole(id_file_of(p)), k.file);
    EXPECT_TRUE(file_exists(conf));
    EXPECT_TRUE(removed().empty());
  }
}

// A configuration removal deletes a drive's ID file only when it names that
// drive's ID and the configuration's storage server and LSU; one that does
// not stays, with a message naming it, and the configuration file still goes.
TEST_F(RemovalTest, ConfigRemovalKeepsIdFilesThatDoNotNameTheDrive) {
  struct Case {
    const char* what;
    const char* file;
  };
  const Case cases[] = {
      {"another ID", "{X}\nsrv\nlsu\n"},
      {"another server", "{B}\nother\nlsu\n"},
      {"another LSU", "{B}\nsrv\nls\n"},
      {"two lines", "{B}\nsrv\n"},
      {"empty", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string good = drive("good", "{G}");
    std::string bad = make_drive_dir(dir_, "bad");
    write_whole(id_file_of(bad), k.file);
    std::string conf = config("srv", "lsu", {{"{B}", bad}, {"{G}", good}});
    env_.clear_record();
    EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), 0);
    EXPECT_EQ(removed(), (std::vector<std::string>{id_file_of(good), conf, record_of(conf)}));
    EXPECT_EQ(read_whole(id_file_of(bad)), k.file);
    EXPECT_EQ(message(), "remove_transfer_drive_config: Delete : Transfer Drive ID file [" +
                             id_file_of(bad) +
                             "] kept: it is not the one of drive [{B}] of [srv / lsu]");
  }
}

// ("a_b", "c") and ("a", "b_c") both name td_a_b_c: a removal of one does
// not delete the other, nor its drives' ID files.
TEST_F(RemovalTest, ConfigRemovalRefusesTheFileOfAnotherConfiguration) {
  std::string k = drive("k", "{K}", "a_b", "c");
  std::string conf = config("a_b", "c", {{"{K}", k}});
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|a|b_c")), kInvalid);
  EXPECT_EQ(message(), "remove_transfer_drive_config: Configuration file [" + conf +
                           "] belongs to [a_b / c], not to [a / b_c]");
  EXPECT_TRUE(removed().empty());
  EXPECT_TRUE(file_exists(conf));
  EXPECT_TRUE(file_exists(id_file_of(k)));
  EXPECT_FALSE(file_exists(conf + "_tdlock"));
  // Its own names remove it.
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|a_b|c")), 0);
  EXPECT_EQ(removed(), (std::vector<std::string>{id_file_of(k), conf, record_of(conf)}));
}

// A hand-made file without the keys of its names belongs to the names it
// is asked by.
TEST_F(RemovalTest, FileWithoutNamesBelongsToTheAskedNames) {
  std::string k = drive("k", "{K}");
  std::string conf = dir_.file("td_srv_lsu");
  write_whole(conf, "TDC:tdlist=1\nTDC:id={K}\nTDC:path=" + k +
                        "\nTDC:tdstate=1\nTDC:sequence=0\nTDC:description=x\n");
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), 0);
  EXPECT_EQ(removed(), (std::vector<std::string>{id_file_of(k), conf, record_of(conf)}));
}

// A lock file that cannot be created for another reason than that it exists
// ends the removal with that error number: nothing of the configuration is
// deleted, and the removals after it are not done.
TEST_F(RemovalTest, LockCreationErrorEndsTheRemovalWithItsErrorNumber) {
  std::string a = drive("a", "{A}", "srv", "la");
  std::string b = drive("b", "{B}", "srv", "lb");
  std::string conf_a = config("srv", "la", {{"{A}", a}});
  std::string conf_b = config("srv", "lb", {{"{B}", b}});
  env_.fail(Op::kCreateAt, 1, EIO, true,
            [&](const std::string& p) { return p == conf_a + "_tdlock"; });
  EXPECT_EQ(
      remove(entry("TDC:TDconfigremove", "st|srv|la") + entry("TDC:TDconfigremove", "st|srv|lb")),
      EIO);
  EXPECT_EQ(message(), "remove_transfer_drive_config: Accquire File lock [" + conf_a +
                           "_tdlock] failed with error [" + std::to_string(EIO) + "] ");
  EXPECT_TRUE(removed().empty());
  for (const std::string& f : {conf_a, conf_b, id_file_of(a), id_file_of(b)}) {
    EXPECT_TRUE(file_exists(f)) << f;
  }
}

// A configuration directory that does not open ends the removal with the
// error number of its opening, before any lock file, the intent record's
// included, is tried: nothing is asked on a handle that was never opened.
TEST_F(RemovalTest, ConfigurationDirectoryThatDoesNotOpenGetsNoLockFile) {
  std::string a = drive("a", "{A}");
  std::string conf = config("srv", "lsu", {{"{A}", a}});
  env_.fail(Op::kOpenDir, 1, EACCES, true);
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), EACCES);
  EXPECT_EQ(message(), "remove_transfer_drive_config: Accquire File lock [" + conf +
                           "_tdlock] failed with error [" + std::to_string(EACCES) + "] ");
  EXPECT_EQ(env_.count(Op::kCreateAt), 0);
  EXPECT_TRUE(env_.unopened().empty())
      << op_name(env_.unopened().front().op) << " " << env_.unopened().front().name;
  EXPECT_TRUE(file_exists(conf));
  EXPECT_TRUE(file_exists(id_file_of(a)));
}

// A lock file that cannot be deleted would hold up the next caller for the
// whole wait: the removal, whose data is committed, says so and stays 0.
TEST_F(RemovalTest, LockFileThatCannotBeDeletedIsNamed) {
  std::string conf = config("srv", "lsu", {});
  const std::string lock = conf + "_tdlock";
  // Only the deletion of the lock file is refused; the configuration file can still be deleted,
  // which the checks below rely on.
  env_.fail(Op::kRemoveAt, 1, EACCES, true, [&](const std::string& p) { return p == lock; });
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), 0);
  // The warning takes the place of the usual success message, so a caller that looks at the status
  // alone does not learn of the leftover lock.
  EXPECT_EQ(message(), "remove_transfer_drive_config: Delete of file lock [" + lock +
                           "] failed with error [" + std::to_string(EACCES) + " : " +
                           std::strerror(EACCES) + "]");
  EXPECT_FALSE(file_exists(conf));
  EXPECT_TRUE(file_exists(lock));
}

// Ownership is exact: a removal for srv / lsu deleted the ID file of
// srv2 / lsu1, and one for the ID "{" any drive's.
TEST_F(RemovalTest, IdFileOfALongerIdServerOrLsuIsKept) {
  struct Case {
    const char* file;
    const char* value;  // the removal's fields before the path
    const char* message;
  };
  const Case cases[] = {
      {"{K}-and-more\nsrv\nlsu\n", "st|srv|lsu|{K}|",
       "Transfer Drive ID for path [@] mismatch [(file){K}-and-more\n (blob){K}]"},
      {"{K}\nsrv\nlsu\n", "st|srv|lsu|{|",
       "Transfer Drive ID for path [@] mismatch [(file){K}\n (blob){]"},
      {"{K}\nsrv2\nlsu1\n", "st|srv|lsu|{K}|",
       "Transfer Drive storage server for path [@] mismatch [(file)srv2\n (blob)srv]"},
      {"{K}\nsrv\nlsu1\n", "st|srv|lsu|{K}|",
       "Transfer Drive lsu for path [@] mismatch [(file)lsu1\n (blob)lsu]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir scratch;
    std::string p = make_drive_dir(scratch, "d");
    write_whole(id_file_of(p), c.file);
    EXPECT_EQ(remove(entry("TDC:TDremove", c.value + p)), 2060001);
    std::string expected = std::string("remove_transfer_drive_config: Delete : ") + c.message;
    expected.replace(expected.find('@'), 1, p);
    EXPECT_EQ(message(), expected);
    EXPECT_EQ(read_whole(id_file_of(p)), c.file);
  }
  // A carriage return and blanks before the line feeds are no part of a line.
  std::string p = make_drive_dir(dir_, "d");
  write_whole(id_file_of(p), "{K} \r\nsrv\r\nlsu\t\n");
  EXPECT_EQ(remove(entry("TDC:TDremove", "st|srv|lsu|{K}|" + p)), 0);
  EXPECT_FALSE(file_exists(id_file_of(p)));
}

TEST_F(RemovalTest, MissingIdFileReturnsTheErrorNumberAndKeepsTheMessage) {
  std::string conf = config("srv", "lsu", {});
  // Seeds a message, so that leaving it untouched can be told from writing an empty one.
  copy_text(err_.message, "earlier");
  std::string blob = entry("TDC:TDremove", "st|srv|lsu|{K}|" + dir_.file("nodrive")) +
                     entry("TDC:TDconfigremove", "st|srv|lsu");
  // Unlike a missing configuration file, which gives 0, a missing ID file ends the run, and the
  // configuration removal after it is not carried out.
  EXPECT_EQ(remove(blob), ENOENT);
  EXPECT_EQ(message(), "earlier");
  EXPECT_TRUE(file_exists(conf));
}

TEST_F(RemovalTest, MissingConfigFileLeavesTheReadersMessage) {
  std::string k = drive("k", "{K}");
  // Nothing to remove counts as success; the text in err_ is the only sign that the file was
  // absent.
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), 0);
  EXPECT_EQ(message(), "read_config_file_to_var: File open for file [" + dir_.file("td_srv_lsu") +
                           "] failed.");
  EXPECT_TRUE(removed().empty());
  // Only the configuration file would have listed this drive, so its ID file is not found by way
  // of the names it holds.
  EXPECT_TRUE(file_exists(id_file_of(k)));
  EXPECT_FALSE(file_exists(dir_.file("td_srv_lsu_tdlock")));
}

TEST_F(RemovalTest, NoRemovalEntriesChangeNothing) {
  copy_text(err_.message, "kept");
  // "TDC:TDremov" lacks its last letter and is passed over like any other key that is not a
  // removal, not refused.
  EXPECT_EQ(remove(entry("TDC:stype", "st") + entry("TDC:TDremov", "st|srv|lsu|{K}|/x")), 0);
  EXPECT_EQ(message(), "kept");
  // Uses the unfiltered list: not even a lock file was deleted.
  EXPECT_TRUE(removed_files(env_).empty());
}

// Empty fields are not counted. A value is carried out only when it has the
// fields its entry uses and at most five; otherwise the blob is refused
// before anything is deleted.
TEST_F(RemovalTest, FieldSplitting) {
  struct Case {
    const char* key;
    std::string value;  // "@" stands for the drive path
    int32_t status;
  };
  // A drive removal uses five fields and a configuration removal the first three. "st||srv|lsu"
  // therefore counts as three and passes, "st|srv|lsu|{K}|" has only four and is refused, and six
  // are too many for either key.
  const Case cases[] = {
      {"TDC:TDremove", "st||srv|lsu|{K}|@", 0},
      {"TDC:TDremove", "|st|srv||lsu|{K}||@|", 0},
      {"TDC:TDremove", "||st|srv|lsu|{K}|@||", 0},
      {"TDC:TDremove", "st|srv|lsu|{K}|", kInvalid},
      {"TDC:TDremove", "srv|lsu|{K}|@", kInvalid},
      {"TDC:TDremove", "st|srv|lsu|{K}|@|extra", kInvalid},
      {"TDC:TDremove", "||||", kInvalid},
      {"TDC:TDconfigremove", "st||srv|lsu", 0},
      {"TDC:TDconfigremove", "st|srv|lsu|four|five", 0},
      {"TDC:TDconfigremove", "st|srv", kInvalid},
      {"TDC:TDconfigremove", "st|srv|lsu|4|5|6", kInvalid},
  };
  for (const Case& k : cases) {
    // Made anew for each row, since an accepted row deletes some of these files.
    std::string p = drive("d", "{K}");
    std::string conf = config("srv", "lsu", {});
    std::string other = drive("o", "{O}");
    std::string value = k.value;
    if (size_t at = value.find('@'); at != std::string::npos) value.replace(at, 1, p);
    SCOPED_TRACE(value);
    std::memset(&err_, 0, sizeof err_);
    env_.clear_record();
    // A well-formed drive removal ahead of the tested one.
    std::string blob = entry("TDC:TDremove", "st|srv|lsu|{O}|" + other) + entry(k.key, value);
    EXPECT_EQ(remove(blob), k.status);
    if (k.status == 0) {
      EXPECT_FALSE(file_exists(id_file_of(other)));
      // The two keys have opposite effects: a drive removal takes the ID file and leaves the
      // configuration, a configuration removal the reverse. The configuration lists no drives, so
      // the ID file stays even though it names the same server and LSU.
      EXPECT_EQ(file_exists(id_file_of(p)), std::string(k.key) == "TDC:TDconfigremove");
      EXPECT_EQ(file_exists(conf), std::string(k.key) == "TDC:TDremove");
    } else {
      EXPECT_EQ(message(),
                "remove_transfer_drive_config: Invalid value [" + value + "] for [" + k.key + "]");
      EXPECT_TRUE(removed_files(env_).empty());
      EXPECT_TRUE(file_exists(id_file_of(other)));
      EXPECT_TRUE(file_exists(id_file_of(p)));
      EXPECT_TRUE(file_exists(conf));
    }
  }
}

TEST_F(RemovalTest, UnsafeOrOverlongNamesAreRefusedBeforeDeleting) {
  std::string other = drive("o", "{O}");
  // A valid removal placed ahead of each bad one, to show that the refusal comes before the first
  // deletion.
  std::string keep = entry("TDC:TDremove", "st|srv|lsu|{O}|" + other);
  // Path parts in a name, and lengths that are too great: "td_srv_" with 250 letters makes a file
  // name of 257 characters, over the 255 that common file systems allow.
  const std::string blobs[] = {
      keep + entry("TDC:TDconfigremove", "st|..|lsu"),
      keep + entry("TDC:TDconfigremove", "st|a/b|lsu"),
      keep + entry("TDC:TDconfigremove", "st|srv|" + std::string(250, 'l')),
      keep + entry("TDC:TDremove", "st|srv|lsu|{K}|/" + std::string(251, 'p')),
      keep + entry("TDC:TDconfigremove", "st|srv|" + std::string(300, 'l')),
  };
  for (const std::string& blob : blobs) {
    SCOPED_TRACE(blob);
    std::memset(&err_, 0, sizeof err_);
    // The exact status is left open; what counts is a failure, some message and no deletion.
    EXPECT_NE(remove(blob), 0);
    EXPECT_STRNE(err_.message, "");
    EXPECT_TRUE(removed_files(env_).empty());
    EXPECT_TRUE(file_exists(id_file_of(other)));
  }
}

TEST_F(RemovalTest, AbsentArguments) {
  EXPECT_EQ(remove_transfer_drive_config(nullptr, dir_.path().c_str(), &err_), kInvalid);
  EXPECT_EQ(remove_transfer_drive_config("", nullptr, &err_), kInvalid);
  // The message record is optional, and an empty blob holds no removals, so the result is 0.
  EXPECT_EQ(remove_transfer_drive_config("", dir_.path().c_str(), nullptr), 0);
}

// What the system fails to do is not reported done.
TEST_F(RemovalTest, CheckedIdFileThatCannotBeDeletedEndsTheDriveRemoval) {
  std::string k1 = drive("k1", "{K1}");
  std::string k2 = drive("k2", "{K2}");
  env_.fail(Op::kRemoveAt, 1, EIO, true, [&](const std::string& p) { return p == id_file_of(k1); });
  std::string blob = entry("TDC:TDremove", "st|srv|lsu|{K1}|" + k1) +
                     entry("TDC:TDremove", "st|srv|lsu|{K2}|" + k2);
  EXPECT_EQ(remove(blob), EIO);
  EXPECT_EQ(message(), "remove_transfer_drive_config: Delete : File [" + id_file_of(k1) +
                           "] could not be deleted: error [" + std::to_string(EIO) + " : " +
                           std::strerror(EIO) + "]");
  EXPECT_TRUE(file_exists(id_file_of(k1)));
  EXPECT_TRUE(file_exists(id_file_of(k2)));  // later removals are not done
}

// Another file takes the ID file's name between its check and its deletion
// (another user exchanged it): that file was never checked, so it stays.
TEST_F(RemovalTest, IdFileReplacedAfterItsCheckStays) {
  std::string k = drive("k", "{K}");
  bool replaced = false;
  env_.before = [&](int, const EnvCall& c) {
    if (c.op == Op::kStatAt && c.name == id_file_of(k) && !replaced) {
      replaced = true;
      // Made beside it first, so that it is another file (inode), then
      // renamed over it.
      const std::string other = c.name + ".other";
      platform::write_new_file(other, "{K}\nsrv\nlsu\nsomeone else's\n", false,
                               platform::default_env());
      std::filesystem::rename(other, c.name);
    }
    return 0;
  };
  EXPECT_EQ(remove(entry("TDC:TDremove", "st|srv|lsu|{K}|" + k)), kInvalid);
  EXPECT_EQ(message(), "remove_transfer_drive_config: Delete : Transfer Drive ID file [" +
                           id_file_of(k) + "] was replaced while it was removed; it stays");
  EXPECT_EQ(read_whole(id_file_of(k)), "{K}\nsrv\nlsu\nsomeone else's\n");
}

TEST_F(RemovalTest, ConfigurationFileThatTheSystemFailsToReadIsNotDeleted) {
  std::string a = drive("a", "{A}");
  std::string conf = config("srv", "lsu", {{"{A}", a}});
  // The file exists but reading it fails. The message is the same as for a missing file, so the
  // status, EIO here and 0 there, is what tells the two apart.
  env_.fail(Op::kRead, 1, EIO, true, [&](const std::string& p) { return p == conf; });
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), EIO);
  EXPECT_EQ(message(), "read_config_file_to_var: File open for file [" + conf + "] failed.");
  // Deleting it would have lost the only list of the drive's ID file.
  EXPECT_TRUE(file_exists(conf));
  EXPECT_TRUE(file_exists(id_file_of(a)));
  EXPECT_FALSE(file_exists(conf + "_tdlock"));
}

TEST_F(RemovalTest, ConfigurationFileThatCannotBeDeletedIsReported) {
  std::string a = drive("a", "{A}");
  std::string conf = config("srv", "lsu", {{"{A}", a}});
  // Refuses only the configuration file's own deletion; the drive's ID file and the lock can still
  // go.
  env_.fail(Op::kRemoveAt, 1, EACCES, true, [&](const std::string& p) { return p == conf; });
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), EACCES);
  EXPECT_EQ(message(), "remove_transfer_drive_config: Delete : File [" + conf +
                           "] could not be deleted: error [" + std::to_string(EACCES) + " : " +
                           std::strerror(EACCES) + "]");
  EXPECT_TRUE(file_exists(conf));
  EXPECT_FALSE(file_exists(id_file_of(a)));  // its drives went first
  // The lock is released on this failure path too, so a retry does not have to wait for it.
  EXPECT_FALSE(file_exists(conf + "_tdlock"));
}

TEST(GetStorageServer, TakesTheFirstTypeAndServer) {
  // Both keys occur twice with different values, so taking the last one instead of the first would
  // show.
  std::string blob = entry("TDC:stype", "amazon") + entry("TDC:sserver", "srv1") +
                     entry("TDC:LSU", "l") + entry("TDC:stype", "other") +
                     entry("TDC:sserver", "srv2");
  char stype[1024] = "old";
  char sserver[1024] = "old";
  get_storage_server(stype, sserver, blob.c_str());
  EXPECT_STREQ(stype, "amazon");
  EXPECT_STREQ(sserver, "srv1");
}

TEST(GetStorageServer, MissingKeyLeavesItsAreaAlone) {
  std::string blob = entry("TDC:stype", "amazon") + entry("TDC:LSU", "l");
  char stype[1024] = "old";
  char sserver[1024] = "old";
  get_storage_server(stype, sserver, blob.c_str());
  EXPECT_STREQ(stype, "amazon");
  EXPECT_STREQ(sserver, "old");
  // The value is cut off before its entry ends, and such an entry counts as missing: the area
  // keeps its text.
  get_storage_server(stype, sserver, "name=TDC:sserver,value=unterminated");
  EXPECT_STREQ(sserver, "old");
}

TEST(GetStorageServer, LongValuesAreBoundedToTheFields) {
  std::string blob = entry("TDC:stype", std::string(3000, 't')) + entry("TDC:sserver", "s");
  // Larger than the 1024 bytes the function may fill, so a write just past the field lands in this
  // vector and changes an 'x' instead of harming other memory.
  std::vector<char> stype(2048, 'x');
  char sserver[1024] = "";
  get_storage_server(stype.data(), sserver, blob.c_str());
  EXPECT_EQ(std::string(stype.data()), std::string(1023, 't'));
  // The first byte past the field: 1023 characters and the terminator use indexes 0 to 1023.
  EXPECT_EQ(stype[1024], 'x');
  EXPECT_STREQ(sserver, "s");
}

TEST(RemoveTd, DropsOnlyTheFirstDriveWithTheId) {
  Config c("st", "srv", "lsu");
  c.add(assigned("{A}", "/a"));
  c.add(assigned("{S}", "/b"));
  c.add(assigned("{S}", "/c"));
  transferdrive* first = c->drives;
  // The returned head has to be stored, because the removed drive may be the head itself. Here it
  // is the second of three, so the head stays and its link skips to "/c".
  c->drives = remove_td(c->drives, "{S}");
  ASSERT_EQ(c->drives, first);
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->next->path, "/c");
  EXPECT_EQ(first->next->next, nullptr);

  EXPECT_EQ(remove_td(c->drives, "{none}"), first);
  // The whole ID must be equal; a beginning such as "{S" is not enough, unlike in the check of ID
  // file lines.
  EXPECT_EQ(remove_td(c->drives, "{S"), first);

  // Removing the head returns the next drive, and removing the last one left gives an empty list,
  // a null pointer.
  c->drives = remove_td(c->drives, "{A}");
  ASSERT_NE(c->drives, nullptr);
  EXPECT_STREQ(c->drives->path, "/c");
  c->drives = remove_td(c->drives, "{S}");
  EXPECT_EQ(c->drives, nullptr);
  EXPECT_EQ(remove_td(nullptr, "{S}"), nullptr);
}

}  // namespace
}  // namespace vader::testing
