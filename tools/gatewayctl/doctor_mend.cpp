// doctor --fix: removes lock files left behind and old temporaries, once
// each is seen to be still the file that was examined; refuses the rest.
#include <cerrno>
#include <string>
#include <vector>

#include "doctor.h"
#include "platform/platform.h"
#include "store/intent.h"

namespace gatewayctl::doctor {
namespace {

using vader::platform::env;
using vader::platform::FileInfo;

// Removes the finding's file of dir when it is still the file examined: the
// same file (device and inode), unchanged since (mtime). Whether a process
// holds a lock was asked once, by the examination (a lock older than the
// budget that nobody held then is no operation's: a new holder makes a new
// file). Between that look and the removal another process could replace
// the name; the store's own removal of a stale lock has the same window,
// and a lock made in it is at most one lost wait.
Action remove_examined(vader::platform::DirHandle dir, const Finding& f) {
  Action a{&f, Action::kRemoved, f.fix_reason};
  FileInfo now;
  int err = env().stat_at(dir, f.fix_name, &now);
  if (err == ENOENT) {
    a.reason = "already gone";
    return a;
  }
  if (err != 0) return Action{&f, Action::kFailed, env().error_text(err)};
  if (now.device != f.fix_device || now.inode != f.fix_inode || now.mtime_ns != f.fix_mtime_ns ||
      now.type != vader::platform::FileType::kRegular) {
    return Action{&f, Action::kRefused, "it changed since it was examined: run doctor again"};
  }
  // Deleted only while it is that file (on Windows checked on the handle
  // that deletes).
  FileInfo examined;
  examined.device = f.fix_device;
  examined.inode = f.fix_inode;
  err = env().remove_if_same_at(dir, f.fix_name, examined);
  if (err == vader::platform::kNotSameFile) {
    return Action{&f, Action::kRefused, "it changed since it was examined: run doctor again"};
  }
  if (err == ENOENT) {
    a.reason = "already gone";
  } else if (err != 0) {
    return Action{&f, Action::kFailed, env().error_text(err)};
  }
  return a;
}

// Finishes or rolls back a leftover intent record as the store's next
// operation on its configuration would, under the record's lock.
Action recover_examined(vader::platform::DirHandle dir, const std::string& dir_path,
                        const Finding& f) {
  vader::store::IntentRecovery rec;
  const int32_t err = vader::store::recover_intent_locked(dir, dir_path, f.fix_name, &rec);
  if (err != 0) return Action{&f, Action::kFailed, env().error_text(err)};
  if (!rec.found) return Action{&f, Action::kRemoved, "already gone"};
  if (rec.torn) return Action{&f, Action::kRemoved, "a torn record, removed"};
  if (!rec.ours) return Action{&f, Action::kRefused, "it is no record of the store's"};
  return Action{&f, Action::kRemoved, "finished or rolled back, and removed"};
}

}  // namespace

std::vector<Action> mend(const Report& report, bool dry_run) {
  std::vector<Action> actions;
  // The directory examined, still open; a report without it (not made by
  // examine) mends nothing.
  const bool open = report.examined != nullptr && report.examined->is_open();
  for (const Finding& f : report.findings) {
    if (!f.fixable) {
      actions.push_back(Action{&f, Action::kRefused, f.fix_reason});
      continue;
    }
    if (dry_run) {
      actions.push_back(Action{&f, Action::kWouldRemove, f.fix_reason});
      continue;
    }
    if (!open) {
      actions.push_back(Action{&f, Action::kFailed, "the directory examined is not open"});
      continue;
    }
    actions.push_back(f.kind == Kind::kIntentLeftBehind
                          ? recover_examined(report.examined->get(), report.directory, f)
                          : remove_examined(report.examined->get(), f));
  }
  return actions;
}

}  // namespace gatewayctl::doctor
