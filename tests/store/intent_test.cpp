// Faults of whole operations, each kept fixed by a test named after it:
// orphan ID files that blocked their drive for good, empty ID files, a stop
// between a configuration and its removals, a blob that could not be
// applied twice, and deletions that a power cut could bring back. The
// intent record is never taken for a configuration.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/crash_scenarios.h"
#include "store/drive_helpers.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

// A path as the tree and the fault wrapper's record compare it.
std::string fs_generic(const std::string& p) {
  std::string n = std::filesystem::path(p).lexically_normal().generic_string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

class IntentTest : public ::testing::Test {
 protected:
  int32_t apply(const std::string& blob) {
    err_ = tderrmsg{};
    return write_td_config_from_buf(blob.c_str(), scene_.conf().c_str(), nullptr, nullptr, &err_);
  }
  std::string conf(const std::string& name) const { return join_path(scene_.conf(), name); }
  std::string two_new_drives() const {
    return config_blob("srv", "lsu",
                       {unassigned(scene_.drive("d1")), unassigned(scene_.drive("d2"))});
  }
  // The IDs that the configuration file gives its drives.
  std::vector<std::string> listed_ids() const {
    Config c;
    tderrmsg err{};
    EXPECT_EQ(read_td_config_file_to_var("t", "srv", "lsu", scene_.conf().c_str(), c.get(), &err),
              0);
    std::vector<std::string> ids;
    for (const transferdrive* d = c->drives; d != nullptr; d = d->next) ids.push_back(d->id);
    return ids;
  }

  CrashScene scene_;
  tderrmsg err_{};
};

// What a process stopped after its first new ID file left: the record and
// an ID file that no configuration lists. Applying the same blob again
// rolls it back and succeeds; the record is gone.
TEST_F(IntentTest, OrphanIdFileOfAStoppedApplicationNoLongerBlocksItsDrive) {
  const std::string d1 = scene_.drive("d1");
  write_whole(id_file_of(d1), id_text("{STOPPED}"));
  write_whole(conf(".tdintent-td_srv_lsu"),
              "TDINTENT:1\nconfig=td_srv_lsu\nsserver=srv\nlsu=lsu\ncreate={STOPPED}|"
              ".tdwrite-0000000000000001.tmp|" +
                  d1 + "\nend\n");
  ASSERT_EQ(apply(two_new_drives()), 0) << err_.message;
  const std::vector<std::string> ids = listed_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], "{STOPPED}");
  EXPECT_EQ(read_whole(id_file_of(d1)), id_text(ids[0]));
  EXPECT_EQ(scene_.tree().files.count(fs_generic(conf(".tdintent-td_srv_lsu"))), 0u);
}

// A record whose own write was cut short named nothing done: the next
// operation removes it. A file of the record's name that is no record at
// all is left alone, and an application that needs the record says so
// before it touches any drive.
TEST_F(IntentTest, TornRecordIsRemovedAndForeignTextIsLeftAlone) {
  const struct {
    const char* what;
    std::string text;
    bool removed;
  } cases[] = {
      {"empty", "", true},
      {"first line cut", "TDINT", true},
      {"no last line", "TDINTENT:1\nconfig=td_srv_lsu\nsserver=srv\nls", true},
      {"not a record", "something else\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scene_.reset();
    write_whole(conf(".tdintent-td_srv_lsu"), c.text);
    const int32_t status = apply(two_new_drives());
    EXPECT_EQ(file_exists(conf(".tdintent-td_srv_lsu")), !c.removed);
    if (c.removed) {
      EXPECT_EQ(status, 0) << err_.message;
    } else {
      EXPECT_EQ(status, kStatusSystemCallFailed);
      EXPECT_NE(std::string(err_.message).find(".tdintent-td_srv_lsu] failed with error [17"),
                std::string::npos)
          << err_.message;
      EXPECT_FALSE(file_exists(id_file_of(scene_.drive("d1"))));
      EXPECT_EQ(read_whole(conf(".tdintent-td_srv_lsu")), c.text);
    }
  }
}

// An ID file that neither a record nor a configuration accounts for is
// some other owner's, whatever it says: validation refuses it.
TEST_F(IntentTest, UnaccountedIdFileIsNeverAdopted) {
  struct Case {
    const char* what;
    bool listed;          // the configuration lists the drive at its path
    std::string id_file;  // what td_id says
  };
  const Case cases[] = {
      {"no configuration lists it", false, id_text("{X}")},
      {"listed with another ID", true, id_text("{Y}")},
      {"listed, but the file names another server", true, id_text("{X}", "other")},
      {"listed, but the file names another LSU", true, id_text("{X}", "srv", "other")},
      {"listed, but the file is empty", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene_.reset();
    const std::string d = scene_.drive("d");
    write_whole(id_file_of(d), c.id_file);
    if (c.listed) stored_config(scene_, {assigned("{X}", d)});
    EXPECT_EQ(apply(config_blob("srv", "lsu", {unassigned(d)})), kStatusInvalidArgument);
    EXPECT_NE(std::string(err_.message).find("already exists"), std::string::npos) << err_.message;
    EXPECT_EQ(read_whole(id_file_of(d)), c.id_file);
  }
}

// At no moment of a validation is there an empty or partial td_id: the
// text is complete before the name appears.
TEST_F(IntentTest, IdFileIsNeverSeenEmptyOrPartial) {
  const std::string d1 = scene_.drive("d1");
  const std::string d2 = scene_.drive("d2");
  FaultEnv env;
  int seen = 0;
  env.before = [&](int, const EnvCall&) {
    for (const std::string& d : {d1, d2}) {
      const std::string text = platform::exists(id_file_of(d), platform::default_env())
                                   ? read_whole(id_file_of(d))
                                   : std::string();
      if (text.empty()) continue;
      ++seen;
      EXPECT_EQ(text.size(), 38u + 9u) << text;
      EXPECT_EQ(text.substr(38), "\nsrv\nlsu\n");
    }
    return 0;
  };
  platform::ScopedEnv scoped(&env);
  ASSERT_EQ(apply(two_new_drives()), 0) << err_.message;
  EXPECT_GT(seen, 0);
}

// A stop after the configuration that replaces a drive, before the blob's
// removals: the same blob applied again keeps the new drive as it is and
// removes the old one's ID file.
TEST_F(IntentTest, StopBetweenAConfigurationAndItsRemovalsConverges) {
  const std::string old_drive = owned(scene_, "old", "{OLD}");
  stored_config(scene_, {assigned("{OLD}", old_drive)});
  const std::string configuration = config_blob("srv", "lsu", {unassigned(scene_.drive("new"))});
  const std::string blob = configuration + entry("TDC:TDremove", "t|srv|lsu|{OLD}|" + old_drive);
  ASSERT_EQ(apply(configuration), 0) << err_.message;  // the run stopped here
  const std::vector<std::string> first = listed_ids();
  ASSERT_EQ(apply(blob), 0) << err_.message;
  EXPECT_EQ(listed_ids(), first);
  EXPECT_FALSE(file_exists(id_file_of(old_drive)));
  EXPECT_EQ(read_whole(id_file_of(scene_.drive("new"))), id_text(first[0]));
}

// A blob that adds drives, applied twice: the second run succeeds and
// changes nothing, as does a third.
TEST_F(IntentTest, BlobAddingDrivesAppliesAgainWithoutChange) {
  ASSERT_EQ(apply(two_new_drives()), 0) << err_.message;
  const Tree once = scene_.tree();
  for (int again = 0; again < 2; ++again) {
    ASSERT_EQ(apply(two_new_drives()), 0) << err_.message;
    EXPECT_EQ(scene_.tree(), once);
  }
}

// Every deletion that the caller is told succeeded is followed by a sync
// of its directory before the call returns.
TEST_F(IntentTest, DeletionsAreSyncedBeforeTheyAreReported) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<int32_t()> run;
    std::vector<std::string> deleted;  // the files whose deletion must be durable
  };
  const std::string k = join_path(scene_.drive(""), "k");
  const std::string a = join_path(scene_.drive(""), "a");
  const Case cases[] = {
      {"drive removal",
       [&] { owned(scene_, "k", "{K}"); },
       [&] {
         const std::string blob = entry("TDC:TDremove", "t|srv|lsu|{K}|" + k);
         return remove_transfer_drive_config(blob.c_str(), scene_.conf().c_str(), &err_);
       },
       {id_file_of(k)}},
      {"configuration removal",
       [&] { stored_config(scene_, {assigned("{A}", owned(scene_, "a", "{A}"))}); },
       [&] {
         const std::string blob = entry("TDC:TDconfigremove", "t|srv|lsu");
         return remove_transfer_drive_config(blob.c_str(), scene_.conf().c_str(), &err_);
       },
       {id_file_of(a), conf("td_srv_lsu")}},
      {"local cache list removal",
       [&] {
         localcachedrive* list = make_cache_list({"/c"});
         ASSERT_EQ(write_local_cache_drives_from_var(list, scene_.conf().c_str(), &err_), 0);
         free_localcache_list(list);
       },
       [&] {
         const std::string blob = entry("TDC:LDconfigremove", "1");
         return write_local_cache_drives_from_buf(blob.c_str(), scene_.conf().c_str(), nullptr,
                                                  &err_);
       },
       {conf("td_local_cache_drives")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene_.reset();
    c.prepare();
    FaultEnv env;
    {
      platform::ScopedEnv scoped(&env);
      ASSERT_EQ(c.run(), 0) << err_.message;
    }
    for (const std::string& file : c.deleted) {
      EXPECT_FALSE(file_exists(file));
      const std::string dir = fs_generic(std::filesystem::path(file).parent_path().string());
      bool removed = false;
      bool synced = false;
      for (const EnvCall& call : env.record()) {
        if (call.op == Op::kRemoveAt && call.result == 0 &&
            fs_generic(call.name) == fs_generic(file)) {
          removed = true;
        }
        if (removed && call.op == Op::kSyncDir && fs_generic(call.name) == dir) synced = true;
      }
      EXPECT_TRUE(removed) << file;
      EXPECT_TRUE(synced) << file;
    }
  }
}

// The record is never a configuration: a gather of the directory while one
// is there hands out the configuration alone.
TEST_F(IntentTest, GatherNeverTakesARecordForAConfiguration) {
  stored_config(scene_, {});
  write_whole(conf(".tdintent-td_srv_lsu"),
              "TDINTENT:1\nconfig=td_srv_lsu\nsserver=srv\nlsu=lsu\nend\n");
  std::string area(10240, '\0');
  tderrmsg err{};
  ASSERT_EQ(read_td_config_files_to_buf(area.data(), area.size(), "", scene_.conf().c_str(), &err),
            0);
  const std::string blob = area.c_str();
  size_t configurations = 0;
  for (size_t at = blob.find("name=TDC:stype"); at != std::string::npos;
       at = blob.find("name=TDC:stype", at + 1)) {
    ++configurations;
  }
  EXPECT_EQ(configurations, 1u) << blob;
  EXPECT_EQ(blob.find("TDINTENT"), std::string::npos);
}

}  // namespace
}  // namespace vader::testing
