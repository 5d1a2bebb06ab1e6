// The provider catalogue and the rule that expands its types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CldProviderManager.h"
#include "names/names.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

using testing::ScratchDir;
using Zelk::Plugin::Common::CldProviderManager;

constexpr char kCatalogue[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<CloudProviders>
  <Comment>ignored</Comment>
  <StorageType name="acme_raw" parent="amazon_raw" colour="ignored"/>
  <StorageType name="acme_c" parent="amazon_crypt"/>
  <StorageType name="loop" parent="amazon_plain"/>
  <StorageType parent="no_name_raw"/>
</CloudProviders>
)";

// The lookups take the host directory as their argument; the claim takes it
// from the host path that stspi_init hands the plug-in, so the plug-in is
// initialised with one in the scratch directory.
class CatalogueTest : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    start_plugin(dir_.file("hostd"));
    host_dir_ = host_directory_of(dir_.file("hostd").c_str());
  }
  // Initialises the plug-in with host_path, after terminating the previous
  // initialisation if there is one.
  void start_plugin(const std::string& host_path) {
    if (entries_ != nullptr) {
      ASSERT_EQ(entry_at<kEntryTerminate>(entries_)(), kStatusOk);
    }
    sts_init_record record{};
    ASSERT_EQ(stspi_init(kPluginApiVersion, host_path.c_str(), &record), kStatusOk);
    entries_ = static_cast<const void* const*>(record.entry_table);
  }
  uint32_t claim(const char* name) { return entry_at<kEntryClaim>(entries_)(name); }
  void write_catalogue(const std::string& text) { dir_.write("CloudProvider.xml", text); }
  ScratchDir dir_;
  std::string host_dir_;
  const void* const* entries_ = nullptr;
};

TEST_F(CatalogueTest, ManagerReadsTypesInFileOrder) {
  write_catalogue(kCatalogue);
  CldProviderManager m;
  ASSERT_EQ(m.LoadProviders(dir_.file("CloudProvider.xml")), 0);
  std::string parent;
  EXPECT_EQ(m.GetParentPrefix("acme_raw", parent), 0);
  EXPECT_EQ(parent, "amazon_raw");
  EXPECT_NE(m.GetParentPrefix("nosuch", parent), 0);
  std::string list;
  EXPECT_EQ(m.GetSupportedStypes(list), 0);
  EXPECT_EQ(list, "acme_raw\nacme_c\nloop\n");
}

// Elements without a name are not types; the first of two same names wins; a
// type without a parent has the empty parent; only an element's first name
// attribute counts; a failed reload forgets all.
TEST_F(CatalogueTest, ManagerListingRules) {
  write_catalogue(
      "<CloudProviders><StorageType parent='amazon_raw'/><Other name='o' parent='p_raw'/>"
      "<StorageType name='d' parent='first_raw'/><StorageType name='d' parent='second_raw'/>"
      "<StorageType name='bare'/><StorageType name='a' name='dup' parent='a_raw'/>"
      "<StorageType name='dup' parent='dup_raw'/></CloudProviders>");
  CldProviderManager m;
  ASSERT_EQ(m.LoadProviders(dir_.file("CloudProvider.xml")), 0);
  std::string parent = "old";
  EXPECT_EQ(m.GetParentPrefix("d", parent), 0);
  EXPECT_EQ(parent, "first_raw");
  EXPECT_EQ(m.GetParentPrefix("bare", parent), 0);
  EXPECT_EQ(parent, "");
  EXPECT_NE(m.GetParentPrefix("o", parent), 0);
  // Only the first name attribute of an element names a type.
  EXPECT_EQ(m.GetParentPrefix("dup", parent), 0);
  EXPECT_EQ(parent, "dup_raw");
  EXPECT_EQ(m.GetParentPrefix("a", parent), 0);
  EXPECT_EQ(parent, "a_raw");
  EXPECT_NE(m.GetParentPrefix("", parent), 0);
  EXPECT_NE(m.GetParentPrefix(std::string("d\0x", 3), parent), 0);
  std::string list;
  EXPECT_EQ(m.GetSupportedStypes(list), 0);
  EXPECT_EQ(list, "d\nd\nbare\na\ndup\n");
  write_catalogue("<CloudProviders><StorageType name='d'");
  EXPECT_NE(m.LoadProviders(dir_.file("CloudProvider.xml")), 0);
  EXPECT_NE(m.GetParentPrefix("d", parent), 0);
  EXPECT_NE(m.GetSupportedStypes(list), 0);
}

TEST_F(CatalogueTest, ManagerRefusesMissingAndMalformedFiles) {
  CldProviderManager m;
  EXPECT_NE(m.LoadProviders(dir_.file("CloudProvider.xml")), 0);
  for (const char* bad : {"<CloudProviders><StorageType name='x'", "not xml at all", "<Other/>"}) {
    write_catalogue(bad);
    EXPECT_NE(m.LoadProviders(dir_.file("CloudProvider.xml")), 0) << bad;
    std::string parent;
    EXPECT_NE(m.GetParentPrefix("x", parent), 0);
  }
}

TEST_F(CatalogueTest, LookupFindsTheCatalogueBesideTheHostPath) {
  write_catalogue(kCatalogue);
  std::string path;
  ASSERT_TRUE(catalogue_path(host_dir_, &path));
  // The directory ends in its separator, and one more comes before the name.
  const std::string sep(1, platform::env().separator());
  EXPECT_EQ(host_dir_, dir_.path() + sep);
  // The plug-in's claim finds it there too.
  EXPECT_EQ(claim("acme_c:b1"), kStatusOk);
  EXPECT_EQ(path, dir_.path() + sep + sep + "CloudProvider.xml");
  std::string parent;
  EXPECT_EQ(lookup_parent_prefix(host_dir_, "acme_c", parent), 0);
  EXPECT_EQ(parent, "amazon_crypt");
  std::string list;
  EXPECT_EQ(lookup_supported_stypes(host_dir_, list), 0);
  EXPECT_EQ(list, "acme_raw\nacme_c\nloop\n");
}

TEST_F(CatalogueTest, ParentWithoutARuleIsNotServed) {
  write_catalogue(kCatalogue);
  std::string parent;
  EXPECT_EQ(lookup_parent_prefix(host_dir_, "loop", parent),
            static_cast<int32_t>(kStatusNotSupported));
  EXPECT_EQ(claim("loop:b"), kStatusNotClaimed);
}

TEST_F(CatalogueTest, ClaimConsultsTheCatalogueForUnknownPrefixes) {
  write_catalogue(kCatalogue);
  EXPECT_EQ(claim("acme_raw:b1"), 0u);
  EXPECT_EQ(claim("nosuch:x"), kStatusNotClaimed);
  EXPECT_EQ(claim("Radevovidoze:x"), kStatusNotClaimed);
  dir_.write("CloudProvider.xml", "<garbage");
  EXPECT_EQ(claim("acme_raw:b1"), kStatusNotClaimed);
  // Built-in types and the plug-in's own name never need the file.
  for (const char* name : {"radevovidoze", "radevovidoze:x", "amazon_raw:bucket1", "amazon_raw"}) {
    EXPECT_EQ(claim(name), 0u) << name;
  }
}

TEST_F(CatalogueTest, HostDirectoryTooLongIsNotCut) {
  // A directory part of more than 257 characters (drive and directory) does not fit the splitter:
  // the catalogue is then not found rather than looked up elsewhere.
  std::string long_dir = "/" + std::string(257, 'd') + "/";  // 259 characters
  write_catalogue(kCatalogue);
  ASSERT_EQ(claim("acme_raw:b1"), kStatusOk);
  start_plugin(long_dir);
  EXPECT_EQ(host_directory_of(long_dir.c_str()), "");
  // The plug-in, given that host path, knows no host directory: not the
  // scratch directory, which it had before, nor any other.
  EXPECT_EQ(claim("acme_raw:b1"), kStatusNotClaimed);
  std::string path;
  EXPECT_FALSE(catalogue_path("", &path));
  std::string parent = "kept";
  EXPECT_NE(lookup_parent_prefix("", "acme_raw", parent), 0);
  EXPECT_EQ(parent, "kept");
  std::string list = "kept";
  EXPECT_NE(lookup_supported_stypes("", list), 0);
  EXPECT_EQ(list, "kept");
  char out[260] = "untouched";
  EXPECT_STREQ(get_path_directory(long_dir.c_str(), out, sizeof out), "");
}

TEST(GetPathDirectory, Cases) {
  char out[260];
  EXPECT_STREQ(get_path_directory("/opt/host/bin/hostd", out, sizeof out), "/opt/host/bin/");
  EXPECT_STREQ(get_path_directory("hostd", out, sizeof out), "");
  EXPECT_STREQ(get_path_directory(nullptr, out, sizeof out), "");
  char keep[4] = "abc";
  EXPECT_EQ(get_path_directory("/x/y", keep, 0), keep);
  EXPECT_STREQ(keep, "abc");
  EXPECT_EQ(get_path_directory("/x/y", keep, -1), keep);
  EXPECT_STREQ(keep, "abc");
  EXPECT_EQ(get_path_directory("/x/y", nullptr, 10), nullptr);
}

// The directory is left out rather than cut when it does not fit: at most
// size-1 characters, and at most the 257 (2 drive, 255 directory) that the
// platform's splitter holds. Both bounds, at and one over.
TEST(GetPathDirectory, BoundsAtAndOneOver) {
  auto dir_of_length = [](size_t n) { return "/" + std::string(n - 2, 'd') + "/"; };
  struct Case {
    size_t dir_length;
    int32_t size;
    bool kept;
  } cases[] = {
      {31, 32, true},   {32, 32, false},   {9, 10, true},    {10, 10, false},
      {257, 260, true}, {258, 260, false}, {257, 258, true}, {258, 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dir_length) + " in " + std::to_string(c.size));
    const std::string dir = dir_of_length(c.dir_length);
    const std::string path = dir + "hostd";
    std::vector<char> out(static_cast<size_t>(c.size), 'x');
    EXPECT_EQ(get_path_directory(path.c_str(), out.data(), c.size), out.data());
    EXPECT_EQ(std::string(out.data()), c.kept ? dir : "");
    if (c.size == static_cast<int32_t>(kHostDirectorySize)) {
      EXPECT_EQ(host_directory_of(path.c_str()), c.kept ? dir : "");
    }
  }
}

TEST(ExpandCatalogueName, RawAndCryptRules) {
  struct Case {
    const char* stype;
    const char* parent;
    const char* rest;
    const char* expanded;
  } cases[] = {
      {"acme_raw", "amazon_raw", "b1", "KT_throttle:acme_raw:KT_meter:acme_raw:amazon:acme_raw:b1"},
      {"acme_c", "amazon_crypt", "b1",
       "KT_crypt:acme_c:KT_throttle:acme_c:KT_meter:acme_c:amazon:acme_c:b1"},
      {"t", "x_rawdata", "r", "KT_throttle:t:KT_meter:t:x:t:r"},
      {"t", "p_crypt_raw", "r", "KT_throttle:t:KT_meter:t:p:t:r"},
      {"t", "amazon_raw", "", "KT_throttle:t:KT_meter:t:amazon:t:"},
  };
  for (const Case& c : cases) {
    std::string expanded = "stale";
    EXPECT_EQ(expand_catalogue_name(c.stype, c.parent, c.rest, expanded), 0);
    EXPECT_EQ(expanded, c.expanded) << c.parent;
  }
}

}  // namespace
}  // namespace vader
