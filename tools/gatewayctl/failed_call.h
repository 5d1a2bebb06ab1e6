// The platform call that made a store call fail, for messages.
//
// Some failures come back from the store as a bare status: an ID file that
// cannot be created gives the C runtime's error number ("13 Permission
// denied"), a write that fails during validation 2060017, and neither says
// which file or which call. FailedCallEnv sits under the store's calls,
// forwards everything, and keeps the last call that failed, with the file
// it was about and the system's text; a command that gets a status without
// a message names the call from there:
//
//   FailedCallEnv calls(&vader::platform::env());
//   status = store_call_in(&calls, ...);  // store_env.h
//   if (status != 0 && message.empty()) detail = calls.last();
//
// Calls that fail as a matter of course are not kept: a lock file that
// exists (the store waits and tries again) and a file or name that does
// not exist where the store only looks (a stat, exists() among them).
#ifndef VADER_TOOLS_GATEWAYCTL_FAILED_CALL_H_
#define VADER_TOOLS_GATEWAYCTL_FAILED_CALL_H_

#include <map>
#include <string>

#include "changes.h"
#include "platform/platform.h"

namespace gatewayctl {

class FailedCallEnv : public DirPathEnv {
 public:
  explicit FailedCallEnv(vader::platform::Env* target) : DirPathEnv(target) {}

  int open_dir(const std::string& path, vader::platform::DirHandle* dir) override;
  int sync_dir(vader::platform::DirHandle dir) override;
  int list_dir(vader::platform::DirHandle dir,
               std::vector<vader::platform::DirEntry>* entries) override;
  int open_read_at(vader::platform::DirHandle dir, const std::string& name,
                   vader::platform::FileHandle* file) override;
  int create_at(vader::platform::DirHandle dir, const std::string& name,
                vader::platform::FileHandle* file) override;
  int rename_at(vader::platform::DirHandle dir, const std::string& from,
                const std::string& to) override;
  int remove_at(vader::platform::DirHandle dir, const std::string& name) override;
  int read(vader::platform::FileHandle file, char* buf, size_t len, size_t* got) override;
  int write(vader::platform::FileHandle file, std::string_view data) override;
  int sync_file(vader::platform::FileHandle file) override;
  void close_file(vader::platform::FileHandle file) override;

  // "<call> of <file> failed: <system text>" for the last call that
  // failed, or "" when none did; cleared by the take.
  std::string take_last();

 private:
  int note(int err, const char* call, const std::string& file);
  std::string file_of(vader::platform::FileHandle file) const;

  std::map<vader::platform::FileHandle, std::string> files_;
  std::string last_;
};

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_FAILED_CALL_H_
