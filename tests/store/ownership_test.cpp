// A configuration file belongs to the storage server and LSU that it names.
// Blob application refuses to write over one that names others, whichever
// part differs and wherever in the blob its configuration comes, before any
// configuration of the blob is written or any drive claimed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

constexpr int32_t kInvalid = store::kStatusInvalidArgument;

std::string blob_of(const std::string& sserver, const std::string& lsu,
                    const std::vector<std::string>& new_drives) {
  std::string b = entry("TDC:stype", "st") + entry("TDC:sserver", sserver) + entry("TDC:LSU", lsu) +
                  entry("TDC:tdlist", std::to_string(new_drives.size()), "int");
  for (const std::string& path : new_drives) {
    b += entry("TDC:id", "NULL") + entry("TDC:path", path) + entry("TDC:description", "d") +
         entry("TDC:tdstate", "0", "int") + entry("TDC:sequence", "0", "int");
  }
  return b;
}

// The text of a configuration file that names sserver and lsu.
std::string file_naming(const std::string& sserver, const std::string& lsu) {
  return "TDC:stype=st\nTDC:sserver=" + sserver + "\nTDC:LSU=" + lsu +
         "\nTDC:mode=1\nTDC:operation=0\nTDC:state=0\nTDC:networkop=0\nTDC:localcachemode=0\n"
         "TDC:tdlist=0\n";
}

class OwnershipTest : public ::testing::Test {
 protected:
  ScratchDir conf_;
  tderrmsg err_{};
};

TEST_F(OwnershipTest, AForeignFileStopsTheWholeBlob) {
  struct Case {
    const char* what;
    std::string file;     // the name of the file already there
    std::string in_file;  // what it holds
    std::string sserver;  // the blob's configuration for that file
    std::string lsu;
    bool with_drive;
  };
  const std::vector<Case> cases = {
      {"same server, another LSU", "td_srv_lsu2", file_naming("srv", "other"), "srv", "lsu2", true},
      {"another server, same LSU", "td_srv_lsu2", file_naming("srv9", "lsu2"), "srv", "lsu2", true},
      {"the later configuration has no drives", "td_srv_lsu2", file_naming("srv", "other"), "srv",
       "lsu2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir conf;
    ScratchDir drives;
    write_whole(join_path(conf.path(), c.file), c.in_file);
    const std::string first = make_drive_dir(drives, "first");
    const std::string later = make_drive_dir(drives, "later");
    // The foreign file's configuration comes second: the first one is not
    // written either, and no drive of either is claimed.
    const std::string blob =
        blob_of("srv", "lsu1", {first}) +
        blob_of(c.sserver, c.lsu,
                c.with_drive ? std::vector<std::string>{later} : std::vector<std::string>{});
    tderrmsg err{};
    EXPECT_EQ(write_td_config_from_buf(blob.c_str(), conf.path().c_str(), nullptr, nullptr, &err),
              kInvalid);
    EXPECT_EQ(read_whole(join_path(conf.path(), c.file)), c.in_file);
    EXPECT_EQ(conf.list(), std::vector<std::string>{c.file});
    EXPECT_FALSE(file_exists(id_file_of(first)));
    EXPECT_FALSE(file_exists(id_file_of(later)));
  }
}

// Written one configuration at a time, by name, the file of the same
// server with another LSU stays too.
TEST_F(OwnershipTest, WriteByNamesKeepsTheFileOfAnotherLsu) {
  const std::string file = conf_.file("td_srv_lsu");
  write_whole(file, file_naming("srv", "other"));
  Config config("st", "srv", "lsu");
  EXPECT_EQ(
      write_td_config_file_from_var("st", "srv", "lsu", conf_.path().c_str(), config.get(), &err_),
      kInvalid);
  EXPECT_EQ(read_whole(file), file_naming("srv", "other"));
}

}  // namespace
}  // namespace vader::testing
