// What a store call changed, and the dry run.
#include "changes.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "system.h"

namespace gatewayctl {

namespace fs = std::filesystem;

std::string path_key(const std::string& path) { return fs::path(path).lexically_normal().string(); }

namespace {

std::optional<std::string> real_text(vader::platform::Env* env, const std::string& path) {
  if (!env->exists(path)) return std::nullopt;
  std::string text;
  if (env->read_file(path, &text) != 0) return std::string();
  return text;
}

}  // namespace

// --- RecordingEnv -------------------------------------------------------------

void RecordingEnv::touch(const std::string& path) {
  std::string key = path_key(path);
  if (before_.count(key) == 0) before_[key] = real_text(target(), path);
}

int RecordingEnv::create_exclusive(const std::string& p, intptr_t* h) {
  touch(p);
  return EnvWrapper::create_exclusive(p, h);
}

int RecordingEnv::write_new_file(const std::string& p, std::string_view d, bool s) {
  touch(p);
  return EnvWrapper::write_new_file(p, d, s);
}

int RecordingEnv::rename_replace(const std::string& f, const std::string& t) {
  touch(f);
  touch(t);
  return EnvWrapper::rename_replace(f, t);
}

int RecordingEnv::remove_file(const std::string& p) {
  touch(p);
  return EnvWrapper::remove_file(p);
}

std::vector<FileChange> RecordingEnv::take_changes() {
  std::vector<FileChange> changes;
  for (auto& [path, before] : before_) {
    std::optional<std::string> after = real_text(target(), path);
    if (after != before) changes.push_back(FileChange{path, before, after});
  }
  before_.clear();
  return changes;
}

// --- DryRunEnv ------------------------------------------------------------------

// Handles of files that exist only in the dry run; never a descriptor.
constexpr intptr_t kDryRunHandle = -2;

std::optional<std::string> DryRunEnv::visible(const std::string& key) {
  auto it = overlay_.find(key);
  if (it != overlay_.end()) return it->second;
  return real_text(real_, key);
}

void DryRunEnv::set(const std::string& key, std::optional<std::string> text) {
  if (before_.count(key) == 0) before_[key] = visible(key);
  overlay_[key] = std::move(text);
}

int DryRunEnv::may_create(const std::string& path) {
  std::string dir = fs::path(path_key(path)).parent_path().string();
  if (dir.empty()) dir = ".";
  return directory_writable(dir);
}

int DryRunEnv::create_exclusive(const std::string& path, intptr_t* handle) {
  std::string key = path_key(path);
  if (visible(key)) return EEXIST;
  if (int err = may_create(key)) return err;
  set(key, std::string());
  *handle = kDryRunHandle;
  return 0;
}

void DryRunEnv::close_file(intptr_t handle) {
  // Every handle of a dry run is one of its own.
  (void)handle;
}

int DryRunEnv::write_new_file(const std::string& path, std::string_view data, bool sync) {
  (void)sync;
  std::string key = path_key(path);
  if (visible(key)) return EEXIST;
  if (int err = may_create(key)) return err;
  set(key, std::string(data));
  return 0;
}

int DryRunEnv::read_file(const std::string& path, std::string* data) {
  std::string key = path_key(path);
  auto it = overlay_.find(key);
  if (it == overlay_.end()) return real_->read_file(path, data);
  if (!it->second) return ENOENT;
  *data = *it->second;
  return 0;
}

int DryRunEnv::rename_replace(const std::string& from, const std::string& to) {
  std::string from_key = path_key(from);
  std::string to_key = path_key(to);
  std::optional<std::string> text = visible(from_key);
  if (!text) return ENOENT;
  if (int err = may_create(to_key)) return err;
  set(to_key, std::move(text));
  set(from_key, std::nullopt);
  return 0;
}

int DryRunEnv::sync_directory(const std::string& dir) {
  (void)dir;
  return 0;
}

int DryRunEnv::remove_file(const std::string& path) {
  std::string key = path_key(path);
  if (!visible(key)) return ENOENT;
  set(key, std::nullopt);
  return 0;
}

bool DryRunEnv::exists(const std::string& path) {
  std::string key = path_key(path);
  auto it = overlay_.find(key);
  if (it != overlay_.end()) return it->second.has_value();
  return real_->exists(path);
}

int DryRunEnv::list_directory(const std::string& pattern,
                              std::vector<vader::platform::DirEntry>* entries) {
  int err = real_->list_directory(pattern, entries);
  if (err != 0) return err;
  std::string dir = path_key(fs::path(pattern).parent_path().string());
  for (const auto& [key, text] : overlay_) {
    fs::path p(key);
    if (p.parent_path().string() != dir) continue;
    std::string name = p.filename().string();
    auto at = std::find_if(entries->begin(), entries->end(),
                           [&](const vader::platform::DirEntry& e) { return e.name == name; });
    if (text && at == entries->end()) entries->push_back(vader::platform::DirEntry{name, 0});
    if (!text && at != entries->end()) entries->erase(at);
  }
  return 0;
}

std::vector<FileChange> DryRunEnv::take_changes() {
  std::vector<FileChange> changes;
  for (auto& [key, before] : before_) {
    std::optional<std::string> after = visible(key);
    if (after != before) changes.push_back(FileChange{key, before, after});
  }
  before_.clear();
  return changes;
}

}  // namespace gatewayctl
