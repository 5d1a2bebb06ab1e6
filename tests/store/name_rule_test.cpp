// The name rule of storage servers and LSUs at every entry that takes names:
// letters, digits and . _ - : @ +, at most 255 characters. A name that
// breaks it is refused with 2060031 before anything is written; files made
// with other names before stay readable.
#include "store/name_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

constexpr int32_t kRule = 2060031;

struct NameCase {
  std::string name;
  bool allowed;
};

// Names that a blob entry and a removal value can carry (no "," or "|").
std::vector<NameCase> name_cases() {
  std::vector<NameCase> cases = {
      {"srv", true},        {"Srv-1.a_b@c+d", true},
      {"0123456789", true}, {std::string(256, 'n'), false},
      {"a b", false},       {"srv;reboot", false},
      {"$(id)", false},     {"a>b", false},
      {"a<b", false},       {"`x`", false},
      {"a'b", false},       {"a\"b", false},
      {"a\\b", false},      {"a/b", false},
      {"a\tb", false},      {"a*b", false},
      {"a=b", false},       {"caf\xc3\xa9", false},
  };
  // A colon keeps the rule; on Windows it is still no file name's own.
  if (platform::default_env().plain_name("a:b")) cases.push_back({"a:b", true});
  return cases;
}

class NameRuleTest : public ::testing::Test {
 protected:
  ScratchDir conf_;
  ScratchDir drives_;
  tderrmsg err_{};
};

TEST(NameRule, Characters) {
  for (const NameCase& c : name_cases()) {
    EXPECT_EQ(store::keeps_name_rule(c.name), c.allowed) << c.name;
  }
  EXPECT_TRUE(store::keeps_name_rule(std::string(255, 'n')));
  EXPECT_TRUE(store::keeps_name_rule(""));  // refused by the writers on its own
  EXPECT_EQ(store::name_rule_breach("ok", "not ok"), std::string(store::kLsuKey));
  EXPECT_EQ(store::name_rule_breach("not ok", "not ok"), std::string(store::kServerKey));
  EXPECT_EQ(store::name_rule_breach("ok", "ok"), nullptr);
}

// Each name as storage server and as LSU, at the writer by names, blob
// application, validation and removal.
TEST_F(NameRuleTest, EveryEntryThatTakesNamesRefusesWhatBreaksTheRule) {
  for (const NameCase& c : name_cases()) {
    for (bool as_server : {true, false}) {
      SCOPED_TRACE((as_server ? "server " : "LSU ") + c.name);
      const std::string sserver = as_server ? c.name : "srv";
      const std::string lsu = as_server ? "lsu" : c.name;
      const std::string key = as_server ? "TDC:sserver" : "TDC:LSU";
      const int32_t expected = c.allowed ? 0 : kRule;
      ScratchDir conf;
      ScratchDir drives;
      const std::string drive = make_drive_dir(drives, "d");

      // Writer by names.
      Config record("t", sserver, lsu);
      tderrmsg err{};
      EXPECT_EQ(write_td_config_file_from_var("t", sserver.c_str(), lsu.c_str(),
                                              conf.path().c_str(), record.get(), &err),
                expected);
      if (!c.allowed) {
        EXPECT_EQ(std::string(err.message),
                  "write_config_file_from_var: Value of [" + key +
                      "] is not a name: only letters, digits and . _ - : @ + are allowed, at "
                      "most 255 of them");
        EXPECT_TRUE(conf.list().empty());
      }

      // Validation of a new drive.
      Config fresh("t", sserver, lsu, {unassigned(drive)});
      char message[256] = "";
      EXPECT_EQ(validate_transfer_drives(fresh.get(), message, sizeof message), expected);
      EXPECT_EQ(file_exists(id_file_of(drive)), c.allowed);
      if (!c.allowed) {
        EXPECT_EQ(std::string(message).substr(0, 40),
                  ("validate_transfer_drives: Value of [" + key + "]").substr(0, 40));
      }
      if (c.allowed) std::filesystem::remove(id_file_of(drive));

      // Blob application: a configuration with a new drive.
      Config encoded("t", sserver, lsu, {unassigned(drive)});
      std::vector<char> blob(1 << 16, '\0');
      uint64_t room = blob.size();
      ASSERT_EQ(write_td_var_to_buf(blob.data(), room, encoded.get()), 0);
      err = tderrmsg{};
      EXPECT_EQ(write_td_config_from_buf(blob.data(), conf.path().c_str(), nullptr, nullptr, &err),
                expected);
      EXPECT_EQ(file_exists(id_file_of(drive)), c.allowed);
      if (!c.allowed) {
        EXPECT_TRUE(conf.list().empty());
      }

      // Removal: a drive removal and a configuration removal.
      write_whole(id_file_of(drive), "{K}\n" + sserver + "\n" + lsu + "\n");
      const std::string removals =
          entry("TDC:TDremove", "t|" + sserver + "|" + lsu + "|{K}|" + drive) +
          entry("TDC:TDconfigremove", "t|" + sserver + "|" + lsu);
      const std::vector<std::string> before = conf.list();
      err = tderrmsg{};
      EXPECT_EQ(remove_transfer_drive_config(removals.c_str(), conf.path().c_str(), &err),
                expected);
      EXPECT_EQ(file_exists(id_file_of(drive)), !c.allowed);
      if (!c.allowed) {
        EXPECT_EQ(conf.list(), before);
      }
      // (A value of over 255 characters is refused as too long, before.)
      if (!c.allowed && c.name.size() < 200) {
        EXPECT_EQ(std::string(err.message),
                  std::string("remove_transfer_drive_config: Value of [TDC:TDremove ") +
                      (as_server ? "storage server" : "LSU") +
                      "] is not a name: only letters, digits and . _ - : @ + are allowed, at "
                      "most 255 of them");
      }
    }
  }
}

// A configuration file made before the rule, with a name that breaks it,
// is still read by its names.
TEST_F(NameRuleTest, FilesWithOtherNamesStayReadable) {
  const std::string file = conf_.file("td_my srv_lsu;1");
  Config old("t", "my srv", "lsu;1");
  ASSERT_EQ(write_td_config_file_from_var(file.c_str(), old.get(), &err_), 0) << err_.message;
  Config back;
  EXPECT_EQ(
      read_td_config_file_to_var("t", "my srv", "lsu;1", conf_.path().c_str(), back.get(), &err_),
      0);
  EXPECT_STREQ(back->sserver, "my srv");
  EXPECT_STREQ(back->LSU, "lsu;1");
}

}  // namespace
}  // namespace vader::testing
