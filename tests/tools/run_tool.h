// Runs the built gatewayctl in a child process and keeps what it printed.
#ifndef VADER_TESTS_TOOLS_RUN_TOOL_H_
#define VADER_TESTS_TOOLS_RUN_TOOL_H_

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace vader::testing {

struct ToolResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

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

// gatewayctl with args; standard input from stdin_text when given.
inline ToolResult run_gatewayctl(const std::vector<std::string>& args,
                                 const std::string* stdin_text = nullptr) {
  ScratchDir io;
  std::string cmd = shell_quote(VADER_GATEWAYCTL_PATH);
  for (const std::string& a : args) cmd += " " + shell_quote(a);
  if (stdin_text != nullptr) {
    io.write("in", *stdin_text);
    cmd += " <" + shell_quote(io.file("in"));
  } else {
    cmd += " </dev/null";
  }
  cmd += " >" + shell_quote(io.file("out")) + " 2>" + shell_quote(io.file("err"));
  ToolResult r;
  int status = std::system(cmd.c_str());
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(io.file("out"));
  r.err = slurp(io.file("err"));
  return r;
}

}  // namespace vader::testing

#endif  // VADER_TESTS_TOOLS_RUN_TOOL_H_
