// Which processes hold files open, on Windows: not something a program can
// ask the system cheaply; doctor goes by a lock file's age alone.
#include <cerrno>

#include "holders.h"

namespace gatewayctl {
namespace {

class NoHolders final : public FileHolders {
 public:
  int processes_holding_each(vader::platform::DirHandle, const std::vector<std::string>& names,
                             std::vector<std::vector<int64_t>>* pids) override {
    pids->assign(names.size(), {});
    return names.empty() ? 0 : ENOSYS;
  }
};

}  // namespace

FileHolders& system_file_holders() {
  static NoHolders holders;
  return holders;
}

}  // namespace gatewayctl
