// doctor's examination: the configuration directory, each configuration
// file, each drive directory they name, and the local cache drive list,
// read without writing anything (see doctor.h).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cache_check.h"
#include "changes.h"
#include "doctor.h"
#include "doctor_text.h"
#include "output.h"
#include "platform/platform.h"
#include "store/id_files.h"
#include "store/inspect.h"
#include "store/intent.h"
#include "store/layout.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl::doctor {
namespace {

using vader::platform::DirEntry;
using vader::platform::env;
using vader::platform::FileInfo;
using vader::platform::FileType;
namespace inspect = vader::store::inspect;
namespace store = vader::store;
using store::FileKind;

// The most of a configuration file that is read. The store's writers never
// write more than 10240 bytes; a file far larger is no configuration.
constexpr size_t kConfigReadLimit = 1 << 20;
// The age at which a temporary of the atomic replace is left behind: a
// writer renames its temporary within a second of making it.
constexpr int64_t kTemporaryAgeSeconds = 10 * 60;
constexpr int64_t kNanosPerSecond = 1000000000;

// What lies at a name, for people, without what it points to or holds.
std::string what_is(const FileInfo& info, size_t limit) {
  switch (info.type) {
    case FileType::kSymlink:
      return "a symbolic link";
    case FileType::kDirectory:
      return "a directory";
    case FileType::kOther:
      return "a FIFO, socket or device";
    case FileType::kRegular:
      // Links are looked at before size, so a file that is both linked twice and too large is
      // described by its links. The limit matters for regular files only; callers that have ruled
      // those out pass 0.
      if (info.links > 1) return "a regular file with " + std::to_string(info.links) + " links";
      if (info.size > limit) {
        return "a regular file of " + std::to_string(info.size) + " bytes, more than " +
               std::to_string(limit);
      }
      return "a regular file";
    case FileType::kUnknown:
      break;
  }
  return "something that cannot be told";
}

// A drive as the configuration lists it, copied out of the store's linked list because
// look_at_config frees that list at once.
struct Drive {
  std::string path;
  std::string id;
};

// A configuration file read whole.
struct Config {
  ConfigRef ref;
  std::vector<Drive> drives;
};

class Examination {
 public:
  Examination(const std::string& dir, Report* report, FileHolders* holders)
      : dir_path_(dir), report_(report), file_holders_(holders) {}

  int run(std::string* error_text) {
    report_->directory = dir_path_;
    report_->lock_budget_seconds = inspect::lock_budget_ms() / 1000;
    int err = dir_->open(dir_path_);
    std::vector<DirEntry> entries;
    if (err == 0) err = env().list_dir(dir_->get(), &entries);
    if (err != 0) {
      *error_text = "configuration directory [" + shown(dir_path_) + "]";
      return err;
    }
    vader::platform::FileSystemKind kind = vader::platform::FileSystemKind::kUnknown;
    network_ = env().file_system_of(dir_->get(), &kind) == 0 &&
               kind == vader::platform::FileSystemKind::kNetwork;
    now_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      names_.insert(e.name);
    }
    find_holders();
    for (const std::string& name : names_) look_at(name);
    check_names();
    // A configuration in two files (a renamed or copied one) is one
    // configuration: its drives are looked at once, as the file of its own
    // name lists them when there is one.
    std::stable_sort(configs_.begin(), configs_.end(),
                     [](const Config& a, const Config& b) { return own_name(a) && !own_name(b); });
    std::set<std::tuple<std::string, std::string, std::string, std::string>> checked;
    for (const Config& c : configs_) {
      for (const Drive& d : c.drives) {
        if (checked.emplace(c.ref.sserver, c.ref.lsu, d.path, d.id).second) check_drive(c, d);
      }
    }
    check_shared();
    order_findings();
    // The fix mends through the directory examined, not the path again.
    report_->examined = dir_;
    return 0;
  }

 private:
  static bool own_name(const Config& c) {
    return store::config_file_of(c.ref.sserver, c.ref.lsu) == c.ref.file;
  }
  std::string path_of(const std::string& name) const { return store::path_in(dir_path_, name); }
  int64_t age_of(const FileInfo& info) const {
    return std::max<int64_t>(0, (now_ns_ - info.mtime_ns) / kNanosPerSecond);
  }
  void add(Finding f) { report_->findings.push_back(std::move(f)); }

  void look_at(const std::string& name) {
    const store::FileClass listed = store::classify(name);
    switch (listed.kind) {
      case FileKind::kLockOf:
        look_at_lock(name, std::string(listed.guarded));
        break;
      case FileKind::kIntent:
        look_at_intent(name);
        break;
      case FileKind::kTemporary:
        look_at_temporary(name);
        break;
      case FileKind::kLocalCache:
        look_at_local_cache(name);
        break;
      case FileKind::kConfiguration:
        look_at_config(name);
        break;
      case FileKind::kOther:  // none of the store's files, and never read by it
        break;
    }
  }

  // Who holds the lock file open, for its finding: the detail and whether
  // the process that made it is known to be gone.
  struct Holders {
    // When held is set, known is too. When both are false, look_at_lock falls back on the lock's
    // age.
    bool held = false;
    bool known = false;  // false: nothing can be said, the age decides
    std::string text;
  };
  // Which processes hold each lock file open, asked of the system once for
  // all of them (on Linux one walk of /proc, however many locks there are).
  void find_holders() {
    std::vector<std::string> locks;
    for (const std::string& name : names_) {
      if (store::classify(name).kind == FileKind::kLockOf) locks.push_back(name);
    }
    if (locks.empty()) return;
    std::vector<std::vector<int64_t>> pids;
    holders_error_ = file_holders_->processes_holding_each(dir_->get(), locks, &pids);
    for (size_t i = 0; i < locks.size(); ++i) holders_[locks[i]] = std::move(pids[i]);
  }

  Holders holders_of(const std::string& name) {
    Holders h;
    const std::vector<int64_t>& pids = holders_[name];
    const int err = holders_error_;
    if (!pids.empty()) {
      h.held = h.known = true;
      h.text = "held open by process";
      if (pids.size() > 1) h.text += "es";
      for (size_t i = 0; i < pids.size(); ++i) h.text += (i ? ", " : " ") + std::to_string(pids[i]);
    } else if (network_) {
      h.text =
          "on a network file system, whether a process of another machine holds it "
          "cannot be told";
    } else if (err == 0) {
      h.known = true;
      h.text = "no process holds it";
    } else if (err == ENOSYS) {
      h.text = "whether a process holds it cannot be told on this system";
    } else if (err == EACCES) {
      h.text = "whether another user's process holds it cannot be told without root";
    } else {
      h.text = "whether a process holds it cannot be told: " + env().error_text(err);
    }
    return h;
  }

  void look_at_lock(const std::string& name, const std::string& guarded) {
    FileInfo info;
    if (env().stat_at(dir_->get(), name, &info) != 0) return;  // gone meanwhile
    FileInfo guarded_info;
    const bool without_file = env().stat_at(dir_->get(), guarded, &guarded_info) == ENOENT;
    const int64_t age = age_of(info);
    // A lock whose recorded holder has ended is stale at once: the store's
    // waiters take it over without waiting for the budget. Ages are whole
    // seconds, cut down: an age of the budget is at least the budget, which
    // is what a waiting store call gives a holder.
    const inspect::LockHolderRead recorded = info.type == FileType::kRegular
                                                 ? inspect::read_lock_holder(dir_->get(), name)
                                                 : inspect::LockHolderRead{};
    const bool old = age >= report_->lock_budget_seconds || recorded.gone;
    Finding f;
    f.kind =
        without_file ? Kind::kLockWithoutFile : (old ? Kind::kLockLeftBehind : Kind::kLockInUse);
    f.subject = path_of(name);
    f.age_seconds = age;
    const Holders holders = holders_of(name);
    f.detail = age_text(age) + " old";
    if (without_file) f.detail += ", guards " + shown(guarded) + ", which does not exist";
    if (recorded.recorded) {
      const std::string made_by = "made by process " + std::to_string(recorded.pid);
      f.detail += "; " + made_by + (recorded.gone ? ", which has ended" : "");
    }
    f.detail += "; " + holders.text;
    if (info.type != FileType::kRegular) {
      f.detail += "; it is " + what_is(info, 0);
      f.fix_reason = "it is not a regular file: look at it before removing it by hand";
    } else if (recorded.gone && !holders.held) {
      f.fixable = true;
      f.fix_reason = "the process that made it has ended" +
                     std::string(holders.known ? ", and no process holds it" : "");
    } else if (!old) {
      f.fix_reason =
          "younger than the lock budget (" + std::to_string(report_->lock_budget_seconds) + " s)";
    } else if (holders.held) {
      f.fix_reason = holders.text;
    } else {
      f.fixable = true;
      f.fix_reason = holders.known
                         ? "older than the lock budget, and no process holds it"
                         : "older than the lock budget (" + holders.text + ": the age decides)";
    }
    mark_fix(&f, name, info);
    add(std::move(f));
  }

  void look_at_temporary(const std::string& name) {
    FileInfo info;
    if (env().stat_at(dir_->get(), name, &info) != 0) return;
    const int64_t age = age_of(info);
    const bool old = age >= kTemporaryAgeSeconds;  // whole seconds, cut down
    Finding f;
    f.kind = old ? Kind::kTemporaryLeftBehind : Kind::kTemporaryRecent;
    f.subject = path_of(name);
    f.age_seconds = age;
    f.size_bytes = static_cast<int64_t>(info.size);
    f.detail = age_text(age) + " old, " + std::to_string(info.size) + " bytes";
    if (info.type != FileType::kRegular) {
      f.detail += "; it is " + what_is(info, 0);
      f.fix_reason = "it is not a regular file: look at it before removing it by hand";
    } else if (!old) {
      f.fix_reason = "younger than ten minutes: a write may be in progress";
    } else {
      f.fixable = true;
      f.fix_reason = "older than ten minutes";
    }
    mark_fix(&f, name, info);
    add(std::move(f));
  }

  // Records the identity from the same stat that the verdict rests on. A file that later takes
  // over the name differs in it, so mend can tell that it is not the one examined.
  void mark_fix(Finding* f, const std::string& name, const FileInfo& info) {
    f->fix_name = name;
    f->fix_device = info.device;
    f->fix_inode = info.inode;
    f->fix_mtime_ns = info.mtime_ns;
  }

  // The part of a detail that says the file may be changing under an
  // older program's lock.
  std::string lock_note(const std::string& name) const {
    return names_.count(store::lock_name_of(name)) != 0
               ? "; its lock file is present: it may be changing, run doctor again"
               : "";
  }

  void unreadable(const std::string& name, const std::string& message, int read_error,
                  size_t limit) {
    Finding f;
    f.kind = Kind::kUnreadable;
    f.subject = path_of(name);
    f.detail = shown(message);
    if (read_error == inspect::kNotPlainFile) {
      FileInfo info;
      if (env().stat_at(dir_->get(), name, &info) == 0) {
        f.detail += " (it is " + what_is(info, limit) + ")";
      }
    } else if (read_error != 0) {
      f.detail += " (" + env().error_text(read_error) + ")";
    }
    f.detail += lock_note(name);
    f.fix_reason = "only a person can tell what the file should hold";
    add(std::move(f));
  }

  void look_at_config(const std::string& name) {
    transferdrive_config config{};
    inspect::ConfigRead read =
        inspect::read_config(dir_->get(), path_of(name), name, kConfigReadLimit, &config);
    Config c;
    c.ref = ConfigRef{name, field(config.sserver), field(config.LSU)};
    for (const transferdrive* d = config.drives; d != nullptr; d = d->next) {
      c.drives.push_back(Drive{field(d->path), field(d->id)});
    }
    free_tdlist(config.drives);
    if (read.status != 0) {
      unreadable(name, read.message, read.read_error, kConfigReadLimit);
      return;
    }
    ++report_->configurations;
    configs_.push_back(std::move(c));
  }

  void look_at_local_cache(const std::string& name) {
    report_->local_cache_present = true;
    std::vector<std::string> paths;
    int err = inspect::read_local_cache(dir_->get(), name, kConfigReadLimit, &paths);
    if (err != 0) {
      unreadable(name, "the local cache drive file cannot be read", err, kConfigReadLimit);
      return;
    }
    // The file as written, through the directory's handle ("" when it is no
    // regular file of at most kShownFileMax bytes).
    const std::string raw = shown_text_at(&env(), dir_->get(), name).value_or(std::string());
    for (const std::string& problem : cache_list_problems(raw)) {
      Finding f;
      f.kind = Kind::kCacheListMalformed;
      f.subject = path_of(name);
      f.detail = problem;
      f.fix_reason = "the list is the administrator's";
      add(std::move(f));
    }
    for (const std::string& path : paths) {
      vader::platform::ScopedDir drive;
      int e = path.empty() ? ENOENT : drive.open(path);
      // A directory that cannot be opened for another reason (permissions)
      // exists; only its absence is the list's fault.
      const bool exists = e != ENOENT && e != ENOTDIR;
      report_->local_cache.push_back(CacheDrive{path, exists});
      if (exists) continue;
      Finding f;
      f.kind = Kind::kCachePathMissing;
      f.subject = path;
      f.drive_path = path;
      f.detail = "listed in " + shown(name) + ": " +
                 (path.empty() ? std::string("the path is empty") : env().error_text(e));
      f.fix_reason = "the list is the administrator's";
      add(std::move(f));
    }
  }

  // A file whose keys do not form its own name, and pairs that form one
  // file name between them.
  void check_names() {
    std::map<std::string, std::vector<const Config*>> by_name;
    for (const Config& c : configs_) {
      const std::string formed = store::config_file_of(c.ref.sserver, c.ref.lsu);
      by_name[formed].push_back(&c);
      if (formed == c.ref.file) continue;
      Finding f;
      f.kind = Kind::kNameMismatch;
      f.subject = path_of(c.ref.file);
      f.configurations = {c.ref};
      if (c.ref.sserver.empty() && c.ref.lsu.empty()) {
        f.detail = "it holds no TDC:sserver or TDC:LSU: it names no configuration";
      } else {
        f.detail = "its TDC:sserver \"" + shown(c.ref.sserver) + "\" and TDC:LSU \"" +
                   shown(c.ref.lsu) + "\" name the file " + shown(formed);
        if (names_.count(formed) != 0) f.detail += ", which exists as well";
      }
      f.fix_reason = "only a person can tell which name is right";
      add(std::move(f));
    }
    for (const auto& [formed, configs] : by_name) {
      std::set<std::pair<std::string, std::string>> pairs;
      for (const Config* c : configs) pairs.emplace(c->ref.sserver, c->ref.lsu);
      if (pairs.size() < 2) continue;
      Finding f;
      f.kind = Kind::kNameCollision;
      f.subject = path_of(formed);
      f.detail = "formed by";
      bool first = true;
      for (const auto& [sserver, lsu] : pairs) {
        f.detail += std::string(first ? " " : " and ") + "\"" + shown(sserver) + "\" / \"" +
                    shown(lsu) + "\"";
        first = false;
      }
      for (const Config* c : configs) f.configurations.push_back(c->ref);
      f.fix_reason = "renaming a storage server or LSU is the administrator's";
      add(std::move(f));
    }
  }

  // A leftover intent record: what finishing or rolling it back would do,
  // as the store's own recovery says (run without changing anything).
  void look_at_intent(const std::string& name) {
    using vader::store::IntentStep;
    vader::store::IntentRecovery rec;
    const int32_t err = vader::store::recover_intent(dir_->get(), dir_path_, name, true, &rec);
    if (!rec.found) return;  // gone meanwhile
    Finding f;
    f.subject = path_of(name);
    FileInfo info;
    if (env().stat_at(dir_->get(), name, &info) == 0) {
      f.age_seconds = age_of(info);
      f.fix_device = info.device;
      f.fix_inode = info.inode;
      f.fix_mtime_ns = info.mtime_ns;
    }
    if (rec.torn) {
      f.kind = Kind::kIntentLeftBehind;
      f.detail =
          "a record whose write was cut short: it names nothing that was done; would "
          "remove it";
      f.fixable = true;
      f.fix_name = name;
      f.fix_reason = "removed as the next operation would, under its lock";
      add(std::move(f));
      return;
    }
    if (!rec.ours) {
      f.kind = Kind::kIntentUnreadable;
      f.detail = rec.read_error != 0 ? env().error_text(rec.read_error)
                                     : std::string("not a whole intent record");
      f.fix_reason = "it is no record of the store's";
      add(std::move(f));
      return;
    }
    const vader::store::IntentRecord& r = rec.record;
    f.kind = Kind::kIntentLeftBehind;
    f.configurations = {ConfigRef{r.config, r.sserver, r.lsu}};
    f.detail = "an interrupted operation on " + shown(r.config) + " (" + shown(r.sserver) + " / " +
               shown(r.lsu) + ")";
    if (err != 0) f.detail += "; " + env().error_text(err) + " while looking at it";
    for (const IntentStep& step : rec.steps) {
      static constexpr const char* kWhat[] = {"remove the temporary ",
                                              "keep (the configuration lists it) ",
                                              "roll back (delete) ",
                                              "finish the removal of ",
                                              "delete the configuration file ",
                                              "leave alone (not the recorded drive's) "};
      f.detail += "; would " + std::string(kWhat[step.what]) + shown(step.file);
      if (!step.id.empty()) f.detail += " (ID " + shown(step.id) + ")";
    }
    if (rec.steps.empty()) f.detail += "; nothing is left to do but to remove the record";
    const std::string lock = store::lock_name_of(name);
    if (env().stat_at(dir_->get(), lock, &info) == 0) {
      f.detail += "; its lock is there: the operation may still be running";
    }
    f.fixable = true;
    f.fix_name = name;
    f.fix_reason = "finished or rolled back as the next operation would, under its lock";
    add(std::move(f));
  }

  // True when an ID file has its three lines, each ended by a line feed,
  // and a first line that is not empty: what the store writes.
  static bool complete_id_file(const inspect::IdFileRead& id) {
    if (id.lines.size() < 3 || id.lines[0].size() < 2) return false;
    for (size_t i = 0; i < 3; ++i) {
      if (id.lines[i].empty() || id.lines[i].back() != '\n') return false;
    }
    return true;
  }

  // What the store's validation and removal would meet in the drive's
  // directory: at most one finding per drive.
  void check_drive(const Config& c, const Drive& d) {
    ++report_->drives;
    Finding f;
    f.subject = d.path;
    f.drive_path = d.path;
    f.drive_id = d.id;
    f.configurations = {c.ref};
    f.fix_reason = "the drive and its configuration are the administrator's";
    const std::string of = " (drive of " + shown(c.ref.sserver) + " / " + shown(c.ref.lsu) + ")";

    vader::platform::ScopedDir drive;
    int err = d.path.empty() ? ENOENT : drive.open(d.path);
    identify(c, d, err == 0 ? drive.get() : vader::platform::kNoHandle);
    if (err != 0) {
      f.kind = err == ENOENT ? Kind::kDriveMissing
                             : (err == ENOTDIR ? Kind::kDriveNotDirectory : Kind::kDriveUnreadable);
      f.detail = (d.path.empty() ? std::string("the path is empty") : env().error_text(err)) + of;
      add(std::move(f));
      return;
    }
    const bool unassigned = d.id == store::kNoDriveId;
    const inspect::IdFileRead id = inspect::read_id_file(drive.get());
    const std::string id_file = store::path_in(d.path, store::kIdFile);
    if (id.error == ENOENT) {
      if (unassigned) return;  // a drive that validation has yet to claim
      f.kind = Kind::kIdMissing;
      f.detail =
          shown(id_file) + " does not exist; the configuration gives the ID " + shown(d.id) + of;
    } else if (id.error == inspect::kNotPlainFile) {
      f.kind = Kind::kIdNotRegular;
      f.detail = "possible attack: " + shown(id_file) + " is " +
                 what_is(id.found, inspect::kIdFileMax) + of;
    } else if (id.error != 0) {
      f.kind = Kind::kIdUnreadable;
      f.detail = shown(id_file) + ": " + env().error_text(id.error) + of;
    } else if (!complete_id_file(id)) {
      f.kind = Kind::kIdIncomplete;
      f.detail =
          shown(id_file) +
          (id.lines.empty() ? std::string(" is empty") : " is partial: it " + id_file_says(id)) +
          of;
    } else if (unassigned) {
      f.kind = Kind::kIdUnassigned;
      f.detail = "the configuration gives the ID NULL, but " + shown(id_file) + " " +
                 id_file_says(id) + of;
    } else {
      const int line = inspect::mismatched_line(id, d.id, c.ref.sserver, c.ref.lsu);
      if (line < 0) return;
      f.kind = line == 0 ? Kind::kIdMismatch : Kind::kIdOwnerMismatch;
      f.detail = shown(id_file) + " " + id_file_says(id) + "; the configuration gives the ID " +
                 shown(d.id) + of;
    }
    add(std::move(f));
  }

  static std::string line_text(const inspect::IdFileRead& id, size_t i) {
    // A short or empty ID file still gives a full sentence, with "(no line)" for each line it
    // lacks.
    if (i >= id.lines.size()) return "(no line)";
    std::string line = id.lines[i];
    // Only the line end is cut, so that it does not show up inside the quotes; other characters
    // are left to shown.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return "\"" + shown(line) + "\"";
  }
  // What a regular ID file of one link says: the store shows its first
  // line in its own messages too.
  static std::string id_file_says(const inspect::IdFileRead& id) {
    return "holds the ID " + line_text(id, 0) + " for " + line_text(id, 1) + " / " +
           line_text(id, 2);
  }

  // Keeps the drive's directory and ID for the search for shared drives:
  // the directory by its identity, so that two spellings of one path (a
  // trailing separator, a symbolic link in it) are found too.
  void identify(const Config& c, const Drive& d, vader::platform::DirHandle dir) {
    FileInfo info;
    // The words "path" and "dir" keep the two sorts of key apart, so a path's text can never equal
    // a device and inode pair. A directory that could not be opened is matched by its exact
    // spelling only.
    std::string key = "path " + d.path;
    if (dir != vader::platform::kNoHandle && env().stat_at(dir, ".", &info) == 0) {
      key = "dir " + std::to_string(info.device) + ":" + std::to_string(info.inode);
    }
    by_dir_[key].push_back({&c, d});
  }

  void check_shared() {
    for (const auto& [dir, uses] : by_dir_) {
      for (const Use& u : uses) {
        const std::string& id = u.drive.id;
        if (id != store::kNoDriveId && !id.empty()) by_id_[id].push_back(u);
      }
    }
    report_shared(by_dir_, Kind::kSharedPath);
    report_shared(by_id_, Kind::kSharedId);
  }

  // One listing of a drive by a configuration. The drive is a copy, but config points into
  // configs_.
  struct Use {
    const Config* config;
    Drive drive;
  };
  // Serves both searches: uses is keyed by directory or by ID, and kind says which. For a shared
  // directory the detail gives each configuration's ID in parentheses, for a shared ID its path,
  // as in "one ID in 2 configurations: s1 / l1 (/a), s2 / l2 (/b)".
  void report_shared(const std::map<std::string, std::vector<Use>>& uses, Kind kind) {
    for (const auto& [key, list] : uses) {
      std::set<std::pair<std::string, std::string>> pairs;
      for (const Use& u : list) pairs.emplace(u.config->ref.sserver, u.config->ref.lsu);
      // One configuration that lists the same directory or ID twice is a single pair here and is
      // not reported.
      if (pairs.size() < 2) continue;
      Finding f;
      f.kind = kind;
      const Drive& first = list.front().drive;
      f.subject = kind == Kind::kSharedPath ? first.path : first.id;
      f.drive_path = first.path;
      // Left out for a shared directory, because the configurations may give it different IDs; the
      // detail lists them.
      if (kind == Kind::kSharedId) f.drive_id = first.id;
      f.detail = std::string(kind == Kind::kSharedPath ? "one directory" : "one ID") + " in " +
                 std::to_string(pairs.size()) + " configurations:";
      std::set<std::pair<std::string, std::string>> listed;
      for (const Use& u : list) {
        // Names each configuration once, with the first drive it lists under this key, so the list
        // is as long as the count printed before it.
        if (!listed.emplace(u.config->ref.sserver, u.config->ref.lsu).second) continue;
        f.configurations.push_back(u.config->ref);
        f.detail += (listed.size() > 1 ? ", " : " ") + shown(u.config->ref.sserver) + " / " +
                    shown(u.config->ref.lsu) + " (" +
                    shown(kind == Kind::kSharedPath ? u.drive.id : u.drive.path) + ")";
      }
      f.fix_reason = "which configuration keeps the drive is the administrator's choice";
      add(std::move(f));
    }
  }

  void order_findings() {
    // Errors come first, then warnings, then info; within a severity the kinds keep their enum
    // order and each is sorted by subject. Equal findings stay in the order they were found. This
    // must run before mend, whose actions follow this order.
    std::stable_sort(report_->findings.begin(), report_->findings.end(),
                     [](const Finding& a, const Finding& b) {
                       return std::make_tuple(row_of(a.kind).severity, a.kind, a.subject) <
                              std::make_tuple(row_of(b.kind).severity, b.kind, b.subject);
                     });
  }

  const std::string dir_path_;
  Report* report_;
  std::shared_ptr<vader::platform::ScopedDir> dir_ = std::make_shared<vader::platform::ScopedDir>();
  FileHolders* file_holders_;
  std::map<std::string, std::vector<int64_t>> holders_;
  int holders_error_ = 0;
  bool network_ = false;
  int64_t now_ns_ = 0;
  std::set<std::string> names_;
  std::vector<Config> configs_;
  std::map<std::string, std::vector<Use>> by_dir_;
  std::map<std::string, std::vector<Use>> by_id_;
};

}  // namespace

int examine(const std::string& dir, Report* report, std::string* error_text, FileHolders& holders) {
  *report = Report{};
  Examination examination(dir, report, &holders);
  return examination.run(error_text);
}

}  // namespace gatewayctl::doctor
