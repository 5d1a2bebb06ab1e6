// The POSIX backend's own flushes, seen by the system: a child process of
// this program writes a configuration file under strace, and the trace
// must show fsync of the temporary, its rename over the file, and fsync of
// the directory, in this order. (The recording wrapper shows the calls
// reaching the platform layer; this shows that the backend makes them.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

constexpr char kChildDir[] = "VADER_FSYNC_TRACE_DIR";

// Started as the traced child: writes one configuration file into the
// directory named by the environment and ends, before any test runs.
const bool kTracedChild = [] {
  const char* dir = std::getenv(kChildDir);
  if (dir == nullptr) return false;
  Config c("t", "srv", "lsu", {{"{A}", "/a", "d", 1, 2}});
  tderrmsg err{};
  std::_Exit(write_td_config_file_from_var("t", "srv", "lsu", dir, c.get(), &err) == 0 ? 0 : 1);
}();

std::string self_path() {
  std::vector<char> buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

// Runs argv with the child's directory in its environment; its exit status.
int run(const std::vector<std::string>& argv, const std::string& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (dir.empty()) {
      ::freopen("/dev/null", "w", stdout);  // strace -V says who it is
    } else {
      ::setenv(kChildDir, dir.c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(BackendFlushTest, FsyncOfTheFileThenRenameThenFsyncOfTheDirectory) {
  ASSERT_FALSE(kTracedChild);
  if (run({"strace", "-V"}, "") != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir out;
  ScratchDir dir;
  const std::string trace = out.file("trace");
  const int status = run({"strace", "-f", "-qq", "-y", "-e",
                          "trace=fsync,rename,renameat,renameat2", "-o", trace, self_path()},
                         dir.path());
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (status != 0 && lines.empty()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(dir.exists("td_srv_lsu"));

  // fsync(3</dir/.tdwrite-....tmp>) = 0, renameat(3</dir>, ".tdwrite-...", 3</dir>,
  // "td_srv_lsu") = 0, fsync(3</dir>) = 0, in this order.
  const std::string d =
      std::regex_replace(dir.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  const std::regex file_sync("fsync\\(\\d+<" + d + "/\\.tdwrite-[0-9a-f]{16}\\.tmp>\\) += 0");
  const std::regex rename(
      "rename(at2?)?\\(.*\\.tdwrite-[0-9a-f]{16}\\.tmp.*td_srv_lsu\"(, 0)?\\) += 0");
  const std::regex dir_sync("fsync\\(\\d+<" + d + ">\\) += 0");
  std::vector<std::string> seen;
  for (const std::string& line : lines) {
    if (std::regex_search(line, file_sync)) seen.push_back("fsync of the file");
    if (std::regex_search(line, rename)) seen.push_back("rename");
    if (std::regex_search(line, dir_sync)) seen.push_back("fsync of the directory");
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"fsync of the file", "rename", "fsync of the directory"}))
      << [&] {
           std::string all;
           for (const std::string& l : lines) all += l + "\n";
           return all;
         }();
}

}  // namespace
}  // namespace vader::testing
