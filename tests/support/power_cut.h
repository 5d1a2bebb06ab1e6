// A model of what a power cut leaves of the changes that an operation made,
// replayed from a FaultEnv record (record_data set, so that writes carry
// their bytes).
//
//   PowerCutModel model(files_before);       // every file there before: durable
//   for (const EnvCall& c : env.record()) {
//     if (c.op == Op::kSyncDir || c.op == Op::kSyncFile) states = model.states();
//     model.apply(c);
//   }
//
// The model keeps, for each directory, its entries as they are and as they
// are durable (as of its last sync_dir), and for each file (an inode, which
// several names may share after link_new_at) its bytes as they are and as
// they are durable (as of its last sync_file). A power cut may lose the
// unsynced entry changes of each directory, each directory on its own, and
// the unsynced bytes of files: states() gives every combination of "this
// directory keeps its unsynced changes or loses them all", with the files'
// unsynced bytes kept or lost, all together.
#ifndef VADER_TESTS_SUPPORT_POWER_CUT_H_
#define VADER_TESTS_SUPPORT_POWER_CUT_H_

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/fault_env.h"

namespace vader::testing {

// What a power cut leaves: each file (inode) with its names and bytes.
struct CutFile {
  std::vector<std::string> names;  // full paths
  std::string bytes;
};
using CutState = std::vector<CutFile>;

class PowerCutModel {
 public:
  explicit PowerCutModel(const std::map<std::string, std::string>& before) {
    for (const auto& [path, bytes] : before) {
      const size_t inode = new_inode(bytes);
      inodes_[inode].durable = bytes;
      Dir& d = dir(parent(path));
      d.now[leaf(path)] = inode;
      d.durable[leaf(path)] = inode;
    }
  }

  void apply(const EnvCall& c) {
    // A deletion of a name that was gone tells the model so: on Windows
    // link_new_at renames, and the caller's removal of the old name finds
    // nothing.
    if (c.op == Op::kRemoveAt && c.result == ENOENT) {
      dir(parent(c.name)).now.erase(leaf(c.name));
      return;
    }
    if (c.result != 0) return;
    switch (c.op) {
      case Op::kCreateAt:
        dir(parent(c.name)).now[leaf(c.name)] = new_inode("");
        break;
      case Op::kWrite:
        if (const size_t* i = find(c.name)) inodes_[*i].now += c.data;
        break;
      case Op::kSyncFile:
        if (const size_t* i = find(c.name)) inodes_[*i].durable = inodes_[*i].now;
        break;
      case Op::kRenameAt:
      case Op::kLinkNewAt:
        if (const size_t* i = find(c.name)) {
          const size_t inode = *i;
          if (c.op == Op::kRenameAt) dir(parent(c.name)).now.erase(leaf(c.name));
          dir(parent(c.to)).now[leaf(c.to)] = inode;
        }
        break;
      case Op::kRemoveAt:
        dir(parent(c.name)).now.erase(leaf(c.name));
        break;
      case Op::kSyncDir: {
        Dir& d = dir(normal(c.name));
        d.durable = d.now;
        break;
      }
      default:
        break;
    }
  }

  // Every state a power cut now could leave (see the top of this header).
  std::vector<CutState> states() const {
    std::vector<const std::string*> pending;
    for (const auto& [path, d] : dirs_) {
      if (d.now != d.durable) pending.push_back(&path);
    }
    std::vector<CutState> out;
    const size_t combinations = size_t{1} << pending.size();
    for (size_t keep = 0; keep < combinations; ++keep) {
      for (bool bytes_kept : {false, true}) {
        std::map<size_t, CutFile> files;
        for (const auto& [path, d] : dirs_) {
          const auto at = std::find(pending.begin(), pending.end(), &path);
          const bool kept =
              at == pending.end() || (keep & (size_t{1} << (at - pending.begin()))) != 0;
          for (const auto& [name, inode] : kept ? d.now : d.durable) {
            CutFile& f = files[inode];
            f.names.push_back(path + "/" + name);
            f.bytes = bytes_kept ? inodes_[inode].now : inodes_[inode].durable;
          }
        }
        CutState state;
        for (auto& [inode, f] : files) state.push_back(std::move(f));
        out.push_back(std::move(state));
      }
    }
    return out;
  }

 private:
  struct Inode {
    std::string now;
    std::string durable;  // never synced: none of its bytes are durable
  };
  struct Dir {
    std::map<std::string, size_t> now;
    std::map<std::string, size_t> durable;
  };

  static std::string normal(const std::string& p) {
    std::string n = std::filesystem::path(p).lexically_normal().generic_string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
  }
  static std::string parent(const std::string& p) {
    return normal(std::filesystem::path(normal(p)).parent_path().generic_string());
  }
  static std::string leaf(const std::string& p) {
    return std::filesystem::path(normal(p)).filename().generic_string();
  }
  size_t new_inode(const std::string& bytes) {
    inodes_.push_back(Inode{bytes, std::string()});
    return inodes_.size() - 1;
  }
  Dir& dir(const std::string& path) { return dirs_[path]; }
  const size_t* find(const std::string& path) const {
    auto d = dirs_.find(parent(path));
    if (d == dirs_.end()) return nullptr;
    auto e = d->second.now.find(leaf(path));
    return e == d->second.now.end() ? nullptr : &e->second;
  }

  std::vector<Inode> inodes_;
  std::map<std::string, Dir> dirs_;
};

}  // namespace vader::testing

#endif  // VADER_TESTS_SUPPORT_POWER_CUT_H_
