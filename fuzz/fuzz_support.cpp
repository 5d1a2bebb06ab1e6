/*
 * Gives the fuzz targets a private directory to work in, an environment that confines the product
 * code to it, and checks that abort on a broken promise. The directory and the environment are
 * function-local statics, so the first call to jail() makes both and later calls share them.
 * Between inputs a target empties the directory, writes its files there, runs the product code,
 * then looks through the names for leftovers.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "store/guarded_read.h"

namespace vader::fuzz {

namespace fs = std::filesystem;

void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  // Abort skips static destructors, so the scratch directory and its files stay on disk after a
  // failed check.
  std::abort();
}

// The line feed goes to neither part: "a\n" gives head "a", an empty tail and true, while "a"
// gives the same texts and false.
bool split_first_line(std::string_view text, std::string* head, std::string* tail) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) {
    head->assign(text);
    tail->clear();
    return false;
  }
  head->assign(text.substr(0, nl));
  tail->assign(text.substr(nl + 1));
  return true;
}

std::string with_directory(std::string_view text, const std::string& dir) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Pairs are taken from the left and dir is not scanned again, so "@@@" becomes dir followed by
    // one "@".
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == '@') {
      out += dir;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    std::random_device rd;
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char tag[32];
      std::snprintf(tag, sizeof tag, "vader-fuzz-%08x", static_cast<unsigned>(rd()));
      fs::path p = fs::temp_directory_path(ec) / tag;
      // False also when the name already exists, so another tag is drawn and a directory left by
      // another process is not adopted.
      if (fs::create_directory(p, ec)) {
        path = p.string();
        return;
      }
    }
    std::fprintf(stderr, "cannot make a scratch directory\n");
    std::abort();
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const std::string& scratch_dir() {
  static Scratch scratch;
  return scratch.path;
}

void empty_scratch_dir() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(scratch_dir(), ec)) fs::remove_all(e.path(), ec);
}

std::vector<std::string> scratch_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(scratch_dir(), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_scratch_file(const std::string& name, std::string_view content) {
  std::ofstream out(fs::path(scratch_dir()) / name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  FUZZ_CHECK(out.good());
}

// Compares whole path components, not characters: "/tmp/ab" is not inside "/tmp/a". Normalizing
// first resolves "..", so "/tmp/a/../b" counts as "/tmp/b"; symbolic links are not followed.
bool inside(const std::string& path, const std::string& dir, bool or_equal) {
  const fs::path p = fs::path(path).lexically_normal();
  const fs::path d = fs::path(dir).lexically_normal();
  if (!p.is_absolute()) return false;
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  while (pi != p.end() && pi->empty()) ++pi;  // a trailing separator
  return or_equal || pi != p.end();
}

JailEnv::JailEnv() {
  confine(scratch_dir());
  skip_sync = true;
  keep_record = false;
  timing = {5, 1};
}

int64_t JailEnv::store_recent_change_ns() { return store::kRecentChangeNs; }

JailEnv& jail() {
  static JailEnv env;
  // Declared after env, so it is destroyed first and never outlives the environment it points to.
  static platform::ScopedEnv installed(&env);
  return env;
}

void check_no_leftovers() {
  for (const std::string& name : scratch_names()) {
    const bool lock = name.find("_tdlock") != std::string::npos;
    const bool temporary = !name.empty() && name[0] == '.';
    // Printed before the check, whose own message shows only the condition and not the name.
    if (lock || temporary) std::fprintf(stderr, "left behind: %s\n", name.c_str());
    FUZZ_CHECK(!lock && !temporary);
  }
}

bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

// Covers the text alone; a caller that cares whether the drive count matches the list must compare
// them itself.
void check_record(const transferdrive_config& r) {
  FUZZ_CHECK(terminated(r.stype, sizeof r.stype));
  FUZZ_CHECK(terminated(r.sserver, sizeof r.sserver));
  FUZZ_CHECK(terminated(r.LSU, sizeof r.LSU));
  for (const transferdrive* d = r.drives; d != nullptr; d = d->next) {
    FUZZ_CHECK(terminated(d->path, sizeof d->path));
    FUZZ_CHECK(terminated(d->id, sizeof d->id));
    FUZZ_CHECK(terminated(d->description, sizeof d->description));
  }
}

}  // namespace vader::fuzz
