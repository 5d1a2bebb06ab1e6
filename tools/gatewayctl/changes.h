// What a store call changed on disk, and the dry run that changes nothing.
//
// gatewayctl runs every changing store call under one of two backends:
//
//   RecordingEnv  forwards to the real backend and notes each file the call
//                 creates, replaces or deletes, with its text before;
//   DryRunEnv     keeps every change in memory instead: files the store
//                 creates, replaces or deletes exist, change or vanish only
//                 for the store's later calls in the same run, and nothing
//                 reaches the disk. Reads, listings and stats see the real
//                 files with the changes laid over them.
//
// Both give take_changes(): the files that differ from what they were at the
// last take, with their texts before and after. Lock files and temporary
// files, made and deleted within the call, do not appear. A dry run thus
// runs the store's own code, with its own checks, statuses and messages; its
// plan is what the same calls do for real.
//
// The store works through directory handles; both backends know each open
// handle's path (as the store gave it to open_dir), and a file is named by
// that path and its name: "<dir>/<name>", normalized by path_key(). A dry
// run opens the real directories (reading them changes nothing); the files
// it makes have handles of its own, which never reach the real backend.
//
// DryRunEnv implements the whole platform interface itself, without a
// forwarding base: a new call in the interface must be given its dry-run
// form here before gatewayctl builds again, so that none can reach the disk
// by default.
#ifndef VADER_TOOLS_GATEWAYCTL_CHANGES_H_
#define VADER_TOOLS_GATEWAYCTL_CHANGES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

// The most of a file that gatewayctl reads to show it before and after.
inline constexpr size_t kShownFileMax = 1 << 20;

// A file's text as gatewayctl reads it to show a change: through a handle of
// its directory, as the store reads its own files (platform.h): a symbolic
// link at its name is not followed, a FIFO or device does not block, and
// only a regular file of at most kShownFileMax bytes is read. nullopt when
// nothing is at the name (or its directory cannot be opened); "" when
// something is there that is not read (a link, a FIFO, a directory, a file
// too large, or a failed read).
std::optional<std::string> shown_text_at(vader::platform::Env* env, vader::platform::DirHandle dir,
                                         const std::string& name);
// The same for a path: its directory is opened first.
std::optional<std::string> shown_text(vader::platform::Env* env, const std::string& path);

// A path as a key: "a//b/./c" and "a/b/c" are one file.
std::string path_key(const std::string& path);
// The key of the file name of the directory at dir_path ("" is the current
// directory, as for open_dir).
std::string file_key(const std::string& dir_path, const std::string& name);

// Forwards every call and remembers the path of each directory handle it
// opened, so that calls on a handle can be told by file.
class DirPathEnv : public vader::platform::EnvWrapper {
 public:
  explicit DirPathEnv(vader::platform::Env* target) : EnvWrapper(target) {}

  int open_dir(const std::string& path, vader::platform::DirHandle* dir) override;
  void close_dir(vader::platform::DirHandle dir) override;

 protected:
  // The key of name in dir; a handle opened elsewhere gives "?/<name>".
  std::string key_at(vader::platform::DirHandle dir, const std::string& name) const;

 private:
  std::map<vader::platform::DirHandle, std::string> dirs_;
};

class RecordingEnv : public DirPathEnv, public ChangeSource {
 public:
  explicit RecordingEnv(vader::platform::Env* target) : DirPathEnv(target) {}

  int create_at(vader::platform::DirHandle d, const std::string& n,
                vader::platform::FileHandle* f) override;
  int rename_at(vader::platform::DirHandle d, const std::string& f, const std::string& t) override;
  int remove_at(vader::platform::DirHandle d, const std::string& n) override;
  int link_new_at(vader::platform::DirHandle d, const std::string& f,
                  const std::string& t) override;

  std::vector<FileChange> take_changes() override;

 private:
  void touch_at(vader::platform::DirHandle d, const std::string& n);
  std::map<std::string, std::optional<std::string>> before_;
};

class DryRunEnv : public vader::platform::Env, public ChangeSource {
 public:
  explicit DryRunEnv(vader::platform::Env* real) : real_(real) {}
  ~DryRunEnv() override;

  char separator() const override { return real_->separator(); }
  std::string path_directory(const std::string& path) const override {
    return real_->path_directory(path);
  }
  bool plain_name(std::string_view name) const override { return real_->plain_name(name); }

  int open_dir(const std::string& path, vader::platform::DirHandle* dir) override;
  void close_dir(vader::platform::DirHandle dir) override;
  int sync_dir(vader::platform::DirHandle dir) override;
  int list_dir(vader::platform::DirHandle dir,
               std::vector<vader::platform::DirEntry>* entries) override;
  int file_system_of(vader::platform::DirHandle dir,
                     vader::platform::FileSystemKind* kind) override {
    return real_->file_system_of(dir, kind);
  }
  // Directories are the real ones.
  int stat_dir(vader::platform::DirHandle dir, vader::platform::FileInfo* info) override {
    return real_->stat_dir(dir, info);
  }

  int stat_at(vader::platform::DirHandle dir, const std::string& name,
              vader::platform::FileInfo* info) override;
  int open_read_at(vader::platform::DirHandle dir, const std::string& name,
                   vader::platform::FileHandle* file) override;
  int create_at(vader::platform::DirHandle dir, const std::string& name,
                vader::platform::FileHandle* file) override;
  int create_lock_at(vader::platform::DirHandle dir, const std::string& name, std::string_view text,
                     vader::platform::FileHandle* file) override {
    const int err = create_at(dir, name, file);
    if (err == 0 && !text.empty()) write(*file, text);
    return err;
  }
  int rename_at(vader::platform::DirHandle dir, const std::string& from,
                const std::string& to) override;
  int remove_at(vader::platform::DirHandle dir, const std::string& name) override;
  int link_new_at(vader::platform::DirHandle dir, const std::string& from,
                  const std::string& to) override;

  int stat_file(vader::platform::FileHandle file, vader::platform::FileInfo* info) override;
  int file_system_of_file(vader::platform::FileHandle file,
                          vader::platform::FileSystemKind* kind) override;
  int read(vader::platform::FileHandle file, char* buf, size_t len, size_t* got) override;
  int write(vader::platform::FileHandle file, std::string_view data) override;
  int sync_file(vader::platform::FileHandle file) override;
  void close_file(vader::platform::FileHandle file) override;

  int sleep_ms(int ms) override { return real_->sleep_ms(ms); }
  void begin_lock_wait(vader::platform::DirHandle dir, const std::string& name) override {
    real_->begin_lock_wait(dir, name);
  }
  void end_lock_wait() override { real_->end_lock_wait(); }
  int sleep_until_signal_ms(int ms) override { return real_->sleep_until_signal_ms(ms); }
  int64_t now_ns() const override { return real_->now_ns(); }
  int64_t monotonic_ns() const override { return real_->monotonic_ns(); }
  int own_process(vader::platform::ProcessIdentity* self) override {
    return real_->own_process(self);
  }
  vader::platform::ProcessState process_state(
      const vader::platform::ProcessIdentity& who) override {
    return real_->process_state(who);
  }
  vader::platform::LockTiming lock_timing() const override { return real_->lock_timing(); }
  int random_bytes(void* buf, size_t len) override { return real_->random_bytes(buf, len); }
  std::string error_text(int err) const override { return real_->error_text(err); }
  // Where a real directory lies, and the system's trees, change nothing.
  // (remove_if_same_at is Env's own, through the overlay's calls.)
  int real_path_of(vader::platform::DirHandle dir, std::string* path) override {
    return real_->real_path_of(dir, path);
  }
  vader::platform::SystemTrees system_trees() const override { return real_->system_trees(); }

  std::vector<FileChange> take_changes() override;

 private:
  // A file as the dry run has it: its text and an identity of its own.
  struct Node {
    std::string text;
    uint64_t inode = 0;
  };
  using NodePtr = std::shared_ptr<Node>;
  // An open file of the dry run's own, with where reading has got to.
  struct Open {
    NodePtr node;
    size_t offset = 0;
  };

  std::string key_at(vader::platform::DirHandle dir, const std::string& name) const;
  std::string dir_of(vader::platform::DirHandle dir) const;
  // The file's text as the store sees it now: laid over, or the real one.
  std::optional<std::string> visible(const std::string& key);
  // True when key is laid over; *node is then the file, or null if deleted.
  bool laid_over(const std::string& key, NodePtr* node) const;
  // 0 when name may be made new in dir (the name is free and the directory
  // writable), else the error number that making it would give.
  int may_create(vader::platform::DirHandle dir, const std::string& name, const std::string& key);
  // The file at key, taken into the overlay (a real one is read in).
  NodePtr take_node(vader::platform::DirHandle dir, const std::string& name, const std::string& key,
                    int* err);
  void set(const std::string& key, NodePtr node);
  NodePtr new_node(std::string text);
  vader::platform::FileHandle new_handle(NodePtr node);
  vader::platform::FileInfo info_of(const Node& node) const;

  vader::platform::Env* real_;
  std::map<vader::platform::DirHandle, std::string> dirs_;
  std::map<std::string, NodePtr> overlay_;  // null: deleted in the dry run
  std::map<std::string, std::optional<std::string>> before_;
  // Handles and inodes of the dry run's own files come from the addresses
  // of their records: unique among all dry runs at once (one may run on
  // another), and a handle is negative, below kNoHandle: never a descriptor.
  std::map<vader::platform::FileHandle, std::unique_ptr<Open>> opens_;
};

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_CHANGES_H_
