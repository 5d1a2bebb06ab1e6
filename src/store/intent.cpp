// Intent records (the protocol and why it is safe: intent.h).
#include "store/intent.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "common/text.h"
#include "platform/platform.h"
#include "store/config_file.h"
#include "store/files.h"
#include "store/guarded_read.h"
#include "store/id_files.h"
#include "store/layout.h"
#include "store/lock.h"
#include "store/messages.h"
#include "store/records.h"
#include "store/texts.h"
#include "vaderavovoririz/status.h"

namespace vader::store {
namespace {

using platform::env;

constexpr char kFirstLine[] = "TDINTENT:1";
constexpr char kLastLine[] = "end";
constexpr char kConfigKey[] = "config=";
constexpr char kServerKey[] = "sserver=";
constexpr char kLsuKey[] = "lsu=";
constexpr char kCreateKey[] = "create=";
constexpr char kDeleteKey[] = "delete=";
// The label of the configuration removal, whose finishing recovery does.
constexpr char kRemovalLabel[] = "remove_transfer_drive_config";
// A leftover record that could not be finished or rolled back (label,
// record, error number, its text).
constexpr char kMsgRecoveryFailed[] =
    "%s: Intent record [%s] of an interrupted operation could not be completed: error [%d : %s]";

bool take(std::string_view line, std::string_view key, std::string_view* value) {
  if (line.substr(0, key.size()) != key) return false;
  *value = line.substr(key.size());
  return true;
}

// "<dir><sep>" for a directory path ("" stays "").
std::string with_separator(const std::string& dir_path) {
  if (dir_path.empty() || dir_path.back() == env().separator()) return dir_path;
  return dir_path + env().separator();
}

// Removes an ID file's temporary left in a drive directory.
void remove_temporary(const IntentEntry& e, bool dry_run, std::vector<IntentStep>* steps) {
  if (e.temporary.empty() || e.path.empty() || !env().plain_name(e.temporary) ||
      classify(e.temporary).kind != FileKind::kTemporary) {
    return;
  }
  platform::ScopedDir dir;
  if (dir.open(e.path) != 0) return;
  platform::FileInfo info;
  if (env().stat_at(dir.get(), e.temporary, &info) != 0) return;
  IntentStep step{IntentStep::kRemoveTemporary, with_separator(e.path) + e.temporary, e.id};
  if (!dry_run) {
    step.error = env().remove_at(dir.get(), e.temporary);
    if (step.error == ENOENT) step.error = 0;
    if (step.error == 0) step.error = env().sync_dir(dir.get());
  }
  steps->push_back(step);
}

// Deletes the ID file of e when it still names the recorded owner.
IntentStep delete_id_file(const IntentRecord& r, const IntentEntry& e, IntentStep::What what,
                          bool dry_run) {
  std::string name;
  if (!id_file_name(e.path.c_str(), &name)) name = e.path;
  IntentStep step{what, name, e.id};
  const IdOwner owner{e.id, r.sserver, r.lsu};
  if (dry_run) {
    platform::ScopedDir dir;
    IdFile file;
    file.error = e.path.empty() ? ENOENT : dir.open(e.path);
    if (file.error == 0) file = read_id_file(dir.get());
    if (file.error != 0 || !names_owner(file.lines(), owner)) step.what = IntentStep::kLeave;
    return step;
  }
  IdRemoval removal = remove_owned_id_file(e.path, owner);
  if (!removal.verified) {
    step.what = IntentStep::kLeave;
  } else if (!removal.deleted && !removal.replaced) {
    step.error = removal.error;
  }
  return step;
}

}  // namespace

std::string intent_text(const IntentRecord& r) {
  std::string text = std::string(kFirstLine) + "\n";
  text += kConfigKey + r.config + "\n";
  text += kServerKey + r.sserver + "\n";
  text += kLsuKey + r.lsu + "\n";
  for (const IntentEntry& e : r.entries) {
    if (e.create) {
      text += kCreateKey + e.id + "|" + e.temporary + "|" + e.path + "\n";
    } else {
      text += kDeleteKey + e.id + "|" + e.path + "\n";
    }
  }
  text += std::string(kLastLine) + "\n";
  return text;
}

bool torn_intent(std::string_view text) {
  const std::string_view first = std::string_view(kFirstLine);
  const std::string_view head = text.substr(0, first.size() + 1);
  const std::string whole_first = std::string(first) + "\n";
  if (whole_first.compare(0, head.size(), head) != 0) return false;
  const std::string last = std::string("\n") + kLastLine + "\n";
  return text.size() < last.size() || text.substr(text.size() - last.size()) != last;
}

bool parse_intent(std::string_view text, IntentRecord* r) {
  *r = IntentRecord{};
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // every line ends with a line feed
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 5 || lines.front() != kFirstLine || lines.back() != kLastLine) return false;
  std::string_view v;
  if (!take(lines[1], kConfigKey, &v)) return false;
  r->config = std::string(v);
  if (!take(lines[2], kServerKey, &v)) return false;
  r->sserver = std::string(v);
  if (!take(lines[3], kLsuKey, &v)) return false;
  r->lsu = std::string(v);
  for (size_t i = 4; i + 1 < lines.size(); ++i) {
    IntentEntry e;
    e.create = take(lines[i], kCreateKey, &v);
    if (!e.create && !take(lines[i], kDeleteKey, &v)) return false;
    const size_t first = v.find('|');
    if (first == std::string_view::npos) return false;
    e.id = std::string(v.substr(0, first));
    v.remove_prefix(first + 1);
    if (e.create) {
      const size_t second = v.find('|');
      if (second == std::string_view::npos) return false;
      e.temporary = std::string(v.substr(0, second));
      v.remove_prefix(second + 1);
    }
    e.path = std::string(v);
    r->entries.push_back(std::move(e));
  }
  return true;
}

ListedDrives listed_drives(platform::DirHandle dir, const std::string& path,
                           const std::string& name, std::string_view sserver, std::string_view lsu,
                           bool dry_run) {
  ListedDrives listed;
  transferdrive_config config{};
  tderrmsg unused{};
  if (dry_run) {
    read_config_without_lock(dir, path, name, kTextArea * 64, &config, &unused, &listed.read_error,
                             nullptr);
  } else {
    read_config_guarded(dir, 0, file_system_kind(dir), path, name, &config, &unused, nullptr,
                        nullptr, &listed.read_error);
  }
  listed.foreign = listed.read_error == 0 && foreign_config(config, sserver, lsu);
  int32_t seen = 0;
  for (const transferdrive* d = config.drives;
       d != nullptr && seen < config.tdlist && !listed.foreign; d = d->next, ++seen) {
    listed.drives.emplace(std::string(field_text(d->path)), std::string(field_text(d->id)));
  }
  clear_td_config(&config);
  return listed;
}

int32_t recover_intent(platform::DirHandle dir, const std::string& dir_path,
                       const std::string& name, bool dry_run, IntentRecovery* out) {
  IntentRecovery local;
  IntentRecovery& rec = out != nullptr ? *out : local;
  rec = IntentRecovery{};
  std::string text;
  platform::FileInfo info;
  rec.read_error = read_plain_file(dir, name, kIntentMax, 1, &text, &info);
  if (rec.read_error == ENOENT) return 0;
  rec.found = true;
  // What cannot be read or is not a whole record of this configuration is
  // not acted upon: it is no record of the store's (doctor reports it).
  if (rec.read_error == kNotPlainFile) return 0;
  if (rec.read_error != 0) return rec.read_error;
  const IntentRecord& r = rec.record;
  if (!parse_intent(text, &rec.record) || intent_name(r.config) != name ||
      !env().plain_name(r.config)) {
    // A record whose write was interrupted (empty, or its first line and no
    // last one) named nothing that was done: nothing is touched before the
    // whole record is synced. It goes; anything else is left alone.
    rec.torn = torn_intent(text);
    if (rec.torn && !dry_run) {
      int e = remove_same_file(dir, name, info);
      if (e == 0) e = env().sync_dir(dir);
      if (e == ENOENT) e = 0;
      return e;
    }
    return 0;
  }
  rec.ours = true;

  const std::string base = with_separator(dir_path);
  const std::string config_path = base + r.config;
  const ListedDrives listed = listed_drives(dir, config_path, r.config, r.sserver, r.lsu, dry_run);
  if (listed.read_error != 0 && listed.read_error != ENOENT) {
    // Without the list nothing can be told kept from orphaned: try later.
    return listed.read_error == kNotPlainFile ? kStatusInvalidArgument : listed.read_error;
  }
  auto is_listed = [&](const IntentEntry& e) { return listed.drives.count({e.path, e.id}) != 0; };

  std::set<std::pair<std::string, std::string>> deletions;
  for (const IntentEntry& e : r.entries) {
    if (!e.create) deletions.emplace(e.path, e.id);
  }
  // A removal that had not yet deleted the configuration file: it lists
  // exactly the recorded drives.
  const bool finish_removal =
      !deletions.empty() && listed.read_error == 0 && !listed.foreign && listed.drives == deletions;

  int32_t failed = 0;
  auto note = [&](const IntentStep& step) {
    if (step.error != 0 && failed == 0) failed = step.error;
    rec.steps.push_back(step);
  };
  for (const IntentEntry& e : r.entries) {
    if (e.create) {
      // The temporary first: on POSIX, while it stays, the ID file has two
      // links and is no ID file of the store's.
      remove_temporary(e, dry_run, &rec.steps);
      if (is_listed(e)) {
        std::string file;
        if (!id_file_name(e.path.c_str(), &file)) file = e.path;
        note(IntentStep{IntentStep::kKeep, file, e.id});
      } else {
        note(delete_id_file(r, e, IntentStep::kRollBack, dry_run));
      }
    } else if (finish_removal || !is_listed(e)) {
      note(delete_id_file(r, e, IntentStep::kFinishDelete, dry_run));
    }
  }
  if (finish_removal && failed == 0) {
    IntentStep step{IntentStep::kDeleteConfig, config_path, std::string()};
    if (!dry_run) {
      auto remove = [&](FileLock&) -> int32_t {
        int e = env().remove_at(dir, r.config);
        if (e == ENOENT) return 0;
        if (e == 0) e = env().sync_dir(dir);
        return e;
      };
      step.error = with_file_lock(dir, config_path, r.config, 0, kRemovalLabel, nullptr, remove);
    }
    note(step);
  }
  if (dry_run || failed != 0) return failed;
  int e = remove_same_file(dir, name, info);
  if (e == 0) e = env().sync_dir(dir);
  if (e == ENOENT) e = 0;
  return e;
}

int32_t recover_intent_locked(platform::DirHandle dir, const std::string& dir_path,
                              const std::string& name, IntentRecovery* out) {
  FileLock lock(dir, with_separator(dir_path) + name, name);
  if (lock.error() != 0) {
    const int32_t status = lock.error();
    lock.abandon();
    return status;
  }
  const int32_t status = recover_intent(dir, dir_path, name, false, out);
  lock.release_silently();
  return status;
}

IntentScope::IntentScope(platform::DirHandle dir, int dir_error, const std::string& config_path,
                         const std::string& config_name)
    : dir_(dir),
      dir_path_(env().path_directory(config_path)),
      name_(intent_name(config_name)),
      path_(dir_path_ + name_) {
  if (!lock_name_fits(path_)) return;  // no room: no record
  // A directory that did not open is no handle to create anything in.
  lock_ = std::make_unique<FileLock>(dir, path_, name_, dir_error);
  if (lock_->error() != 0) {
    // The directory did not open or takes no lock file (no right to write,
    // no space): the configuration file's own lock, taken next, fails the
    // same way and says so, before anything is changed. No record is made.
    lock_->abandon();
    lock_.reset();
    return;
  }
  error_ = recover_intent(dir_, dir_path_, name_, false, nullptr);
}

IntentScope::~IntentScope() { finish(); }

int32_t IntentScope::fail(const char* label, tderrmsg* err) {
  const int32_t status = error_;
  set_message(err, kMsgRecoveryFailed, label, path_.c_str(), status,
              env().error_text(status).c_str());
  finish();
  return status;
}

int IntentScope::write(const IntentRecord& record) {
  if (lock_ == nullptr || record.entries.empty()) return 0;
  // Made in place under the record's lock (recovery removed any record
  // before): one sync of the file makes both its text and, on journaling
  // file systems, its name durable; the directory's sync follows. A write
  // cut short leaves a torn record, which recovery removes (nothing it
  // names was touched yet).
  const std::string text = intent_text(record);
  int e = 0;
  {
    platform::ScopedFile file;
    // EEXIST: a file that recovery left as no record of the store's.
    e = file.create_at(dir_, name_);
    if (e != 0) return e;
    e = env().write(file.get(), text);
    if (e == 0) e = env().sync_file(file.get());
  }
  if (e == 0) e = env().sync_dir(dir_);
  if (e != 0) {
    // A record that may not be durable is no record: nothing is done.
    env().remove_at(dir_, name_);
    return e;
  }
  written_ = true;
  return 0;
}

void IntentScope::finish() {
  if (lock_ == nullptr) return;
  if (written_) {
    // A record that cannot be removed stays for the next operation, which
    // finds the work done (nothing to roll back).
    if (env().remove_at(dir_, name_) == 0) env().sync_dir(dir_);
    written_ = false;
  }
  lock_->release_silently();
  lock_.reset();
}

}  // namespace vader::store
