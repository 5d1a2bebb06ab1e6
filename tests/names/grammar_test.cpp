// Name grammar and the built-in chain table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "names/names.h"

namespace vader {
namespace {

// The name is cut at its first colon only, so "amazon_plain:a:b" gives "amazon_plain" and "a:b".
// Without a colon both parts are the whole name, while a trailing colon leaves the rest empty.
// Callers therefore can't take a rest equal to the prefix as proof that a colon was there.
TEST(SplitServerName, Cases) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* rest;
  } cases[] = {
      {"amazon_plain:a:b", "amazon_plain", "a:b"},
      {"amazon_plain", "amazon_plain", "amazon_plain"},
      {"amazon_raw:", "amazon_raw", ""},
      {":x", "", "x"},
      {"", "", ""},
      {"radevovidoze", "radevovidoze", "radevovidoze"},
  };
  for (const Case& c : cases) {
    // Seeded with text so that a part left unwritten shows, above all where the expected part is
    // empty.
    std::string prefix = "old", rest = "old";
    EXPECT_EQ(split_server_name(c.name, prefix, rest), 0);
    EXPECT_EQ(prefix, c.prefix) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
    // The view overload must agree with the string one. The views are compared while c.name, a
    // literal, is still alive.
    std::string_view prefix_view = "old", rest_view = "old";
    EXPECT_EQ(split_server_name(std::string_view(c.name), prefix_view, rest_view), 0);
    EXPECT_EQ(prefix_view, c.prefix) << c.name;
    EXPECT_EQ(rest_view, c.rest) << c.name;
  }
}

// Status 0 means the type was expanded, 1 that it is no built-in type, and then the output is
// emptied. An empty output alone doesn't mean refusal: "KT_echo:anything" succeeds with an empty
// chain. A name without a colon supplies itself as the rest, hence "amazon:amazon_plain".
TEST(ExpandServerName, Cases) {
  struct Case {
    const char* name;
    int32_t status;
    const char* expanded;
  } cases[] = {
      {"amazon_raw:bucket1", 0, "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1"},
      {"amazon_plain:a:b", 0, "amazon:a:b"},
      {"amazon_plain", 0, "amazon:amazon_plain"},
      {"amazon_raw:", 0, "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:"},
      {"cloud_global:anything", 0,
       "KT_crypt:global:KT_throttle:global:KT_meter:global:KT_echo:global"},
      {"KT_echo:anything", 0, ""},
      {":x", 1, ""},
      {"radevovidoze:x", 1, ""},
      {"Amazon_raw:x", 1, ""},
  };
  for (const Case& c : cases) {
    std::string expanded = "stale";
    EXPECT_EQ(expand_server_name(c.name, expanded), c.status) << c.name;
    EXPECT_EQ(expanded, c.expanded) << c.name;
  }
}

TEST(IsBuiltinStype, ExactMatchesOnly) {
  for (const char* t : {"Amazon_raw", "amazon_ra", "amazon_raw2", "ironmountain_dedup",
                        "nirvanix_titane", "radevovidoze", "", "a", "marlbank_crypt",
                        "Marlbank_plain", "att_rax", "KT_echo\n", "amazon_rawamazon_raw"}) {
    EXPECT_FALSE(is_builtin_stype(t)) << t;
  }
  // amazon_dedup is also the beginning of amazon_dedupe, so both the shorter and the longer type
  // must be found.
  for (const char* t :
       {"amazon_dedup", "amazon_dedupe", "KT_echo", "cloud_global", "Marlbank_crypt"}) {
    EXPECT_TRUE(is_builtin_stype(t)) << t;
  }
}

// The lookup compares every byte of a type: for each table type, the same
// name with one byte changed (to each of the 255 other values) at each
// position, cut by its last byte, or longer by one byte, is built in only
// when it is itself a table type.
TEST(IsBuiltinStype, EveryByteOfEveryTypeCounts) {
  std::set<std::string> table;
  for (const ChainRow& row : kBuiltinChains) table.insert(std::string(row.stype));
  size_t tried = 0;
  auto check = [&](const std::string& variant) {
    ++tried;
    // A variant may itself be a type: amazon_dedup with "e" added is amazon_dedupe. The expected
    // answer is therefore looked up, not assumed to be false.
    const bool expected = table.count(variant) != 0;
    if (is_builtin_stype(variant) != expected) {
      ADD_FAILURE() << "variant \"" << variant << "\" (" << variant.size() << " bytes)";
    }
  };
  for (const std::string& type : table) {
    for (size_t i = 0; i < type.size(); ++i) {
      // Copied afresh for each position, so that a variant differs from the type in that one byte
      // only.
      std::string variant = type;
      for (int b = 0; b < 256; ++b) {
        if (static_cast<char>(b) == type[i]) continue;
        variant[i] = static_cast<char>(b);
        check(variant);
      }
    }
    check(type.substr(0, type.size() - 1));
    // Byte 0 is included: std::string keeps it as a real last character, so the lookup must go by
    // length and not stop at a NUL.
    for (int b = 0; b < 256; ++b) check(type + static_cast<char>(b));
  }
  // Guards against a loop that ran over too little: 48 types, 255 changes per position, at least 7
  // positions (KT_echo has 7), so more than 85680 variants.
  EXPECT_GT(tried, 48u * 255u * 7u);
}

// Builds every chain from the family patterns, independently of the table, so
// that a typo in one row shows.
std::map<std::string, std::string> chains_from_patterns() {
  const std::vector<std::string> clouds = {"nirvanix", "ironmountain", "att", "amazon",
                                           "rackspace"};
  // Filter lists per kind, outermost first.
  std::map<std::string, std::vector<std::string>> kinds = {
      {"plain", {}},
      {"template", {"KT_template"}},
      {"raw", {"KT_throttle", "KT_meter"}},
      {"crypt", {"KT_crypt", "KT_throttle", "KT_meter"}},
      {"titan", {"KT_anchor", "KT_dedupcl"}},
      {"titane", {"KT_anchor", "KT_dedupcl", "KT_crypt"}},
      {"dedup", {"KT_anchor", "KT_dedupcl", "KT_throttle", "KT_meter"}},
      {"dedupe", {"KT_anchor", "KT_dedupcl", "KT_crypt", "KT_throttle", "KT_meter"}},
  };
  std::map<std::string, std::string> out;
  // Each filter is followed by the full type, and the provider comes last with a colon, ready for
  // the rest to be appended. For amazon and raw this gives
  // "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:".
  auto add = [&](const std::string& provider, const std::string& kind,
                 const std::vector<std::string>& filters) {
    std::string t = provider + "_" + kind;
    std::string chain;
    for (const std::string& f : filters) chain += f + ":" + t + ":";
    out[t] = chain + provider + ":";
  };
  // The counts add up to the 46 that the table test expects: 25 here, 8 dedup and dedupe types, 4
  // single ones, 8 for nullkw and kwfs, and kwfs_dedup.
  for (const std::string& p : clouds) {
    for (const char* k : {"plain", "template", "raw", "crypt", "titan"}) add(p, k, kinds[k]);
  }
  // ironmountain has no dedup types, which is why ironmountain_dedup is among the refused names
  // above.
  for (const char* p : {"nirvanix", "att", "amazon", "rackspace"}) {
    add(p, "dedup", kinds["dedup"]);
    add(p, "dedupe", kinds["dedupe"]);
  }
  add("rackspace", "titane", kinds["titane"]);
  add("Marlbank", "titane", kinds["titane"]);
  // Marlbank's crypt and titan don't use the shared lists: crypt lacks the throttle and meter
  // filters, and titan gains a meter.
  add("Marlbank", "crypt", {"KT_crypt"});
  add("Marlbank", "titan", {"KT_anchor", "KT_dedupcl", "KT_meter"});
  for (const char* p : {"nullkw", "kwfs"}) {
    add(p, "plain", {});
    add(p, "titan", {"KT_anchor", "KT_dedupkw"});
    add(p, "anchor", {"KT_anchor"});
    add(p, "titankw", {"KT_dedupkw"});
  }
  add("kwfs", "dedup", {"KT_anchor", "KT_dedupkw", "KT_meter"});
  return out;
}

// Works in both directions: each row must be unique and either expected or special, so a total of
// 48 then proves that no expected type is missing.
TEST(BuiltinChainTable, EveryRowFollowsItsFamilyPattern) {
  std::map<std::string, std::string> expected = chains_from_patterns();
  ASSERT_EQ(expected.size(), 46u);  // the two special types come on top
  std::set<std::string> seen;
  for (const ChainRow& row : kBuiltinChains) {
    std::string t(row.stype);
    EXPECT_TRUE(seen.insert(t).second) << "duplicate " << t;
    // Only the two special types drop the rest of the name.
    if (t == "cloud_global" || t == "KT_echo") {
      EXPECT_EQ(row.rest, Rest::kDropped) << t;
      continue;
    }
    EXPECT_EQ(row.rest, Rest::kAppended) << t;
    // Must stop the test here, since expected[t] below would insert an empty chain for an unknown
    // type.
    ASSERT_TRUE(expected.count(t)) << "unexpected type " << t;
    EXPECT_EQ(std::string(row.chain), expected[t]) << t;
    std::string expanded;
    // The rest holds a colon of its own, to show that it is appended whole.
    EXPECT_EQ(expand_server_name(t + ":r:s", expanded), 0);
    EXPECT_EQ(expanded, expected[t] + "r:s");
    EXPECT_TRUE(is_builtin_stype(t));
  }
  EXPECT_EQ(seen.size(), 48u);
  EXPECT_TRUE(seen.count("cloud_global"));
  EXPECT_TRUE(seen.count("KT_echo"));
}

}  // namespace
}  // namespace vader
