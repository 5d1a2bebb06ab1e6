// Runs the built gatewayctl in a child process and keeps what it printed.
#ifndef VADER_TESTS_TOOLS_RUN_TOOL_H_
#define VADER_TESTS_TOOLS_RUN_TOOL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"

namespace vader::testing {

struct ToolResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Makes path's times lie age_seconds in the past (the name itself, not
// what a symlink there points to).
inline void set_age(const std::string& path, int64_t age_seconds) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2];
  times[0].tv_sec = now.tv_sec - age_seconds;
  times[0].tv_nsec = now.tv_nsec;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline std::string shell_quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file under the roots, with its bytes.
inline std::map<std::string, std::string> files_under(const std::vector<std::string>& roots) {
  std::map<std::string, std::string> files;
  for (const std::string& root : roots) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) files[e.path().string()] = slurp(e.path().string());
    }
  }
  return files;
}

inline std::map<std::string, std::string> files_under(const std::string& root) {
  return files_under(std::vector<std::string>{root});
}

struct ToolRun {
  std::vector<std::string> args;
  const std::string* input = nullptr;  // standard input; /dev/null without
  std::vector<std::pair<std::string, std::string>> env;
  std::string stdout_to;  // a file to write standard output to instead of keeping it
};

inline std::string gatewayctl_command(const std::vector<std::string>& args) {
  std::string cmd = shell_quote(VADER_GATEWAYCTL_PATH);
  for (const std::string& a : args) cmd += " " + shell_quote(a);
  return cmd;
}

// Runs a shell command line and returns its exit status as a shell sees it.
inline int run_shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline ToolResult run_gatewayctl(const ToolRun& run) {
  ScratchDir io;
  std::string cmd;
  for (const auto& [name, value] : run.env) cmd += name + "=" + shell_quote(value) + " ";
  cmd += gatewayctl_command(run.args);
  if (run.input != nullptr) {
    io.write("in", *run.input);
    cmd += " <" + shell_quote(io.file("in"));
  } else {
    cmd += " </dev/null";
  }
  std::string out = run.stdout_to.empty() ? io.file("out") : run.stdout_to;
  cmd += " >" + shell_quote(out) + " 2>" + shell_quote(io.file("err"));
  ToolResult r;
  r.exit_code = run_shell(cmd);
  if (run.stdout_to.empty()) r.out = slurp(io.file("out"));
  r.err = slurp(io.file("err"));
  return r;
}

// gatewayctl with args; standard input from stdin_text when given.
inline ToolResult run_gatewayctl(const std::vector<std::string>& args,
                                 const std::string* stdin_text = nullptr) {
  ToolRun run;
  run.args = args;
  run.input = stdin_text;
  return run_gatewayctl(run);
}

}  // namespace vader::testing

#endif  // VADER_TESTS_TOOLS_RUN_TOOL_H_
