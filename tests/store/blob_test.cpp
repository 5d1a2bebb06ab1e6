/*
 * Checks the text form of a transfer drive configuration in both directions. A Config record is
 * encoded by write_td_var_to_buf, the files of a scratch directory are gathered into one such text
 * by read_td_config_files_to_buf, and the entry scan takes a text apart again into keys and
 * values. The encoder's expectations are spelled out by hand, while the gathering tests take the
 * encoder's output as theirs, so they lean on the first group. Encoder and gatherer append behind
 * the text already in the buffer, which therefore has to be zeroed or hold a terminated string.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/scan.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

using store::EntryScanner;

// Eight entries whose spelling is part of the format: the double space in "Drive  state" and the
// key repeated as networkop's description must be kept. The numbers 1 to 5 are not passed by
// two_drives or the nine-entry test, so they have to agree with what Config fills in by default.
// The tdlist entry is left out because its value differs between the tests that use this text.
constexpr char kHeaderBlob[] =
    "name=TDC:stype,description=storage server type,type=string,value=amazon_raw,fixed=n;"
    "name=TDC:sserver,description=Storage server,type=string,value=srv1,fixed=n;"
    "name=TDC:LSU,description=LSU name,type=string,value=lsu1,fixed=n;"
    "name=TDC:mode,description=Transfer Drive mode (ON[1]/OFF[0]),type=int,value=1,fixed=n;"
    "name=TDC:operation,description=Transfer Drive (read/write),type=int,value=2,fixed=n;"
    "name=TDC:state,description=Transfer Drive  state,type=int,value=3,fixed=n;"
    "name=TDC:networkop,description=TDC:networkop,type=int,value=4,fixed=n;"
    "name=TDC:localcachemode,description=Transfer Drive local cache (ON[1]/OFF[0]),type=int,"
    "value=5,fixed=n;";

// Two drives of five entries, in list order, as they come out behind the tdlist entry; with the
// eight header entries that makes 8 + 1 + 10 = 19. The second drive has an empty description,
// which still yields an entry with nothing between value= and the comma. "NULL" is an ID text like
// any other here and is copied as it stands.
constexpr char kDriveBlob[] =
    "name=TDC:id,description=Transfer Drive  ID,type=string,value={A-1},fixed=n;"
    "name=TDC:path,description=Transfer Drive path,type=string,value=/drives/a,fixed=n;"
    "name=TDC:description,description=Transfer Drive description,type=string,value=first,"
    "fixed=n;"
    "name=TDC:tdstate,description=Transfer Drive path state,type=int,value=-1,fixed=n;"
    "name=TDC:sequence,description=Transfer Drive sequence number,type=int,value=10,fixed=n;"
    "name=TDC:id,description=Transfer Drive  ID,type=string,value=NULL,fixed=n;"
    "name=TDC:path,description=Transfer Drive path,type=string,value=/drives/b,fixed=n;"
    "name=TDC:description,description=Transfer Drive description,type=string,value=,fixed=n;"
    "name=TDC:tdstate,description=Transfer Drive path state,type=int,value=0,fixed=n;"
    "name=TDC:sequence,description=Transfer Drive sequence number,type=int,value=11,fixed=n;";

std::unique_ptr<Config> two_drives() {
  return std::make_unique<Config>("amazon_raw", "srv1", "lsu1",
                                  std::vector<DriveSpec>{{"{A-1}", "/drives/a", "first", -1, 10},
                                                         {"NULL", "/drives/b", "", 0, 11}});
}

// Starting the next search at at + 1 is enough to move on, because "name=" cannot overlap itself.
// It counts the text wherever it stands, so it suits blobs whose values and descriptions hold no
// "name=".
size_t count_entries(const std::string& blob) {
  size_t n = 0;
  for (size_t at = blob.find("name="); at != std::string::npos; at = blob.find("name=", at + 1)) {
    ++n;
  }
  return n;
}

TEST(WriteTdVarToBuf, EncodesTheTemplatesByteForByte) {
  auto c = two_drives();
  std::vector<char> text(10240, '\0');
  // The call changes room: it comes back smaller by the characters appended. The terminating zero
  // is not subtracted, though an entry is taken only if there is room for it too.
  uint64_t room = text.size();
  ASSERT_EQ(write_td_var_to_buf(text.data(), room, c->get()), 0);
  const std::string expected = std::string(kHeaderBlob) +
                               "name=TDC:tdlist,description=No. of Transfer Drives,type=int,"
                               "value=2,fixed=n;" +
                               kDriveBlob;
  EXPECT_EQ(std::string(text.data()), expected);
  EXPECT_EQ(room, 10240 - expected.size());
  EXPECT_EQ(count_entries(expected), 19u);
}

TEST(WriteTdVarToBuf, NoDrivesGivesNineEntriesAppendedAfterTheText) {
  Config c("amazon_raw", "srv1", "lsu1");
  std::vector<char> text(10240, '\0');
  std::strcpy(text.data(), "earlier;");
  // Smaller than the buffer's 10240 bytes, so the result shows that the limit is taken from the
  // argument. The 8 characters of "earlier;" are not charged to it, hence the minus 8 below.
  uint64_t room = 5000;
  ASSERT_EQ(write_td_var_to_buf(text.data(), room, c.get()), 0);
  const std::string expected = std::string("earlier;") + kHeaderBlob +
                               "name=TDC:tdlist,description=No. of Transfer Drives,type=int,"
                               "value=0,fixed=n;";
  EXPECT_EQ(std::string(text.data()), expected);
  EXPECT_EQ(room, 5000 - (expected.size() - 8));
  EXPECT_EQ(count_entries(expected), 9u);
}

TEST(WriteTdVarToBuf, RoomRuleAtItsBoundary) {
  // A first entry of exactly 100 characters.
  const size_t frame =
      std::strlen("name=TDC:stype,description=storage server type,type=string,value=,fixed=n;");
  // The frame around the value has 74 characters, so a stype of 26 letters brings the first entry
  // to exactly 100.
  Config c(std::string(100 - frame, 's'), "srv1", "lsu1");
  struct Case {
    uint64_t room;
    int32_t status;
    size_t length;
    uint64_t room_after;
  };
  // An entry is appended only while its length is below the room, which keeps a byte for the zero.
  // With 101, the 100 characters go in and 1 is left, too little for the second entry; the first
  // stays in the text although the call fails. A room of 0 must come back as 0: the count is
  // unsigned, and a subtraction would wrap round.
  const Case cases[] = {
      {100, 2060031, 0, 100},  // length not less than the room: nothing appended
      {101, 2060031, 100, 1},  // fits, then the second entry does not
      {0, 2060031, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.room);
    std::vector<char> text(400, '\0');
    uint64_t room = k.room;
    EXPECT_EQ(write_td_var_to_buf(text.data(), room, c.get()), k.status);
    EXPECT_EQ(std::strlen(text.data()), k.length);
    EXPECT_EQ(room, k.room_after);
  }
  // Exactly the whole encoding plus its terminating zero fits.
  std::vector<char> probe(10240, '\0');
  uint64_t big = probe.size();
  ASSERT_EQ(write_td_var_to_buf(probe.data(), big, c.get()), 0);
  const size_t whole = std::strlen(probe.data());
  std::vector<char> text(whole + 1, '\0');
  uint64_t room = whole + 1;
  EXPECT_EQ(write_td_var_to_buf(text.data(), room, c.get()), 0);
  EXPECT_EQ(room, 1u);
  // One byte less: the last entry is refused as a whole, the ones before it stay, and what was
  // used plus what is left still makes up the room given. The text is wiped first because the
  // encoder would append to the earlier result.
  room = whole;
  std::fill(text.begin(), text.end(), '\0');
  EXPECT_EQ(write_td_var_to_buf(text.data(), room, c.get()), 2060031);
  EXPECT_LT(std::strlen(text.data()), whole);
  EXPECT_EQ(room, whole - std::strlen(text.data()));
}

// The entries are put together from their templates' texts without printf;
// they are what printf makes of the templates for the extremes: the
// smallest and largest numbers, an empty text, a text that fills its field
// and one that has no terminating zero in it.
TEST(WriteTdVarToBuf, ExtremeValuesAreWhatTheTemplatesFormat) {
  Config c("", std::string(1023, 's'), "lsu", {{"{A}", "", std::string(1023, 'd'), 0, -1}},
           INT32_MIN, INT32_MAX, -1, 0, 7);
  std::memset(c->LSU, 'L', sizeof c->LSU);  // no terminating zero
  // One drive is in the list while tdlist says INT32_MIN. The expected text has that number and
  // the one drive, so the entry copies the field and the drives come from walking the list.
  c->tdlist = INT32_MIN;
  const std::string lsu(sizeof c->LSU, 'L');
  auto entry = [](const char* format, const std::string& text) {
    std::vector<char> line(10240);
    std::snprintf(line.data(), line.size(), format, text.c_str());
    return std::string(line.data());
  };
  auto number = [](const char* format, int32_t n) {
    std::vector<char> line(10240);
    std::snprintf(line.data(), line.size(), format, n);
    return std::string(line.data());
  };
  const std::string expected =
      entry("name=TDC:stype,description=storage server type,type=string,value=%s,fixed=n;", "") +
      entry("name=TDC:sserver,description=Storage server,type=string,value=%s,fixed=n;",
            std::string(1023, 's')) +
      entry("name=TDC:LSU,description=LSU name,type=string,value=%s,fixed=n;", lsu) +
      number(
          "name=TDC:mode,description=Transfer Drive mode (ON[1]/OFF[0]),type=int,value=%d,"
          "fixed=n;",
          INT32_MIN) +
      number(
          "name=TDC:operation,description=Transfer Drive (read/write),type=int,value=%d,"
          "fixed=n;",
          INT32_MAX) +
      number("name=TDC:state,description=Transfer Drive  state,type=int,value=%d,fixed=n;", -1) +
      number("name=TDC:networkop,description=TDC:networkop,type=int,value=%d,fixed=n;", 0) +
      number(
          "name=TDC:localcachemode,description=Transfer Drive local cache (ON[1]/OFF[0]),"
          "type=int,value=%d,fixed=n;",
          7) +
      number("name=TDC:tdlist,description=No. of Transfer Drives,type=int,value=%d,fixed=n;",
             INT32_MIN) +
      entry("name=TDC:id,description=Transfer Drive  ID,type=string,value=%s,fixed=n;", "{A}") +
      entry("name=TDC:path,description=Transfer Drive path,type=string,value=%s,fixed=n;", "") +
      entry(
          "name=TDC:description,description=Transfer Drive description,type=string,value=%s,"
          "fixed=n;",
          std::string(1023, 'd')) +
      number("name=TDC:tdstate,description=Transfer Drive path state,type=int,value=%d,fixed=n;",
             0) +
      number(
          "name=TDC:sequence,description=Transfer Drive sequence number,type=int,value=%d,"
          "fixed=n;",
          -1);
  std::vector<char> text(20000, '\0');
  uint64_t room = text.size();
  ASSERT_EQ(write_td_var_to_buf(text.data(), room, c.get()), 0);
  EXPECT_EQ(std::string(text.data()), expected);
  EXPECT_EQ(room, text.size() - expected.size());
}

// --- Gathering a directory ----------------------------------------------------------

class GatherTest : public ::testing::Test {
 protected:
  // Writes a configuration file and returns its blob form.
  std::string add(const std::string& sserver, const std::string& lsu) {
    // The file and the returned blob come from the same record, so a gathered text equal to the
    // blob shows that the trip through the file lost nothing. The server's name goes into the
    // drive path as well.
    Config c("amazon_raw", sserver, lsu, {{"{X}", "/d/" + sserver, "desc", 1, 2}});
    tderrmsg msg{};
    EXPECT_EQ(write_td_config_file_from_var("t", sserver.c_str(), lsu.c_str(), dir.path().c_str(),
                                            c.get(), &msg),
              0);
    return blob_of(c.get());
  }
  static std::string blob_of(const transferdrive_config* c) {
    std::vector<char> text(10240, '\0');
    uint64_t room = text.size();
    EXPECT_EQ(write_td_var_to_buf(text.data(), room, c), 0);
    return text.data();
  }
  // The text is wiped for each call and is larger than the rooms the tests pass, so an entry put
  // in beyond the room shows as a wrong text rather than as an overrun. err is not wiped: a
  // message left by an earlier call is still there unless this call changes it.
  std::string gather(const char* filter, int32_t* status, uint64_t room = 10240) {
    text.assign(20000, '\0');
    *status = read_td_config_files_to_buf(text.data(), room, filter, dir.path().c_str(), &err);
    return text.data();
  }
  // The blob holds exactly these parts, in any order.
  static void expect_parts(const std::string& blob, const std::vector<std::string>& parts) {
    // The order in which a directory lists its files is not fixed, so the parts are looked for one
    // by one. Equal total sizes then rule out anything extra, such as a file gathered twice. This
    // holds for parts that differ and do not contain each other; two equal parts would be found at
    // the same place.
    size_t total = 0;
    for (const std::string& p : parts) {
      EXPECT_NE(blob.find(p), std::string::npos) << p.substr(0, 120);
      total += p.size();
    }
    EXPECT_EQ(blob.size(), total);
  }
  ScratchDir dir;
  tderrmsg err{};
  std::vector<char> text;
};

TEST_F(GatherTest, FilterMatchesAnywhereInTheNameAndSkipsWhatIsNotAConfigurationFile) {
  const std::string srv = add("srv", "lsu1");
  const std::string mysrv2 = add("mysrv2", "lsu");
  add("other", "x");
  // Things named like configurations that are never read.
  dir.write("td_srv_gone_tdlock", "TDC:stype=lock\n");
  std::filesystem::create_directory(dir.file("td_srv_subdir"));
  // Where the file system has symbolic links (not under Wine), one is made too.
  std::error_code no_links;
  // The overload with an error code does not throw where links cannot be made, and the code is
  // left unread. If the link were followed, srv's blob would come in twice and the size check of
  // expect_parts would fail.
  std::filesystem::create_symlink(dir.file("td_srv_lsu1"), dir.file("td_srv_link"), no_links);
  dir.write("srv_not_td", "TDC:stype=plain\n");
  dir.write(".tdwrite-0011223344556677.tmp", "TDC:stype=temporary\n");
  int32_t status = -1;
  std::string blob = gather("srv", &status);
  EXPECT_EQ(status, 0);
  expect_parts(blob, {srv, mysrv2});
  EXPECT_STREQ(err.message, "");
}

TEST_F(GatherTest, FilterIsCaseSensitiveAndEmptyOrAbsentMatchesAll) {
  const std::string a = add("srv", "lsu1");
  const std::string b = add("other", "x");
  int32_t status = -1;
  EXPECT_EQ(gather("SRV", &status), "");
  EXPECT_EQ(status, 0);
  expect_parts(gather("", &status), {a, b});
  expect_parts(gather(nullptr, &status), {a, b});
}

// The local cache drive file begins with "td_" too, but holds no
// configuration: gathered, it would be an empty one that, applied
// elsewhere, writes a file "td__".
TEST_F(GatherTest, LocalCacheFileIsNotGathered) {
  const std::string a = add("srv", "lsu1");
  localcachedrive d{};
  std::strcpy(d.ldrive, "/cache");
  ASSERT_EQ(write_local_cache_drives_from_var(&d, dir.path().c_str(), &err), 0);
  int32_t status = -1;
  EXPECT_EQ(gather("", &status), a);
  EXPECT_EQ(status, 0);
  // The name td_local_cache_drives matches this filter, and the file is still left out.
  EXPECT_EQ(gather("local", &status), "");
  EXPECT_EQ(status, 0);
}

TEST_F(GatherTest, NoMatchLeavesTheTextAlone) {
  add("srv", "lsu1");
  text.assign(100, '\0');
  std::strcpy(text.data(), "kept");
  EXPECT_EQ(read_td_config_files_to_buf(text.data(), 100, "nothing", dir.path().c_str(), &err), 0);
  EXPECT_STREQ(text.data(), "kept");
  EXPECT_STREQ(err.message, "");
}

// A directory that cannot be opened does not fail the call. A caller that has to tell it from an
// empty directory must look at the message, which names the listing pattern, directory plus "*",
// and the system's error number.
TEST_F(GatherTest, MissingDirectoryIsStatusZeroWithAMessage) {
  const std::string missing = dir.file("missing");
  text.assign(100, '\0');
  EXPECT_EQ(read_td_config_files_to_buf(text.data(), 100, "", missing.c_str(), &err), 0);
  EXPECT_EQ(std::string(err.message), "read_config_file_to_buf: Failed to open dir [" +
                                          join_path(missing, "*") + "] error code [" +
                                          std::to_string(ENOENT) + "]");
  EXPECT_STREQ(text.data(), "");
}

TEST_F(GatherTest, RoomRunsAcrossFilesAndRunningOutStops) {
  const std::string a = add("srv", "a");
  const std::string b = add("srv", "b");
  int32_t status = -1;
  // Room for both files' entries and the zero byte.
  expect_parts(gather("", &status, a.size() + b.size() + 1), {a, b});
  EXPECT_EQ(status, 0);
  // One byte less: the second file's last entry does not fit.
  std::string blob = gather("", &status, a.size() + b.size());
  EXPECT_EQ(status, 2060031);
  EXPECT_STREQ(err.message, "read_config_file_to_buf: Not enough space in the buffer");
  // What fitted of the second file stays in the text, so after this failure the blob holds one
  // file whole and another in part. Either file may come first.
  EXPECT_LT(blob.size(), a.size() + b.size());
  EXPECT_TRUE(blob.rfind(a, 0) == 0 || blob.rfind(b, 0) == 0);
}

TEST_F(GatherTest, EntriesFollowTheTextAlreadyThereAndItsRoom) {
  const std::string a = add("srv", "a");
  const std::string b = add("srv", "b");
  text.assign(20000, '\0');
  std::strcpy(text.data(), "kept;");
  // The room counts what is free behind "kept;": both files and the zero.
  const uint64_t room = a.size() + b.size() + 1;
  EXPECT_EQ(read_td_config_files_to_buf(text.data(), room, "", dir.path().c_str(), &err), 0);
  const std::string blob = text.data();
  ASSERT_EQ(blob.rfind("kept;", 0), 0u);
  expect_parts(blob.substr(5), {a, b});
  EXPECT_EQ(read_td_config_files_to_buf(text.data(), room - 1, "", dir.path().c_str(), &err),
            2060031);
}

// A configuration read only in part is no configuration: the file is left
// out, and the reader's message stays.
TEST_F(GatherTest, FileWithAnInvalidLineIsLeftOutWithItsMessage) {
  const std::string a = add("srv", "a");
  // The key TDC:oops makes the reader refuse the file, although the names in it agree with its
  // file name. Gathering goes on with the rest and answers 0, so the message is the one sign that
  // a file was left out.
  dir.write("td_srv_bad",
            "TDC:stype=t\nTDC:sserver=srv\nTDC:LSU=bad\nTDC:tdlist=1\nTDC:id=A\nTDC:oops=1\n"
            "TDC:tdstate=1\nTDC:sequence=2\nTDC:description=d\n");
  int32_t status = -1;
  std::string blob = gather("", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(blob, a);
  EXPECT_STREQ(err.message, "read_config_file_to_var: Invalid input");
}

TEST_F(GatherTest, TooLongListingPatternIsRefused) {
  // "<dir>/*" of 256 characters does not fit its area.
  const std::string long_dir = dir.path() + "/" + std::string(253 - dir.path().size(), 'd');
  ASSERT_EQ(long_dir.size() + 2, 256u);
  std::filesystem::create_directory(long_dir);
  text.assign(100, '\0');
  EXPECT_EQ(read_td_config_files_to_buf(text.data(), 100, "", long_dir.c_str(), &err), 2060031);
  EXPECT_EQ(std::string(err.message),
            ("read_config_file_to_buf: Name [" + long_dir + "] is too long").substr(0, 255));
  // One character shorter is listed.
  const std::string fits = long_dir.substr(0, long_dir.size() - 1);
  std::filesystem::create_directory(fits);
  tderrmsg msg{};
  EXPECT_EQ(read_td_config_files_to_buf(text.data(), 100, "", fits.c_str(), &msg), 0);
  EXPECT_STREQ(msg.message, "");
}

// --- The entry scan ----------------------------------------------------------------

struct Found {
  std::string key;
  std::string value;
  bool operator==(const Found& o) const { return key == o.key && value == o.value; }
};
void PrintTo(const Found& f, std::ostream* os) { *os << f.key << "=" << f.value; }

// Every entry the scan hands out for prefix, until the end or a refusal.
std::vector<Found> scan_all(const char* blob, const char* prefix, bool* too_long = nullptr) {
  EntryScanner scan(blob);
  std::vector<Found> out;
  std::string key, value;
  for (;;) {
    EntryScanner::Result r = scan.next(prefix, &key, &value);
    if (r == EntryScanner::kEnd) break;
    // A refusal adds nothing to the result and ends the walk. too_long is set to true here and
    // never to false, so the caller has to start it at false.
    if (r == EntryScanner::kTooLong) {
      if (too_long != nullptr) *too_long = true;
      break;
    }
    out.push_back({key, value});
  }
  return out;
}

TEST(EntryScan, Quirks) {
  struct Case {
    const char* name;
    const char* blob;
    const char* prefix;
    std::vector<Found> found;
  };
  // In the third case TDC:a finds its value= inside TDC:b's entry, gets 2, and the scan goes on
  // behind that comma, so TDC:c is next. In the skipped-entry case TDC:a also reaches TDC:b's
  // value=, but no comma closes the 2; searched again from behind the first name=, TDC:b fails in
  // the same way and nothing is found.
  const Case cases[] = {
      {"whole entries in order",
       "name=TDC:a,description=x,type=int,value=1,fixed=n;"
       "name=TDC:b,description=y,type=string,value=two,fixed=n;",
       "TDC:",
       {{"TDC:a", "1"}, {"TDC:b", "two"}}},
      {"only name, key, value and their commas are needed",
       "name=TDC:k,value=v,",
       "TDC:",
       {{"TDC:k", "v"}}},
      {"an entry without value= takes the next one's, which is then not seen",
       "name=TDC:a,description=x,type=int,fixed=n;"
       "name=TDC:b,description=y,type=int,value=2,fixed=n;"
       "name=TDC:c,value=3,",
       "TDC:",
       {{"TDC:a", "2"}, {"TDC:c", "3"}}},
      {"the prefix selects keys",
       "name=TDC:ldrive,value=/x,name=TDC:ldlist,value=1,",
       "TDC:ldlist",
       {{"TDC:ldlist", "1"}}},
      {"a key without a comma ends nothing but itself", "name=TDC:broken", "TDC:", {}},
      {"a value without a closing comma is skipped",
       "name=TDC:a,value=1,name=TDC:b,value=2",
       "TDC:",
       {{"TDC:a", "1"}}},
      {"a skipped entry is searched again from after its name=",
       "name=TDC:a,type=int;name=TDC:b,value=2",
       "TDC:",
       {}},
      {"empty key rest and empty value", "name=TDC:,value=,", "TDC:", {{"TDC:", ""}}},
      {"no entries", "", "TDC:", {}},
      {"values end at the first comma", "name=TDC:k,value=a;b=c,d,", "TDC:", {{"TDC:k", "a;b=c"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_all(c.blob, c.prefix), c.found) << c.name;
  }
  EXPECT_TRUE(scan_all(nullptr, "TDC:").empty());
}

// A broken entry ends the scan (no later entry can be whole), and the
// "name=" texts after it are still counted as skipped.
TEST(EntryScan, BrokenEntryEndsTheScanAndTheRestIsCountedAsSkipped) {
  struct Case {
    std::string blob;
    size_t found;
    size_t skipped;
  };
  // Counted by hand: behind TDC:a the first blob has no comma left, so b, c and d give 3. In the
  // second, neither b nor c has a value= behind it, which gives 2. name=other in the fourth lacks
  // the prefix and is not counted, so TDC:b alone gives 1.
  const Case cases[] = {
      {"name=TDC:a,value=1,name=TDC:b name=TDC:c name=TDC:d", 1, 3},
      {"name=TDC:a,value=1,name=TDC:b,type=x;name=TDC:c,", 1, 2},
      {"name=TDC:a,value=1,name=TDC:b,value=2", 1, 1},
      {"name=TDC:a,value=1,name=other,name=TDC:b", 1, 1},
      {"name=TDC:a,value=1,", 1, 0},
  };
  for (const Case& c : cases) {
    blob::Scanner scan(c.blob);
    blob::Entry e;
    size_t found = 0;
    while (scan.next("TDC:", &e) != blob::Scanner::kEnd) ++found;
    EXPECT_EQ(found, c.found) << c.blob;
    EXPECT_EQ(scan.skipped(), c.skipped) << c.blob;
    EXPECT_EQ(scan.skipped(), c.skipped) << c.blob;  // counted once
    EXPECT_EQ(scan.next("TDC:", &e), blob::Scanner::kEnd);
  }
}

TEST(EntryScan, KeysAndValuesOver255CharactersAreRefused) {
  // Four characters of prefix and 251 letters make the longest key that is taken; the value has
  // its own limit of 255.
  const std::string k255 = "TDC:" + std::string(251, 'k');
  const std::string v255(255, 'v');
  struct Case {
    std::string key;
    std::string value;
    bool refused;
  };
  const Case cases[] = {
      {k255, v255, false},
      {k255 + "k", "v", true},
      {"TDC:k", v255 + "v", true},
  };
  for (const Case& c : cases) {
    const std::string blob = "name=" + c.key + ",value=" + c.value + ",";
    bool too_long = false;
    std::vector<Found> found = scan_all(blob.c_str(), "TDC:", &too_long);
    EXPECT_EQ(too_long, c.refused) << c.key.size() << " " << c.value.size();
    if (!c.refused) {
      EXPECT_EQ(found, (std::vector<Found>{{c.key, c.value}}));
    }
  }
  // The refusal hands out the key, so that the message can name it.
  const std::string blob = "name=TDC:path,value=" + std::string(300, 'p') + ",";
  EntryScanner scan(blob.c_str());
  std::string key, value;
  EXPECT_EQ(scan.next("TDC:", &key, &value), EntryScanner::kTooLong);
  EXPECT_EQ(key, "TDC:path");
}

}  // namespace
}  // namespace vader::testing
