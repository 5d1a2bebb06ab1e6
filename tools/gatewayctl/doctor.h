// doctor: what makes a configuration directory slow or wrong, what to do
// about it, and the mending of what is safe to mend.
//
//   gatewayctl doctor DIR [--json] [--fix [--dry-run]]
//
// The examination (examine) reads the configuration directory and every
// drive directory that its configurations name, and writes nothing: no lock
// file is created, and no call waits for one. Configuration files are read
// without their locks and taken apart by the store's own reader
// (store/inspect.h); ID files are read as the store reads them before it
// trusts one (no symbolic link followed, no blocking open, a regular file
// with one link of at most 4 KiB, never shown when it is anything else).
//
// Every finding has a kind (doctor_findings.h: its ID, severity and what to
// do, one table) and says what it is about. The fix (mend) removes only what
// cannot lose anything: lock files older than the store's lock budget that
// no running process holds (by their age alone where that cannot be told),
// temporaries of the atomic replace older than ten minutes, and intent
// records of interrupted operations, which it finishes or rolls back as the
// store's next operation would (store/intent.h). Every other finding is
// refused.
#ifndef VADER_TOOLS_GATEWAYCTL_DOCTOR_H_
#define VADER_TOOLS_GATEWAYCTL_DOCTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doctor_findings.h"
#include "holders.h"
#include "platform/platform.h"

namespace gatewayctl {

namespace doctor {

// A configuration as a finding names it.
struct ConfigRef {
  std::string file;  // its file name in the directory
  std::string sserver;
  std::string lsu;
};

struct Finding {
  Kind kind;
  std::string subject;  // the file or path it is about
  std::string detail;   // what was found, for people
  // Set where they apply (-1: not given).
  int64_t age_seconds = -1;
  int64_t size_bytes = -1;
  std::vector<ConfigRef> configurations;  // those it involves
  std::string drive_path;
  std::string drive_id;
  // What mend may do about it: remove the file name of the configuration
  // directory, when it still is the file examined (device, inode).
  bool fixable = false;
  std::string fix_name;
  uint64_t fix_device = 0;
  uint64_t fix_inode = 0;
  int64_t fix_mtime_ns = 0;
  std::string fix_reason;  // why it is, or is not, fixable
};

struct CacheDrive {
  std::string path;
  bool exists = false;
};

struct Report {
  std::string directory;
  // The configuration directory as examine opened it, kept open: mend
  // works in it, never resolving the path again.
  std::shared_ptr<vader::platform::ScopedDir> examined;
  int64_t lock_budget_seconds = 0;
  int configurations = 0;  // configuration files read whole
  int drives = 0;          // drives of those configurations looked at
  bool local_cache_present = false;
  std::vector<CacheDrive> local_cache;
  std::vector<Finding> findings;  // in the order they are shown
};

// Examines dir. 0, or the C runtime error number when the directory itself
// cannot be opened or listed (error_text then says what failed). Which
// processes hold the lock files open is asked of holders, once for all.
int examine(const std::string& dir, Report* report, std::string* error_text,
            FileHolders& holders = system_file_holders());

// What mend did, or would do, about one finding.
struct Action {
  enum Outcome { kRemoved, kWouldRemove, kRefused, kFailed };
  const Finding* finding;
  Outcome outcome;
  std::string reason;  // why it was refused or failed
};

// Mends what is fixable among the report's findings (with dry_run nothing is
// removed: the actions say what would be). One action per finding, in the
// report's order.
std::vector<Action> mend(const Report& report, bool dry_run);

}  // namespace doctor
}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_DOCTOR_H_
