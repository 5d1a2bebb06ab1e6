// What gatewayctl reports of how a command ended: the exit code that
// td list --json carries, and a stop that comes while a command waits for
// its standard input.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ListJson, CarriesTheCommandsExitCode) {
  ScratchDir conf;
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{});
  ASSERT_EQ(run_gatewayctl({"td", "apply", conf.path(), "-"}, &blob).exit_code, 0);
  ToolResult clean = run_gatewayctl({"td", "list", conf.path(), "--json"});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(nlohmann::json::parse(clean.out)["exit_code"], 0);

  // A file the gather leaves out (its lock name would be too long): partly
  // done.
  conf.write("td_" + std::string(250 - conf.path().size(), 'l'), "TDC:stype=amazon_raw\n");
  ToolResult partial = run_gatewayctl({"td", "list", conf.path(), "--json"});
  EXPECT_EQ(partial.exit_code, 3) << partial.err;
  EXPECT_EQ(nlohmann::json::parse(partial.out)["exit_code"], 3);
}

// gatewayctl td apply reading its blob from a pipe that stays open and
// empty; returns the child, with *pipe_in the pipe's write end.
pid_t apply_from_an_empty_pipe(const std::string& conf, const std::string& err_file, int* pipe_in) {
  int in[2];
  if (pipe(in) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err, 2);
    execl(VADER_GATEWAYCTL_PATH, "gatewayctl", "td", "apply", conf.c_str(), "-",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  *pipe_in = in[1];
  return pid;
}

// True once the process waits in a read of a pipe (its wait channel).
bool waits_in_a_pipe_read(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    if (where.find("pipe_read") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits for pid's end for a bounded time; its exit code, -1 for none.
int exit_code_of(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(StopWhileReadingInput, EndsTheReadAndReportsTheStop) {
  struct Case {
    int signo;
    int exit_code;
  };
  for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.signo);
    ScratchDir conf;
    ScratchDir io;
    int pipe_in = -1;
    const pid_t pid = apply_from_an_empty_pipe(conf.path(), io.file("err"), &pipe_in);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waits_in_a_pipe_read(pid));
    kill(pid, c.signo);
    EXPECT_EQ(exit_code_of(pid), c.exit_code);
    close(pipe_in);
    EXPECT_THAT(io.read("err"), Not(HasSubstr("cannot read standard input")));
    EXPECT_EQ(conf.list(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vader::testing
