// Which processes of this machine hold files open: doctor asks it of each
// lock file, to tell one that a running operation holds from one left
// behind.
//
// The answer is the system's (system_file_holders(): on Linux one walk of
// /proc, holders_posix.cpp; on Windows none, holders_windows.cpp). doctor
// is given the FileHolders it asks (doctor.h), so that a test can count
// the questions or answer them itself.
#ifndef VADER_TOOLS_GATEWAYCTL_HOLDERS_H_
#define VADER_TOOLS_GATEWAYCTL_HOLDERS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace gatewayctl {

class FileHolders {
 public:
  virtual ~FileHolders() = default;

  // The processes that hold each of names of dir (a directory handle of
  // the platform's own backend) open, the system's processes looked at
  // once for all of them: (*pids)[i] for names[i], one list per name
  // whatever the answer, empty when no process holds that name.
  //   0       the lists are all there is;
  //   ENOSYS  the system cannot tell;
  //   EACCES  the open files of some processes could not be looked at
  //           (another user's), so an empty list would be a guess; the
  //           lists hold those that were found;
  //   ENOENT  every name is gone (a name that is gone has no holders);
  //   other   a name could not be looked at.
  // Asks nothing of the file system that the names lie on beyond a stat of
  // each name itself.
  virtual int processes_holding_each(vader::platform::DirHandle dir,
                                     const std::vector<std::string>& names,
                                     std::vector<std::vector<int64_t>>* pids) = 0;

  // processes_holding_each for one name.
  int processes_holding(vader::platform::DirHandle dir, const std::string& name,
                        std::vector<int64_t>* pids) {
    std::vector<std::vector<int64_t>> each;
    const int err = processes_holding_each(dir, {name}, &each);
    *pids = std::move(each.front());
    return err;
  }
};

// The system's answer; it lives as long as the program.
FileHolders& system_file_holders();

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_HOLDERS_H_
