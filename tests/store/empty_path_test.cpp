// An empty path names no directory and no file. Opened as it is, it would
// be the working directory: validation would claim it, a removal would
// delete its ID file and a write would put a file and its lock there. Each
// case runs from a working directory that holds an ID file of the very
// configuration it names, so that taking "" for "." would succeed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

constexpr char kIdText[] = "{A}\nsrv\nlsu\n";

class EmptyPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_whole(id_file_of(cwd_.path()), kIdText);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(cwd_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    // Whatever the call did, the working directory is as it was.
    EXPECT_EQ(cwd_.list(), std::vector<std::string>{"td_id"});
    EXPECT_EQ(cwd_.read_text("td_id"), kIdText);
  }

  ScratchDir cwd_;    // the working directory during the call
  ScratchDir store_;  // the configuration directory
  std::filesystem::path previous_;
  tderrmsg err_{};
};

TEST_F(EmptyPathTest, ValidationOfAnEmptyDrivePathFindsNoDirectory) {
  struct Row {
    const char* what;
    DriveSpec drive;
  };
  const std::vector<Row> rows = {
      {"known drive whose ID the working directory carries", assigned("{A}", "")},
      {"new drive", unassigned("")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Config config("st", "srv", "lsu", {row.drive});
    char message[256] = {};
    EXPECT_EQ(validate_transfer_drives(config.get(), message, sizeof message),
              store::kStatusInvalidArgument);
    EXPECT_STREQ(message, "Transfer Drive path [] doesn't exist.");
  }
}

TEST_F(EmptyPathTest, ConfigurationRemovalLeavesTheWorkingDirectorysIdFile) {
  const std::string file = store_.file("td_srv_lsu");
  write_whole(file,
              "TDC:stype=st\nTDC:sserver=srv\nTDC:LSU=lsu\nTDC:mode=1\nTDC:operation=0\n"
              "TDC:state=0\nTDC:networkop=0\nTDC:localcachemode=0\nTDC:tdlist=1\n"
              "TDC:id={A}\nTDC:path=\nTDC:tdstate=1\nTDC:sequence=0\nTDC:description=x\n");
  const std::string blob = entry("TDC:TDconfigremove", "st|srv|lsu");
  remove_transfer_drive_config(blob.c_str(), store_.path().c_str(), &err_);
  // The configuration itself is gone; the ID file in the working directory
  // (checked on tear-down) is no drive of it.
  EXPECT_FALSE(file_exists(file));
}

TEST_F(EmptyPathTest, WriteToAnEmptyConfigurationPathIsRefused) {
  Config config("st", "srv", "lsu", {assigned("{A}", store_.path())});
  EXPECT_EQ(write_td_config_file_from_var("", config.get(), &err_), store::kStatusInvalidArgument);
}

}  // namespace
}  // namespace vader::testing
