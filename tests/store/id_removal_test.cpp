// Drive IDs and their ID files at removal: the digits an ID is made of, an
// ID file that another removal deleted a moment before, and a drive of a
// configuration that has no ID file at all.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "store/id_files.h"

namespace vader::testing {
namespace {

bool is_id_file(const std::string& name) {
  return name.size() >= 5 && name.compare(name.size() - 5, 5, "td_id") == 0;
}

// Each of the sixteen digits is one that random bytes can give.
TEST(GeneratedId, UsesAllSixteenHexadecimalDigits) {
  FaultEnv env;
  env.random = [](void* buf, size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < len; ++i) p[i] = static_cast<unsigned char>(0x10 * (2 * i + 1) + 2 * i);
    return 0;
  };
  platform::ScopedEnv scoped(&env);
  char id[39];
  ASSERT_EQ(store::generate_td_id(id), 0);
  std::set<char> digits;
  for (const char* c = id; *c != '\0'; ++c) {
    if (*c != '{' && *c != '}' && *c != '-') digits.insert(*c);
  }
  EXPECT_EQ(std::string(digits.begin(), digits.end()), "0123456789ABCDEF") << id;
}

class IdRemovalTest : public ::testing::Test {
 protected:
  IdRemovalTest() : scoped_(&env_) {}

  std::string drive(const std::string& name, const std::string& id) {
    std::string p = make_drive_dir(dir_, name);
    write_whole(id_file_of(p), id + "\nsrv\nlsu\n");
    return p;
  }
  // A removal that finds the ID file it checked gone when it deletes it, as
  // when another removal of the same drive came first.
  void lose_id_files_just_before_deletion() {
    env_.before = [](int, const EnvCall& c) {
      if (c.op != Op::kRemoveAt || !is_id_file(c.name)) return 0;
      std::filesystem::remove(c.name);
      return ENOENT;
    };
  }
  int32_t remove(const std::string& blob) {
    return remove_transfer_drive_config(blob.c_str(), dir_.path().c_str(), &err_);
  }

  ScratchDir dir_;
  FaultEnv env_;
  platform::ScopedEnv scoped_;
  tderrmsg err_{};
};

TEST_F(IdRemovalTest, IdFileGoneJustBeforeItsDeletionCountsAsRemoved) {
  const std::string d1 = drive("d1", "{D1}");
  lose_id_files_just_before_deletion();
  EXPECT_EQ(remove(entry("TDC:TDremove", "st|srv|lsu|{D1}|" + d1)), 0);
  EXPECT_STREQ(
      err_.message,
      ("Delete : Removing Transfer Drive ID file for drive [" + d1 + "] ID [{D1}] ").c_str());

  const std::string d2 = drive("d2", "{D2}");
  write_whole(dir_.file("td_srv_lsu"),
              "TDC:stype=st\nTDC:sserver=srv\nTDC:LSU=lsu\nTDC:mode=1\nTDC:operation=0\n"
              "TDC:state=0\nTDC:networkop=0\nTDC:localcachemode=0\nTDC:tdlist=1\n"
              "TDC:id={D2}\nTDC:path=" +
                  d2 + "\nTDC:tdstate=1\nTDC:sequence=0\nTDC:description=x\n");
  err_ = tderrmsg{};
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), 0);
  EXPECT_STREQ(err_.message, ("Delete : Removing Transfer Drive config [" +
                              dir_.file("td_srv_lsu") + "] for [st / srv / lsu]")
                                 .c_str());
  EXPECT_FALSE(file_exists(dir_.file("td_srv_lsu")));
}

// A drive whose ID file is already gone has nothing left to keep: the
// configuration's removal says what it removed, not that a file was kept.
TEST_F(IdRemovalTest, DriveWithoutAnIdFileGetsTheConfigurationsRemovalMessage) {
  const std::string bare = make_drive_dir(dir_, "bare");
  write_whole(dir_.file("td_srv_lsu"),
              "TDC:stype=st\nTDC:sserver=srv\nTDC:LSU=lsu\nTDC:mode=1\nTDC:operation=0\n"
              "TDC:state=0\nTDC:networkop=0\nTDC:localcachemode=0\nTDC:tdlist=1\n"
              "TDC:id={B}\nTDC:path=" +
                  bare + "\nTDC:tdstate=1\nTDC:sequence=0\nTDC:description=x\n");
  EXPECT_EQ(remove(entry("TDC:TDconfigremove", "st|srv|lsu")), 0);
  EXPECT_STREQ(err_.message, ("Delete : Removing Transfer Drive config [" +
                              dir_.file("td_srv_lsu") + "] for [st / srv / lsu]")
                                 .c_str());
}

}  // namespace
}  // namespace vader::testing
