#include "support/fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "plugin/testing.h"
#include "vaderavovoririz/plugin.h"

namespace vader::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // A new directory with a random name of mkdtemp's form (six letters and
  // digits, so that paths under it have the same lengths everywhere);
  // create_directory fails when the name is taken, so each test gets a
  // directory of its own.
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = "vader-test-";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    fs::path candidate = base / name;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  ADD_FAILURE() << "no scratch directory under " << base.string() << ": " << ec.message();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string join_path(const std::string& dir, const std::string& name) {
  return dir + platform::default_env().separator() + name;
}

std::string ScratchDir::file(const std::string& name) const { return join_path(path_, name); }

void ScratchDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(file(name), std::ios::binary);
  out << content;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ScratchDir::read_text(const std::string& name) const {
  std::string text;
  platform::read_file(file(name), &text, platform::default_env());
  return text;
}

bool ScratchDir::exists(const std::string& name) const {
  // The platform layer takes the name's bytes as the product does (on
  // Windows in the system's code page); a dangling link exists too.
  if (platform::exists(file(name), platform::default_env())) return true;
  std::error_code ec;
  return fs::exists(fs::symlink_status(file(name), ec));
}

std::vector<std::string> ScratchDir::list() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

LogCapture::LogCapture() {
  ctx_.user_value = reinterpret_cast<uint64_t>(this);
  ctx_.log = &LogCapture::callback;
}

void LogCapture::callback(uint64_t user_value, const char* line, int32_t level) {
  reinterpret_cast<LogCapture*>(user_value)->lines_.push_back(LogLine{line, level});
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (const LogLine& l : lines_) out.push_back(l.text);
  return out;
}

bool LogCapture::has(const std::string& text, int32_t level) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const LogLine& l) { return l.text == text && l.level == level; });
}

void HostTest::SetUp() {
  stsapi_standin::reset();
  reset_plugin_for_testing();
}

void HostTest::TearDown() {
  reset_plugin_for_testing();
  stsapi_standin::reset();
}

void HostTest::init_plugin(const std::string& host_path) {
  sts_init_record record{};
  ASSERT_EQ(stspi_init(11, host_path.c_str(), &record), 0u);
  stsapi_standin::clear_calls();
}

}  // namespace vader::testing
