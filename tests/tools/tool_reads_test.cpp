// gatewayctl's own reads of the files a store call changes (the change
// record of td apply, the dry run of td plan, cache --dry-run): what another
// user planted at a file's name (a FIFO, a link to a device or to a
// root-only file) neither stalls the command nor is read through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSecret[] = "TDC:ldrive=/root-only-secret";

// Runs gatewayctl with a hard stop after 20 s, so that a hang fails the test
// instead of stalling the suite; returns the exit status and the output.
struct Bounded {
  int exit_code;
  std::string out;
  std::chrono::steady_clock::duration took;
};
Bounded run_bounded(const std::vector<std::string>& args, const ScratchDir& io) {
  auto start = std::chrono::steady_clock::now();
  int rc = run_shell("timeout -s KILL 20 " + gatewayctl_command(args) + " </dev/null >" +
                     shell_quote(io.file("out")) + " 2>&1");
  return Bounded{rc, slurp(io.file("out")), std::chrono::steady_clock::now() - start};
}

// A FIFO or a link to /dev/zero at a new drive's ID file: td apply and td
// plan return at once, and what is at the name stays as it was.
TEST(ToolReads, PlantedIdFileNeitherStallsNorIsFollowed) {
  struct Case {
    const char* planted;
    std::vector<std::string> command;  // before DIR and the blob file
  };
  const Case cases[] = {
      {"fifo", {"td", "apply"}},
      {"fifo", {"td", "plan"}},
      {"zero", {"td", "apply"}},
      {"zero", {"td", "plan"}},
  };
  for (const Case& c : cases) {
    ScratchDir conf;
    ScratchDir drive;
    ScratchDir io;
    const std::string id = drive.file("td_id");
    if (std::string(c.planted) == "fifo") {
      ASSERT_EQ(::mkfifo(id.c_str(), 0666), 0);
    } else {
      fs::create_symlink("/dev/zero", id);
    }
    io.write("blob", config_blob("amazon_raw", "srv1", "lsu1", {drive.path()}));
    std::vector<std::string> args = c.command;
    args.push_back(conf.path());
    args.push_back(io.file("blob"));
    Bounded r = run_bounded(args, io);
    const std::string what = std::string(c.planted) + " " + c.command[1];
    EXPECT_LT(r.took, std::chrono::seconds(10)) << what;
    EXPECT_NE(r.exit_code, 137) << what << ": killed after a hang";
    struct stat st {};
    ASSERT_EQ(::lstat(id.c_str(), &st), 0) << what;
    EXPECT_TRUE(std::string(c.planted) == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode))
        << what;
  }
}

// cache --dry-run shows the local cache drive file before and after; a link
// at its name to a root-only file is not read, so no line of it is printed.
TEST(ToolReads, CacheDryRunDoesNotShowAFileBehindALink) {
  ScratchDir conf;
  ScratchDir secret;
  ScratchDir io;
  secret.write("file", std::string("TDC:ldlist=   1\n") + kSecret + "\n");
  ::chmod(secret.file("file").c_str(), 0600);
  fs::create_symlink(secret.file("file"), conf.file("td_local_cache_drives"));
  const std::vector<std::vector<std::string>> commands = {
      {"cache", "set", conf.path(), "/mnt/cache1", "--dry-run"},
      {"cache", "clear", conf.path(), "--dry-run"},
  };
  for (const std::vector<std::string>& args : commands) {
    Bounded r = run_bounded(args, io);
    EXPECT_THAT(r.out, HasSubstr("plan for ")) << args[1];
    EXPECT_THAT(r.out, Not(HasSubstr("root-only-secret"))) << args[1] << "\n" << r.out;
    EXPECT_TRUE(fs::is_symlink(conf.file("td_local_cache_drives"))) << args[1];
  }
  // A plain file at the name is shown.
  fs::remove(conf.file("td_local_cache_drives"));
  conf.write("td_local_cache_drives", std::string("TDC:ldlist=   1\n") + kSecret + "\n");
  Bounded r = run_bounded({"cache", "set", conf.path(), "/mnt/cache1", "--dry-run"}, io);
  EXPECT_THAT(r.out, HasSubstr("root-only-secret"));
}

}  // namespace
}  // namespace vader::testing
