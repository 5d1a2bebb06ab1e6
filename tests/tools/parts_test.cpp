// gatewayctl's parts on their own: sizes, escaping, suggestions, the
// progress line, the published blob scan against the store's own, and the
// division of a blob into configurations against the store's single pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gatewayctl/args.h"
#include "gatewayctl/blob_layout.h"
#include "gatewayctl/output.h"
#include "gatewayctl/progress.h"
#include "gatewayctl/sizes.h"
#include "gatewayctl/td_apply.h"
#include "store/records.h"
#include "store/scan.h"
#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"
#include "vaderavovoririz/blob_scan.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using gatewayctl::parse_size;

// Calls gatewayctl's helpers directly, without starting the tool. The first tests are tables of
// inputs and expected results for sizes, escaping, suggestions and the progress line. The later
// ones hold two implementations against each other on the blobs of sample_blobs: the scanners
// entry by entry, then a unit-by-unit application against one store call. For the latter, with_dir
// points a blob at a scratch directory and masked_tree makes the two resulting directories
// comparable. The last test checks the units of one hand-built blob.
TEST(Sizes, AcceptedForms) {
  struct Case {
    const char* text;
    uint64_t bytes;
  };
  // The last row is the largest whole number of TiB that fits: 16777215 is 2^24 - 1, and shifted
  // by 40 bits it gives 2^64 - 2^40.
  const Case cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"1kB", 1000},
      {"1MB", 1000000},
      {"3GB", 3000000000ull},
      {"2TB", 2000000000000ull},
      {"1KiB", 1024},
      {"64MiB", 64ull << 20},
      {"1GiB", 1ull << 30},
      {"1TiB", 1ull << 40},
      {"18446744073709551615", UINT64_MAX},
      {"16777215TiB", 16777215ull << 40},
  };
  for (const Case& c : cases) {
    // Starting from 7 rather than 0 shows a parse that reports success without storing a result,
    // which the "0" row would otherwise hide.
    uint64_t bytes = 7;
    EXPECT_TRUE(parse_size(c.text, &bytes)) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(Sizes, EverythingElseIsRefused) {
  // Units are case-sensitive: 1kB and 1KiB are accepted, 1KB and 1kiB are not. The large values
  // sit just past 64 bits: 16777216TiB is exactly 2^64, and 20000000TB is 2 * 10^19 against a
  // maximum of about 1.84 * 10^19.
  for (const char* text : {"", "-5", "+5", "1.5MiB", "1 MiB", "MiB", "1M", "1k", "1K", "1KB", "1mb",
                           "1kiB", "1MiBs", "1B", "0x10", "18446744073709551616",
                           "99999999999999999999", "20000000TB", "16777216TiB"}) {
    uint64_t bytes = 7;
    EXPECT_FALSE(parse_size(text, &bytes)) << text;
    // A refused text must leave the caller's value untouched.
    EXPECT_EQ(bytes, 7u) << text;
  }
}

TEST(Shown, EscapesWhatIsNotPrintableUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Valid multi-byte sequences pass through whole, and each byte of an invalid one is escaped by
  // itself with upper-case hex digits. The backslash is doubled so that a literal \xFF in the
  // input cannot be mistaken for an escaped byte.
  const Case cases[] = {
      {"srv1", "srv1"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xffz", "a\\xFFz"},
      {"\xc3", "\\xC3"},
      {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
      {"a\nb\tc\x7f", "a\\x0Ab\\x09c\\x7F"},
      {"back\\slash", "back\\\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(gatewayctl::shown(c.in), c.out) << c.in;
}

TEST(Suggestions, TheNearestNameOrNone) {
  const std::vector<std::string> commands = {"list", "show", "apply", "plan", "fill"};
  EXPECT_EQ(gatewayctl::nearest("lst", commands), "list");
  EXPECT_EQ(gatewayctl::nearest("aplly", commands), "apply");
  EXPECT_EQ(gatewayctl::nearest("shwo", commands), "show");
  // Two insertions away, so a shortened command still finds its full name.
  EXPECT_EQ(gatewayctl::nearest("app", commands), "apply");
  // No command contains a z or is longer than eight letters, so each is eight edits away. Beyond
  // some distance the result is the empty string, not the least bad match.
  EXPECT_EQ(gatewayctl::nearest("zzzzzzzz", commands), "");
  // Three edits: k to s, e to i, and a g added at the end.
  EXPECT_EQ(gatewayctl::edit_distance("kitten", "sitting"), 3u);
}

TEST(ProgressLine, DoneTotalRateAndTimeLeft) {
  using gatewayctl::Progress;
  // 250 in 2 seconds is 125/s, and the remaining 750 at that rate take 6 seconds.
  EXPECT_EQ(Progress::line("td apply", 250, 1000, Progress::kConfigurations, 2.0),
            "td apply: 250 of 1000 configurations, 125/s, 0:06 left");
  EXPECT_EQ(Progress::line("write", 32ull << 20, 64ull << 20, Progress::kBytes, 4.0),
            "write: 32.0 MiB of 64.0 MiB, 8.0 MiB/s, 0:04 left");
  // With no time elapsed there is no rate to divide by, so both the rate and the time left are
  // omitted.
  EXPECT_EQ(Progress::line("read", 0, 10, Progress::kBytes, 0), "read: 0.0 MiB of 0.0 MiB");
  // Once everything is done the rate stays but the time left is dropped.
  EXPECT_EQ(Progress::line("td apply", 10, 10, Progress::kConfigurations, 1.0),
            "td apply: 10 of 10 configurations, 10/s");
}

// The corpus inputs of the blob and apply fuzz targets, and some more.
std::vector<std::string> sample_blobs() {
  std::vector<std::string> blobs;
  for (const char* dir : {"fuzz/corpus/blob", "fuzz/corpus/apply"}) {
    for (const auto& e : fs::directory_iterator(std::string(VADER_SOURCE_DIR) + "/" + dir)) {
      blobs.push_back(slurp(e.path().string()));
    }
  }
  // The @@ stands for a directory that is not known yet. The apply test fills it in through
  // with_dir, while the scan test reads it as it is.
  const std::string good = config_blob("t", "s", "l", {BlobDrive{"@@"}});
  // A whole configuration followed by a copy that lacks its last 30 bytes.
  blobs.push_back(good + good.substr(0, good.size() - 30));
  blobs.push_back("name=TDC:a,value=1,name=TDC:b,description=x,value=2,fixed=n;name=TDC:c");
  blobs.push_back("name=TDC:x name=TDC:y,value=,name=,value=z,");
  blobs.push_back(entry("TDC:tdlist", "n", "int", "1") + entry("TDC:path", "p", "string", "@@") +
                  entry("TDC:tdlist", "n", "int", "0") + good);
  // Puts an entry with a 256-character value between two whole configurations, so that its effect
  // on the one after it is compared too.
  blobs.push_back(good + entry("TDC:stype", "t", "string", std::string(256, 'x')) + good);
  return blobs;
}

// The published scan finds exactly the entries the store's scan finds.
TEST(BlobScan, FindsWhatTheStoreFinds) {
  for (const std::string& blob : sample_blobs()) {
    for (const char* prefix : {"TDC:", "TDC:TDremove", "TDC:TDconfigremove", "TDC:ldlist"}) {
      store::EntryScanner theirs(blob.c_str());
      vader::blob::Scanner ours(blob);
      for (int n = 0;; ++n) {
        std::string key;
        std::string value;
        vader::blob::Entry e;
        auto a = theirs.next(prefix, &key, &value);
        auto b = ours.next(prefix, &e);
        // Has to stop the test on a difference: once the scanners disagree they are at different
        // places, and the loop ends only when the store's scanner reports its end.
        ASSERT_EQ(static_cast<int>(a), static_cast<int>(b)) << prefix << " entry " << n << "\n"
                                                            << blob;
        if (a == store::EntryScanner::kEnd) break;
        EXPECT_EQ(key, e.key);
        EXPECT_EQ(value, e.value);
      }
    }
  }
  // Signs, a leading space, non-numbers and values beyond 32 bits: only agreement with the store
  // is required, whatever the result is.
  for (const char* text : {"0", " 12", "-7", "+3x", "x", "99999999999", "-99999999999", ""}) {
    EXPECT_EQ(vader::blob::int_value(text), store::parse_int(text)) << text;
  }
}

// Everything under dir with the dir itself and every drive ID masked, so
// that two runs in two directories compare.
std::map<std::string, std::string> masked_tree(const std::string& dir) {
  static const std::regex kId("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string path = e.path().string().substr(dir.size());
    // Directories get an entry of their own, so an empty one that exists on one side only still
    // shows as a difference.
    std::string text = e.is_regular_file() ? slurp(e.path().string()) : "<dir>";
    for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "@@");
    // Only contents are masked. The relative paths are compared as they are.
    tree[path] = std::regex_replace(text, kId, "{ID}");
  }
  return tree;
}

std::string with_dir(std::string blob, const std::string& dir) {
  // Searches from the start after each replacement, so dir must not contain @@ itself or the loop
  // would not end.
  for (size_t at; (at = blob.find("@@")) != std::string::npos;) blob.replace(at, 2, dir);
  return blob;
}

// The names check, one call per configuration and a last one for the
// removals change the directory exactly as the store's one call on the
// whole blob does, and end with the same status.
TEST(BlobLayout, ApplyingUnitByUnitDoesWhatOneCallDoes) {
  for (const std::string& sample : sample_blobs()) {
    ScratchDir whole;
    ScratchDir split;
    fs::create_directories(whole.file("d"));
    fs::create_directories(split.file("d"));
    tderrmsg err{};
    std::string a = with_dir(sample, whole.path());
    int32_t one_call =
        write_td_config_from_buf(a.c_str(), whole.path().c_str(), nullptr, nullptr, &err);

    std::string b = with_dir(sample, split.path());
    gatewayctl::BlobLayout layout = gatewayctl::read_layout(b);
    int32_t status = 0;
    // The names of every configuration are checked first, up to one that
    // the store cannot follow to its end.
    for (const gatewayctl::ConfigUnit& u : layout.units) {
      if (!u.ends) continue;
      // Leaves status at 0, so the write loop still runs and the store itself gives the status for
      // this unit.
      if (u.refused) break;
      tderrmsg e{};
      int32_t names = gatewayctl::check_unit_names(u, split.path(), &e);
      if (names != 0) {
        // A bad name in any checked unit stops everything: the write loop ends at its first test
        // and the removals are skipped, leaving the directory unchanged.
        status = names;
        break;
      }
    }
    for (const gatewayctl::ConfigUnit& u : layout.units) {
      if (status != 0) break;
      if (!u.ends) continue;
      tderrmsg e{};
      status = write_td_config_from_buf(u.blob.c_str(), split.path().c_str(), nullptr, nullptr, &e);
      if (status != 0) break;
    }
    if (status == 0) {
      tderrmsg e{};
      // Takes the whole blob, not a unit, because removal entries belong to no unit. It runs last
      // and only if every write succeeded.
      status = remove_transfer_drive_config(b.c_str(), split.path().c_str(), &e);
    }
    EXPECT_EQ(status, one_call) << sample;
    EXPECT_EQ(masked_tree(split.path()), masked_tree(whole.path())) << sample;
  }
}

TEST(BlobLayout, UnitsFollowTheStoresSections) {
  const std::string d = "/d";
  std::string blob = config_blob("t", "s1", "l", {BlobDrive{d}, BlobDrive{d}}) +
                     config_removal("t|s1|l") +
                     config_blob("t", "s2", "l", std::vector<std::string>{});
  std::string cut = config_blob("t", "s3", "l", {BlobDrive{d}});
  // Cutting at the last tdstate entry leaves s3 without its end, which is what makes ends false
  // below.
  blob += cut.substr(0, cut.rfind("name=TDC:tdstate"));
  gatewayctl::BlobLayout layout = gatewayctl::read_layout(blob);
  ASSERT_EQ(layout.units.size(), 3u);
  EXPECT_EQ(layout.units[0].sserver, "s1");
  EXPECT_EQ(layout.units[0].drives, 2);
  EXPECT_TRUE(layout.units[0].ends);
  EXPECT_EQ(layout.units[1].sserver, "s2");
  EXPECT_TRUE(layout.units[1].ends);
  EXPECT_EQ(layout.units[2].sserver, "s3");
  EXPECT_FALSE(layout.units[2].ends);
  EXPECT_EQ(layout.units[2].tdlist, 1);
  // The removal entry between the configurations is in no unit.
  for (const auto& u : layout.units) EXPECT_EQ(u.blob.find("TDconfigremove"), std::string::npos);
  ASSERT_EQ(layout.config_removals.size(), 1u);
  EXPECT_EQ(layout.config_removals[0].fields, (std::vector<std::string>{"t", "s1", "l"}));
  EXPECT_TRUE(layout.ignored.empty());
  // The unfinished s3 shows only in its own ends flag: nothing is counted as ignored and cut stays
  // zero.
  EXPECT_EQ(layout.cut, 0u);
}

}  // namespace
}  // namespace vader::testing
