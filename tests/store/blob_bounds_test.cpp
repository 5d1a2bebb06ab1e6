// Where blob reading ends: broken entries at the end of a blob, numbers
// longer than any machine word, the local cache removal text wherever it
// stands, and a local cache "directory" that is a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "vaderavovoririz/blob_scan.h"

namespace vader::testing {
namespace {

// A broken entry is passed over and counted, however many follow each other
// and wherever they stand: none of them is the end of the blob.
TEST(BlobScan, EveryBrokenEntryIsSkippedAndCounted) {
  struct Case {
    const char* what;
    std::string blob;
    std::vector<std::string> keys;
    size_t skipped;
  };
  const std::string good = "name=TDC:a,description=d,type=int,value=1,fixed=n;";
  const std::vector<Case> cases = {
      {"two at the end", good + "name=TDC:b;name=TDC:c,description=d", {"TDC:a"}, 2},
      {"three at the end, the last one cut in its key",
       good + "name=TDC:b;name=TDC:c,value;name=TDC:d",
       {"TDC:a"},
       3},
      {"only broken ones", "name=TDC:x;name=TDC:y;", {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    blob::Scanner scan(c.blob);
    blob::Entry e;
    std::vector<std::string> keys;
    while (scan.next("TDC:", &e) == blob::Scanner::kFound) keys.emplace_back(e.key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(scan.skipped(), c.skipped);
  }
}

TEST(BlobScan, NumbersBeyond64BitsStopAtTheLimit) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"18446744073709551616", 2147483647},  // 2^64
      {"99999999999999999999999999999999", 2147483647},
      {"-18446744073709551617", -2147483647 - 1},
      {"-99999999999999999999999999999999", -2147483647 - 1},
      {"  +340282366920938463463374607431768211456x", 2147483647},  // 2^128
  };
  for (const Case& c : cases) EXPECT_EQ(blob::int_value(c.text), c.value) << c.text;
}

class LocalCacheRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(write_local_cache_drives_from_buf(
                  (entry("TDC:ldlist", "1", "int") + entry("TDC:ldrive", "/cache")).c_str(),
                  dir_.path().c_str(), nullptr, &err_),
              0);
    ASSERT_TRUE(dir_.exists("td_local_cache_drives"));
  }
  ScratchDir dir_;
  tderrmsg err_{};
};

// The text asks for the list to go wherever it stands in the blob, inside
// another entry's value included; without it nothing goes.
TEST_F(LocalCacheRemovalTest, TheTextAnywhereRemovesTheList) {
  struct Case {
    const char* what;
    std::string blob;
    bool removes;
  };
  const std::vector<Case> cases = {
      {"an entry of its own, without a value", "name=TDC:LDconfigremove;", true},
      {"inside a value", entry("TDC:ldrive", "name=TDC:LDconfigremove"), true},
      {"another key that begins like it", entry("TDC:LDconfig", "x"), false},
      {"in lower case", entry("TDC:ldconfigremove", "x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(remove_local_cache_drive_config(c.blob.c_str(), dir_.path().c_str(), &err_), 0);
    EXPECT_EQ(dir_.exists("td_local_cache_drives"), !c.removes);
  }
}

// A "directory" that is a regular file holds no list: there is nothing to
// remove, and the file stays as it is.
TEST_F(LocalCacheRemovalTest, ADirectoryThatIsAFileHoldsNoList) {
  dir_.write("plain", "not a directory");
  EXPECT_EQ(
      remove_local_cache_drive_config("name=TDC:LDconfigremove", dir_.file("plain").c_str(), &err_),
      0);
  EXPECT_STREQ(err_.message, "");
  EXPECT_EQ(dir_.read("plain"), "not a directory");
}

}  // namespace
}  // namespace vader::testing
