// The JSON schema that ships with gatewayctl (share/doc): every document
// that the commands print, successes and failures, is checked against it.
//
// The check is a small validator of the part of JSON Schema the file uses:
// type, required, properties, additionalProperties false, items, enum,
// oneOf and local $ref. A keyword the validator does not know fails the
// test, so that the schema cannot grow past what is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs gatewayctl commands as separate processes, parses what each prints and checks it by walking
// document and schema together. The walk returns a string, empty for a match and otherwise the
// place and reason of the first mismatch, so a failed expectation shows where the document strays.
// One test prepares a directory with real commands and then goes through a table of calls that
// leave it as it was. The other feeds the walk hand-made documents, one good and three spoiled, so
// that a check that accepts everything could not pass.
class Schema {
 public:
  explicit Schema(json root) : root_(std::move(root)) {}

  // "" when doc is valid against the schema at pointer ("" for the root),
  // else where it is not.
  std::string check(const json& doc, const std::string& pointer) const {
    // A pointer that names nothing in the schema makes at() throw, so a mistyped definition name
    // fails the test instead of passing unchecked.
    const json& schema = pointer.empty() ? root_ : root_.at(json::json_pointer(pointer));
    return check_at(doc, schema, "$");
  }

 private:
  // Recursive: doc and s go down together, and at grows with them. The member error of the root is
  // checked at "$.error", and its member detail at "$.error.detail".
  std::string check_at(const json& doc, const json& s, const std::string& at) const {
    static const std::set<std::string> kKnown = {
        "$schema", "$id",      "title",      "description",          "$defs",
        "type",    "required", "properties", "additionalProperties", "items",
        "enum",    "oneOf",    "$ref"};
    for (const auto& [key, value] : s.items()) {
      if (kKnown.count(key) == 0)
        return at + ": the schema uses \"" + key + "\", which is not checked";
    }
    // The leading "#" is cut off to get a JSON pointer: "#/$defs/failure" becomes
    // "/$defs/failure", looked up from the root wherever the reference stands. The target's result
    // is the whole answer; keywords beside $ref are not applied.
    if (s.contains("$ref")) {
      std::string ref = s["$ref"].get<std::string>();
      return check_at(doc, root_.at(json::json_pointer(ref.substr(1))), at);
    }
    if (s.contains("oneOf")) {
      int matches = 0;
      std::string why;
      // All options are tried even after a match, because exactly one may fit: a document that
      // fits two is refused as "matches 2 of oneOf". The reasons gathered in why come from the
      // options that did not match.
      for (const json& option : s["oneOf"]) {
        std::string e = check_at(doc, option, at);
        if (e.empty()) {
          ++matches;
        } else {
          why += " [" + e + "]";
        }
      }
      if (matches != 1) return at + ": matches " + std::to_string(matches) + " of oneOf" + why;
    }
    if (s.contains("type")) {
      // type may be one name or a list of names; both become a list, and one fitting name is
      // enough.
      std::vector<std::string> types;
      if (s["type"].is_array()) {
        for (const json& t : s["type"]) types.push_back(t);
      } else {
        types.push_back(s["type"]);
      }
      bool ok = false;
      for (const std::string& t : types) ok = ok || is_type(doc, t);
      if (!ok) return at + ": " + doc.dump() + " is not of type " + s["type"].dump();
    }
    if (s.contains("enum")) {
      bool ok = false;
      for (const json& v : s["enum"]) ok = ok || v == doc;
      if (!ok) return at + ": " + doc.dump() + " is not one of " + s["enum"].dump();
    }
    // These rules bear on objects only. A string passes a schema that has just required or
    // properties, so it takes type to refuse it.
    if (doc.is_object()) {
      if (s.contains("required")) {
        for (const json& k : s["required"]) {
          if (!doc.contains(k.get<std::string>()))
            return at + ": lacks \"" + k.get<std::string>() + "\"";
        }
      }
      // Without properties this is an empty object, so additionalProperties false then refuses
      // every member. The contains() test below has to come before props[key], since a const json
      // may not be indexed with a missing key.
      const json props = s.value("properties", json::object());
      for (const auto& [key, value] : doc.items()) {
        if (props.contains(key)) {
          std::string e = check_at(value, props[key], at + "." + key);
          if (!e.empty()) return e;
        } else if (s.contains("additionalProperties") && s["additionalProperties"] == false) {
          return at + ": \"" + key + "\" is not in the schema";
        }
      }
    }
    if (doc.is_array() && s.contains("items")) {
      for (size_t i = 0; i < doc.size(); ++i) {
        std::string e = check_at(doc[i], s["items"], at + "[" + std::to_string(i) + "]");
        if (!e.empty()) return e;
      }
    }
    return "";
  }

  // A type name not listed here, such as "number", matches no document, so its use in the schema
  // shows up as a mismatch.
  static bool is_type(const json& doc, const std::string& t) {
    if (t == "object") return doc.is_object();
    if (t == "array") return doc.is_array();
    if (t == "string") return doc.is_string();
    // True for signed and unsigned integers, but not for a number written as 1.0, which is parsed
    // as floating point.
    if (t == "integer") return doc.is_number_integer();
    if (t == "boolean") return doc.is_boolean();
    if (t == "null") return doc.is_null();
    return false;
  }

  // Kept whole because each $ref is resolved from the root, even deep inside a definition.
  json root_;
};

// Read from the source tree. Malformed JSON makes parse throw, which fails the calling test.
Schema shipped_schema() {
  return Schema(json::parse(
      slurp(std::string(VADER_SOURCE_DIR) + "/tools/gatewayctl/gatewayctl.schema.json")));
}

TEST(GatewayctlJson, EveryDocumentMatchesTheShippedSchema) {
  ScratchDir dir;
  const std::string conf = dir.path() + "/conf";
  const std::string d1 = dir.path() + "/d1";
  fs::create_directories(conf);
  fs::create_directories(d1);
  ASSERT_EQ(
      run_gatewayctl({"td", "add", conf, "srv1", "lsu1", "--stype", "amazon_raw", "--drive", d1})
          .exit_code,
      0);
  ASSERT_EQ(run_gatewayctl({"cache", "set", conf, d1}).exit_code, 0);
  dir.write("blob", config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{}));
  // Cut off in the middle of a tag, for the case that needs a catalogue that exists but cannot be
  // parsed.
  dir.write("bad.xml", "<CloudProviders><StorageType");
  struct Case {
    std::vector<std::string> args;
    std::string def;  // the document it prints
    int exit_code;
  };
  // The cases share conf, so those that would change it only plan or use --dry-run. Later cases
  // rely on this: adding srv1 lsu1 again is expected to fail because the setup has already added
  // it.
  const Case cases[] = {
      {{"td", "list", conf}, "td_list", 0},
      {{"td", "list", conf, "--blob"}, "td_list", 0},
      {{"td", "show", conf, "srv1", "lsu1"}, "td_show", 0},
      {{"td", "fill", dir.file("blob"), "amazon_raw", "srv1", "lsu1"}, "td_fill", 0},
      {{"td", "plan", conf, dir.file("blob")}, "td_apply", 0},
      {{"td", "set", conf, "srv1", "lsu1", "mode=1", "--dry-run"}, "td_apply", 0},
      {{"td", "remove", conf, "srv1", "lsu1", "--dry-run"}, "td_apply", 0},
      {{"cache", "show", conf}, "cache_show", 0},
      {{"doctor", conf}, "doctor", 0},
      {{"doctor", conf, "--fix", "--dry-run"}, "doctor", 0},
      {{"types"}, "types", 0},
      {{"expand", "amazon_raw:b"}, "expand", 0},
      // Failures: each prints a document.
      {{"td", "show", conf, "srv9", "lsu1"}, "failure", 1},
      {{"td", "show", dir.path() + "/none", "srv1", "lsu1"}, "failure", 1},
      {{"td", "list", dir.path() + "/none"}, "failure", 1},
      {{"td", "fill", dir.file("blob"), "amazon_raw", "srv9", "lsu1"}, "failure", 1},
      {{"td", "fill", dir.path() + "/none", "amazon_raw", "srv1", "lsu1"}, "failure", 1},
      {{"cache", "show", dir.path() + "/none"}, "failure", 1},
      {{"doctor", dir.path() + "/none"}, "failure", 1},
      {{"types", "--catalogue", dir.path()}, "failure", 1},
      {{"types", "--catalogue", dir.file("bad.xml")}, "failure", 1},
      {{"td", "add", conf, "srv1", "lsu1", "--stype", "amazon_raw"}, "failure", 1},
      // Usage errors, found before the command runs and by the command.
      {{"td", "show", conf}, "failure", 2},
      {{"td", "set", conf, "srv1", "lsu1", "mdoe=1"}, "failure", 2},
  };
  const Schema schema = shipped_schema();
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    std::string what;
    for (const std::string& a : c.args) what += (what.empty() ? "" : " ") + a;
    ToolResult r = run_gatewayctl(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
    // With exceptions turned off, bad input gives a discarded value, so the assertion below can
    // show the command and its raw output.
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << what << ": no JSON document: " << r.out;
    // The first check holds the document to the kind this command should print, so a valid
    // document of another kind does not pass for it. The second checks that the schema's root
    // accepts it too.
    EXPECT_EQ(schema.check(doc, "/$defs/" + c.def), "") << what;
    EXPECT_EQ(schema.check(doc, ""), "") << what;
    // The schema cannot see how the process ended, so the code in the document is compared with
    // the expected one here: 1 for a failure, 2 for a usage error.
    if (c.def == "failure") {
      EXPECT_EQ(doc["exit_code"], c.exit_code) << what;
      EXPECT_FALSE(doc["error"]["detail"].get<std::string>().empty()) << what;
    }
  }
}

// The validator itself: a document that strays from the schema is caught.
TEST(GatewayctlJson, TheSchemaCheckFindsWhatStrays) {
  const Schema schema = shipped_schema();
  const json good = {{"command", "gatewayctl td show"},
                     {"error", {{"code", 2060013}, {"text", "no more entries"}, {"detail", "x"}}},
                     {"exit_code", 1}};
  // The unspoiled document has to pass first; otherwise the refusals below could come from
  // something other than the one change made to each copy.
  EXPECT_EQ(schema.check(good, "/$defs/failure"), "");
  // Each copy breaks one rule: an undeclared member, a string where an integer belongs, and a
  // required member missing one level down, which is found only if the check descends into error.
  json extra = good;
  extra["other"] = 1;
  json no_code = good;
  no_code["exit_code"] = "1";
  json lacking = good;
  lacking["error"].erase("detail");
  for (const json& bad : {extra, no_code, lacking}) {
    EXPECT_NE(schema.check(bad, "/$defs/failure"), "") << bad.dump();
  }
}

}  // namespace
}  // namespace vader::testing
