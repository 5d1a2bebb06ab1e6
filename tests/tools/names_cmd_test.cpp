// gatewayctl expand and types: the claim through the entry table, the
// expansion, and the catalogue given for the host directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Runs the built gatewayctl as a child process and checks what its expand and types commands
// print, as text and as JSON. SetUp writes a small catalogue into a fresh scratch directory before
// each test, and the tests hand its path over with --catalogue. Its two types differ on purpose:
// acme_raw has a parent that gives it an expansion, while acme_plain is listed but not served.
class NameCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("CloudProvider.xml",
               "<?xml version=\"1.0\"?><CloudProviders>"
               "<StorageType name=\"acme_raw\" parent=\"amazon_raw\"/>"
               "<StorageType name=\"acme_plain\" parent=\"amazon\"/>"
               "</CloudProviders>");
  }
  std::string catalogue() const { return dir_.file("CloudProvider.xml"); }
  ScratchDir dir_;
};

TEST_F(NameCommands, ExpandTellsTheClaimTheSourceAndTheExpansion) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  // Each out is only a substring of the output. A built-in type expands to end in amazon:bucket1,
  // while a catalogue type keeps its own name ahead of the bucket, as in amazon:acme_raw:b.
  const Case cases[] = {
      {{"expand", "amazon_raw:bucket1"},
       0,
       "name:     amazon_raw:bucket1\nclaimed:  yes (0 success)\nsource:   built-in table\n"
       "expanded: KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1\n"},
      {{"expand", "acme_raw:b", "--catalogue", catalogue()},
       0,
       "source:   catalogue (parent amazon_raw)\n"
       "expanded: KT_throttle:acme_raw:KT_meter:acme_raw:amazon:acme_raw:b\n"},
      // Without the catalogue the type is nobody's.
      {{"expand", "acme_raw:b"}, 1, "claimed:  no (2060009 object not claimed by a plug-in)\n"},
      {{"expand", "radevovidoze:x"},
       0,
       "expanded: (the plug-in's own name; never opened as a server)\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.args[1];
  }
  ToolResult r = run_gatewayctl({"expand", "x:y", "--catalogue", dir_.file("missing.xml")});
  EXPECT_EQ(r.exit_code, 1);
  // The expected text stops at the bracket because the path after it changes with the scratch
  // directory.
  EXPECT_THAT(r.err, HasSubstr("2 No such file or directory: catalogue file ["));
}

TEST_F(NameCommands, JsonOfExpandAndTypes) {
  ToolResult r = run_gatewayctl({"expand", "acme_raw:b", "--catalogue", catalogue(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["claimed"], true);
  EXPECT_EQ(doc["claim_status"]["code"], 0);
  EXPECT_EQ(doc["source"], "catalogue");
  EXPECT_EQ(doc["parent"], "amazon_raw");
  EXPECT_EQ(doc["expanded"], "KT_throttle:acme_raw:KT_meter:acme_raw:amazon:acme_raw:b");

  r = run_gatewayctl({"types", "--catalogue", catalogue(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  doc = json::parse(r.out);
  // Pins the size of the built-in table, so adding or removing a type there means changing this
  // number.
  EXPECT_EQ(doc["builtin"].size(), 48u);
  EXPECT_EQ(doc["builtin"][0]["stype"].get<std::string>().empty(), false);
  ASSERT_EQ(doc["catalogue"].size(), 2u);
  EXPECT_EQ(doc["catalogue"][0]["stype"], "acme_raw");
  EXPECT_EQ(doc["catalogue"][0]["served"], true);
  EXPECT_EQ(doc["catalogue"][1]["served"], false);
  EXPECT_EQ(doc["catalogue"][1]["chain"], nullptr);

  r = run_gatewayctl({"types", "--json"});
  // An absent member passes as well as a null one, since operator[] on a non-const json object
  // yields null for a missing key.
  EXPECT_EQ(json::parse(r.out)["catalogue"], nullptr);
}

}  // namespace
}  // namespace vader::testing
