// The POSIX backend's probes where this machine cannot show them directly
// (through the seam of posix_probes.h).
#include "platform/posix_probes.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace vader::testing {
namespace {

using platform::FileSystemKind;
using platform::FileType;
namespace probes = platform::posix_probes;

TEST(FileSystemKind, NetworkCoarseAndLocalFileSystemsByTheirType) {
  struct Case {
    const char* what;
    unsigned long type;
    FileSystemKind kind;
  };
  const Case cases[] = {
      {"NFS", 0x6969, FileSystemKind::kNetwork},
      {"SMB", 0x517B, FileSystemKind::kNetwork},
      {"CIFS", 0xFF534D42, FileSystemKind::kNetwork},
      {"SMB2", 0xFE534D42, FileSystemKind::kNetwork},
      {"Coda", 0x73757245, FileSystemKind::kNetwork},
      {"AFS", 0x5346414F, FileSystemKind::kNetwork},
      {"9p", 0x01021997, FileSystemKind::kNetwork},
      {"Ceph", 0x00C36400, FileSystemKind::kNetwork},
      {"FUSE", 0x65735546, FileSystemKind::kNetwork},
      {"FAT", 0x4D44, FileSystemKind::kCoarseTimes},
      {"exFAT", 0x2011BAB0, FileSystemKind::kCoarseTimes},
      {"HFS", 0x4244, FileSystemKind::kCoarseTimes},
      {"HFS+", 0x482B, FileSystemKind::kCoarseTimes},
      {"ISO 9660", 0x9660, FileSystemKind::kCoarseTimes},
      {"UDF", 0x15013346, FileSystemKind::kCoarseTimes},
      {"ext4", 0xEF53, FileSystemKind::kLocal},
      {"tmpfs", 0x01021994, FileSystemKind::kLocal},
      {"XFS", 0x58465342, FileSystemKind::kLocal},
      {"btrfs", 0x9123683E, FileSystemKind::kLocal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probes::kind_of_file_system(c.type), c.kind) << c.what;
  }
}

// A listing that leaves an entry's type open (DT_UNKNOWN, as some file
// systems give for every entry) is completed with a stat of the entry; the
// types a listing does give are taken as they are.
TEST(ListedType, OpenTypesAreLookedAtWithStat) {
  ScratchDir dir;
  dir.write("file", "x");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(dir.file("file"), dir.file("link"));
  platform::ScopedDir handle;
  ASSERT_EQ(handle.open(dir.path()), 0);
  struct Case {
    unsigned char d_type;
    const char* name;
    FileType type;
  };
  const Case cases[] = {
      {DT_UNKNOWN, "file", FileType::kRegular}, {DT_UNKNOWN, "sub", FileType::kDirectory},
      {DT_UNKNOWN, "link", FileType::kSymlink}, {DT_UNKNOWN, "gone", FileType::kUnknown},
      {DT_REG, "gone", FileType::kRegular},     {DT_DIR, "file", FileType::kDirectory},
      {DT_LNK, "file", FileType::kSymlink},     {DT_FIFO, "file", FileType::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.d_type));
    EXPECT_EQ(probes::listed_type(c.d_type, handle.get(), c.name), c.type);
  }
}

}  // namespace
}  // namespace vader::testing
