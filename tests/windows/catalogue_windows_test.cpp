// The catalogue path on a Windows host path, and the catalogue read through
// XmlLite at that path.
#include <gtest/gtest.h>

#include <string>

#include "CldProviderManager.h"
#include "names/names.h"
#include "support/fixtures.h"

namespace vader {
namespace {

using testing::ScratchDir;
using Zelk::Plugin::Common::CldProviderManager;

class WindowsCatalogue : public ::testing::Test {};

// The directory part keeps its trailing separator and catalogue_path adds a backslash of its own,
// so "C:\dir\sub\" becomes "C:\dir\sub\\CloudProvider.xml".
TEST_F(WindowsCatalogue, PathOfADriveHostPathHasADoubledBackslash) {
  char out[260];
  EXPECT_STREQ(get_path_directory("C:\\dir\\sub\\file.ext", out, sizeof out), "C:\\dir\\sub\\");
  std::string path;
  ASSERT_TRUE(catalogue_path(host_directory_of("C:\\dir\\sub\\file.ext"), &path));
  EXPECT_EQ(path, "C:\\dir\\sub\\\\CloudProvider.xml");
  // Without a directory part (nothing, or a drive alone) there is no host
  // directory: the file is not looked up under the root of a drive.
  for (const char* host_path : {"hostd.exe", "C:hostd.exe"}) {
    EXPECT_EQ(host_directory_of(host_path), "") << host_path;
  }
  // Forward slashes also end a directory part and are kept as written; only the joining separator
  // is a backslash.
  ASSERT_TRUE(catalogue_path(host_directory_of("C:/dir/hostd.exe"), &path));
  EXPECT_EQ(path, "C:/dir/\\CloudProvider.xml");
}

TEST_F(WindowsCatalogue, LookupReadsTheFileThroughTheDoubledSeparator) {
  ScratchDir dir;
  dir.write("CloudProvider.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<CloudProviders>\r\n"
            "  <StorageType name=\"acme_raw\" parent=\"amazon_raw\"/>\r\n"
            "  <StorageType name=\"caf\xC3\xA9_c\" parent=\"amazon_crypt\"></StorageType>\r\n"
            "  <Nested><StorageType name=\"deep\" parent=\"x_raw\"/></Nested>\r\n"
            "</CloudProviders>\r\n");
  // hostd.exe is never created here: only the text of its path matters.
  const std::string host_dir = host_directory_of(dir.file("hostd.exe").c_str());
  std::string path;
  ASSERT_TRUE(catalogue_path(host_dir, &path));
  EXPECT_EQ(path, dir.path() + "\\\\CloudProvider.xml");
  std::string parent;
  EXPECT_EQ(lookup_parent_prefix(host_dir, "acme_raw", parent), 0);
  EXPECT_EQ(parent, "amazon_raw");
  // Only a StorageType directly under the root counts, so the one inside Nested is neither found
  // here nor listed below.
  EXPECT_NE(lookup_parent_prefix(host_dir, "deep", parent), 0);
  std::string list;
  EXPECT_EQ(lookup_supported_stypes(host_dir, list), 0);
  // Names come in file order, each ended by a newline, and the UTF-8 bytes C3 A9 pass through
  // unchanged.
  EXPECT_EQ(list, "acme_raw\ncaf\xC3\xA9_c\n");
}

TEST_F(WindowsCatalogue, XmlLiteRefusesWhatIsNotACatalogue) {
  ScratchDir dir;
  CldProviderManager m;
  // Both not-found checks must precede the loop, which creates CloudProvider.xml in this
  // directory.
  EXPECT_EQ(m.LoadProviders(dir.file("CloudProvider.xml")), CldProviderManager::kFileNotFound);
  EXPECT_EQ(m.LoadProviders(dir.file("nodir") + "\\CloudProvider.xml"),
            CldProviderManager::kFileNotFound);
  // In order: no root element, an unclosed root, mismatched tags, and a document type that
  // declares an entity. The last is well-formed XML but must still be refused, so that "&e;" never
  // yields x_raw as a parent.
  for (const char* bad :
       {"", "<CloudProviders>", "<a></b>",
        "<!DOCTYPE CloudProviders [<!ENTITY e \"x_raw\">]>"
        "<CloudProviders><StorageType name=\"t\" parent=\"&e;\"/></CloudProviders>"}) {
    dir.write("CloudProvider.xml", bad);
    EXPECT_EQ(m.LoadProviders(dir.file("CloudProvider.xml")), CldProviderManager::kMalformed)
        << bad;
  }
}

}  // namespace
}  // namespace vader
