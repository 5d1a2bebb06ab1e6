// The names check on its own: it refuses a blob exactly where blob
// application refuses it before validating any drive, with the same status
// and message, and it changes nothing: no drive is validated, no ID file
// made, no configuration written.
#include "store/name_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

std::string blob_of(Config& c) {
  std::vector<char> area(1 << 16, '\0');
  uint64_t room = area.size();
  EXPECT_EQ(write_td_var_to_buf(area.data(), room, c.get()), 0);
  return area.data();
}

struct CheckCase {
  const char* what;
  // The blob's configurations as (storage server, LSU); each has one new
  // drive, which validation would give an ID file.
  std::vector<std::pair<std::string, std::string>> names;
  bool foreign_file;  // "td_a_b_c" holds configuration a_b / c
  bool cut_last;      // the last configuration ends in an incomplete drive group
  int32_t status;     // the check's, and blob application's when not 0
};

TEST(NameCheck, RefusesWhereBlobApplicationDoesAndChangesNothing) {
  const int32_t invalid = static_cast<int32_t>(kStatusInvalidArgument);
  const std::vector<CheckCase> cases = {
      {"good names", {{"srv", "lsu1"}, {"srv", "lsu2"}}, false, false, 0},
      {"a later configuration breaks the name rule",
       {{"srv", "lsu1"}, {"srv", "a b"}},
       false,
       false,
       2060031},
      {"an empty storage server", {{"srv", "lsu1"}, {"", "lsu2"}}, false, false, invalid},
      {"a name that makes a lock file's name",
       {{"srv", "lsu1"}, {"srv", "x_tdlock"}},
       false,
       false,
       invalid},
      {"a file of another configuration at the name",
       {{"srv", "lsu1"}, {"a", "b_c"}},
       true,
       false,
       invalid},
      {"the same configuration's own file", {{"a_b", "c"}}, true, false, 0},
      {"a breach after a cut is not reached", {{"srv", "lsu1"}, {"srv", "a b"}}, false, true, 0},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir conf;
    ScratchDir drives;
    const std::string drive = make_drive_dir(drives, "d");
    if (c.foreign_file) {
      Config own("t", "a_b", "c");
      tderrmsg err{};
      ASSERT_EQ(
          write_td_config_file_from_var("t", "a_b", "c", conf.path().c_str(), own.get(), &err), 0);
    }
    std::string blob;
    for (size_t i = 0; i < c.names.size(); ++i) {
      Config config("t", c.names[i].first, c.names[i].second, {unassigned(drive)});
      std::string one = blob_of(config);
      if (c.cut_last && i + 1 == c.names.size()) {
        one = one.substr(0, one.rfind("name=TDC:sequence"));
      }
      blob += one;
    }
    const std::vector<std::string> before = conf.list();

    tderrmsg check_err{};
    EXPECT_EQ(store::check_blob_names(blob.c_str(), conf.path().c_str(), &check_err), c.status);
    EXPECT_EQ(conf.list(), before);
    EXPECT_FALSE(file_exists(id_file_of(drive)));
    if (c.status == 0) continue;
    tderrmsg apply_err{};
    EXPECT_EQ(
        write_td_config_from_buf(blob.c_str(), conf.path().c_str(), nullptr, nullptr, &apply_err),
        c.status);
    EXPECT_STREQ(check_err.message, apply_err.message);
    EXPECT_FALSE(file_exists(id_file_of(drive)));
  }
}

// The check validates nothing: a drive that validation would refuse (it is
// no directory) passes it.
TEST(NameCheck, ValidatesNoDrive) {
  ScratchDir conf;
  Config config("t", "srv", "lsu", {unassigned(conf.file("missing"))});
  const std::string blob = blob_of(config);
  tderrmsg err{};
  EXPECT_EQ(store::check_blob_names(blob.c_str(), conf.path().c_str(), &err), 0);
  EXPECT_STREQ(err.message, "");
  EXPECT_TRUE(conf.list().empty());
  EXPECT_EQ(store::check_blob_names(nullptr, conf.path().c_str(), nullptr),
            static_cast<int32_t>(kStatusInvalidArgument));
  EXPECT_EQ(store::check_blob_names(blob.c_str(), nullptr, nullptr),
            static_cast<int32_t>(kStatusInvalidArgument));
}

}  // namespace
}  // namespace vader::testing
