// A dry run plans what the real run would do: in a directory that the
// caller may not write, creating a file fails there too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "gatewayctl/changes.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/unprivileged.h"

namespace vader::testing {
namespace {

TEST(DryRun, CreationInADirectoryTheCallerMayNotWriteFails) {
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  ScratchDir read_only;
  ScratchDir writable;
  ASSERT_EQ(::chmod(read_only.path().c_str(), 0555), 0);
  ASSERT_EQ(::chmod(writable.path().c_str(), 0777), 0);
  // The child's exit code: what create_at answered in each directory.
  auto create_in = [](const std::string& dir) {
    return run_unprivileged([&] {
      gatewayctl::DryRunEnv dry(&platform::default_env());
      platform::DirHandle handle;
      if (dry.open_dir(dir, &handle) != 0) return 255;
      platform::FileHandle file;
      int err = dry.create_at(handle, "td_srv_lsu", &file);
      if (err == 0) dry.close_file(file);
      dry.close_dir(handle);
      return err;
    });
  };
  EXPECT_EQ(create_in(read_only.path()), EACCES);
  EXPECT_EQ(create_in(writable.path()), 0);
  // A plan changes nothing.
  EXPECT_FALSE(writable.exists("td_srv_lsu"));
  ::chmod(read_only.path().c_str(), 0700);
}

}  // namespace
}  // namespace vader::testing
