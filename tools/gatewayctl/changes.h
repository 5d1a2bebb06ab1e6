// What a store call changed on disk, and the dry run that changes nothing.
//
// gatewayctl runs every changing store call under one of two backends:
//
//   RecordingEnv  forwards to the real backend and notes each file the call
//                 creates, replaces or deletes, with its text before;
//   DryRunEnv     keeps every change in memory instead: files the store
//                 creates, replaces or deletes exist, change or vanish only
//                 for the store's later calls in the same run, and nothing
//                 reaches the disk. Reads, listings and existence tests see
//                 the real files with the changes laid over them.
//
// Both give take_changes(): the files that differ from what they were at the
// last take, with their texts before and after. Lock files and temporary
// files, made and deleted within the call, do not appear. A dry run thus
// runs the store's own code, with its own checks, statuses and messages; its
// plan is what the same calls do for real.
//
// DryRunEnv implements the whole platform interface itself, without a
// forwarding base: a new call in the interface must be given its dry-run
// form here before gatewayctl builds again, so that none can reach the disk
// by default.
#ifndef VADER_TOOLS_GATEWAYCTL_CHANGES_H_
#define VADER_TOOLS_GATEWAYCTL_CHANGES_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace gatewayctl {

struct FileChange {
  std::string path;
  std::optional<std::string> before;  // absent: the file did not exist
  std::optional<std::string> after;   // absent: it does not exist now
};

class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // The files changed since the previous take, in path order.
  virtual std::vector<FileChange> take_changes() = 0;
};

class RecordingEnv : public vader::platform::EnvWrapper, public ChangeSource {
 public:
  explicit RecordingEnv(vader::platform::Env* target) : EnvWrapper(target) {}

  int create_exclusive(const std::string& p, intptr_t* h) override;
  int write_new_file(const std::string& p, std::string_view d, bool s) override;
  int rename_replace(const std::string& f, const std::string& t) override;
  int remove_file(const std::string& p) override;

  std::vector<FileChange> take_changes() override;

 private:
  void touch(const std::string& path);
  std::map<std::string, std::optional<std::string>> before_;
};

class DryRunEnv : public vader::platform::Env, public ChangeSource {
 public:
  explicit DryRunEnv(vader::platform::Env* real) : real_(real) {}

  char separator() const override { return real_->separator(); }
  std::string path_directory(const std::string& path) const override {
    return real_->path_directory(path);
  }
  bool plain_name(std::string_view name) const override { return real_->plain_name(name); }
  int create_exclusive(const std::string& path, intptr_t* handle) override;
  void close_file(intptr_t handle) override;
  int write_new_file(const std::string& path, std::string_view data, bool sync) override;
  int read_file(const std::string& path, std::string* data) override;
  int rename_replace(const std::string& from, const std::string& to) override;
  int sync_directory(const std::string& dir) override;
  int remove_file(const std::string& path) override;
  bool exists(const std::string& path) override;
  int list_directory(const std::string& pattern,
                     std::vector<vader::platform::DirEntry>* entries) override;
  void sleep_ms(int ms) override { real_->sleep_ms(ms); }
  vader::platform::LockTiming lock_timing() const override { return real_->lock_timing(); }
  int random_bytes(void* buf, size_t len) override { return real_->random_bytes(buf, len); }
  std::string error_text(int err) const override { return real_->error_text(err); }

  std::vector<FileChange> take_changes() override;

 private:
  // The file as the store sees it now: laid over, or the real one.
  std::optional<std::string> visible(const std::string& key);
  // 0 when a new file may be made at path (its directory exists and is
  // writable), else the error number that making it would give.
  int may_create(const std::string& path);
  void set(const std::string& key, std::optional<std::string> text);

  vader::platform::Env* real_;
  std::map<std::string, std::optional<std::string>> overlay_;
  std::map<std::string, std::optional<std::string>> before_;
};

// A path as a key: "a//b/./c" and "a/b/c" are one file.
std::string path_key(const std::string& path);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_CHANGES_H_
