// The platform call that made a store call fail.
#include "failed_call.h"

#include <cerrno>

#include "output.h"

namespace gatewayctl {

using vader::platform::DirEntry;
using vader::platform::DirHandle;
using vader::platform::FileHandle;

int FailedCallEnv::note(int err, const char* call, const std::string& file) {
  if (err != 0) {
    last_ = std::string(call) + " of [" + shown(file) + "] failed: " + target()->error_text(err);
  }
  return err;
}

std::string FailedCallEnv::file_of(FileHandle file) const {
  auto it = files_.find(file);
  return it == files_.end() ? std::string("?") : it->second;
}

std::string FailedCallEnv::take_last() {
  std::string last;
  last.swap(last_);
  return last;
}

int FailedCallEnv::open_dir(const std::string& path, DirHandle* dir) {
  return note(DirPathEnv::open_dir(path, dir), "open of directory", path);
}

int FailedCallEnv::sync_dir(DirHandle dir) {
  return note(DirPathEnv::sync_dir(dir), "sync of directory", key_at(dir, "."));
}

int FailedCallEnv::list_dir(DirHandle dir, std::vector<DirEntry>* entries) {
  return note(DirPathEnv::list_dir(dir, entries), "listing", key_at(dir, "."));
}

int FailedCallEnv::open_read_at(DirHandle dir, const std::string& name, FileHandle* file) {
  int err = DirPathEnv::open_read_at(dir, name, file);
  if (err == 0) files_[*file] = key_at(dir, name);
  return note(err, "open", key_at(dir, name));
}

int FailedCallEnv::create_at(DirHandle dir, const std::string& name, FileHandle* file) {
  int err = DirPathEnv::create_at(dir, name, file);
  if (err == 0) files_[*file] = key_at(dir, name);
  // A lock file that exists is waited for; that is no failure.
  if (err == EEXIST) return err;
  return note(err, "create", key_at(dir, name));
}

int FailedCallEnv::rename_at(DirHandle dir, const std::string& from, const std::string& to) {
  return note(DirPathEnv::rename_at(dir, from, to), "rename to", key_at(dir, to));
}

int FailedCallEnv::remove_at(DirHandle dir, const std::string& name) {
  return note(DirPathEnv::remove_at(dir, name), "delete", key_at(dir, name));
}

int FailedCallEnv::read(FileHandle file, char* buf, size_t len, size_t* got) {
  return note(DirPathEnv::read(file, buf, len, got), "read", file_of(file));
}

int FailedCallEnv::write(FileHandle file, std::string_view data) {
  return note(DirPathEnv::write(file, data), "write", file_of(file));
}

int FailedCallEnv::sync_file(FileHandle file) {
  return note(DirPathEnv::sync_file(file), "sync", file_of(file));
}

void FailedCallEnv::close_file(FileHandle file) {
  files_.erase(file);
  DirPathEnv::close_file(file);
}

}  // namespace gatewayctl
