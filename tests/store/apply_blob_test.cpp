// Applying configuration blobs: write mode, fill mode and a round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

// The tests here that expect a refused name, path, drive group or null argument compare with this
// one status. An entry that is too long has a different one, kStatusOutOfSpace.
constexpr int32_t kInvalid = store::kStatusInvalidArgument;

// The five numeric defaults run from 1 to 5 without a repeat, so two fields swapped on the way
// through a blob or a file show up as a wrong number.
struct Header {
  std::string stype = "amazon";
  std::string sserver = "srv";
  std::string lsu = "lsu";
  // config_blob overwrites this with the number of drives it is given. A value set by a test has
  // an effect only when the test calls header_entries itself.
  int tdlist = 0;
  int mode = 1;
  int operation = 2;
  int state = 3;
  int networkop = 4;
  int localcachemode = 5;
};

// Puts tdlist last, so that drive groups appended to the result directly follow the count that
// announces them.
std::string header_entries(const Header& h) {
  return entry("TDC:stype", h.stype) + entry("TDC:sserver", h.sserver) + entry("TDC:LSU", h.lsu) +
         entry("TDC:mode", std::to_string(h.mode), "int") +
         entry("TDC:operation", std::to_string(h.operation), "int") +
         entry("TDC:state", std::to_string(h.state), "int") +
         entry("TDC:networkop", std::to_string(h.networkop), "int") +
         entry("TDC:localcachemode", std::to_string(h.localcachemode), "int") +
         entry("TDC:tdlist", std::to_string(h.tdlist), "int");
}

// These five entries make one complete drive group. Tests that need a broken group spell out the
// entries instead of calling this.
std::string drive_entries(const DriveSpec& d) {
  return entry("TDC:id", d.id) + entry("TDC:path", d.path) +
         entry("TDC:description", d.description) +
         entry("TDC:tdstate", std::to_string(d.tdstate), "int") +
         entry("TDC:sequence", std::to_string(d.sequence), "int");
}

// Takes the header by value, so the caller's tdlist keeps its old number. Two drives give tdlist=2
// and 9 + 2 * 5 = 19 entries; an empty list gives tdlist=0 and the nine header entries alone.
std::string config_blob(Header h, const std::vector<DriveSpec>& drives) {
  h.tdlist = static_cast<int>(drives.size());
  std::string blob = header_entries(h);
  for (const DriveSpec& d : drives) blob += drive_entries(d);
  return blob;
}

// Follows the next pointers and not tdlist, so comparing the size of the result with tdlist checks
// one against the other. A null head gives an empty vector.
std::vector<std::string> drive_ids(const transferdrive_config& c) {
  std::vector<std::string> ids;
  for (const transferdrive* d = c.drives; d != nullptr; d = d->next) ids.push_back(d->id);
  return ids;
}

// Lives outside the fixture and is not reset between tests, so a test that reads it has to set it
// to 0 first.
int validations = 0;
// Succeeds but still leaves a message, which shows whether a text written by a successful
// validation reaches the caller. The call is counted before the size check, so a refusal for a
// wrong size is counted too.
int32_t counting_validate(transferdrive_config*, char* message, int32_t size) {
  ++validations;
  // The validator has to be told the full size of the message area, 256 bytes including the
  // terminating zero. Any other size gives -1, which fails the status checks of the tests.
  if (size != 256) return -1;
  copy_text(message, static_cast<size_t>(size), "validated");
  return 0;
}
// Returns a number that none of the status constants used here supplies through the test itself,
// so 77 coming out of write can be traced to this function.
int32_t refusing_validate(transferdrive_config*, char* message, int32_t size) {
  copy_text(message, static_cast<size_t>(size), "refused by caller");
  return 77;
}

class ApplyBlobTest : public ::testing::Test {
 protected:
  ApplyBlobTest() : scoped_(&env_) {}

  // The null record selects write mode: configurations go to files in conf_ instead of into a
  // structure. A null validate leaves the default validation in force, which checks among other
  // things that the drive paths exist.
  int32_t write(const std::string& blob, td_validate_fn validate = nullptr) {
    return write_td_config_from_buf(blob.c_str(), conf_.path().c_str(), nullptr, validate, &err_);
  }
  // Reads back the configuration file of server and lsu.
  int32_t read_back(const std::string& sserver, const std::string& lsu, Config* out) {
    tderrmsg e{};
    // For "srv" and "lsu" the name is "td_srv_lsu". The message goes into a local structure, so
    // err_ still holds what the write under test left there.
    return read_td_config_file_to_var(conf_.file("td_" + sserver + "_" + lsu).c_str(), out->get(),
                                      &e);
  }
  // Creates the directory below drives_, apart from conf_, so ID files do not appear in
  // conf_.list().
  std::string drive(const std::string& name) { return make_drive_dir(drives_, name); }
  // Final files written in the configuration and drive directories, in order.
  std::vector<std::string> written() const { return written_files(env_); }

  ScratchDir conf_;
  ScratchDir drives_;
  // Members are constructed in the order of declaration and destroyed in reverse. env_ therefore
  // has to stand before scoped_, which holds its address: it exists before scoped_ is made and
  // outlives it.
  FaultEnv env_;
  platform::ScopedEnv scoped_;
  // Zeroed once per test, not before each write. A test that makes several calls may find an older
  // message here unless it clears the structure.
  tderrmsg err_{};
};

TEST_F(ApplyBlobTest, WritesOneConfigurationWithTwoNewDrives) {
  std::string p1 = drive("d1");
  std::string p2 = drive("d2");
  Header h;
  ASSERT_EQ(write(config_blob(h, {unassigned(p1), unassigned(p2, "second", 7, 9)})), 0)
      << err_.message;
  EXPECT_EQ(conf_.list(), std::vector<std::string>{"td_srv_lsu"});

  Config back("", "", "");
  ASSERT_EQ(read_back("srv", "lsu", &back), 0);
  EXPECT_STREQ(back->stype, "amazon");
  EXPECT_EQ(back->tdlist, 2);
  EXPECT_EQ(back->mode, 1);
  EXPECT_EQ(back->operation, 2);
  EXPECT_EQ(back->state, 3);
  EXPECT_EQ(back->networkop, 4);
  EXPECT_EQ(back->localcachemode, 5);
  std::vector<std::string> ids = drive_ids(*back.get());
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(read_whole(id_file_of(p1)), ids[0] + "\nsrv\nlsu\n");
  EXPECT_EQ(read_whole(id_file_of(p2)), ids[1] + "\nsrv\nlsu\n");
  EXPECT_STREQ(nth_drive(back.get(), 1)->description, "second");
  EXPECT_EQ(nth_drive(back.get(), 1)->tdstate, 7);
  EXPECT_EQ(nth_drive(back.get(), 1)->sequence, 9);
  // Each configuration's new ID files come before its configuration file,
  // after its intent record was synced; the record goes after that.
  EXPECT_EQ(written(),
            (std::vector<std::string>{id_file_of(p1), id_file_of(p2), conf_.file("td_srv_lsu")}));
  const std::vector<EnvCall>& calls = env_.record();
  auto first = [&](Op op, const std::string& name) {
    return std::find_if(
               calls.begin(), calls.end(),
               [&](const EnvCall& c) { return c.op == op && (c.name == name || c.to == name); }) -
           calls.begin();
  };
  const auto record_synced = first(Op::kSyncFile, conf_.file(".tdintent-td_srv_lsu"));
  EXPECT_LT(record_synced, first(Op::kCreateAt, conf_.file(".tdintent-td_srv_lsu")) + 3);
  EXPECT_LT(record_synced, first(Op::kLinkNewAt, id_file_of(p1)));
  const std::vector<std::string> removed = removed_files(env_);
  EXPECT_NE(std::find(removed.begin(), removed.end(), conf_.file(".tdintent-td_srv_lsu")),
            removed.end());
  EXPECT_EQ(conf_.list(), std::vector<std::string>{"td_srv_lsu"});
}

TEST_F(ApplyBlobTest, WritesEveryConfigurationInBlobOrder) {
  std::string p1 = drive("d1");
  std::string p3 = drive("d3");
  Header h1, h2, h3;
  h1.lsu = "l1";
  h2.lsu = "l2";
  h3.lsu = "l3";
  // The counts are 1, 0 and 1. The middle configuration is complete as soon as its tdlist=0 is
  // read, so it has to be written there without waiting for a drive entry, and before the third
  // one's ID file.
  std::string blob =
      config_blob(h1, {unassigned(p1)}) + config_blob(h2, {}) + config_blob(h3, {unassigned(p3)});
  ASSERT_EQ(write(blob), 0) << err_.message;
  EXPECT_EQ(written(), (std::vector<std::string>{id_file_of(p1), conf_.file("td_srv_l1"),
                                                 conf_.file("td_srv_l2"), id_file_of(p3),
                                                 conf_.file("td_srv_l3")}));
  Config middle("", "", "");
  ASSERT_EQ(read_back("srv", "l2", &middle), 0);
  EXPECT_EQ(middle->tdlist, 0);
  EXPECT_EQ(middle->drives, nullptr);
}

// The second drive's path is missing: its configuration is not written, the
// first drive's new ID file is deleted again, an earlier configuration stays
// and the blob's removals are not carried out.
TEST_F(ApplyBlobTest, FailingDriveUndoesItsConfigurationsIdFiles) {
  std::string p0 = drive("d0");
  std::string p1 = drive("d1");
  std::string doomed = conf_.file("td_srv_gone");
  // The target of the removal has to exist beforehand, otherwise its presence at the end would
  // prove nothing about the skipped removal step.
  write_whole(doomed, "TDC:tdlist=0\n");
  Header h0, h1;
  h0.lsu = "first";
  std::string missing = drives_.file("missing");
  // h1 keeps the default LSU, so its file would be "td_srv_lsu". Its good drive stands before the
  // missing one, which means an ID file may already have been made for p1 when the second path
  // fails.
  std::string blob = config_blob(h0, {unassigned(p0)}) +
                     config_blob(h1, {unassigned(p1), unassigned(missing)}) +
                     entry("TDC:TDconfigremove", "st|srv|gone");
  EXPECT_EQ(write(blob), kInvalid);
  EXPECT_EQ(std::string(err_.message), "Transfer Drive path [" + missing + "] doesn't exist.");
  EXPECT_FALSE(file_exists(id_file_of(p1)));
  EXPECT_FALSE(file_exists(conf_.file("td_srv_lsu")));
  // The undo reaches back only to the start of the failing configuration. What "first" wrote, its
  // ID file included, is kept, so a caller that gets an error may still find part of the blob
  // applied.
  EXPECT_TRUE(file_exists(id_file_of(p0)));
  EXPECT_TRUE(file_exists(conf_.file("td_srv_first")));
  EXPECT_TRUE(file_exists(doomed));
}

TEST_F(ApplyBlobTest, FailingValidationOrWriteIsPassedBack) {
  std::string p1 = drive("d1");
  Header h;
  // The validator's status and message have to come back unchanged, and the configuration must not
  // be written.
  EXPECT_EQ(write(config_blob(h, {unassigned(p1)}), &refusing_validate), 77);
  EXPECT_STREQ(err_.message, "refused by caller");
  EXPECT_TRUE(conf_.list().empty());

  // The configuration file cannot be written: the new ID file goes again.
  env_.fail(Op::kWrite, 1, ENOSPC, true, [&](const std::string& path) {
    // With a start position of 0, rfind can match only at the front of the path, so this is a test
    // for a prefix.
    return path.rfind(join_path(conf_.path(), ""), 0) == 0;
  });
  int32_t status = write(config_blob(h, {unassigned(p1)}));
  // The exact status is left open here. What counts is that the failure is reported with a text
  // and that the new ID file is gone.
  EXPECT_NE(status, 0);
  EXPECT_STRNE(err_.message, "");
  EXPECT_FALSE(file_exists(id_file_of(p1)));
  EXPECT_FALSE(file_exists(conf_.file("td_srv_lsu")));
}

TEST_F(ApplyBlobTest, CallersValidationReplacesTheDefault) {
  validations = 0;
  Header h;
  // The path does not exist: the default validation would refuse it.
  ASSERT_EQ(write(config_blob(
                      h, {unassigned(drives_.file("absent")), unassigned(drives_.file("absent2"))}),
                  &counting_validate),
            0);
  // The blob holds two drives but one configuration, and the validator receives the configuration
  // as a whole. The count is therefore 1 and not 2.
  EXPECT_EQ(validations, 1);
  // A successful write does not clear the message, so the validator's text survives. A caller has
  // to judge success by the status and not by an empty message.
  EXPECT_STREQ(err_.message, "validated");
  EXPECT_TRUE(file_exists(conf_.file("td_srv_lsu")));
}

TEST_F(ApplyBlobTest, GroupsBeyondTdlistAreIgnored) {
  std::string p1 = drive("d1");
  std::string extra = drive("extra");
  Header h1, h2;
  h1.tdlist = 1;
  h2.lsu = "next";
  // Built from the parts because config_blob would set tdlist to the real number of groups. With
  // tdlist=1 the configuration is complete after p1, and the five entries for extra belong to no
  // drive section. They must neither make an ID file nor disturb the header of the next
  // configuration.
  std::string blob = header_entries(h1) + drive_entries(unassigned(p1)) +
                     drive_entries(unassigned(extra)) + config_blob(h2, {});
  ASSERT_EQ(write(blob), 0) << err_.message;
  Config first("", "", "");
  ASSERT_EQ(read_back("srv", "lsu", &first), 0);
  EXPECT_EQ(first->tdlist, 1);
  // Stops the test before the next line would follow a null pointer.
  ASSERT_NE(first->drives, nullptr);
  EXPECT_EQ(first->drives->next, nullptr);
  EXPECT_FALSE(file_exists(id_file_of(extra)));
  EXPECT_TRUE(file_exists(conf_.file("td_srv_next")));
}

// A negative tdlist never completes: the configuration is not written, and
// the removal step still runs at the end of the blob.
TEST_F(ApplyBlobTest, NegativeTdlistIsNeverWritten) {
  std::string p1 = drive("d1");
  std::string doomed = conf_.file("td_srv_gone");
  write_whole(doomed, "TDC:tdlist=0\n");
  Header h;
  h.tdlist = -1;
  // Uses header_entries directly, since config_blob would replace the -1 by 1.
  std::string blob = header_entries(h) + drive_entries(unassigned(p1)) +
                     entry("TDC:TDconfigremove", "st|srv|gone");
  // The status is 0 although no configuration was written, so success alone does not tell a caller
  // that a file exists for what was sent.
  EXPECT_EQ(write(blob), 0) << err_.message;
  EXPECT_FALSE(file_exists(conf_.file("td_srv_lsu")));
  EXPECT_FALSE(file_exists(id_file_of(p1)));
  EXPECT_FALSE(file_exists(doomed));
}

TEST_F(ApplyBlobTest, IncompleteDriveGroupIsRefused) {
  std::string p1 = drive("d1");
  std::string doomed = conf_.file("td_srv_gone");
  write_whole(doomed, "TDC:tdlist=0\n");
  Header h;
  h.tdlist = 1;
  // A removal entry inside the drive section takes the place of a drive key.
  std::string blob = header_entries(h) + entry("TDC:id", "NULL") + entry("TDC:path", p1) +
                     entry("TDC:TDconfigremove", "st|srv|gone") + entry("TDC:tdstate", "1", "int") +
                     entry("TDC:sequence", "0", "int");
  EXPECT_EQ(write(blob), kInvalid);
  EXPECT_STREQ(err_.message,
               "write_config_file_from_buf: All fields of transfer drive not found in config blob");
  // The refusal ends the call before the removal step. The entry that spoiled the group is not
  // carried out either.
  EXPECT_TRUE(file_exists(doomed));
  EXPECT_FALSE(file_exists(conf_.file("td_srv_lsu")));
  EXPECT_FALSE(file_exists(id_file_of(p1)));
}

TEST_F(ApplyBlobTest, RemovalsRunAfterAllConfigurationsAreWritten) {
  std::string k = drive("k");
  // The ID file and the configuration below name each other: the drive belongs to (srv, old), and
  // td_srv_old lists {K} with this path. Removing the configuration is expected to delete the
  // drive's ID file along with it.
  write_whole(id_file_of(k), "{K}\nsrv\nold\n");
  write_whole(conf_.file("td_srv_old"), "TDC:tdlist=1\nTDC:id={K}\nTDC:path=" + k +
                                            "\nTDC:tdstate=0\nTDC:sequence=0\n"
                                            "TDC:description=x\n");
  Header h;
  std::string blob = entry("TDC:TDconfigremove", "st|srv|old") + config_blob(h, {});
  // The removal entry stands before the configuration: as a header entry it
  // is ignored by the pass, and it is carried out at the end.
  ASSERT_EQ(write(blob), 0) << err_.message;
  EXPECT_EQ(conf_.list(), std::vector<std::string>{"td_srv_lsu"});
  EXPECT_FALSE(file_exists(id_file_of(k)));
  // The files left at the end would be the same in either order, so the order is read from the
  // recorded events.
  const std::vector<std::string> events = file_events(env_);
  auto written_at = std::find(events.begin(), events.end(), "write " + conf_.file("td_srv_lsu"));
  auto removed_at = std::find(events.begin(), events.end(), "remove " + conf_.file("td_srv_old"));
  // Both events must have been found before their positions are compared. A missing removal would
  // give end(), and a written file would seem to come before it.
  ASSERT_NE(written_at, events.end());
  ASSERT_NE(removed_at, events.end());
  EXPECT_LT(written_at, removed_at);
}

TEST_F(ApplyBlobTest, OverlongEntryStopsThePass) {
  Header h1, h2;
  h1.lsu = "first";
  // One character over the limit of 255. The first configuration has been written when this entry
  // is reached, and the third, which would make "td_srv_lsu", is not reached any more. Hence
  // "td_srv_first" is the one file left.
  h2.lsu = std::string(256, 'l');
  std::string blob = config_blob(h1, {}) + config_blob(h2, {}) + config_blob(Header{}, {});
  EXPECT_EQ(write(blob), store::kStatusOutOfSpace);
  EXPECT_STREQ(err_.message,
               "write_config_file_from_buf: Entry [TDC:LSU] is longer than 255 characters");
  EXPECT_EQ(conf_.list(), std::vector<std::string>{"td_srv_first"});
}

TEST_F(ApplyBlobTest, AbsentArguments) {
  transferdrive_config record{};
  // Without a record the call is in write mode, where both the blob and the directory are
  // required.
  EXPECT_EQ(write_td_config_from_buf(nullptr, conf_.path().c_str(), nullptr, nullptr, &err_),
            kInvalid);
  EXPECT_EQ(write_td_config_from_buf("", nullptr, nullptr, nullptr, &err_), kInvalid);
  // An empty blob holds nothing to apply and gives 0. The message structure may be null.
  EXPECT_EQ(write_td_config_from_buf("", conf_.path().c_str(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fill_td_var_from_buf(nullptr, &record), kInvalid);
  EXPECT_EQ(fill_td_var_from_buf("", nullptr), kInvalid);
}

// --- Fill mode -------------------------------------------------------------

class FillTest : public ApplyBlobTest {
 protected:
  // Writes three configurations into the directory and gathers them.
  std::string gathered() {
    // Configuration i gets i - 1 drives, so the counts 0, 1 and 2 all occur. Its numbers are i, 10
    // + i, 20 + i, 30 + i and 40 + i: for i = 2 that is 2, 12, 22, 32 and 42. No number occurs
    // twice among the three, so a value from the wrong field or configuration is noticed.
    for (int i = 1; i <= 3; ++i) {
      Config c("amazon", "srv", "lsu" + std::to_string(i));
      c->mode = i;
      c->operation = 10 + i;
      c->state = 20 + i;
      c->networkop = 30 + i;
      c->localcachemode = 40 + i;
      for (int d = 0; d < i - 1; ++d) {
        // For i = 3 and d = 1 this gives the ID "{ID-31}" and the path "/drive/3/1". The paths
        // need not exist, since writing a single file from a structure does not look at them.
        c.add({"{ID-" + std::to_string(i) + std::to_string(d) + "}",
               "/drive/" + std::to_string(i) + "/" + std::to_string(d), "drive", d, 100 + d});
      }
      tderrmsg e{};
      EXPECT_EQ(write_td_config_file_from_var(conf_.file("td_srv_lsu" + std::to_string(i)).c_str(),
                                              c.get(), &e),
                0);
    }
    // The area has to start with a zero byte, because gathering appends behind the text that is
    // already there.
    std::vector<char> text(10240, '\0');
    tderrmsg e{};
    EXPECT_EQ(read_td_config_files_to_buf(text.data(), text.size(), "", conf_.path().c_str(), &e),
              0);
    return text.data();
  }
};

TEST_F(FillTest, FillsTheMatchingConfiguration) {
  std::string blob = gathered();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    // The three names are what the fill compares with the blob. The numbers and the drives are
    // what it brings back.
    Config c("amazon", "srv", "lsu" + std::to_string(i));
    // Starts without a list, so the drives counted below come from the fill.
    c->drives = nullptr;
    ASSERT_EQ(fill_td_var_from_buf(blob.c_str(), c.get()), 0);
    EXPECT_EQ(c->mode, i);
    EXPECT_EQ(c->operation, 10 + i);
    EXPECT_EQ(c->state, 20 + i);
    EXPECT_EQ(c->networkop, 30 + i);
    EXPECT_EQ(c->localcachemode, 40 + i);
    EXPECT_EQ(c->tdlist, i - 1);
    std::vector<std::string> ids = drive_ids(*c.get());
    // Has to hold before the loop, which indexes ids and the list up to i - 2.
    ASSERT_EQ(ids.size(), static_cast<size_t>(i - 1));
    for (int d = 0; d < i - 1; ++d) {
      const transferdrive* drive = nth_drive(c.get(), static_cast<size_t>(d));
      EXPECT_EQ(ids[static_cast<size_t>(d)], "{ID-" + std::to_string(i) + std::to_string(d) + "}");
      EXPECT_EQ(std::string(drive->path), "/drive/" + std::to_string(i) + "/" + std::to_string(d));
      EXPECT_STREQ(drive->description, "drive");
      EXPECT_EQ(drive->tdstate, d);
      EXPECT_EQ(drive->sequence, 100 + d);
    }
  }
}

TEST_F(FillTest, NoMatchingConfiguration) {
  std::string blob = gathered();
  const char* names[][3] = {
      {"other", "srv", "lsu1"}, {"amazon", "srv2", "lsu1"}, {"amazon", "srv", "lsu"}};
  for (const auto& n : names) {
    Config c(n[0], n[1], n[2]);
    EXPECT_EQ(fill_td_var_from_buf(blob.c_str(), c.get()), store::kStatusNoMatchingConfig);
    EXPECT_EQ(c->drives, nullptr);
    EXPECT_EQ(c->tdlist, 0);
  }
}

// Fill mode reads only: no validation, no configuration file, no removal,
// even with a directory given and removal entries in the blob.
TEST_F(FillTest, WritesValidatesAndRemovesNothing) {
  std::string k = drive("k");
  write_whole(id_file_of(k), "{K}\nsrv\nlsu\n");
  std::string fresh = drive("fresh");
  std::string doomed = conf_.file("td_srv_gone");
  write_whole(doomed, "TDC:tdlist=0\n");
  Header h;
  h.tdlist = 2;
  std::string removals =
      entry("TDC:TDremove", "st|srv|lsu|{K}|" + k) + entry("TDC:TDconfigremove", "st|srv|gone");
  // The matching configuration is complete; then one whose blob ends inside
  // its drive section.
  Header h2 = h;
  h2.lsu = "short";
  std::string blob = config_blob(h, {unassigned(fresh), assigned("{K}", k)}) + header_entries(h2) +
                     drive_entries(unassigned(fresh)) + removals;

  validations = 0;
  std::vector<std::string> before = conf_.list();
  for (const char* lsu : {"lsu", "short"}) {
    SCOPED_TRACE(lsu);
    Config c("amazon", "srv", lsu);
    // The record switches the call to fill mode, which overrides the directory and the validator
    // passed with it. The status is 0 for "short" as well: a group cut off by the end of the blob
    // is no error, unlike five entries that lack a key.
    EXPECT_EQ(write_td_config_from_buf(blob.c_str(), conf_.path().c_str(), c.get(),
                                       &counting_validate, &err_),
              0);
    // This is the count that the header announced. For "short" the blob holds one full group, so
    // code that walks the drives has to follow the list and not this number.
    EXPECT_EQ(c->tdlist, 2);
    Config again("amazon", "srv", lsu);
    EXPECT_EQ(fill_td_var_from_buf(blob.c_str(), again.get()), 0);
    // fill_td_var_from_buf has to give the same drives as the long call with a record.
    EXPECT_EQ(drive_ids(*again.get()), drive_ids(*c.get()));
  }
  EXPECT_EQ(validations, 0);
  EXPECT_EQ(conf_.list(), before);
  EXPECT_TRUE(file_exists(id_file_of(k)));
  EXPECT_FALSE(file_exists(id_file_of(fresh)));
  EXPECT_TRUE(written_files(env_).empty());
  EXPECT_TRUE(removed_files(env_).empty());
}

TEST_F(FillTest, MatchingConfigurationWithoutDrives) {
  Header h1, h2;
  h1.tdlist = 1;
  h2.lsu = "empty";
  h2.mode = 9;
  // The configuration without drives stands between two that have one. The fill has to step over
  // {P}, and stop before {Q} and before the last header, whose mode is 1 and would replace the 9.
  std::string blob = header_entries(h1) + drive_entries(assigned("{P}", "/p")) +
                     config_blob(h2, {}) + config_blob(h1, {assigned("{Q}", "/q")});
  Config c("amazon", "srv", "empty");
  EXPECT_EQ(fill_td_var_from_buf(blob.c_str(), c.get()), 0);
  EXPECT_EQ(c->tdlist, 0);
  EXPECT_EQ(c->drives, nullptr);
  EXPECT_EQ(c->mode, 9);
}

TEST_F(FillTest, IncompleteGroupOfTheMatchingConfiguration) {
  Header h;
  h.tdlist = 1;
  // The five entries are id, path, id, tdstate and sequence. The second id does not stand in for
  // the missing description, so the group is refused.
  std::string blob = header_entries(h) + entry("TDC:id", "{A}") + entry("TDC:path", "/a") +
                     entry("TDC:id", "{B}") + entry("TDC:tdstate", "1", "int") +
                     entry("TDC:sequence", "0", "int");
  Config c("amazon", "srv", "lsu");
  tderrmsg e{};
  // Fill mode needs no directory, so null is accepted here. In write mode the same argument is
  // refused.
  EXPECT_EQ(write_td_config_from_buf(blob.c_str(), nullptr, c.get(), nullptr, &e), kInvalid);
  EXPECT_STREQ(e.message,
               "write_config_file_from_buf: All fields of transfer drive not found in config blob");
  // The broken group is not handed over in part.
  EXPECT_EQ(c->drives, nullptr);
}

// --- Names first -------------------------------------------------------------

// A blob whose second configuration has a name that the writer refuses is
// refused before any drive of it is validated: no ID file is made and none
// of its configurations is written.
TEST_F(ApplyBlobTest, NamesAreCheckedBeforeAnyDriveIsValidated) {
  struct Case {
    const char* what;
    std::string sserver;
    std::string lsu;
    std::string message;
    int32_t status;
  };
  const Case cases[] = {
      {"a separator", "a/b", "lsu",
       "write_config_file_from_var: Value of [TDC:sserver] is not a name: only letters, digits "
       "and . _ - : @ + are allowed, at most 255 of them",
       2060031},
      {"a line feed", "srv", "l\nx",
       "write_config_file_from_var: Value of [TDC:LSU] is not a name: only letters, digits and "
       ". _ - : @ + are allowed, at most 255 of them",
       2060031},
      {"an empty name", "", "lsu", "write_config_file_from_var: Invalid storage server name []",
       2060001},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string p1 = drive("d1");
    std::string p2 = drive("d2");
    Header good;
    Header bad;
    bad.sserver = k.sserver;
    bad.lsu = k.lsu;
    validations = 0;
    std::memset(&err_, 0, sizeof err_);
    const std::string blob =
        config_blob(good, {unassigned(p1)}) + config_blob(bad, {unassigned(p2)});
    EXPECT_EQ(write(blob), k.status);
    EXPECT_EQ(std::string(err_.message), k.message);
    EXPECT_FALSE(file_exists(id_file_of(p1)));
    EXPECT_FALSE(file_exists(id_file_of(p2)));
    EXPECT_TRUE(conf_.list().empty());
    EXPECT_EQ(write(blob, counting_validate), k.status);
    EXPECT_EQ(validations, 0);
  }
}

// ("a", "b_c") names the file of ("a_b", "c"): applying it leaves that
// configuration and its drives alone, and makes no ID file for its own.
TEST_F(ApplyBlobTest, ConfigurationWhoseFileBelongsToAnotherIsRefusedFirst) {
  std::string theirs = drive("theirs");
  // The drive already has an ID, so its ID file has to be there and name the same owner before the
  // configuration can be applied.
  write_whole(id_file_of(theirs), "{T}\na_b\nc\n");
  Header owner;
  owner.sserver = "a_b";
  owner.lsu = "c";
  ASSERT_EQ(write(config_blob(owner, {assigned("{T}", theirs)})), 0) << err_.message;
  // Both pairs of names lead to "td_a_b_c". The content is kept to show that the refused call did
  // not rewrite the file.
  const std::string before = read_whole(conf_.file("td_a_b_c"));

  std::string mine = drive("mine");
  Header other;
  other.sserver = "a";
  other.lsu = "b_c";
  EXPECT_EQ(write(config_blob(other, {unassigned(mine)})), kInvalid);
  EXPECT_EQ(std::string(err_.message), "write_config_file_from_var: Configuration file [" +
                                           conf_.file("td_a_b_c") +
                                           "] belongs to [a_b / c], not to [a / b_c]");
  EXPECT_FALSE(file_exists(id_file_of(mine)));
  EXPECT_EQ(read_whole(conf_.file("td_a_b_c")), before);
  EXPECT_EQ(read_whole(id_file_of(theirs)), "{T}\na_b\nc\n");
}

// The README's backup example: the gather of a directory applied to
// another one. The local cache drive file, a file with an invalid drive
// group and one that is not a regular file are no configurations: only the
// real one arrives, and no "td__" is written.
TEST_F(ApplyBlobTest, GatheredBlobAppliedElsewhereWritesNoPhantomConfiguration) {
  std::string p = drive("d");
  Header h;
  ASSERT_EQ(write(config_blob(h, {unassigned(p)})), 0) << err_.message;
  localcachedrive cache{};
  std::strcpy(cache.ldrive, "/cache");
  ASSERT_EQ(write_local_cache_drives_from_var(&cache, conf_.path().c_str(), &err_), 0);
  // The group has "oops" where the path should be. The file is regular and its name fits, so it
  // can be recognised as unusable only by reading it.
  write_whole(conf_.file("td_x_bad"),
              "TDC:stype=t\nTDC:sserver=x\nTDC:LSU=bad\nTDC:tdlist=1\nTDC:id=A\nTDC:oops=1\n"
              "TDC:tdstate=1\nTDC:sequence=2\nTDC:description=d\n");
  std::filesystem::create_directory(conf_.file("td_y_dir"));

  std::vector<char> text(10240, '\0');
  tderrmsg e{};
  ASSERT_EQ(read_td_config_files_to_buf(text.data(), text.size(), "", conf_.path().c_str(), &e), 0);
  ScratchDir other;
  EXPECT_EQ(write_td_config_from_buf(text.data(), other.path().c_str(), nullptr, nullptr, &err_), 0)
      << err_.message;
  EXPECT_EQ(other.list(), std::vector<std::string>{"td_srv_lsu"});
  // Equal bytes mean that the drive kept the ID it was given at the first write. Applying the blob
  // elsewhere must not make a new one.
  EXPECT_EQ(other.read("td_srv_lsu"), conf_.read("td_srv_lsu"));
}

// --- Round trip ------------------------------------------------------------

TEST_F(ApplyBlobTest, RoundTripThroughFilesAndBlobs) {
  std::string known = drive("known");
  // The kept drive needs its ID file in advance, with the owner under which the blob sends it.
  write_whole(id_file_of(known), "{KNOWN}\nsrv\nlsuA\n");
  std::string fresh1 = drive("fresh1");
  std::string fresh2 = drive("fresh2");
  Header a, b, c;
  a.lsu = "lsuA";
  // The changed numbers add a zero here and a negative value below, which have to come through
  // both text forms unharmed.
  a.mode = 0;
  b.lsu = "lsuB";
  b.stype = "azure";
  b.sserver = "srv";
  c.lsu = "lsuC";
  c.localcachemode = -7;
  std::vector<DriveSpec> drives_a = {{"{KNOWN}", known, "kept drive", 3, 1},
                                     unassigned(fresh1, "new one", 0, 2)};
  std::vector<DriveSpec> drives_c = {unassigned(fresh2, "another", 5, 8)};
  std::string sent = config_blob(a, drives_a) + config_blob(b, {}) + config_blob(c, drives_c);
  ASSERT_EQ(write(sent), 0) << err_.message;

  std::vector<char> text(10240, '\0');
  tderrmsg e{};
  // The filter "srv" is part of all three file names, so the blob holds the three configurations
  // in whatever order the directory lists them.
  ASSERT_EQ(read_td_config_files_to_buf(text.data(), text.size(), "srv", conf_.path().c_str(), &e),
            0);
  std::string blob = text.data();

  // What each configuration was sent with; new drives carry the IDs that
  // their ID files were given.
  drives_a[1].id = read_whole(id_file_of(fresh1)).substr(0, 38);
  drives_c[0].id = read_whole(id_file_of(fresh2)).substr(0, 38);
  const std::pair<Header, std::vector<DriveSpec>> expected[] = {
      {a, drives_a}, {b, {}}, {c, drives_c}};
  for (const auto& [h, ds] : expected) {
    // Each configuration is looked up by its names, so the order in the gathered blob does not
    // matter.
    SCOPED_TRACE(h.lsu);
    Config got(h.stype, h.sserver, h.lsu);
    ASSERT_EQ(fill_td_var_from_buf(blob.c_str(), got.get()), 0);
    EXPECT_EQ(got->mode, h.mode);
    EXPECT_EQ(got->operation, h.operation);
    EXPECT_EQ(got->state, h.state);
    EXPECT_EQ(got->networkop, h.networkop);
    EXPECT_EQ(got->localcachemode, h.localcachemode);
    EXPECT_EQ(got->tdlist, static_cast<int32_t>(ds.size()));
    // Checked before the loop, so that nth_drive is not asked for a drive beyond the end of the
    // list.
    ASSERT_EQ(drive_ids(*got.get()).size(), ds.size());
    for (size_t i = 0; i < ds.size(); ++i) {
      const transferdrive* d = nth_drive(got.get(), i);
      EXPECT_EQ(d->path, ds[i].path);
      EXPECT_EQ(d->id, ds[i].id);
      EXPECT_EQ(d->description, ds[i].description);
      EXPECT_EQ(d->tdstate, ds[i].tdstate);
      EXPECT_EQ(d->sequence, ds[i].sequence);
    }
  }
}

}  // namespace
}  // namespace vader::testing
