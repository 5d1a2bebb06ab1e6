// What a store call changed, and the dry run.
#include "changes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "system.h"

namespace gatewayctl {

namespace fs = std::filesystem;
using vader::platform::DirEntry;
using vader::platform::DirHandle;
using vader::platform::FileHandle;
using vader::platform::FileInfo;
using vader::platform::FileType;

// Finds which files a store call changes, for a real call or a planned one. Files are keyed by
// directory path and name in lexically normal form, so "a//b" and "a/./b" share one entry; links
// are not resolved. RecordingEnv passes calls on, but first keeps the old text of the names they
// touch. DryRunEnv holds changed files in memory, laid over the real directories, and reads the
// disk for names it has not changed. In both, take_changes compares the kept texts with the
// present state and starts a new round.
std::string path_key(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// An empty directory path has to become ".", or the key of "x" would be "/x", a file in the root;
// "./x" normalizes to "x".
std::string file_key(const std::string& dir_path, const std::string& name) {
  return path_key((dir_path.empty() ? std::string(".") : dir_path) + "/" + name);
}

namespace {

// The directory that holds the file at key.
std::string parent_of(const std::string& key) {
  // A bare name such as "x" has no parent path, so the working directory stands in for it.
  std::string dir = fs::path(key).parent_path().string();
  return dir.empty() ? "." : dir;
}

// What the store and gatewayctl have read of a file before it changes: the
// text as shown_text gives it.
std::optional<std::string> real_text(vader::platform::Env* env, const std::string& path) {
  return shown_text(env, path);
}

}  // namespace

// No value means that there is no such file; an empty string also stands for a file that is there
// but cannot be shown: not regular, over kShownFileMax, or failing to open or read. Callers can
// thus tell absent from present, but not an empty file from an unreadable one.
std::optional<std::string> shown_text_at(vader::platform::Env* env, DirHandle dir,
                                         const std::string& name) {
  FileInfo info;
  int err = env->stat_at(dir, name, &info);
  if (err == ENOENT || err == ENOTDIR) return std::nullopt;
  if (err != 0 || info.type != FileType::kRegular || info.size > kShownFileMax) {
    return std::string();
  }
  FileHandle file = vader::platform::kNoHandle;
  if (env->open_read_at(dir, name, &file) != 0) return std::string();
  std::string text;
  // What was opened is looked at again: the name may have changed since.
  bool plain = env->stat_file(file, &info) == 0 && info.type == FileType::kRegular &&
               info.size <= kShownFileMax;
  while (plain) {
    size_t used = text.size();
    // Asks for up to one byte past the limit, so that a file which grows while it is read is
    // noticed. With exactly kShownFileMax bytes read, ask is 1: getting 0 means the end, getting 1
    // means too long. The loop never asks for 0 bytes.
    size_t ask = std::min<size_t>(64 * 1024, kShownFileMax + 1 - used);
    text.resize(used + ask);
    size_t got = 0;
    if (env->read(file, &text[used], ask, &got) != 0) plain = false;
    text.resize(used + got);
    if (got == 0) break;
    if (text.size() > kShownFileMax) plain = false;
  }
  env->close_file(file);
  if (!plain) return std::string();
  return text;
}

std::optional<std::string> shown_text(vader::platform::Env* env, const std::string& path) {
  const std::string key = path_key(path);
  const std::string name = fs::path(key).filename().string();
  // A path ending in "/" or ".." names a directory, not a file in one, and counts as no file.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  DirHandle dir = vader::platform::kNoHandle;
  if (env->open_dir(parent_of(key), &dir) != 0) return std::nullopt;
  std::optional<std::string> text = shown_text_at(env, dir, name);
  env->close_dir(dir);
  return text;
}

// --- DirPathEnv -----------------------------------------------------------------

int DirPathEnv::open_dir(const std::string& path, DirHandle* dir) {
  int err = EnvWrapper::open_dir(path, dir);
  if (err == 0) dirs_[*dir] = path;
  return err;
}

void DirPathEnv::close_dir(DirHandle dir) {
  // Forgotten before the real close, since the handle's value may be given out again for another
  // directory.
  dirs_.erase(dir);
  EnvWrapper::close_dir(dir);
}

std::string DirPathEnv::key_at(DirHandle dir, const std::string& name) const {
  auto it = dirs_.find(dir);
  return it != dirs_.end() ? file_key(it->second, name) : "?/" + name;
}

// --- RecordingEnv -------------------------------------------------------------

// The file is read through the handle that the store's call is given.
void RecordingEnv::touch_at(DirHandle d, const std::string& n) {
  const std::string key = key_at(d, n);
  // Only the first touch in a round is kept, so several changes to one file come out as a single
  // change from the oldest text to the last.
  if (before_.count(key) == 0) before_[key] = shown_text_at(target(), d, n);
}

int RecordingEnv::create_at(DirHandle d, const std::string& n, FileHandle* f) {
  touch_at(d, n);
  return DirPathEnv::create_at(d, n, f);
}

int RecordingEnv::rename_at(DirHandle d, const std::string& f, const std::string& t) {
  touch_at(d, f);
  touch_at(d, t);
  return DirPathEnv::rename_at(d, f, t);
}

int RecordingEnv::link_new_at(DirHandle d, const std::string& f, const std::string& t) {
  touch_at(d, f);
  touch_at(d, t);
  return DirPathEnv::link_new_at(d, f, t);
}

int RecordingEnv::remove_at(DirHandle d, const std::string& n) {
  touch_at(d, n);
  return DirPathEnv::remove_at(d, n);
}

// Names that end as they began drop out: a temporary file created and then renamed away has no
// text before and none after, so only its target is reported.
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

DryRunEnv::~DryRunEnv() = default;

std::string DryRunEnv::dir_of(DirHandle dir) const {
  auto it = dirs_.find(dir);
  if (it == dirs_.end() || it->second.empty()) return ".";
  return it->second;
}

std::string DryRunEnv::key_at(DirHandle dir, const std::string& name) const {
  return file_key(dir_of(dir), name);
}

// True with a null node means that the dry run has removed the name; false means that it has not
// touched it and the real file counts. Callers have to keep the two apart.
bool DryRunEnv::laid_over(const std::string& key, NodePtr* node) const {
  auto it = overlay_.find(key);
  if (it == overlay_.end()) return false;
  *node = it->second;
  return true;
}

std::optional<std::string> DryRunEnv::visible(const std::string& key) {
  NodePtr node;
  if (laid_over(key, &node)) {
    if (!node) return std::nullopt;
    return node->text;
  }
  return real_text(real_, key);
}

void DryRunEnv::set(const std::string& key, NodePtr node) {
  // The old text must be taken before the overlay changes, because visible() looks there first.
  if (before_.count(key) == 0) before_[key] = visible(key);
  overlay_[key] = std::move(node);
}

DryRunEnv::NodePtr DryRunEnv::new_node(std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  // The node's address serves as inode number: no two living nodes share it, and two names linked
  // to one node show the same number.
  node->inode = reinterpret_cast<uintptr_t>(node.get());
  return node;
}

FileHandle DryRunEnv::new_handle(NodePtr node) {
  auto open = std::make_unique<Open>();
  open->node = std::move(node);
  // Worked out before open is moved into opens_, which would leave the pointer null. The shift
  // drops only the lowest address bit, zero by alignment, and the result is -2 or less. opens_
  // keeps the object alive, so its address is not reused while the handle is open.
  FileHandle handle = -2 - static_cast<FileHandle>(reinterpret_cast<uintptr_t>(open.get()) >> 1);
  opens_[handle] = std::move(open);
  return handle;
}

FileInfo DryRunEnv::info_of(const Node& node) const {
  FileInfo info;
  info.type = FileType::kRegular;
  info.links = 1;
  info.size = node.text.size();
  // A device number no real file system has: a file of the dry run is never
  // taken for a real one.
  info.device = std::numeric_limits<uint64_t>::max();
  info.inode = node.inode;
  return info;
}

// A name removed in the dry run is free even though the real file still exists. Since nothing will
// be created on disk, the directory's writability has to be asked for separately.
int DryRunEnv::may_create(DirHandle dir, const std::string& name, const std::string& key) {
  NodePtr node;
  if (laid_over(key, &node)) {
    if (node) return EEXIST;
  } else {
    FileInfo info;
    int err = real_->stat_at(dir, name, &info);
    if (err == 0) return EEXIST;
    if (err != ENOENT) return err;
  }
  return directory_writable(dir_of(dir));
}

// A real file is copied into a new node, which is not in the overlay until the caller sets it. A
// null result always comes with an error in err.
DryRunEnv::NodePtr DryRunEnv::take_node(DirHandle dir, const std::string& name,
                                        const std::string& key, int* err) {
  NodePtr node;
  if (laid_over(key, &node)) {
    *err = node ? 0 : ENOENT;
    return node;
  }
  FileInfo info;
  *err = real_->stat_at(dir, name, &info);
  if (*err != 0) return nullptr;
  return new_node(shown_text_at(real_, dir, name).value_or(std::string()));
}

int DryRunEnv::open_dir(const std::string& path, DirHandle* dir) {
  // Opening a real directory changes nothing on disk.
  int err = real_->open_dir(path, dir);
  if (err == 0) dirs_[*dir] = path;
  return err;
}

void DryRunEnv::close_dir(DirHandle dir) {
  dirs_.erase(dir);
  real_->close_dir(dir);
}

int DryRunEnv::sync_dir(DirHandle dir) {
  (void)dir;
  return 0;
}

int DryRunEnv::list_dir(DirHandle dir, std::vector<DirEntry>* entries) {
  int err = real_->list_dir(dir, entries);
  if (err != 0) return err;
  // The name "x" is arbitrary; it only serves to get the directory's key in the same form as the
  // overlay's keys.
  const std::string parent = parent_of(key_at(dir, "x"));
  for (const auto& [key, node] : overlay_) {
    if (parent_of(key) != parent) continue;
    std::string name = fs::path(key).filename().string();
    auto at = entries->begin();
    while (at != entries->end() && at->name != name) ++at;
    // The real listing knows nothing of the overlay: names made in the dry run are added, removed
    // ones taken out, and names already listed stay as they are.
    if (node && at == entries->end()) entries->push_back(DirEntry{name, 0, FileType::kRegular});
    if (!node && at != entries->end()) entries->erase(at);
  }
  return 0;
}

int DryRunEnv::stat_at(DirHandle dir, const std::string& name, FileInfo* info) {
  NodePtr node;
  if (!laid_over(key_at(dir, name), &node)) return real_->stat_at(dir, name, info);
  // Removed in the dry run: the real file is still there and must not show through.
  if (!node) return ENOENT;
  *info = info_of(*node);
  return 0;
}

int DryRunEnv::open_read_at(DirHandle dir, const std::string& name, FileHandle* file) {
  NodePtr node;
  if (!laid_over(key_at(dir, name), &node)) return real_->open_read_at(dir, name, file);
  if (!node) return ENOENT;
  *file = new_handle(std::move(node));
  return 0;
}

int DryRunEnv::create_at(DirHandle dir, const std::string& name, FileHandle* file) {
  const std::string key = key_at(dir, name);
  if (int err = may_create(dir, name, key)) return err;
  // The overlay and the handle share this node, so what is written through the handle is at once
  // visible under the name.
  NodePtr node = new_node(std::string());
  set(key, node);
  *file = new_handle(std::move(node));
  return 0;
}

int DryRunEnv::rename_at(DirHandle dir, const std::string& from, const std::string& to) {
  const std::string from_key = key_at(dir, from);
  const std::string to_key = key_at(dir, to);
  int err = 0;
  NodePtr node = take_node(dir, from, from_key, &err);
  if (err != 0) return err;
  // Without this return, the two set() calls below would put the file in place and then remove it,
  // as both keys are the same.
  if (from_key == to_key) return 0;
  if ((err = directory_writable(dir_of(dir))) != 0) return err;
  set(to_key, std::move(node));
  set(from_key, nullptr);
  return 0;
}

// Placing a new file without replacing: the dry run's file gets the new
// name and keeps the old one, as a hard link does (the caller removes it).
int DryRunEnv::link_new_at(DirHandle dir, const std::string& from, const std::string& to) {
  const std::string from_key = key_at(dir, from);
  const std::string to_key = key_at(dir, to);
  int err = 0;
  NodePtr node = take_node(dir, from, from_key, &err);
  if (err != 0) return err;
  // Unlike rename_at, an existing target is refused with EEXIST.
  if ((err = may_create(dir, to, to_key)) != 0) return err;
  set(to_key, std::move(node));
  return 0;
}

int DryRunEnv::remove_at(DirHandle dir, const std::string& name) {
  const std::string key = key_at(dir, name);
  int err = 0;
  // Called only to learn whether the name exists; the node is dropped.
  take_node(dir, name, key, &err);
  if (err != 0) return err;
  set(key, nullptr);
  return 0;
}

int DryRunEnv::stat_file(FileHandle file, FileInfo* info) {
  // Membership in opens_ decides whether a handle belongs to the dry run or goes to the real
  // environment.
  auto it = opens_.find(file);
  if (it == opens_.end()) return real_->stat_file(file, info);
  *info = info_of(*it->second->node);
  return 0;
}

// A file of the dry run lies on no file system: its times tell nothing.
int DryRunEnv::file_system_of_file(FileHandle file, vader::platform::FileSystemKind* kind) {
  if (opens_.count(file) == 0) return real_->file_system_of_file(file, kind);
  *kind = vader::platform::FileSystemKind::kUnknown;
  return 0;
}

int DryRunEnv::read(FileHandle file, char* buf, size_t len, size_t* got) {
  auto it = opens_.find(file);
  if (it == opens_.end()) return real_->read(file, buf, len, got);
  const std::string& text = it->second->node->text;
  size_t& offset = it->second->offset;
  // Each handle has its own offset. For 10 bytes of text and a len of 8, successive reads give 8,
  // 2 and then 0, which marks the end.
  size_t n = offset < text.size() ? std::min(len, text.size() - offset) : 0;
  if (n > 0) std::memcpy(buf, text.data() + offset, n);
  offset += n;
  *got = n;
  return 0;
}

int DryRunEnv::write(FileHandle file, std::string_view data) {
  auto it = opens_.find(file);
  // Only files that the dry run made are written: a real handle is one
  // opened for reading.
  if (it == opens_.end()) return EBADF;
  it->second->node->text.append(data);
  return 0;
}

int DryRunEnv::sync_file(FileHandle file) {
  (void)file;
  return 0;
}

void DryRunEnv::close_file(FileHandle file) {
  // Erasing drops only the handle's share of the node; the text lives on while the overlay holds
  // it.
  if (opens_.erase(file) == 0) real_->close_file(file);
}

std::vector<FileChange> DryRunEnv::take_changes() {
  std::vector<FileChange> changes;
  for (auto& [key, before] : before_) {
    std::optional<std::string> after = visible(key);
    if (after != before) changes.push_back(FileChange{key, before, after});
  }
  // The overlay stays, so changes in a next round are measured against the planned state, not the
  // disk.
  before_.clear();
  return changes;
}

}  // namespace gatewayctl
