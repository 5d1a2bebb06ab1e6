// gatewayctl as a child process that a test talks to while it runs: its
// stderr is read until a given text appears (a known point), a signal is
// sent, and what it printed and its exit code are collected.
#ifndef VADER_TESTS_TOOLS_CHILD_H_
#define VADER_TESTS_TOOLS_CHILD_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tools/run_tool.h"

namespace vader::testing {

class Child {
 public:
  Child(const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      std::string program = VADER_GATEWAYCTL_PATH;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      finish();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads stderr until it holds text; false after the timeout or at its end.
  bool wait_for_stderr(const std::string& text, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (err_text_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd p{err_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      if (!read_some(err_, &err_text_)) return err_text_.find(text) != std::string::npos;
    }
    return true;
  }

  void signal(int signo) { kill(pid_, signo); }

  // Reads stdout and stderr until both end (the child has exited or closed
  // them); false when that takes longer than timeout_ms. finish() then
  // collects the rest.
  bool ends_within(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd p[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
      if (poll(p, 2, static_cast<int>(left)) <= 0) continue;
      if (p[0].revents != 0 && !read_some(out_, &out_text_)) out_open = false;
      if (p[1].revents != 0 && !read_some(err_, &err_text_)) err_open = false;
    }
    return true;
  }

  // Waits for the child's end and returns what it printed.
  ToolResult finish() {
    ToolResult r;
    while (read_some(out_, &out_text_)) {
    }
    while (read_some(err_, &err_text_)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    close(out_);
    close(err_);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = out_text_;
    r.err = err_text_;
    return r;
  }

 private:
  static bool read_some(int fd, std::string* into) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into->append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
  std::string out_text_;
  std::string err_text_;
};

}  // namespace vader::testing

#endif  // VADER_TESTS_TOOLS_CHILD_H_
