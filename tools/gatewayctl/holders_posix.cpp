// Which processes hold files open, on Linux: from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "holders.h"
#include "platform/posix_proc.h"

namespace gatewayctl {
namespace {

using vader::platform::posix_proc::all_digits;
using vader::platform::posix_proc::link_text;

// Every open descriptor of every process is a link in /proc/<pid>/fd that
// reads as the path of its file. /proc is walked once for all the names.
// The path is compared first, so that no file system of an unrelated file
// (a hung network mount) is asked anything; a match is then confirmed by
// the file's identity (a process of another mount namespace may hold
// another file at the same path).
class ProcHolders final : public FileHolders {
 public:
  int processes_holding_each(vader::platform::DirHandle dir, const std::vector<std::string>& names,
                             std::vector<std::vector<int64_t>>* pids) override {
    pids->assign(names.size(), {});
    struct Wanted {
      size_t index;
      dev_t device;
      ino_t inode;
    };
    std::map<std::string, std::vector<Wanted>> wanted;  // by path
    std::string base;
    if (!link_text("/proc/self/fd/" + std::to_string(dir), &base)) return ENOSYS;
    if (base.empty() || base.back() != '/') base += '/';
    // A name that is gone has no holders; another failure to look at one
    // is the result, unless the walk finds a worse one.
    int result = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      struct stat target;
      if (::fstatat(static_cast<int>(dir), names[i].c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && result == 0) result = errno;
        continue;
      }
      wanted[base + names[i]].push_back(Wanted{i, target.st_dev, target.st_ino});
    }
    if (wanted.empty()) return result != 0 || names.empty() ? result : ENOENT;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return ENOSYS;
    while (struct dirent* e = ::readdir(proc)) {
      if (!all_digits(e->d_name)) continue;
      const std::string fds = std::string("/proc/") + e->d_name + "/fd";
      DIR* d = ::opendir(fds.c_str());
      if (d == nullptr) {
        // ENOENT: the process ended meanwhile.
        if (errno == EACCES || errno == EPERM) result = EACCES;
        continue;
      }
      const int64_t pid = std::strtoll(e->d_name, nullptr, 10);
      while (struct dirent* fd = ::readdir(d)) {
        if (!all_digits(fd->d_name)) continue;
        const std::string link = fds + "/" + fd->d_name;
        std::string points_to;
        if (!link_text(link, &points_to)) continue;
        auto found = wanted.find(points_to);
        if (found == wanted.end()) continue;
        struct stat st;
        if (::stat(link.c_str(), &st) != 0) continue;
        for (const Wanted& w : found->second) {
          std::vector<int64_t>& list = (*pids)[w.index];
          if (st.st_dev == w.device && st.st_ino == w.inode &&
              (list.empty() || list.back() != pid)) {
            list.push_back(pid);
          }
        }
      }
      ::closedir(d);
    }
    ::closedir(proc);
    return result;
  }
};

}  // namespace

FileHolders& system_file_holders() {
  static ProcHolders holders;
  return holders;
}

}  // namespace gatewayctl
