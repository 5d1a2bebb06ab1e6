// Whole files by path, made of an Env's handle calls.
#include "platform/whole_files.h"

#include <cerrno>

namespace vader::platform {
namespace {

// The size of one read of read_file.
constexpr size_t kReadChunk = 16384;

// Whether what path leads to can be opened as a directory, or is something
// else or hidden from the caller: something is there.
bool leads_somewhere(const std::string& path, Env& e, bool file_counts) {
  DirHandle dir = kNoHandle;
  const int err = e.open_dir(path, &dir);
  if (err == 0) e.close_dir(dir);
  return err == 0 || err == EACCES || (file_counts && err == ENOTDIR);
}

// open_read and stat_path take a zero-terminated text: a path that holds a
// zero byte names no file, rather than the file its first part names.
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

int write_new_file(const std::string& path, std::string_view data, bool sync, Env& e) {
  if (path.empty()) return ENOENT;
  const std::string directory = e.path_directory(path);
  const std::string name = path.substr(directory.size());
  DirHandle dir = kNoHandle;
  int err = e.open_dir(directory, &dir);
  if (err != 0) return err;
  FileHandle file = kNoHandle;
  err = e.create_at(dir, name, &file);
  if (err == 0) {
    err = e.write(file, data);
    if (err == 0 && sync) err = e.sync_file(file);
    e.close_file(file);
    if (err != 0) e.remove_at(dir, name);
  }
  e.close_dir(dir);
  return err;
}

int read_file(const std::string& path, std::string* data, Env& e) {
  if (path.empty()) return ENOENT;
  if (holds_nul(path)) return EINVAL;
  FileHandle file = kNoHandle;
  int err = e.open_read(path.c_str(), &file);
  if (err != 0) return err;
  data->clear();
  char buf[kReadChunk];
  for (;;) {
    size_t got = 0;
    err = e.read(file, buf, sizeof buf, &got);
    if (err != 0 || got == 0) break;
    data->append(buf, got);
  }
  e.close_file(file);
  return err;
}

int remove_file(const std::string& path, Env& e) {
  if (path.empty()) return ENOENT;
  const std::string directory = e.path_directory(path);
  DirHandle dir = kNoHandle;
  int err = e.open_dir(directory, &dir);
  if (err != 0) return err;
  err = e.remove_at(dir, path.substr(directory.size()));
  e.close_dir(dir);
  return err;
}

bool exists(const std::string& path, Env& e) {
  if (path.empty() || holds_nul(path)) return false;
  // No file name: the path names a directory, through whatever links.
  if (e.path_directory(path).size() == path.size()) return leads_somewhere(path, e, false);
  FileInfo info;
  if (e.stat_path(path.c_str(), &info) != 0) return false;
  return info.type != FileType::kSymlink || leads_somewhere(path, e, true);
}

}  // namespace vader::platform
