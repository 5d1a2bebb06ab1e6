// The store's file names: what classify() takes each name of a
// configuration directory for, and what each builder forms and refuses.
// Every name a builder forms classifies as the file it is.
#include "store/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

using store::classify;
using store::FileKind;

// The separator comes from the platform environment in force, so the expected paths follow it. It
// is wrapped in a string because adding a plain char to a literal such as "dir" would move the
// pointer instead of joining text.
std::string sep() { return std::string(1, platform::env().separator()); }

// One name with the kind expected for it. The loop compares the guarded name in every row, so
// classify() must leave it empty for each kind but kLockOf.
struct ClassCase {
  std::string name;
  FileKind kind;
  std::string guarded;  // kLockOf
};

TEST(Layout, ClassifiesTheNamesOfAConfigurationDirectory) {
  // The ending "_tdlock" outweighs the prefix: "td_srv_lsu_tdlock" is a lock although it starts
  // like a configuration. Just one ending is taken off, so "td_srv_lsu_tdlock_tdlock" guards
  // "td_srv_lsu_tdlock". In the middle of a name the same text makes it kOther, also behind the
  // intent prefix.
  const ClassCase cases[] = {
      {"td_srv_lsu", FileKind::kConfiguration, ""},
      {"td_", FileKind::kConfiguration, ""},    // the gather reads it
      {"td_id", FileKind::kConfiguration, ""},  // only a drive directory's ID file
      {"td_srv_lsu_tdlock", FileKind::kLockOf, "td_srv_lsu"},
      {"td_srv_lsu_tdlock_tdlock", FileKind::kLockOf, "td_srv_lsu_tdlock"},
      {"td_local_cache_drives_tdlock", FileKind::kLockOf, "td_local_cache_drives"},
      {".tdintent-td_srv_lsu_tdlock", FileKind::kLockOf, ".tdintent-td_srv_lsu"},
      {"x_tdlock", FileKind::kLockOf, "x"},
      {"_tdlock", FileKind::kOther, ""},            // guards no name
      {"td_srv_tdlock_lsu", FileKind::kOther, ""},  // never read, never a lock
      {"td_local_cache_drives", FileKind::kLocalCache, ""},
      {"td_local_cache_drives2", FileKind::kConfiguration, ""},
      {".tdwrite-0123456789abcdef.tmp", FileKind::kTemporary, ""},
      {".tdwrite-x.tmp", FileKind::kTemporary, ""},
      {".tdwrite-0123456789abcdef", FileKind::kOther, ""},
      {"tdwrite-0123456789abcdef.tmp", FileKind::kOther, ""},
      {".tdintent-td_srv_lsu", FileKind::kIntent, ""},
      {".tdintent-", FileKind::kIntent, ""},
      {".tdintent-td_srv_tdlock_lsu", FileKind::kOther, ""},
      {"transfer_drive_roots", FileKind::kOther, ""},
      {"TD_srv_lsu", FileKind::kOther, ""},
      {"xtd_srv_lsu", FileKind::kOther, ""},
      {".", FileKind::kOther, ""},
      {"..", FileKind::kOther, ""},
      {"", FileKind::kOther, ""},
  };
  for (const ClassCase& c : cases) {
    const store::FileClass got = classify(c.name);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.guarded, c.guarded) << c.name;
  }
}

struct ConfigNameCase {
  const char* sserver;
  const char* lsu;
  int32_t status;
  std::string message;  // "" for a name formed
};

TEST(Layout, ConfigurationFileNameIsFormedOrRefused) {
  // The last four rows have parts that are acceptable alone and are refused for the name they
  // form, so the check has to look at the joined text. "local" with "cache_drives" and
  // "local_cache" with "drives" both give td_local_cache_drives, the cache's own file. "a_tdlock"
  // with "lsu" puts the lock text in the middle, a name that classify() takes for kOther and no
  // reader would find.
  const ConfigNameCase cases[] = {
      {"srv", "lsu", 0, ""},
      {"s", "", 0, ""},
      {"a/b", "lsu", store::kStatusInvalidArgument, "L: Invalid storage server name [a/b]"},
      {"a\\b", "lsu", store::kStatusInvalidArgument, "L: Invalid storage server name [a\\b]"},
      {".", "lsu", store::kStatusInvalidArgument, "L: Invalid storage server name [.]"},
      {"..", "lsu", store::kStatusInvalidArgument, "L: Invalid storage server name [..]"},
      {"srv", "..", store::kStatusInvalidArgument, "L: Invalid LSU name [..]"},
      {"srv", "a/b", store::kStatusInvalidArgument, "L: Invalid LSU name [a/b]"},
      {"srv", "x_tdlock", store::kStatusInvalidArgument,
       "L: Invalid configuration name [td_srv_x_tdlock]"},
      {"a_tdlock", "lsu", store::kStatusInvalidArgument,
       "L: Invalid configuration name [td_a_tdlock_lsu]"},
      {"local", "cache_drives", store::kStatusInvalidArgument,
       "L: Invalid configuration name [td_local_cache_drives]"},
      {"local_cache", "drives", store::kStatusInvalidArgument,
       "L: Invalid configuration name [td_local_cache_drives]"},
  };
  for (const ConfigNameCase& c : cases) {
    tderrmsg err{};
    // A marker that shows whether a refused call wrote to its result. The name may change on
    // success only.
    std::string name = "unchanged";
    const int32_t status = store::config_file_name("dir", c.sserver, c.lsu, 255, "L", &err, &name);
    EXPECT_EQ(status, c.status) << c.sserver << " / " << c.lsu;
    // The error area starts zeroed, so a formed name also has to leave the message empty.
    EXPECT_EQ(std::string(err.message), c.message) << c.sserver << " / " << c.lsu;
    if (c.status == 0) {
      // The file part is built a second time without the directory, which ties the two builders
      // together and gives classify() the bare name it expects.
      const std::string file = store::config_file_of(c.sserver, c.lsu);
      EXPECT_EQ(file, std::string("td_") + c.sserver + "_" + c.lsu);
      EXPECT_EQ(name, "dir" + sep() + file);
      EXPECT_EQ(classify(file).kind, FileKind::kConfiguration);
    } else {
      EXPECT_EQ(name, "unchanged");
    }
  }
}

TEST(Layout, ConfigurationFileNameOverItsLimitIsRefusedNotCut) {
  // "dir<sep>td_s_" and the LSU: 13 characters with an LSU of 4.
  tderrmsg err{};
  std::string name;
  // The limit counts characters without the terminator: 3 for "dir", 1 for the separator, 5 for
  // "td_s_" and 4 for the LSU make 13, which still passes. A fifth LSU letter makes 14.
  EXPECT_EQ(store::config_file_name("dir", "s", "abcd", 13, "L", &err, &name), 0);
  EXPECT_EQ(name.size(), 13u);
  name = "unchanged";
  EXPECT_EQ(store::config_file_name("dir", "s", "abcde", 13, "L", &err, &name),
            store::kStatusOutOfSpace);
  // The message shows the whole refused name of 14 characters, not one cut to the limit.
  EXPECT_EQ(std::string(err.message), "L: Name [dir" + sep() + "td_s_abcde] is too long");
  EXPECT_EQ(name, "unchanged");
  EXPECT_EQ(store::config_file_name(nullptr, "s", "l", 255, "L", &err, &name),
            store::kStatusInvalidArgument);
  // The area still held the message about the long name, so this also shows that a new message
  // replaces the old one.
  EXPECT_EQ(std::string(err.message), "L: Invalid input");
}

// The builders of the directories' other files: each at its limit and one
// character over it.
TEST(Layout, FileNamesKeepToTheirLimits) {
  // The three builders share one signature, which lets a single loop test each against its own
  // limit.
  struct Builder {
    const char* file;
    size_t limit;
    bool (*build)(const char*, std::string*);
  };
  const Builder builders[] = {
      {store::kLocalCacheFile, store::kCacheFileNameMax, store::local_cache_file_name},
      {store::kIdFile, store::kIdFileNameMax, store::id_file_name},
      {store::kDriveRootsFile, store::kConfigNameMax, store::drive_roots_file_name},
  };
  for (const Builder& b : builders) {
    // The longest directory that still fits is the limit less the separator and the file's name.
    // With the numbers used below, a limit of 5 and the file "*" leave 5 - 1 - 1 = 3, the length
    // of "dir".
    const size_t room = b.limit - 1 - std::string_view(b.file).size();
    std::string name;
    ASSERT_TRUE(b.build(std::string(room, 'd').c_str(), &name)) << b.file;
    EXPECT_EQ(name, std::string(room, 'd') + sep() + b.file);
    name = "unchanged";
    // One more directory character takes the name over the limit. The builder must then return
    // false and leave the result alone, not hand out a cut path that could name another file.
    EXPECT_FALSE(b.build(std::string(room + 1, 'd').c_str(), &name)) << b.file;
    EXPECT_EQ(name, "unchanged") << b.file;
  }
  std::string name;
  EXPECT_TRUE(store::dir_file_name("dir", "*", 5, &name));
  EXPECT_EQ(name, "dir" + sep() + "*");
  EXPECT_FALSE(store::dir_file_name("dir", "**", 5, &name));
  EXPECT_EQ(store::path_in("dir", "f"), "dir" + sep() + "f");
}

TEST(Layout, LockNamesAreFormedWithinTheirLimit) {
  const std::string name = store::lock_name_of("td_srv_lsu");
  EXPECT_EQ(name, "td_srv_lsu_tdlock");
  const store::FileClass lock = classify(name);
  EXPECT_EQ(lock.kind, FileKind::kLockOf);
  EXPECT_EQ(lock.guarded, "td_srv_lsu");
  std::string reused = "a much longer name that was there before";
  // This form writes into a string that the caller uses again. The old text is longer than the
  // new, so anything left of it would show behind "f_tdlock".
  store::lock_name_of("f", &reused);
  EXPECT_EQ(reused, "f_tdlock");

  // 248 characters and "_tdlock" are the longest lock name, 255.
  const std::string longest(store::kLockNameMax - store::kLockSuffixLength, 'p');
  // One character more than the longest lock name, for the terminator.
  char area[store::kLockNameMax + 1];
  EXPECT_TRUE(store::lock_name_fits(longest));
  // The area has no initial value, so the test must stop here on failure before the area is read
  // as a string.
  ASSERT_TRUE(store::lock_name_of(longest, area));
  EXPECT_EQ(std::string(area), longest + "_tdlock");
  const std::string over = longest + "p";
  EXPECT_FALSE(store::lock_name_fits(over));
  // The refused name starts with 'p', so an 'x' still in place shows that nothing was written.
  area[0] = 'x';
  EXPECT_FALSE(store::lock_name_of(over, area));
  EXPECT_EQ(area[0], 'x');
}

TEST(Layout, IntentRecordsAndTemporariesClassifyAsTheirFiles) {
  EXPECT_EQ(store::intent_name("td_srv_lsu"), ".tdintent-td_srv_lsu");
  EXPECT_EQ(classify(store::intent_name("td_srv_lsu")).kind, FileKind::kIntent);
  // The record's lock is the record's, not a configuration's.
  const std::string record_lock = store::lock_name_of(store::intent_name("td_s_l"));
  const store::FileClass lock = classify(record_lock);
  EXPECT_EQ(lock.kind, FileKind::kLockOf);
  // The guarded name keeps its ".tdintent-" prefix. Without it, the record's lock could not be
  // told from the lock of td_s_l itself.
  EXPECT_EQ(lock.guarded, ".tdintent-td_s_l");

  const std::string own = store::temporary_name_of("td_srv_lsu");
  EXPECT_EQ(own, store::temporary_name_of("td_srv_lsu"));  // the same in every process
  // The names differ in their last letter only, so the whole name has to count in the derived one.
  EXPECT_NE(own, store::temporary_name_of("td_srv_lsv"));
  std::string drawn;
  ASSERT_EQ(store::random_temporary_name(&drawn), 0);
  // The derived and the drawn name must have one shape, or classify() would miss one of them as a
  // temporary.
  for (const std::string& t : {own, drawn}) {
    EXPECT_EQ(classify(t).kind, FileKind::kTemporary) << t;
    // Prefix, digits and ending make 29 characters. The digits fill positions 9 to 24, so the
    // first character that is no lower-case hex digit is the dot at 25. A failure stops the test
    // here because substr(25) throws on a shorter string.
    ASSERT_EQ(t.size(), 9u + 16u + 4u) << t;
    EXPECT_EQ(t.substr(0, 9), ".tdwrite-") << t;
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef", 9), 25u) << t;
    EXPECT_EQ(t.substr(25), ".tmp") << t;
  }
}

}  // namespace
}  // namespace vader::testing
