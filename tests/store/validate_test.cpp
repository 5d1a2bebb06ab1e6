// Transfer-drive validation, drive IDs and ID file cleanup.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/whole_files.h"
#include "store/drive_helpers.h"
#include "store/id_files.h"
#include "support/text_mode.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

using store::cleanup_td_id_file;
using store::generate_td_id;

// Drives validate_transfer_drives, generate_td_id and cleanup_td_id_file against real scratch
// directories. An unassigned drive must receive a new ID and an ID file, while an assigned one is
// compared with the file it already has. Tests build a Config, validate it, then inspect the
// status, the message, the drive nodes and the files on disk. A FaultEnv installed for a scope
// makes chosen system calls fail or lets a rival act just before one. Cleanup is run after a
// validation, since that pass decides which ID files count as created.
const std::regex kIdFormat(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");

// gtest constructs a new fixture for each test, so each one starts with its own directory and a
// zeroed message.
class ValidateTest : public ::testing::Test {
 protected:
  int32_t validate(Config& c) {
    return validate_transfer_drives(c.get(), message, static_cast<int32_t>(sizeof message));
  }
  ScratchDir dir;
  char message[256] = {};
};

TEST(GenerateTdId, FormatIsUpperCaseHexAndIdsDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    // An ID has 38 characters (32 hex digits, 4 hyphens, 2 braces), and the 39th byte holds the
    // terminator. Filling the buffer with 'x' keeps leftover zeros from standing in for a
    // terminator that was not written.
    char id[39];
    std::memset(id, 'x', sizeof id);
    ASSERT_EQ(generate_td_id(id), 0);
    ASSERT_EQ(std::strlen(id), 38u);
    ASSERT_TRUE(std::regex_match(id, kIdFormat)) << id;
    ids.insert(id);
  }
  // The set drops duplicates, so 1000 entries mean that no ID came up twice.
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(GenerateTdId, LeavesTheProcessGeneratorAlone) {
  std::srand(1234);
  // The first number after seeding with 1234 is noted, then the same seed is set again. If
  // generating an ID drew from rand() or reseeded it, the next call would no longer give that
  // number.
  int expected = std::rand();
  std::srand(1234);
  char id[39];
  ASSERT_EQ(generate_td_id(id), 0);
  EXPECT_EQ(std::rand(), expected);
}

TEST(GenerateTdId, RandomSourceFailureIsReported) {
  FaultEnv env;
  env.fail(Op::kRandom, 1, EIO);
  platform::ScopedEnv scoped(&env);
  // The buffer starts with text so that the empty string expected below proves the failure path
  // cleared it.
  char id[39] = "junk";
  EXPECT_EQ(generate_td_id(id), EIO);
  EXPECT_STREQ(id, "");
}

TEST_F(ValidateTest, MissingPathStopsTheWalk) {
  Config c("st", "srv", "lsu");
  c.add(unassigned(dir.file("absent")));
  std::string second = make_drive_dir(dir, "d2");
  c.add(unassigned(second));
  EXPECT_EQ(validate(c), store::kStatusInvalidArgument);
  EXPECT_EQ(std::string(message),
            "Transfer Drive path [" + dir.file("absent") + "] doesn't exist.");
  // The second drive is usable, so the absence of its ID file shows that the walk ended at the
  // first drive instead of skipping it.
  EXPECT_FALSE(file_exists(id_file_of(second)));
}

TEST_F(ValidateTest, NewDrivesGetDistinctIdsAndIdFilesWithoutSleeping) {
  // No fault is planned here; the environment is installed for its count of sleeps.
  FaultEnv env;
  platform::ScopedEnv scoped(&env);
  Config c("amazon", "srv1", "lsu1");
  std::string p1 = make_drive_dir(dir, "d1");
  std::string p2 = make_drive_dir(dir, "d2");
  c.add(unassigned(p1));
  c.add(unassigned(p2));
  ASSERT_EQ(validate(c), 0) << message;
  EXPECT_STREQ(message, "");
  EXPECT_EQ(env.sleeps, 0);
  for (size_t i = 0; i < 2; ++i) {
    const transferdrive* d = nth_drive(c.get(), i);
    EXPECT_EQ(d->id_created, 1);
    EXPECT_TRUE(std::regex_match(d->id, kIdFormat)) << d->id;
    EXPECT_EQ(read_whole(id_file_of(d->path)), std::string(d->id) + "\nsrv1\nlsu1\n");
  }
  // Both IDs are made within one pass with no pause between them, so they must differ without help
  // from the clock.
  EXPECT_STRNE(nth_drive(c.get(), 0)->id, nth_drive(c.get(), 1)->id);
}

TEST_F(ValidateTest, NewDriveWithIdFileAlreadyPresentIsRefused) {
  Config c("st", "srv", "lsu");
  std::string p1 = make_drive_dir(dir, "d1");
  std::string p2 = make_drive_dir(dir, "d2");
  write_whole(id_file_of(p2), "{OTHER}\nother\nlsu\n");
  c.add(unassigned(p1));
  c.add(unassigned(p2));
  EXPECT_EQ(validate(c), store::kStatusInvalidArgument);
  EXPECT_EQ(std::string(message),
            "Transfer Drive ID file [" + id_file_of(p2) +
                "] already exists. This drive is already part of either this or some other "
                "Server & LSU combine.");
  // The earlier new drive keeps its file until the caller cleans up.
  EXPECT_EQ(nth_drive(c.get(), 0)->id_created, 1);
  EXPECT_TRUE(file_exists(id_file_of(p1)));
  EXPECT_EQ(read_whole(id_file_of(p2)), "{OTHER}\nother\nlsu\n");
  // The refused drive keeps its placeholder ID, so the configuration does not claim an ID that no
  // file on disk backs.
  EXPECT_STREQ(nth_drive(c.get(), 1)->id, "NULL");
}

// Another validation places the ID file just before this one places its
// own: the placement, which never replaces, refuses, the other owner's file
// stays, and so does nothing of this validation's.
TEST_F(ValidateTest, IdFileAppearingBeforeCreationIsRefused) {
  Config c("st", "srv", "lsu");
  std::string p = make_drive_dir(dir, "d1");
  c.add(unassigned(p));
  FaultEnv env;
  env.before = [&](int, const EnvCall& call) {
    if (call.op == Op::kLinkNewAt && call.to == id_file_of(p)) {
      platform::write_new_file(call.to, "{RIVAL}\nsrv2\nlsu2\n", false, platform::default_env());
    }
    return 0;
  };
  platform::ScopedEnv scoped(&env);
  EXPECT_EQ(validate(c), store::kStatusInvalidArgument);
  EXPECT_NE(std::string(message).find("already exists"), std::string::npos) << message;
  EXPECT_EQ(read_whole(id_file_of(p)), "{RIVAL}\nsrv2\nlsu2\n");
  EXPECT_EQ(nth_drive(c.get(), 0)->id_created, 0);
  EXPECT_STREQ(nth_drive(c.get(), 0)->id, "NULL");
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(p), std::filesystem::directory_iterator()),
      1);
}

TEST_F(ValidateTest, IdFileCreateAndWriteFailures) {
  std::string p = make_drive_dir(dir, "d1");
  {
    Config c("st", "srv", "lsu");
    c.add(unassigned(p));
    FaultEnv env;
    // The ID file's temporary, made first in the drive's directory.
    env.fail(Op::kCreateAt, 1, EACCES, true, [&](const std::string& path) {
      return std::filesystem::path(path).parent_path() == std::filesystem::path(p);
    });
    platform::ScopedEnv scoped(&env);
    EXPECT_EQ(validate(c), EACCES);
    EXPECT_STREQ(message, "");
  }
  {
    Config c("st", "srv", "lsu");
    c.add(unassigned(p));
    FaultEnv env;
    // The ID file's text is written to its temporary.
    env.fail(Op::kWrite, 1, ENOSPC, true);
    platform::ScopedEnv scoped(&env);
    EXPECT_EQ(validate(c), store::kStatusSystemCallFailed);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(nth_drive(c.get(), 0)->id_created, 0);
  }
  EXPECT_FALSE(file_exists(id_file_of(p)));
  EXPECT_EQ(std::filesystem::directory_iterator(p), std::filesystem::directory_iterator());
}

// The new ID files' texts are synced together, in batches, before any is
// linked: a sync that fails, in the first batch or a later one, places no
// ID file at all and leaves no temporary behind.
TEST_F(ValidateTest, ASyncFailureInAnyBatchOfNewIdFilesPlacesNone) {
  constexpr int kDrives = 70;  // more than one batch of held temporaries
  for (int failing : {1, 66}) {
    ScratchDir drives;
    Config c("st", "srv", "lsu");
    std::vector<std::string> paths;
    for (int i = 0; i < kDrives; ++i) {
      paths.push_back(make_drive_dir(drives, "d" + std::to_string(i)));
      c.add(unassigned(paths.back()));
    }
    FaultEnv env;
    env.fail(Op::kSyncFile, failing, EIO, false, [](const std::string& path) {
      return file_kind(path) == store::FileKind::kTemporary;
    });
    platform::ScopedEnv scoped(&env);
    EXPECT_EQ(validate(c), store::kStatusSystemCallFailed) << failing;
    for (int i = 0; i < kDrives; ++i) {
      EXPECT_EQ(nth_drive(c.get(), i)->id_created, 0) << failing << " " << i;
      EXPECT_EQ(std::filesystem::directory_iterator(paths[i]),
                std::filesystem::directory_iterator())
          << failing << " " << paths[i];
    }
  }
}

TEST_F(ValidateTest, NewIdFilesBeyondOneBatchAreAllPlaced) {
  constexpr int kDrives = 130;
  Config c("st", "srv", "lsu");
  for (int i = 0; i < kDrives; ++i) c.add(unassigned(make_drive_dir(dir, "d" + std::to_string(i))));
  ASSERT_EQ(validate(c), 0) << message;
  for (int i = 0; i < kDrives; ++i) {
    const transferdrive* d = nth_drive(c.get(), i);
    EXPECT_EQ(d->id_created, 1);
    EXPECT_EQ(read_whole(id_file_of(d->path)), std::string(d->id) + "\nsrv\nlsu\n");
  }
}

// A known drive owns its ID file only when the file names its whole ID and
// the configuration's storage server and LSU; a prefix of either way round
// is another drive's (an ID of "{" took over every drive).
TEST_F(ValidateTest, KnownDrivesMustNameTheirWholeIdAndOwnerInTheIdFile) {
  struct Case {
    const char* name;
    const char* id;
    const char* file;  // nullptr: no ID file
    int32_t status;
    std::string message;  // with "@" for the drive path, "#" for the ID file
  };
  const std::string foreign =
      "Transfer Drive ID file [#] with [id = {ABC}] does not belong to "
      "[srv / lsu]";
  const Case cases[] = {
      {"matching", "{ABC}", "{ABC}\nsrv\nlsu\n", 0, ""},
      {"carriage returns and trailing blanks", "{ABC}", "{ABC}\r\nsrv \nlsu\t\r\n", 0, ""},
      {"last line without a line feed", "{ABC}", "{ABC}\nsrv\nlsu", 0, ""},
      {"longer first line", "{ABC}", "{ABC}-more\nsrv\nlsu\n", 2060001,
       "Transfer Drive ID for path [@] mismatch [{ABC}-more\n {ABC}]"},
      {"an ID that is a prefix of the file's", "{", "{ABC}\nsrv\nlsu\n", 2060001,
       "Transfer Drive ID for path [@] mismatch [{ABC}\n {]"},
      {"only the first line", "{ABC}", "{ABC}", 2060001, foreign},
      {"another storage server", "{ABC}", "{ABC}\nsrv2\nlsu\n", 2060001, foreign},
      {"a storage server that begins with it", "{ABC}", "{ABC}\nsrvx\nlsu\n", 2060001, foreign},
      {"another LSU", "{ABC}", "{ABC}\nsrv\nlsu1\n", 2060001, foreign},
      {"mismatch", "{ABC}", "{XYZ}\nsrv\nlsu\n", 2060001,
       "Transfer Drive ID for path [@] mismatch [{XYZ}\n {ABC}]"},
      {"shorter line", "{ABC}", "{AB\n", 2060001,
       "Transfer Drive ID for path [@] mismatch [{AB\n {ABC}]"},
      {"empty file", "{ABC}", "", 2060001, "Transfer Drive ID for path [@] mismatch [ {ABC}]"},
      {"empty id, another drive's file", "", "{XYZ}\nsrv\nlsu\n", 2060001,
       "Transfer Drive ID for path [@] mismatch [{XYZ}\n ]"},
      {"empty id, empty first line", "", "\nsrv\nlsu\n", 2060001,
       "Transfer Drive ID for path [@] mismatch [\n ]"},
      {"empty id, empty file", "", "", 2060001, "Transfer Drive ID for path [@] mismatch [ ]"},
      {"no ID file", "{ABC}", nullptr, 2060001,
       "Transfer Drive ID file [#] not found with [id = {ABC}]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchDir scratch;
    std::string p = make_drive_dir(scratch, "d");
    if (k.file != nullptr) write_whole(id_file_of(p), k.file);
    Config c("st", "srv", "lsu");
    c.add(assigned(k.id, p));
    std::memset(message, 0, sizeof message);
    EXPECT_EQ(validate(c), k.status);
    std::string expected = k.message;
    if (size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, p);
    if (size_t at = expected.find('#'); at != std::string::npos) {
      expected.replace(at, 1, id_file_of(p));
    }
    EXPECT_EQ(std::string(message), expected);
    EXPECT_EQ(nth_drive(c.get(), 0)->id_created, 0);
    EXPECT_STREQ(nth_drive(c.get(), 0)->id, k.id);
    if (k.file != nullptr) {
      EXPECT_EQ(read_whole(id_file_of(p)), k.file);
    }
  }
}

// The store writes three short lines: an ID file is read up to 4 KiB on
// disk (where Windows keeps each line feed as CR LF), and a larger one is no
// ID file of the store's, whatever its first line.
TEST_F(ValidateTest, IdFileIsReadUpTo4096Bytes) {
  const std::string id = "{0123ABCD-0000-1111-2222-333344445555}";
  const std::string head = id + "\nsrv\nlsu\n";
  std::string p = make_drive_dir(dir, "d");
  for (size_t size : {size_t{4096}, size_t{4097}}) {
    SCOPED_TRACE(size);
    write_whole(id_file_of(p), head + std::string(size - on_disk(head).size(), 'x'));
    Config c("st", "srv", "lsu", {assigned(id, p)});
    message[0] = '\0';
    if (size == 4096) {
      EXPECT_EQ(validate(c), 0) << message;
    } else {
      EXPECT_EQ(validate(c), store::kStatusInvalidArgument);
      EXPECT_EQ(std::string(message), "Transfer Drive ID file [" + id_file_of(p) +
                                          "] is not a regular file with one link of at most "
                                          "4096 bytes [id = " +
                                          id + "]");
    }
  }
  // A directory at the name is no ID file either.
  std::filesystem::remove(id_file_of(p));
  std::filesystem::create_directory(id_file_of(p));
  Config c("st", "srv", "lsu", {assigned(id, p)});
  EXPECT_EQ(validate(c), store::kStatusInvalidArgument);
  EXPECT_NE(std::string(message).find("is not a regular file"), std::string::npos) << message;
}

// Cleanup after a failed pass deletes a created ID file only while it is
// still the one the pass made: one replaced meanwhile (by another owner's)
// stays.
TEST_F(ValidateTest, CleanupKeepsAnIdFileThatIsNoLongerTheOneMade) {
  std::string p = make_drive_dir(dir, "d");
  Config c("st", "srv", "lsu", {unassigned(p)});
  ASSERT_EQ(validate(c), 0) << message;
  // The owner lines stay the same and only the ID line changes, so cleanup has to notice the
  // different ID. Leaving the file in place still counts as success.
  write_whole(id_file_of(p), "{OTHER}\nsrv\nlsu\n");
  EXPECT_EQ(cleanup_td_id_file(c.get(), 0), 0);
  EXPECT_EQ(read_whole(id_file_of(p)), "{OTHER}\nsrv\nlsu\n");
}

TEST_F(ValidateTest, OnlyTheFirstTdlistDrivesAreLookedAt) {
  Config c("st", "srv", "lsu");
  c.add(unassigned(dir.file("absent1")));
  c.add(unassigned(dir.file("absent2")));
  // Both listed paths are missing and would fail if looked at, so a status of 0 shows that a zero
  // or negative count visits no drive.
  c->tdlist = 0;
  EXPECT_EQ(validate(c), 0);
  c->tdlist = -3;
  EXPECT_EQ(validate(c), 0);
  EXPECT_STREQ(message, "");

  Config shorter("st", "srv", "lsu");
  std::string p = make_drive_dir(dir, "d1");
  shorter.add(unassigned(p));
  // The count promises three drives but the list holds one: the walk must also stop at the null
  // link.
  shorter->tdlist = 3;
  EXPECT_EQ(validate(shorter), 0) << message;
  EXPECT_TRUE(file_exists(id_file_of(p)));
}

TEST_F(ValidateTest, OverlongIdFileNameIsRefused) {
  // A drive path of 252 characters exists on every platform (Windows paths
  // end at 259); its ID file name, 258 characters, does not fit 255.
  std::string p = make_drive_dir(dir, std::string(252 - dir.path().size() - 1, 'a'));
  // The directory name is filled up to 252 characters, less the scratch path and one separator: a
  // scratch path of 20 characters gets 231 letters.
  ASSERT_EQ(p.size(), 252u);
  Config c("st", "srv", "lsu");
  c.add(unassigned(p));
  EXPECT_EQ(validate(c), store::kStatusOutOfSpace);
  std::string full = "Transfer Drive ID file name for path [" + p + "] is too long.";
  // The text before the path has 38 characters, so with the 252 of the path the message exceeds
  // the buffer. The first 255 characters are expected, which end inside the path.
  EXPECT_EQ(std::string(message), full.substr(0, sizeof message - 1));
  EXPECT_FALSE(file_exists(id_file_of(p)));
}

TEST_F(ValidateTest, MessageIsCutToTheGivenSize) {
  Config c("st", "srv", "lsu");
  c.add(unassigned(dir.file("absent")));
  char small[12];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(validate_transfer_drives(c.get(), small, 8), store::kStatusInvalidArgument);
  EXPECT_STREQ(small, "Transfe");
  EXPECT_EQ(small[8], 'x');
  EXPECT_EQ(validate_transfer_drives(c.get(), nullptr, 0), store::kStatusInvalidArgument);
  EXPECT_EQ(validate_transfer_drives(nullptr, small, 8), store::kStatusInvalidArgument);
}

// After a pass that created one ID file and compared two others, cleanup
// without the all flag deletes only the created one; with it, all of them.
TEST_F(ValidateTest, CleanupDeletesCreatedOrAllIdFiles) {
  Config c("st", "srv", "lsu");
  std::string known1 = make_drive_dir(dir, "k1");
  std::string known2 = make_drive_dir(dir, "k2");
  std::string fresh = make_drive_dir(dir, "n1");
  std::string beyond = make_drive_dir(dir, "beyond");
  write_whole(id_file_of(known1), "{K1}\nsrv\nlsu\n");
  write_whole(id_file_of(known2), "{K2}\nsrv\nlsu\n");
  write_whole(id_file_of(beyond), "{B}\nsrv\nlsu\n");
  c.add(assigned("{K1}", known1));
  c.add(unassigned(fresh));
  c.add(assigned("{K2}", known2));
  c.add(assigned("{B}", beyond));
  // A count of 3 leaves the fourth drive outside both validation and cleanup. The new drive stands
  // between two known ones, so cleanup must pass over a drive on either side of the one it
  // deletes.
  c->tdlist = 3;
  ASSERT_EQ(validate(c), 0) << message;
  ASSERT_TRUE(file_exists(id_file_of(fresh)));

  EXPECT_EQ(cleanup_td_id_file(c.get(), 0), 0);
  EXPECT_FALSE(file_exists(id_file_of(fresh)));
  EXPECT_TRUE(file_exists(id_file_of(known1)));
  EXPECT_TRUE(file_exists(id_file_of(known2)));

  // A file already gone is no failure.
  EXPECT_EQ(cleanup_td_id_file(c.get(), 1), 0);
  // This second cleanup ran with the all flag, so the files that were merely compared go too,
  // although the new drive's file had already been deleted by the first one.
  EXPECT_FALSE(file_exists(id_file_of(known1)));
  EXPECT_FALSE(file_exists(id_file_of(known2)));
  EXPECT_TRUE(file_exists(id_file_of(beyond)));  // not among the first tdlist drives
}

}  // namespace
}  // namespace vader::testing
