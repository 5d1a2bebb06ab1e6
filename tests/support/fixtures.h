// Test fixtures shared by the suites.
#ifndef VADER_TESTS_SUPPORT_FIXTURES_H_
#define VADER_TESTS_SUPPORT_FIXTURES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stsapi_standin.h"
#include "vaderavovoririz/host.h"

namespace vader::testing {

// A fresh scratch directory, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path(), the platform's separator, name
  std::string file(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;
  // The file's bytes as they are on disk.
  std::string read(const std::string& name) const;
  // The file's text as a text-mode reader sees it (CR LF as LF on Windows).
  std::string read_text(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names in the directory, sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

// dir, the platform's separator, name.
std::string join_path(const std::string& dir, const std::string& name);

struct LogLine {
  std::string text;
  int32_t level;
};

// A host context whose log callback keeps every line.
class LogCapture {
 public:
  LogCapture();
  sts_host_context* context() { return &ctx_; }
  const std::vector<LogLine>& lines() const { return lines_; }
  std::vector<std::string> texts() const;
  void clear() { lines_.clear(); }
  // True when a line with exactly this text ("gateway: " included) exists.
  bool has(const std::string& text, int32_t level) const;

 private:
  static void callback(uint64_t user_value, const char* line, int32_t level);
  sts_host_context ctx_{};
  std::vector<LogLine> lines_;
};

// Resets the stand-in host before and after each test; tests that need the
// plug-in initialised call init_plugin().
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // stspi_init with version 11 and host path host_path.
  void init_plugin(const std::string& host_path = "/nonexistent/host/bin/host");
};

}  // namespace vader::testing

#endif  // VADER_TESTS_SUPPORT_FIXTURES_H_
