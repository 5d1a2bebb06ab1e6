// Bad input at the store's boundary: absent pointers, empty texts, texts at
// and over each bound, names that would lead elsewhere, non-ASCII bytes.
// Every call answers a clear status, and nothing outside the test's
// directory is changed (GuardEnv refuses and records any such change).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "testing/guard_env.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

// kNoSpace covers more than full buffers: names, keys and values beyond their bounds answer with
// it too, while kInvalid stands for absent pointers, refused names and line feeds. kNoFile is what
// reading a configuration that is not there gives, and kNoMatch what filling a record from a blob
// without one gives.
constexpr int32_t kOk = 0;
constexpr int32_t kInvalid = store::kStatusInvalidArgument;
constexpr int32_t kNoSpace = store::kStatusOutOfSpace;
constexpr int32_t kNoMatch = store::kStatusNoMatchingConfig;
constexpr int32_t kNoFile = store::kStatusNoMoreEntries;

// The count entry that precedes the TDC:ldrive entries of a local cache blob. On its own it
// announces a drive that does not follow, and reading it into a list still answers kOk.
constexpr char kCountEntry[] = "name=TDC:ldlist,description=d,type=int,value=1,fixed=n;";

// The value goes in as it is and nothing is escaped: a comma in it would end it early for the
// scan. A line feed gets through, which the line feed test relies on.
std::string entry(const std::string& key, const std::string& value) {
  return "name=" + key + ",description=d,type=string,value=" + value + ",fixed=n;";
}

std::string config_blob(const std::string& stype, const std::string& sserver,
                        const std::string& lsu) {
  return entry("TDC:stype", stype) + entry("TDC:sserver", sserver) + entry("TDC:LSU", lsu) +
         entry("TDC:tdlist", "0");
}

// A local cache drive list of one path.
localcachedrive* make_list(const char* path) {
  // calloc makes next null and the text field zero, so strncpy with one byte less than the field
  // leaves it terminated whatever the path's length.
  auto* node = static_cast<localcachedrive*>(std::calloc(1, sizeof(localcachedrive)));
  std::strncpy(node->ldrive, path, sizeof node->ldrive - 1);
  return node;
}

// Each test gets its own directory and runs with the guard in place, which is given that
// directory's path. Members are built in declaration order and destroyed in reverse, so dir has to
// stand before guard and guard before scoped: the guard needs the path, and scoped is given a
// pointer to the guard and must be gone before it.
class StoreBoundaryTest : public ::testing::Test {
 protected:
  StoreBoundaryTest() : guard(dir.path()), scoped(&guard) {}
  // Runs after the body of each test, so a change tried outside the directory fails the test even
  // if the call that tried it answered the expected status.
  void TearDown() override { EXPECT_EQ(guard.outside(), std::vector<std::string>{}); }

  // The same file that the calls by names reach with "srv", "lsu" and d(), so one test can mix
  // both ways of naming it.
  std::string path() const { return dir.file("td_srv_lsu"); }
  const char* d() const { return dir.path().c_str(); }

  ScratchDir dir;
  GuardEnv guard;
  platform::ScopedEnv scoped;
  tderrmsg err{};
};

struct Case {
  const char* what;
  std::function<int32_t()> call;
  int32_t expected;
};

// The cases run in the order listed and share what their lambdas capture, so one may depend on
// what an earlier one left. A mismatch is recorded and the next case still runs.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
  }
}

// The cases leave out one argument after another. A null message record is accepted wherever they
// try it, a null list to write or append is no work, and a null filter means no filter. Removing
// the local cache list stands apart: it answers kOk without a blob and without a directory.
TEST_F(StoreBoundaryTest, AbsentPointersGetAClearStatus) {
  Config config("t", "srv", "lsu", {{"{A}", dir.path(), "d", 0, 0}});
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), config.get(), &err), 0);
  localcachedrive* cache = nullptr;
  ASSERT_EQ(write_local_cache_drives_from_buf(
                (std::string(kCountEntry) + entry("TDC:ldrive", "/c")).c_str(), d(), &cache, &err),
            0);
  // The list just read from the blob is written to its file, because the later read cases need
  // that file to be there. cache itself stays with this test and is freed near the end.
  ASSERT_EQ(write_local_cache_drives_from_var(cache, d(), &err), 0);
  const std::string blob = config_blob("t", "srv", "lsu");
  char text[10240] = {};
  // write_td_var_to_buf changes room through a reference, so the encode cases set it afresh before
  // they call.
  uint64_t room = sizeof text;
  Config record("t", "srv", "lsu");
  char message[256];
  localcachedrive* list = nullptr;
  // Cases share list and record, and a call that succeeds may fill them anew. Freeing first keeps
  // earlier nodes from being lost, and setting the pointers to null keeps the next reset from
  // freeing them twice.
  auto reset = [&] {
    free_localcache_list(list);
    list = nullptr;
    free_tdlist(record->drives);
    record->drives = nullptr;
  };

  // One case per line.
  // clang-format off
  const std::vector<Case> cases = {
      {"write: path", [&] { return write_td_config_file_from_var(nullptr, config.get(), &err); }, kInvalid},
      {"write: record", [&] { return write_td_config_file_from_var(path().c_str(), nullptr, &err); }, kInvalid},
      {"write: message", [&] { return write_td_config_file_from_var(path().c_str(), config.get(), nullptr); }, kOk},
      {"write: stype is not used", [&] { return write_td_config_file_from_var(nullptr, "srv", "lsu", d(), config.get(), &err); }, kOk},
      {"write: sserver", [&] { return write_td_config_file_from_var("t", nullptr, "lsu", d(), config.get(), &err); }, kInvalid},
      {"write: lsu", [&] { return write_td_config_file_from_var("t", "srv", nullptr, d(), config.get(), &err); }, kInvalid},
      {"write: dir", [&] { return write_td_config_file_from_var("t", "srv", "lsu", nullptr, config.get(), &err); }, kInvalid},
      {"write: record (names)", [&] { return write_td_config_file_from_var("t", "srv", "lsu", d(), nullptr, &err); }, kInvalid},
      {"read: path", [&] { reset(); return read_td_config_file_to_var(nullptr, record.get(), &err); }, kInvalid},
      {"read: record", [&] { return read_td_config_file_to_var(path().c_str(), nullptr, &err); }, kInvalid},
      {"read: message", [&] { reset(); return read_td_config_file_to_var(path().c_str(), record.get(), nullptr); }, kOk},
      {"read: sserver", [&] { reset(); return read_td_config_file_to_var("t", nullptr, "lsu", d(), record.get(), &err); }, kInvalid},
      {"read: lsu", [&] { reset(); return read_td_config_file_to_var("t", "srv", nullptr, d(), record.get(), &err); }, kInvalid},
      {"read: dir", [&] { reset(); return read_td_config_file_to_var("t", "srv", "lsu", nullptr, record.get(), &err); }, kInvalid},
      {"encode: text", [&] { room = sizeof text; return write_td_var_to_buf(nullptr, room, config.get()); }, kInvalid},
      {"encode: record", [&] { room = sizeof text; return write_td_var_to_buf(text, room, nullptr); }, kInvalid},
      {"gather: text", [&] { return read_td_config_files_to_buf(nullptr, sizeof text, "", d(), &err); }, kInvalid},
      {"gather: filter is no filter", [&] { text[0] = '\0'; return read_td_config_files_to_buf(text, sizeof text, nullptr, d(), &err); }, kOk},
      {"gather: dir", [&] { return read_td_config_files_to_buf(text, sizeof text, "", nullptr, &err); }, kInvalid},
      {"gather: message", [&] { text[0] = '\0'; return read_td_config_files_to_buf(text, sizeof text, "", d(), nullptr); }, kOk},
      {"validate: record", [&] { return validate_transfer_drives(nullptr, message, sizeof message); }, kInvalid},
      {"validate: message", [&] { return validate_transfer_drives(record.get(), nullptr, 0); }, kOk},
      {"remove: blob", [&] { return remove_transfer_drive_config(nullptr, d(), &err); }, kInvalid},
      {"remove: dir", [&] { return remove_transfer_drive_config(blob.c_str(), nullptr, &err); }, kInvalid},
      {"remove: message", [&] { return remove_transfer_drive_config(blob.c_str(), d(), nullptr); }, kOk},
      {"apply: blob", [&] { return write_td_config_from_buf(nullptr, d(), nullptr, nullptr, &err); }, kInvalid},
      {"apply: neither dir nor record", [&] { return write_td_config_from_buf(blob.c_str(), nullptr, nullptr, nullptr, &err); }, kInvalid},
      {"apply: message", [&] { return write_td_config_from_buf(blob.c_str(), d(), nullptr, nullptr, nullptr); }, kOk},
      {"fill: blob", [&] { reset(); return fill_td_var_from_buf(nullptr, record.get()); }, kInvalid},
      {"fill: record", [&] { return fill_td_var_from_buf(blob.c_str(), nullptr); }, kInvalid},
      {"cache write: no list is nothing to write", [&] { return write_local_cache_drives_from_var(nullptr, d(), &err); }, kOk},
      {"cache write: dir", [&] { return write_local_cache_drives_from_var(cache, nullptr, &err); }, kInvalid},
      {"cache write: message", [&] { return write_local_cache_drives_from_var(cache, d(), nullptr); }, kOk},
      {"cache blob: blob", [&] { reset(); return write_local_cache_drives_from_buf(nullptr, d(), &list, &err); }, kInvalid},
      {"cache blob: dir, to the file", [&] { reset(); return write_local_cache_drives_from_buf(kCountEntry, nullptr, nullptr, &err); }, kInvalid},
      {"cache blob: dir, to a list", [&] { reset(); return write_local_cache_drives_from_buf(kCountEntry, nullptr, &list, &err); }, kOk},
      {"cache blob: message", [&] { reset(); return write_local_cache_drives_from_buf(kCountEntry, d(), &list, nullptr); }, kOk},
      {"cache fill: text", [&] { return fill_local_cache_drives_var_to_buf(nullptr, sizeof text, cache); }, kInvalid},
      {"cache fill: no list is nothing to append", [&] { return fill_local_cache_drives_var_to_buf(text, sizeof text, nullptr); }, kOk},
      {"cache read: list", [&] { return read_local_cache_drives_into_var(nullptr, d(), &err); }, kInvalid},
      {"cache read: dir", [&] { reset(); return read_local_cache_drives_into_var(&list, nullptr, &err); }, kInvalid},
      {"cache read: message", [&] { reset(); return read_local_cache_drives_into_var(&list, d(), nullptr); }, kOk},
      {"cache read to text: text", [&] { return read_local_cache_drives_into_buf(nullptr, sizeof text, d(), &err); }, kInvalid},
      {"cache read to text: dir", [&] { return read_local_cache_drives_into_buf(text, sizeof text, nullptr, &err); }, kInvalid},
      {"cache removal: blob", [&] { return remove_local_cache_drive_config(nullptr, d(), &err); }, kOk},
      {"cache removal: dir", [&] { return remove_local_cache_drive_config("name=TDC:LDconfigremove", nullptr, &err); }, kOk},
  };
  // clang-format on
  run_cases(cases);
  reset();

  // The functions without a status: absent arguments change nothing.
  transferdrive drive{};
  // There is no status to compare: that the calls return is the check, and those that give back a
  // list must give back the head they were passed.
  copy_td(nullptr, &drive);
  copy_td(&drive, nullptr);
  free_tdlist(nullptr);
  free_localcache_list(nullptr);
  EXPECT_EQ(remove_td(nullptr, "{A}"), nullptr);
  EXPECT_EQ(remove_td(config->drives, nullptr), config->drives);
  EXPECT_EQ(remove_localcache(nullptr, "/c"), nullptr);
  EXPECT_EQ(remove_localcache(cache, nullptr), cache);
  char stype[1024] = "kept";
  get_storage_server(nullptr, nullptr, blob.c_str());
  get_storage_server(stype, nullptr, nullptr);
  EXPECT_STREQ(stype, "kept");
  free_localcache_list(cache);

  // The files are still there and whole.
  Config back;
  // Shows that the refused calls did no damage: both files can still be read. What td_srv_lsu
  // holds is not compared, because the apply case was given a blob with the same names and no
  // drives.
  EXPECT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &err), 0);
  EXPECT_EQ(read_local_cache_drives_into_var(&list, d(), &err), 0);
  EXPECT_NE(list, nullptr);
  reset();
}

// Empty is not treated like absent. None of these calls finds an empty blob invalid: applying it
// or removing by it is no work and answers kOk, while filling a record from it answers kNoMatch,
// since a configuration was asked for and none is there.
TEST_F(StoreBoundaryTest, EmptyTexts) {
  Config config("", "", "");
  Config record;
  localcachedrive* list = nullptr;
  char text[64] = {};
  // One case per line.
  // clang-format off
  const std::vector<Case> cases = {
      {"write to an empty path", [&] { return write_td_config_file_from_var("", config.get(), &err); }, kInvalid},
      {"read from an empty path", [&] { return read_td_config_file_to_var("", record.get(), &err); }, kInvalid},
      // Empty names name no configuration: writers refuse them, so no file
      // "td__" is ever made, and reading one finds none.
      {"write under empty names", [&] { return write_td_config_file_from_var("", "", "", d(), config.get(), &err); }, kInvalid},
      {"write a record without names", [&] { return write_td_config_file_from_var(path().c_str(), config.get(), &err); }, kInvalid},
      {"read under empty names", [&] { return read_td_config_file_to_var("", "", "", d(), record.get(), &err); }, kNoFile},
      {"fill from an empty blob", [&] { return fill_td_var_from_buf("", record.get()); }, kNoMatch},
      {"apply an empty blob", [&] { return write_td_config_from_buf("", d(), nullptr, nullptr, &err); }, kOk},
      {"remove by an empty blob", [&] { return remove_transfer_drive_config("", d(), &err); }, kOk},
      {"cache list from an empty blob", [&] { return write_local_cache_drives_from_buf("", d(), &list, &err); }, kOk},
      {"cache file from an empty blob", [&] { return write_local_cache_drives_from_buf("", d(), nullptr, &err); }, kOk},
      {"gather with an empty filter", [&] { return read_td_config_files_to_buf(text, sizeof text, "", d(), &err); }, kOk},
  };
  // clang-format on
  run_cases(cases);
  EXPECT_EQ(list, nullptr);
  // An empty listing also rules out lock files and temporary files left behind by the refused
  // writes.
  EXPECT_EQ(dir.list(), std::vector<std::string>{});
  EXPECT_STREQ(text, "");
  EXPECT_EQ(record->tdlist, 0);
  EXPECT_EQ(record->drives, nullptr);
}

// Names of exactly n characters made of c.
std::string of_length(size_t n, char c = 'n') { return std::string(n, c); }

TEST_F(StoreBoundaryTest, LockNamesAtAndOverTheirBound) {
  Config config("t", "srv", "lsu");
  // "<dir>/td_" + server + "_lsu" + "_tdlock" is the lock; 255 characters at most.
  const size_t fixed = dir.path().size() + std::strlen("/td_") + std::strlen("_lsu_tdlock");
  // A fixed part under 200 keeps the subtractions below from wrapping where the scratch directory
  // has a long path.
  ASSERT_LT(fixed, 200u);
  // The bound is on the lock's name, which is 7 characters longer than the file's, so the longest
  // file path that can be written and read has 248.
  const std::string at = of_length(255 - fixed);
  const std::string over = of_length(256 - fixed);
  // The record names what its file is for (the reader by names checks it).
  Config owned("t", at, "lsu");
  EXPECT_EQ(write_td_config_file_from_var("t", at.c_str(), "lsu", d(), owned.get(), &err), kOk);
  Config back;
  EXPECT_EQ(read_td_config_file_to_var("t", at.c_str(), "lsu", d(), back.get(), &err), kOk);
  EXPECT_EQ(write_td_config_file_from_var("t", over.c_str(), "lsu", d(), config.get(), &err),
            kNoSpace);
  EXPECT_EQ(std::string(err.message).rfind("write_config_file_from_var: Name [", 0), 0u)
      << err.message;
  EXPECT_EQ(read_td_config_file_to_var("t", over.c_str(), "lsu", d(), back.get(), &err), kNoSpace);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_" + at + "_lsu"});
}

TEST_F(StoreBoundaryTest, RecordTextsAtAndOverTheFileArea) {
  // Every text field full (1023 characters): the header alone is over 3000
  // bytes; with seven such drives the text passes 10240 and is refused.
  auto full_config = [&](int drives) {
    std::vector<DriveSpec> list;
    for (int i = 0; i < drives; ++i) {
      list.push_back({of_length(1023, 'i'), of_length(1023, 'p'), of_length(1023, 'd'), i, i});
    }
    return std::make_unique<Config>(of_length(1023, 't'), of_length(1023, 's'),
                                    of_length(1023, 'l'), list);
  };
  // With fields of 1023 characters, the header's three texts and two drives of three make 9 x 1023
  // = 9207 and fit the 10240-byte area together with their keys. A third such drive makes 12 x
  // 1023 = 12276 and is refused, and the file must then still hold the text of the earlier write.
  auto fits = full_config(2);
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), fits->get(), &err), kOk);
  const std::string before = dir.read("td_srv_lsu");
  Config back;
  ASSERT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &err), kOk);
  EXPECT_EQ(back.drives(), fits->drives());
  EXPECT_STREQ(back->sserver, fits->get()->sserver);

  auto too_big = full_config(3);
  EXPECT_EQ(write_td_config_file_from_var(path().c_str(), too_big->get(), &err), kNoSpace);
  EXPECT_EQ(dir.read("td_srv_lsu"), before);

  // The text must be shorter than its 10240-byte area: a third drive whose
  // description brings it to 10239 bytes fits, one byte more does not.
  auto exact = full_config(2);
  // The empty description is the part to be stretched: the file is written once to measure it,
  // then short_of letters are added. The first two drives already use most of the area, so the
  // missing part fits a field of 1023.
  exact->add({"i", "p", "", 2, 2});
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), exact->get(), &err), kOk);
  const size_t short_of = 10239 - dir.read_text("td_srv_lsu").size();
  ASSERT_LE(short_of, 1023u);
  transferdrive* third = exact->get()->drives->next->next;
  // No terminator is written here; the text ends because the rest of the field is still zero. The
  // same holds for the single 'z' put behind it further down.
  std::memset(third->description, 'z', short_of);
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), exact->get(), &err), kOk);
  EXPECT_EQ(dir.read_text("td_srv_lsu").size(), 10239u);
  const std::string at_bound = dir.read("td_srv_lsu");
  third->description[short_of] = 'z';
  EXPECT_EQ(write_td_config_file_from_var(path().c_str(), exact->get(), &err), kNoSpace);
  EXPECT_EQ(dir.read("td_srv_lsu"), at_bound);

  // A field without its terminator is read to the end of its 1024 bytes,
  // never beyond, and reads back as its first 1023 characters.
  Config open_ended("t", "srv", "lsu", {{"{A}", "/p", "d", 0, 0}});
  // All bytes of the field are letters, so a writer that looked for a zero alone would run on into
  // the next member. Reading the file back then keeps 1023 characters and a terminator.
  std::memset(open_ended->stype, 'x', sizeof open_ended->stype);
  std::memset(open_ended->drives->description, 'y', sizeof open_ended->drives->description);
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), open_ended.get(), &err), kOk);
  Config cut;
  ASSERT_EQ(read_td_config_file_to_var(path().c_str(), cut.get(), &err), kOk);
  EXPECT_EQ(std::string(cut->stype), of_length(1023, 'x'));
  EXPECT_EQ(cut.drives()[0].description, of_length(1023, 'y'));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

TEST_F(StoreBoundaryTest, BlobKeysAndValuesAtAndOver255) {
  const std::string at = of_length(255, 'v');
  const std::string over = of_length(256, 'v');

  Config record("t", "srv", "lsu");
  // TDC:x is not a key a configuration needs, and the entry does not disturb the fill, so it tests
  // the value's length alone: 255 letters are taken.
  EXPECT_EQ(fill_td_var_from_buf((config_blob("t", "srv", "lsu") + entry("TDC:x", at)).c_str(),
                                 record.get()),
            kOk);
  EXPECT_EQ(fill_td_var_from_buf(config_blob("t", "srv", over).c_str(), record.get()), kNoSpace);
  // The prefix has 4 characters, so 251 letters give a key of 255: it is read, matches nothing,
  // and the blob counts as holding no configuration. With 252 the length decides, although the key
  // would not have matched either, hence the different status.
  EXPECT_EQ(fill_td_var_from_buf(entry("TDC:" + of_length(251, 'k'), "1").c_str(), record.get()),
            kNoMatch);
  EXPECT_EQ(fill_td_var_from_buf(entry("TDC:" + of_length(252, 'k'), "1").c_str(), record.get()),
            kNoSpace);

  // A drive path of 255 characters is taken whole; one more is refused and
  // the file keeps its list.
  const std::string path_at = "/" + of_length(254, 'c');
  EXPECT_EQ(
      write_local_cache_drives_from_buf(
          (std::string(kCountEntry) + entry("TDC:ldrive", path_at)).c_str(), d(), nullptr, &err),
      kOk);
  EXPECT_EQ(write_local_cache_drives_from_buf(
                (std::string(kCountEntry) + entry("TDC:ldrive", path_at + "c")).c_str(), d(),
                nullptr, &err),
            kNoSpace);
  localcachedrive* list = nullptr;
  ASSERT_EQ(read_local_cache_drives_into_var(&list, d(), &err), kOk);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list->ldrive), path_at);
  EXPECT_EQ(list->next, nullptr);
  free_localcache_list(list);

  // Removal values alike: refused before anything is deleted.
  Config config("t", "srv", "lsu");
  ASSERT_EQ(write_td_config_file_from_var("t", "srv", "lsu", d(), config.get(), &err), kOk);
  // "t|srv|lsu|" has 10 characters, so 246 more make 256 and 245 make 255. The fourth field is
  // filler; with it the entry still removes td_srv_lsu.
  EXPECT_EQ(remove_transfer_drive_config(
                entry("TDC:TDconfigremove", "t|srv|lsu|" + of_length(246)).c_str(), d(), &err),
            kNoSpace);
  EXPECT_TRUE(dir.exists("td_srv_lsu"));
  EXPECT_EQ(remove_transfer_drive_config(
                entry("TDC:TDconfigremove", "t|srv|lsu|" + of_length(245)).c_str(), d(), &err),
            kOk);
  EXPECT_FALSE(dir.exists("td_srv_lsu"));
}

TEST_F(StoreBoundaryTest, TextAreasAtTheirRoom) {
  Config config("t", "srv", "lsu");
  std::vector<char> area(10240, '\0');
  uint64_t room = area.size();
  ASSERT_EQ(write_td_var_to_buf(area.data(), room, config.get()), kOk);
  const std::string whole = area.data();

  // Room equal to the whole length: the last entry does not fit.
  std::fill(area.begin(), area.end(), '\0');
  room = whole.size();
  EXPECT_EQ(write_td_var_to_buf(area.data(), room, config.get()), kNoSpace);
  EXPECT_LT(std::strlen(area.data()), whole.size());
  EXPECT_EQ(std::strlen(area.data()) + room, whole.size());
  std::fill(area.begin(), area.end(), '\0');
  room = whole.size() + 1;
  EXPECT_EQ(write_td_var_to_buf(area.data(), room, config.get()), kOk);
  EXPECT_EQ(room, 1u);

  // A 10240-byte area already full but for its zero takes nothing.
  std::fill(area.begin(), area.end() - 1, 'x');
  localcachedrive* cache = nullptr;
  ASSERT_EQ(write_local_cache_drives_from_buf(
                (std::string(kCountEntry) + entry("TDC:ldrive", "/c")).c_str(), d(), &cache, &err),
            kOk);
  // The 1 byte of room is the one that holds the zero. An entry written regardless would go past
  // the end of the area, so both the zero and the length of 10239 are checked.
  EXPECT_EQ(fill_local_cache_drives_var_to_buf(area.data(), 1, cache), kNoSpace);
  EXPECT_EQ(area[10239], '\0');
  EXPECT_EQ(std::strlen(area.data()), 10239u);
  free_localcache_list(cache);
}

TEST_F(StoreBoundaryTest, DirectoryNamesAtAndOverTheirBound) {
  // The listing pattern "<dir>/*" holds 255 characters at most.
  std::string at = dir.path() + "/";
  at += of_length(255 - 2 - at.size(), 'g');
  std::string over = at + "g";
  ASSERT_TRUE(std::filesystem::create_directory(at));
  ASSERT_TRUE(std::filesystem::create_directory(over));
  std::vector<char> area(10240, '\0');
  EXPECT_EQ(read_td_config_files_to_buf(area.data(), area.size(), "", at.c_str(), &err), kOk);
  EXPECT_STREQ(err.message, "");
  EXPECT_EQ(read_td_config_files_to_buf(area.data(), area.size(), "", over.c_str(), &err),
            kNoSpace);
  EXPECT_EQ(std::string(err.message).rfind("read_config_file_to_buf: Name [", 0), 0u)
      << err.message;

  // The local cache drive file's lock "<dir>/td_local_cache_drives_tdlock"
  // holds 255 characters at most (the file's own bound, 1023, is never met).
  std::string cache_at = dir.path() + "/";
  // The suffix has 29 characters, so the directory gets 226 and the lock 255.
  cache_at += of_length(255 - std::strlen("/td_local_cache_drives_tdlock") - cache_at.size(), 'h');
  const std::string cache_over = cache_at + "h";
  ASSERT_TRUE(std::filesystem::create_directory(cache_at));
  ASSERT_TRUE(std::filesystem::create_directory(cache_over));
  localcachedrive* list = make_list("/c");
  EXPECT_EQ(write_local_cache_drives_from_var(list, cache_at.c_str(), &err), kOk);
  EXPECT_EQ(write_local_cache_drives_from_var(list, cache_over.c_str(), &err), kNoSpace);
  free_localcache_list(list);
  list = nullptr;
  EXPECT_EQ(read_local_cache_drives_into_var(&list, cache_at.c_str(), &err), kOk);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->ldrive, "/c");
  free_localcache_list(list);
  // list still holds the address freed above, so the null checked next must come from the call: it
  // clears the pointer even when it refuses.
  EXPECT_EQ(read_local_cache_drives_into_var(&list, cache_over.c_str(), &err), kNoSpace);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(cache_over));
}

// A file of the test's directory made with exactly this text.
void plant(const std::string& path, const std::string& text) {
  // write_new_file is for a name not yet in use, so a file from an earlier round is removed first;
  // there may be none, and the result is dropped. A failed ASSERT leaves this helper, not the test
  // that called it.
  platform::remove_file(path, platform::default_env());
  ASSERT_EQ(platform::write_new_file(path, text, false, platform::default_env()), 0) << path;
}
std::string read_all(const std::string& path) {
  std::string text;
  platform::read_file(path, &text, platform::default_env());
  return text;
}

// What a message record holds of a text: its first 255 characters.
std::string as_message(const std::string& text) { return text.substr(0, 255); }

// A removal's value holds 255 characters at most (so a drive removal never
// names an ID file "<path>/td_id" over 253 characters); its configuration
// file name "<dir>/td_<sserver>_<lsu>" holds 255, and a configuration whose
// lock would pass 255 characters cannot be locked, so it is refused there.
TEST_F(StoreBoundaryTest, RemovalFileNamesAtAndOverTheirBound) {
  // The three lines repeat the ID, server and lsu that the removal values name, so the file
  // belongs to the drive to be removed.
  const std::string id_text = "{K}\nsrv\nlsu\n";
  const std::string prefix = join_path(dir.path(), "");
  // Drive removals: values of 255 and of 256 characters.
  for (size_t length : {255, 256}) {
    SCOPED_TRACE(length);
    // The fields take 14 characters, so the drive's path gets 241 or 242, and the value 255 or
    // 256.
    const std::string fields = "t|srv|lsu|{K}|";
    const std::string drive = prefix + of_length(length - fields.size() - prefix.size(), 'p');
    ASSERT_EQ((fields + drive).size(), length);
    ASSERT_TRUE(std::filesystem::create_directory(drive));
    const std::string id_file = join_path(drive, "td_id");
    plant(id_file, id_text);
    std::memset(&err, 0, sizeof err);
    const std::string blob = entry("TDC:TDremove", fields + drive);
    if (length == 255) {
      EXPECT_EQ(remove_transfer_drive_config(blob.c_str(), d(), &err), kOk);
      // A removal that succeeds also leaves a message, so a text in err is no sign of failure.
      // With 241 characters of path it is cut inside the path, and the ID does not show.
      EXPECT_EQ(std::string(err.message),
                as_message("Delete : Removing Transfer Drive ID file for drive [" + drive +
                           "] ID [{K}] "));
      EXPECT_FALSE(std::filesystem::exists(id_file));
    } else {
      EXPECT_EQ(remove_transfer_drive_config(blob.c_str(), d(), &err), kNoSpace);
      EXPECT_EQ(std::string(err.message),
                "remove_transfer_drive_config: Entry [TDC:TDremove] is longer than 255 characters");
      EXPECT_EQ(read_all(id_file), id_text);
    }
  }

  // Configuration removals, each behind a drive removal that is done first
  // unless the whole blob is refused.
  struct Row {
    size_t length;  // of "<dir>/td_srv_<lsu>"
    int32_t status;
    bool lock_named;  // the refusal names the lock, not the file
    bool drive_done;  // the drive removal before it was carried out
  };
  // The lock's suffix adds 7: 248 + 7 = 255 passes, 249 + 7 = 256 does not. The lock's name is
  // refused when the entry's turn comes, so the drive removal before it has been done by then. A
  // file name over 255 is refused before the first entry is carried out, and the drive keeps its
  // ID file.
  const Row rows[] = {
      {248, kOk, false, true},      // its lock has 255 characters
      {249, kNoSpace, true, true},  // its lock would have 256
      {255, kNoSpace, true, true},
      {256, kNoSpace, false, false},  // refused with the blob, before anything
  };
  const std::string keep = prefix + "k";
  ASSERT_TRUE(std::filesystem::create_directory(keep));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    // Planted again for each row, because the rows with drive_done set delete it.
    plant(join_path(keep, "td_id"), id_text);
    const std::string lsu = of_length(row.length - (prefix + "td_srv_").size(), 'l');
    const std::string file = prefix + "td_srv_" + lsu;
    ASSERT_EQ(file.size(), row.length);
    plant(file, "TDC:stype=t\nTDC:sserver=srv\nTDC:LSU=" + lsu + "\nTDC:tdlist=0\n");
    std::memset(&err, 0, sizeof err);
    const std::string blob = entry("TDC:TDremove", "t|srv|lsu|{K}|" + keep) +
                             entry("TDC:TDconfigremove", "t|srv|" + lsu);
    EXPECT_EQ(remove_transfer_drive_config(blob.c_str(), d(), &err), row.status);
    EXPECT_EQ(std::filesystem::exists(file), row.status != kOk);
    EXPECT_EQ(std::filesystem::exists(join_path(keep, "td_id")), !row.drive_done);
    if (row.status != kOk) {
      EXPECT_EQ(std::string(err.message),
                as_message("remove_transfer_drive_config: Name [" + file +
                           (row.lock_named ? "_tdlock" : "") + "] is too long"));
    }
    std::filesystem::remove(file);
  }
}

// A lock name refused as too long is never created, so a file that has
// that name is not the operation's and stays.
TEST_F(StoreBoundaryTest, LockRefusedAsTooLongDeletesNoFileOfItsName) {
  const std::string prefix = join_path(dir.path(), "");
  // "<dir>/td_srv_<lsu>" of 249 characters: its lock would have 256.
  const std::string lsu = of_length(249 - (prefix + "td_srv_").size(), 'l');
  const std::string file = prefix + "td_srv_" + lsu;
  const std::string lock = file + "_tdlock";
  ASSERT_EQ(lock.size(), 256u);
  // A foreign file under the very name the lock would have. An operation that cleaned up its lock
  // after the refusal would delete it, and one that opened it for writing would change its text.
  plant(lock, "not a lock of the store's");
  Config config("t", "srv", lsu);
  Config back;
  localcachedrive* list = make_list("/c");
  // The local cache drive file of a directory whose lock would have 256.
  std::string cache_dir = prefix;
  // 227 characters of directory and 29 of suffix make 256.
  cache_dir +=
      of_length(256 - std::strlen("/td_local_cache_drives_tdlock") - cache_dir.size(), 'h');
  ASSERT_TRUE(std::filesystem::create_directory(cache_dir));
  const std::string cache_lock = join_path(cache_dir, "td_local_cache_drives_tdlock");
  ASSERT_EQ(cache_lock.size(), 256u);
  plant(cache_lock, "not a lock of the store's");
  localcachedrive* read = nullptr;
  // Neither the configuration file nor the cache list exists, yet the reads and the removal answer
  // kNoSpace and not that something is missing: the lock's name is judged first.
  const std::string removal = entry("TDC:TDconfigremove", "t|srv|" + lsu);
  // One case per line.
  // clang-format off
  const std::vector<Case> cases = {
      {"write", [&] { return write_td_config_file_from_var(file.c_str(), config.get(), &err); }, kNoSpace},
      {"write by names", [&] { return write_td_config_file_from_var("t", "srv", lsu.c_str(), d(), config.get(), &err); }, kNoSpace},
      {"read", [&] { return read_td_config_file_to_var(file.c_str(), back.get(), &err); }, kNoSpace},
      {"configuration removal", [&] { return remove_transfer_drive_config(removal.c_str(), d(), &err); }, kNoSpace},
      {"cache write", [&] { return write_local_cache_drives_from_var(list, cache_dir.c_str(), &err); }, kNoSpace},
      {"cache read", [&] { return read_local_cache_drives_into_var(&read, cache_dir.c_str(), &err); }, kNoSpace},
  };
  // clang-format on
  run_cases(cases);
  free_localcache_list(list);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(read_all(lock), "not a lock of the store's");
  EXPECT_EQ(read_all(cache_lock), "not a lock of the store's");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(StoreBoundaryTest, NamesThatLeadElsewhereOrCollideAreRefused) {
  constexpr int32_t kRule = 2060031;  // the name rule's refusal, writers only
  // Writers and the reader judge names differently, so a name has two statuses: a slash gives
  // kRule when writing and kInvalid when reading, while names that clash with the store's own
  // files are kInvalid for both.
  struct Name {
    const char* sserver;
    const char* lsu;
    int32_t write;  // writer by names and blob application
    int32_t read;   // reader by names
  };
  const bool colon_plain = platform::default_env().plain_name(":srv");
  // The colliding pairs follow from joining with an underscore: "local" with "cache_drives" and
  // "local_cache" with "drives" both give td_local_cache_drives, and "srv" with "lsu_tdlock" gives
  // td_srv_lsu_tdlock, the lock of srv and lsu. The non-ASCII names are refused for writing, and
  // the reader's 2060013 for them differs from its refusal of a bad name.
  const Name names[] = {
      {"a/b", "lsu", kRule, kInvalid},
      {"srv", "../x", kRule, kInvalid},
      {"..", "lsu", kInvalid, kInvalid},
      {"srv", ".", kInvalid, kInvalid},
      {"a\\b", "lsu", kRule, kInvalid},
      {"/abs", "lsu", kRule, kInvalid},
      // The store's own files: a lock and the local cache drive list.
      {"srv", "lsu_tdlock", kInvalid, kInvalid},
      {"a_tdlock", "b", kInvalid, kInvalid},
      {"local", "cache_drives", kInvalid, kInvalid},
      {"local_cache", "drives", kInvalid, kInvalid},
      // A leading colon keeps the name rule (on Windows a colon opens a data
      // stream and is refused); bytes outside ASCII do not, yet files that
      // hold them stay readable.
      {":srv", "lsu", colon_plain ? kOk : kInvalid, colon_plain ? kOk : kInvalid},
      {"srv", "\xc3\xa9t\xc3\xa9", kRule, 2060013},
      {"\xff\xfe", "\x80", kRule, 2060013},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(std::string(n.sserver) + " / " + n.lsu);
    // The listing is kept as text to compare after both write attempts: a refused name must leave
    // no file, lock or temporary file.
    const std::string before_list = ::testing::PrintToString(dir.list());
    // The record names what its file is for (a file belongs to the names
    // it holds).
    Config config("t", n.sserver, n.lsu);
    EXPECT_EQ(write_td_config_file_from_var("t", n.sserver, n.lsu, d(), config.get(), &err),
              n.write);
    Config back;
    EXPECT_EQ(read_td_config_file_to_var("t", n.sserver, n.lsu, d(), back.get(), &err), n.read);
    const std::string blob = config_blob("t", n.sserver, n.lsu);
    // The status must be the writer's: a blob is held to the same name rules. For an accepted name
    // the file exists by now, and the same names are applied a second time.
    EXPECT_EQ(write_td_config_from_buf(blob.c_str(), d(), nullptr, nullptr, &err), n.write);
    if (n.write != kOk) {
      EXPECT_EQ(::testing::PrintToString(dir.list()), before_list);
      continue;
    }
    const std::string file = std::string("td_") + n.sserver + "_" + n.lsu;
    EXPECT_TRUE(dir.exists(file));
    const std::string removal =
        entry("TDC:TDconfigremove", std::string("t|") + n.sserver + "|" + n.lsu);
    // Removal has to accept the names the writer took, and it clears the directory for the next
    // name, as the check after the loop needs.
    EXPECT_EQ(remove_transfer_drive_config(removal.c_str(), d(), &err), kOk);
    EXPECT_FALSE(dir.exists(file));
  }
  EXPECT_TRUE(dir.list().empty());
}

TEST_F(StoreBoundaryTest, LineFeedsInValuesAreRefusedNotWritten) {
  // Values go into the file one to a line. Written as it stands, this path would become the two
  // lines TDC:path=/p and TDC:tdlist=7, and the second would look like a drive count.
  Config config("t", "srv", "lsu", {{"{A}", "/p\nTDC:tdlist=7", "d", 0, 0}});
  // Puts a file in place first, so the checks below can show that a refused write keeps it. The
  // temporary Config lives to the end of the full expression, so its pointer is good during the
  // call.
  ASSERT_EQ(write_td_config_file_from_var(path().c_str(), Config("t", "srv", "lsu").get(), &err),
            kOk);
  const std::string before = dir.read("td_srv_lsu");
  EXPECT_EQ(write_td_config_file_from_var(path().c_str(), config.get(), &err), kInvalid);
  EXPECT_STREQ(err.message, "write_config_file_from_var: Value of [TDC:path] holds a line feed");
  EXPECT_EQ(dir.read("td_srv_lsu"), before);

  // From a blob: the configuration is refused as a whole.
  const std::string blob = config_blob("t\nTDC:mode=9", "srv", "lsu");
  EXPECT_EQ(write_td_config_from_buf(blob.c_str(), d(), nullptr, nullptr, &err), kInvalid);
  EXPECT_EQ(dir.read("td_srv_lsu"), before);

  // The local cache drive list alike.
  const std::string cache_blob =
      std::string(kCountEntry) + entry("TDC:ldrive", "/a\nTDC:ldrive=/b");
  // The count entry says one drive; split at the line feed, the file would have two TDC:ldrive
  // lines. There was no list before, so the refused write must not create one.
  EXPECT_EQ(write_local_cache_drives_from_buf(cache_blob.c_str(), d(), nullptr, &err), kInvalid);
  EXPECT_STREQ(err.message,
               "write_local_cache_drive_from_var: Value of [TDC:ldrive] holds a line feed");
  EXPECT_FALSE(dir.exists("td_local_cache_drives"));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

}  // namespace
}  // namespace vader::testing
