/*
 * Checks the building blocks that turn configuration text into records and back to nothing:
 * splitting text into lines, parsing integers, storing a key's value in its field, copying a
 * drive, and freeing or clearing what was built. The tests call these functions directly on
 * records held in memory, so no file, lock or platform backend takes part. The tests share no
 * state, and table-driven ones name the failing row in their message.
 */
#include "store/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "store/store_helpers.h"
#include "store/texts.h"

namespace vader::store {
namespace {

using testing::Config;

// The source's link and flag are set to values that differ from the destination's, so copying
// either would show. A copied link would put the destination into the source's list.
TEST(CopyTd, CopiesFieldsAndKeepsLinkAndFlag) {
  transferdrive source{};
  std::strcpy(source.path, "/drives/a");
  std::strcpy(source.id, "{ID}");
  std::strcpy(source.description, "first");
  source.tdstate = 7;
  source.sequence = -3;
  source.id_created = 1;
  transferdrive other{};
  source.next = &other;

  transferdrive dest;
  // Filled with a nonzero byte so that the check of the tail below proves that the copy wrote the
  // zeros. The link and flag then get known values, since the copy must leave them as they were.
  std::memset(&dest, 'x', sizeof dest);
  dest.next = nullptr;
  dest.id_created = 0;
  copy_td(&source, &dest);
  EXPECT_STREQ(dest.path, "/drives/a");
  EXPECT_STREQ(dest.id, "{ID}");
  EXPECT_STREQ(dest.description, "first");
  EXPECT_EQ(dest.tdstate, 7);
  EXPECT_EQ(dest.sequence, -3);
  EXPECT_EQ(dest.id_created, 0);
  EXPECT_EQ(dest.next, nullptr);
  // The rest of each text field is zero-filled.
  for (size_t i = std::strlen("/drives/a"); i < sizeof dest.path; ++i) {
    ASSERT_EQ(dest.path[i], '\0') << i;
  }
  copy_td(nullptr, &dest);  // no effect, no crash
  copy_td(&source, nullptr);
}

TEST(CopyTd, UnterminatedSourceFieldIsCutAndTerminated) {
  transferdrive source;
  // No field holds a terminator now, and the link is a junk pointer, so the copy must stop at the
  // field's bound and not follow the link.
  std::memset(&source, 'p', sizeof source);
  transferdrive dest{};
  copy_td(&source, &dest);
  EXPECT_EQ(std::strlen(dest.path), 1023u);
  EXPECT_EQ(std::strlen(dest.id), 1023u);
}

TEST(FreeTdlist, AcceptsEmptyAndLongLists) {
  free_tdlist(nullptr);
  Config c("s", "srv", "lsu");
  for (int i = 0; i < 100; ++i) c.add({"id", "p", "d", i, i});
  free_tdlist(c->drives);  // leak checkers see every node freed
  // The nodes are gone, so the record must not keep pointing at them.
  c->drives = nullptr;
}

TEST(ClearTdConfig, FreesDrivesAndZeroesRecord) {
  Config c("s", "srv", "lsu", {{"a", "b", "c", 1, 2}});
  clear_td_config(c.get());
  transferdrive_config zero{};
  // Compares the record's bytes, the list pointer included, so a leftover pointer fails as well as
  // leftover text.
  EXPECT_EQ(std::memcmp(c.get(), &zero, sizeof zero), 0);
}

// Leading blanks and one sign are accepted, then digits up to the first other character: "12abc"
// gives 12, while "- 3" gives 0 because a blank follows the sign. Values out of range stop at the
// nearest 32-bit limit.
TEST(ParseInt, ReadsLikeTheCRuntime) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"42", 42},
      {"  -17", -17},
      {"+5x", 5},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" \t 9", 9},
      {"- 3", 0},
      {"0007", 7},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_int(c.text), c.value) << '"' << c.text << '"';
}

// Every row of the key table, through apply_td_key.
TEST(ApplyTdKey, StoresEachKeyIntoItsField) {
  struct Case {
    const char* key;
    const char* value;
    // The bit that the key must set in the drive mask; 0 for keys of the configuration itself.
    int drive_bit;
    // Gives the field back as text, so that integers and strings are compared with the value in
    // the same way.
    std::function<std::string(const transferdrive_config&, const transferdrive&)> read;
  };
  auto i2s = [](int32_t v) { return std::to_string(v); };
  const Case cases[] = {
      {"TDC:stype", "amazon_raw", 0, [](auto& c, auto&) { return std::string(c.stype); }},
      {"TDC:sserver", "srv1", 0, [](auto& c, auto&) { return std::string(c.sserver); }},
      {"TDC:LSU", "lsu1", 0, [](auto& c, auto&) { return std::string(c.LSU); }},
      {"TDC:mode", "1", 0, [&](auto& c, auto&) { return i2s(c.mode); }},
      {"TDC:operation", "2", 0, [&](auto& c, auto&) { return i2s(c.operation); }},
      {"TDC:networkop", "3", 0, [&](auto& c, auto&) { return i2s(c.networkop); }},
      {"TDC:localcachemode", "4", 0, [&](auto& c, auto&) { return i2s(c.localcachemode); }},
      {"TDC:state", "5", 0, [&](auto& c, auto&) { return i2s(c.state); }},
      {"TDC:tdlist", "6", 0, [&](auto& c, auto&) { return i2s(c.tdlist); }},
      {"TDC:path", "/p", 1, [](auto&, auto& d) { return std::string(d.path); }},
      {"TDC:id", "{X}", 2, [](auto&, auto& d) { return std::string(d.id); }},
      {"TDC:sequence", "7", 4, [&](auto&, auto& d) { return i2s(d.sequence); }},
      {"TDC:tdstate", "8", 8, [&](auto&, auto& d) { return i2s(d.tdstate); }},
      {"TDC:description", "text", 16, [](auto&, auto& d) { return std::string(d.description); }},
  };
  for (const Case& c : cases) {
    // Fresh records and mask for each row, so the mask shows this key's bit alone.
    transferdrive_config config{};
    transferdrive drive{};
    int mask = 0;
    apply_td_key(c.key, c.value, &config, &drive, &mask);
    EXPECT_EQ(c.read(config, drive), c.value) << c.key;
    EXPECT_EQ(mask, c.drive_bit) << c.key;
  }
}

TEST(ApplyTdKey, DriveKeysNeedADriveRecord) {
  transferdrive_config config{};
  apply_td_key("TDC:path", "/p", &config);  // ignored, no crash
  transferdrive_config zero{};
  EXPECT_EQ(std::memcmp(&config, &zero, sizeof zero), 0);
}

TEST(ApplyTdKey, UnknownAndMiscasedKeysAreIgnored) {
  transferdrive_config config{};
  transferdrive drive{};
  int mask = 0;
  for (const char* key : {"TDC:Stype", "tdc:stype", "TDC:stype ", "TDC:ldrive", "TDC:", ""}) {
    apply_td_key(key, "v", &config, &drive, &mask);
  }
  EXPECT_EQ(mask, 0);
  EXPECT_STREQ(config.stype, "");
}

// The match bits add up over the calls: stype sets 1, the wrong sserver adds nothing, LSU sets 4,
// and mode leaves them alone, which gives 5. The right sserver then completes the match.
TEST(ApplyTdKey, CompareRecordMatchesTextsAndStillStoresIntegers) {
  Config want("amazon_raw", "srv1", "lsu1");
  transferdrive_config config{};
  int match = 0;
  apply_td_key("TDC:stype", "amazon_raw", &config, nullptr, nullptr, want.get(), &match);
  apply_td_key("TDC:sserver", "srv2", &config, nullptr, nullptr, want.get(), &match);
  apply_td_key("TDC:LSU", "lsu1", &config, nullptr, nullptr, want.get(), &match);
  apply_td_key("TDC:mode", "9", &config, nullptr, nullptr, want.get(), &match);
  EXPECT_EQ(match, 1 | 4);
  EXPECT_STREQ(config.stype, "");  // compared, not stored
  EXPECT_STREQ(config.LSU, "");
  EXPECT_EQ(config.mode, 9);
  apply_td_key("TDC:sserver", "srv1", &config, nullptr, nullptr, want.get(), &match);
  EXPECT_EQ(match, kMatchComplete);
}

TEST(ApplyTdKey, LongTextIsCutTo1023) {
  transferdrive_config config{};
  apply_td_key("TDC:sserver", std::string(2000, 's'), &config);
  EXPECT_EQ(std::string(config.sserver), std::string(1023, 's'));
}

}  // namespace
}  // namespace vader::store

namespace vader::store {
namespace {

// The area counts one place for a terminator, so an area of 4 yields pieces of at most 3
// characters: "abcdefg\n" comes as "abc", "def", "g\n". A line feed that no longer fits becomes a
// piece of its own, and empty text yields no lines.
TEST(SplitLines, LinesKeepTheirLineFeedAndLongLinesComeInPieces) {
  struct Case {
    std::string text;
    size_t area;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\nb\n", 10240, {"a\n", "b\n"}},
      {"a\n\nb", 10240, {"a\n", "\n", "b"}},
      {"", 10240, {}},
      {"abcdefg\nh\n", 4, {"abc", "def", "g\n", "h\n"}},
      {"abc\n", 4, {"abc", "\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view l : split_lines(c.text, c.area)) got.emplace_back(l);
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

}  // namespace
}  // namespace vader::store
