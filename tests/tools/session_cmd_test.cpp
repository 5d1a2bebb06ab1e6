// gatewayctl session: a whole host session through the built shared object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "downstream.h"
#include "support/fixtures.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// This is the name the session has to open when it is given "amazon_raw:bucket1". The first test
// uses it twice, in the expected "open server" line and to derive the directory that holds the
// image, so both checks change together with it.
constexpr char kExpanded[] = "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1";

// The value printed after "label" up to the end of its line.
std::string line_after(const std::string& text, const std::string& label) {
  // Only the first occurrence counts, and a label that is absent gives an empty string rather than
  // a failure, so callers that need the value must check for it.
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  // When no newline follows, find() returns npos and the length becomes huge. substr() then stops
  // at the end of the text, so an unterminated last line is still returned whole.
  return text.substr(at, text.find('\n', at) - at);
}

TEST(SessionCommand, WritesReadsAndComparesThroughTheLoadedPlugin) {
  ScratchDir store;
  // Three full chunks and a short one.
  const uint64_t size = 3 * 65536 + 17;
  // The size is 3 * 65536 + 17 = 196625 bytes and 64KiB is 65536, so the transfer takes three full
  // calls and one of 17 bytes. The "(x4)" and "196625" texts expected below follow from these two
  // numbers and must change with them.
  ToolResult r = run_gatewayctl({"session", "amazon_raw:bucket1", "--store", store.path(),
                                 "--size", std::to_string(size), "--chunk", "64KiB"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The entry table the session used is the loaded shared object's, and the
  // plug-in's host library is the build's stand-in.
  std::string table_in = line_after(r.out, "entry table at ");
  table_in = table_in.substr(table_in.find(" in ") + 4);
  // equivalent() asks whether both paths lead to the same file, so another spelling or a symbolic
  // link still matches where a string comparison would not.
  EXPECT_TRUE(fs::equivalent(table_in, VADER_PLUGIN_PATH)) << table_in;
  EXPECT_TRUE(fs::equivalent(line_after(r.out, "host:    "), VADER_STSAPI_PATH)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("claim amazon_raw:bucket1: 0 success"));
  EXPECT_THAT(r.out, HasSubstr("host 103 open session"));
  EXPECT_THAT(r.out, HasSubstr(std::string("open server                ") + kExpanded + " -> 0 success"));
  EXPECT_THAT(r.out, HasSubstr("server properties: 0 success  server name amazon_raw:bucket1"));
  // The padding before the arrow is part of the expected text, so a change to the report's column
  // widths fails here as well as a change in the number of calls.
  EXPECT_THAT(r.out, HasSubstr("host 120 write image                -> 0 success  (x4)"));
  EXPECT_THAT(r.out, HasSubstr("host 110 read image                 -> 0 success  (x4)"));
  EXPECT_THAT(r.out, HasSubstr("MiB/s"));
  EXPECT_THAT(r.out, HasSubstr("compare: 196625 bytes read back equal the 196625 bytes written"));
  EXPECT_THAT(r.out, HasSubstr("list LSU: 1 listed: lsu1;"));
  EXPECT_THAT(r.out, HasSubstr("list image: 1 listed: image1 (196625 bytes);"));
  EXPECT_THAT(r.out, HasSubstr("terminate: 0 success"));
  EXPECT_THAT(r.out, Not(HasSubstr("handles left open")));

  // The image is on disk under the expanded name, with every byte written;
  // a given store stays.
  fs::path image = fs::path(store.path()) / "servers" /
                   stsapi_standin::downstream_component(kExpanded) / "lsu1" / "image1";
  // This stops the test when the image is absent, because file_size() would otherwise throw on the
  // next line.
  ASSERT_TRUE(fs::is_regular_file(image));
  EXPECT_EQ(fs::file_size(image), size);
  EXPECT_THAT(r.out, HasSubstr("kept"));
}

TEST(SessionCommand, TemporaryStoreIsRemovedUnlessKept) {
  ToolResult r = run_gatewayctl({"session", "amazon_raw:b", "--size", "4096"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string store = line_after(r.out, "store:   ");
  // The path ends at the first space, as the line carries further text after it. Without a space
  // the whole line is kept.
  store = store.substr(0, store.find(' '));
  // An empty path does not exist either, so without this check a report lacking the "store:" line
  // would pass the removal check below.
  ASSERT_FALSE(store.empty());
  EXPECT_FALSE(fs::exists(store));

  r = run_gatewayctl({"session", "amazon_raw:b", "--size", "4096", "--keep"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  store = line_after(r.out, "store:   ");
  store = store.substr(0, store.find(' '));
  // This is an EXPECT so that a failure does not skip the clean-up below, which the test must do
  // itself because of --keep.
  EXPECT_TRUE(fs::is_directory(fs::path(store) / "servers"));
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing and failing the test.
  fs::remove_all(store, ec);
}

TEST(SessionCommand, EchoServerIsAnsweredByThePluginAlone) {
  ScratchDir store;
  ToolResult r = run_gatewayctl(
      {"session", "KT_echo:x", "--store", store.path(), "--size", "3000", "--chunk", "1000"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The first test sees "host 120 write image" for a real transfer. Its absence here shows that
  // the three 1000-byte chunks never reached the host library.
  EXPECT_THAT(r.out, Not(HasSubstr("host 102")));
  EXPECT_THAT(r.out, Not(HasSubstr("host 120")));
  EXPECT_THAT(r.out, HasSubstr("ioctl GET_CONFIG: 0 success"));
  EXPECT_THAT(r.out, HasSubstr("compare: skipped"));
}

TEST(SessionCommand, GlobalServerShowsTheCatalogueTypes) {
  ScratchDir dir;
  // Both types exist only in this catalogue, each derived from a different parent, so finding them
  // in the output proves that the file given with --catalogue was read.
  dir.write("CloudProvider.xml",
            "<?xml version=\"1.0\"?><CloudProviders>"
            "<StorageType name=\"acme_raw\" parent=\"amazon_raw\"/>"
            "<StorageType name=\"acme_secure\" parent=\"amazon_crypt\"/>"
            "</CloudProviders>");
  ToolResult r = run_gatewayctl({"session", "cloud_global:x", "--store", dir.file("store"),
                                 "--catalogue", dir.file("CloudProvider.xml"), "--size", "10"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The 21 bytes are the two names with one extra byte each: 8 + 1 for acme_raw and 11 + 1 for
  // acme_secure. Renaming a type changes this number.
  EXPECT_THAT(r.out, HasSubstr("ioctl GET_SUPPORTED_STYPES: 0 success  21 bytes\n"
                               "    acme_raw\n    acme_secure\n"));
}

TEST(SessionCommand, FailuresGiveTheStatusWordingAndANonZeroExit) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases fail at different stages: the claim, the opening of the server, the loading of the
  // plug-in, the option check and the catalogue lookup. Each expects its own wording on standard
  // error.
  const Case cases[] = {
      {{"session", "nosuch:x"}, "2060009 object not claimed by a plug-in: the plug-in does not claim nosuch:x"},
      {{"session", "radevovidoze:x"}, "2060016 operation not supported: open server failed"},
      {{"session", "amazon_raw:b", "--plugin", "/nonexistent/libvaderavovoririz.so"},
       "cannot load the plug-in /nonexistent/libvaderavovoririz.so"},
      {{"session", "amazon_raw:b", "--chunk", "0"}, "gatewayctl session: --chunk must be at least 1 byte"},
      {{"session", "amazon_raw:b", "--catalogue", "/nonexistent/CloudProvider.xml"},
       "2 No such file or directory: catalogue file [/nonexistent/CloudProvider.xml]"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(c.args);
    // The server name labels a failure. Three cases share amazon_raw:b, so the expected text is
    // what tells those apart.
    EXPECT_NE(r.exit_code, 0) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[1];
  }
  // After a refused claim the plug-in is still terminated.
  ToolResult r = run_gatewayctl({"session", "nosuch:x"});
  EXPECT_THAT(r.out, HasSubstr("terminate: 0 success"));
}

// Sizes take SI and IEC units; the JSON summary tells what was moved.
TEST(SessionCommand, SizesWithUnitsAndTheJsonSummary) {
  // SI units count in thousands: 1000000 bytes in chunks of 300000 make three full calls and a
  // last one of 100000, hence the 4 calls below.
  ToolResult r = run_gatewayctl({"session", "amazon_raw:b", "--size", "1MB", "--chunk", "300kB", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // parse() throws on anything around the document, so this also proves that --json leaves no
  // plain report text on standard output.
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["summary"]["write"]["bytes"], 1000000);
  EXPECT_EQ(doc["summary"]["write"]["calls"], 4);
  EXPECT_EQ(doc["summary"]["read"]["bytes"], 1000000);
  EXPECT_EQ(doc["summary"]["compare"], "equal");
  EXPECT_TRUE(doc["summary"]["write"]["mib_per_s"].is_number());
  EXPECT_EQ(doc["exit_code"], 0);
  EXPECT_TRUE(doc["store_removed"]);
  EXPECT_FALSE(fs::exists(doc["store"].get<std::string>()));
  EXPECT_EQ(doc["plugin"], VADER_PLUGIN_PATH);
  // back() on an empty array is undefined, so the test must stop here if no step was recorded.
  ASSERT_FALSE(doc["steps"].empty());
  EXPECT_EQ(doc["steps"][1]["step"], "claim amazon_raw:b");
  EXPECT_EQ(doc["steps"].back()["step"], "terminate");

  // IEC units count in 1024s: 2048 bytes in chunks of 1024 make exactly two calls, with no empty
  // third one.
  r = run_gatewayctl({"session", "amazon_raw:b", "--size", "2KiB", "--chunk", "1KiB", "--json"});
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["summary"]["write"]["bytes"], 2048);
  EXPECT_EQ(doc["summary"]["write"]["calls"], 2);
}

// An image that does not fit the store's file system is refused before
// anything is written, and the temporary store goes.
TEST(SessionCommand, ASizeThatDoesNotFitIsRefusedFirst) {
  // 1000TB is 10^15 bytes, chosen to exceed the free space of the file system the test runs on.
  ToolResult r = run_gatewayctl({"session", "amazon_raw:b", "--size", "1000TB"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("2060031 out of space: an image of 1000000000000000 bytes does not fit: "
                               "the file system of "));
  EXPECT_THAT(r.err, HasSubstr(" bytes free\n"));
  // The store line is printed even though the session is refused, which is how the test learns the
  // path that must be gone.
  std::string store = line_after(r.out, "store:   ");
  store = store.substr(0, store.find(' '));
  ASSERT_FALSE(store.empty());
  EXPECT_FALSE(fs::exists(store));
  // The refusal has to come before the plug-in is initialised, so no trace of that call may appear
  // in the report.
  EXPECT_THAT(r.out, Not(HasSubstr("stspi_init")));
}

}  // namespace
}  // namespace vader::testing
