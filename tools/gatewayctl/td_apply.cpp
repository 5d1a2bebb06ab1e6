// td apply DIR FILE|- [--dry-run], td plan DIR FILE|-
//
// The blob is applied one configuration at a time (blob_layout.h): one
// write_td_config_from_buf call per configuration, then one
// remove_transfer_drive_config call for the blob's removal entries, which
// makes the changes that a single write_td_config_from_buf call on the whole
// blob makes, in the same order. Between two calls a stop signal ends the
// run, and the report says what was applied and what was not.
//
// The store checks every configuration's names before it validates any
// drive, and refuses the whole blob when one would be refused. td apply
// does the same before its first call, with the store's own names check
// (check_unit_names, td_apply.h): one refusal, and nothing is applied.
//
// Every call runs under a backend that notes what it changed (changes.h);
// with --dry-run that backend keeps the changes in memory, so that the plan
// is made by the store's own code and nothing reaches the disk. The report
// of a plan and of the run that follows it are the same.
#include "td_apply.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blob_layout.h"
#include "changes.h"
#include "commands.h"
#include "common.h"
#include "exit_codes.h"
#include "failed_call.h"
#include "json.h"
#include "platform/platform.h"
#include "platform/whole_files.h"
#include "progress.h"
#include "signals.h"
#include "store/layout.h"
#include "store/name_check.h"
#include "store_env.h"
#include "system.h"
#include "td_view.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;

// Progress is shown for more than this many configurations.
constexpr size_t kProgressFrom = 5;
// Bounds only the keys quoted in the warning, while the count stays exact: with 7 ignored entries
// the text says 7, quotes the first five and ends in ", ...".
constexpr size_t kIgnoredShown = 5;

// kNotApplied is settled from the blob alone, before any store call. kNotReached follows a refusal
// of some configuration, and kStopped follows a signal.
enum class Outcome { kNew, kChanged, kUnchanged, kRefused, kNotApplied, kNotReached, kStopped };

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kNew:
      return "new";
    case Outcome::kChanged:
      return "changed";
    case Outcome::kUnchanged:
      return "unchanged";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNotApplied:
      return "not applied";
    case Outcome::kNotReached:
      return "not reached";
    case Outcome::kStopped:
      return "stopped";
  }
  return "";
}

// The configuration in file as the store reads it; none when there is no
// such file or the store cannot read it.
std::optional<ConfigView> existing_config(const std::string& file) {
  if (!vader::platform::exists(file)) return std::nullopt;
  ConfigView v;
  std::string message;
  if (read_config(file, &v, &message) != 0) return std::nullopt;
  return v;
}

// An unchanged configuration counts as applied: its store call ran and returned 0, there was just
// nothing to write in its file.
bool applied(Outcome o) {
  return o == Outcome::kNew || o == Outcome::kChanged || o == Outcome::kUnchanged;
}

struct UnitReport {
  const ConfigUnit* unit = nullptr;
  std::string file;
  Outcome outcome = Outcome::kNotReached;
  std::optional<uint32_t> status;
  std::string message;
  std::string cause;   // the platform call that failed, when the store gave no message
  std::string reason;  // why a configuration is not applied
  std::vector<KeyChange> changes;
  std::vector<std::string> new_id_files;
  std::vector<std::string> other;  // other files the call changed

  // What a failure says: the store's message, or the configuration and the
  // call that failed when the store gave none.
  std::string detail() const;
};

// One removal entry of the blob, pointing into layout_. The two lists differ when an expected file
// did not exist, or when an earlier removal in the list was credited with it.
struct RemovalReport {
  const Removal* removal = nullptr;
  bool of_drive = false;
  std::vector<std::string> expected;  // files it deletes when it is carried out
  std::vector<std::string> deletes;   // files its call deleted
};

// A change without earlier content is a creation and one without later content is a deletion. The
// path goes through shown() here, so callers print the result as it is.
std::string describe(const FileChange& c) {
  if (!c.before) return "created " + shown(c.path);
  if (!c.after) return "deleted " + shown(c.path);
  return "changed " + shown(c.path);
}

bool is_lock_file(const std::string& path) {
  return vader::store::classify(fs::path(path).filename().string()).kind ==
         vader::store::FileKind::kLockOf;
}

std::string id_file_of(const std::string& drive_path) {
  return path_key(vader::store::path_in(drive_path, vader::store::kIdFile));
}

// Empty names become a dash so that the parts stay countable: server "s1", an empty LSU and type
// "X" give "s1 / - (X)".
std::string name_of(const ConfigUnit& u) {
  auto dash = [](const std::string& t) { return t.empty() ? std::string("-") : shown(t); };
  return dash(u.sserver) + " / " + dash(u.lsu) + " (" + dash(u.stype) + ")";
}

// A dry run writes nothing, so it cannot meet a full disk: the plan looks
// at the free space of each directory that the changes write to, and a
// directory that cannot take them (counted in whole blocks of
// kPlanBlock) makes the plan refuse the configuration as applying would.
// Space that others take or give between the plan and the apply is beyond
// what a plan can promise.
constexpr uint64_t kPlanBlock = 4096;

std::string space_short(const std::vector<FileChange>& changes) {
  std::map<std::string, uint64_t> need;
  for (const FileChange& c : changes) {
    if (!c.after || is_lock_file(c.path)) continue;
    uint64_t blocks = (c.after->size() + kPlanBlock - 1) / kPlanBlock;
    need[fs::path(c.path).parent_path().string()] += std::max<uint64_t>(blocks, 1) * kPlanBlock;
  }
  for (const auto& [dir, bytes] : need) {
    uint64_t free = 0;
    if (free_bytes(dir, &free) != 0 || free >= bytes) continue;
    return shown(dir) + " has " + std::to_string(free) + " bytes free and the change writes " +
           std::to_string(bytes) + " there: applying would fail (" + system_text(ENOSPC) + ")";
  }
  return std::string();
}

std::string UnitReport::detail() const {
  if (!message.empty()) return shown(message);
  return "configuration " + name_of(*unit) + (cause.empty() ? "" : ": " + cause);
}

class ApplyRun {
 public:
  ApplyRun(const Context& ctx, std::string dir, bool dry_run)
      : ctx_(ctx), dir_(std::move(dir)), dry_run_(dry_run) {}

  int run(const std::string& blob, bool json);

 private:
  void check_layout();
  void unit_warnings(const ConfigUnit& u);
  void removal_warnings();
  bool names_pass();
  void apply_units();
  void apply_unit(UnitReport* r);
  void apply_removals(const std::string& blob);
  int exit_code() const;
  void print_text() const;
  void print_json_report() const;

  const Context& ctx_;
  std::string dir_;
  bool dry_run_;
  BlobLayout layout_;
  ChangeSource* changes_ = nullptr;
  FailedCallEnv* calls_ = nullptr;
  std::vector<UnitReport> units_;
  std::vector<RemovalReport> removals_;
  std::optional<uint32_t> removal_status_;
  std::string removal_message_;
  std::string removal_cause_;
  std::vector<std::string> removal_other_;
  std::vector<std::string> warnings_;  // part of the blob is not applied: exit 3
  std::vector<std::string> advice_;    // applied, but worth a look: the exit code stays
  // Set by a failed names check, configuration call or removal call. Once set, no further
  // configuration is applied and the removal call is not made.
  bool refused_ = false;
  int stopped_by_ = 0;
};

void ApplyRun::check_layout() {
  if (layout_.short_form > 0) {
    warnings_.push_back(
        std::to_string(layout_.short_form) +
        " entries end in \"value=VALUE;\": the store reads a value up to the next \",\", so each "
        "runs into the entry after it. Write every entry whole, "
        "\"name=KEY,description=TEXT,type=string|int,value=VALUE,fixed=n;\" (at least "
        "\"name=KEY,value=VALUE,\"), or let gatewayctl td add, td set and td drive make the blob");
  }
  if (layout_.entries == 0)
    warnings_.push_back("the blob holds no \"name=TDC:\" entries: nothing to apply");
  if (layout_.cut > 0) {
    warnings_.push_back(
        "the blob holds " + std::to_string(layout_.cut) +
        " \"name=TDC:\" texts that are not whole entries: it may have been cut short");
  }
  if (!layout_.ignored.empty()) {
    std::string keys;
    for (size_t i = 0; i < layout_.ignored.size() && i < kIgnoredShown; ++i) {
      keys += (i == 0 ? "" : ", ") + shown(layout_.ignored[i]);
    }
    if (layout_.ignored.size() > kIgnoredShown) keys += ", ...";
    warnings_.push_back("the store ignores " + std::to_string(layout_.ignored.size()) +
                        " entries of the blob (" + keys +
                        "): unknown keys, or drive entries beyond a configuration's TDC:tdlist");
  }
  if (layout_.local_cache > 0) {
    warnings_.push_back(
        "td apply leaves the blob's local cache drive entries alone; gatewayctl cache sets them");
  }
  for (const ConfigUnit& u : layout_.units) {
    if (!u.has_keys && !u.ends) continue;
    UnitReport r;
    r.unit = &u;
    r.file = path_key(config_file_path(dir_, u.sserver, u.lsu));
    unit_warnings(u);
    if (!u.ends) {
      r.outcome = Outcome::kNotApplied;
      if (u.tdlist < 0) {
        r.reason = "its TDC:tdlist is negative, so its drive section never ends";
      } else if (u.tdlist > 0) {
        r.reason = "the blob ends inside its drive section (" + std::to_string(u.drives) + " of " +
                   std::to_string(u.tdlist) + " drives)";
      } else {
        r.reason = "the blob ends before its TDC:tdlist entry";
      }
      warnings_.push_back("configuration " + name_of(u) + " was not applied: " + r.reason);
    }
    units_.push_back(std::move(r));
  }
}

// What the store takes without a word but an administrator should hear of:
// numbers it reads as something else, a configuration without its type,
// drive paths that depend on the service's working directory.
void ApplyRun::unit_warnings(const ConfigUnit& u) {
  for (const std::string& e : u.bad_ints) {
    advice_.push_back("configuration " + name_of(u) + ": " + not_a_number_text(e));
  }
  if (!u.has_stype && u.has_keys) {
    advice_.push_back("configuration " + name_of(u) + " has no TDC:stype entry");
  }
  for (const std::string& p : u.paths) {
    const std::string why = relative_path_text(p);
    if (!why.empty()) advice_.push_back("configuration " + name_of(u) + ": " + why);
  }
}

// A drive removal deletes the drive's ID file and leaves the configuration
// as it is: a configuration that still lists the drive makes a new ID file
// for it at its next validation, or fails it ("td drive remove" does both).
void ApplyRun::removal_warnings() {
  for (const Removal& rm : layout_.drive_removals) {
    if (rm.fields.size() < 5) continue;
    const std::string& sserver = rm.fields[1];
    const std::string& lsu = rm.fields[2];
    const std::string& path = rm.fields[4];
    std::vector<std::string> paths;
    bool in_blob = false;
    for (const ConfigUnit& u : layout_.units) {
      if (u.sserver != sserver || u.lsu != lsu || !u.ends || u.refused) continue;
      in_blob = true;
      paths = u.paths;
    }
    if (!in_blob) {
      const std::optional<ConfigView> v = existing_config(config_file_path(dir_, sserver, lsu));
      if (!v) continue;
      for (const transferdrive& d : v->drives) paths.push_back(field(d.path));
    }
    for (const std::string& p : paths) {
      if (path_key(p) != path_key(path)) continue;
      advice_.push_back("drive removal " + shown(rm.value) + ": configuration " + shown(sserver) +
                        " / " + shown(lsu) + " still lists drive " + shown(path) +
                        "; remove it from the configuration too (gatewayctl td drive remove)");
      break;
    }
  }
}

void ApplyRun::apply_unit(UnitReport* r) {
  const ConfigUnit& u = *r->unit;
  const std::optional<ConfigView> before = existing_config(r->file);
  changes_->take_changes();
  calls_->take_last();
  tderrmsg err{};
  int32_t status = store_call([&] {
    return write_td_config_from_buf(u.blob.c_str(), dir_.c_str(), nullptr, nullptr, &err);
  });
  r->status = static_cast<uint32_t>(status);
  r->message = message_of(err);
  r->cause = calls_->take_last();
  const FileChange* config_change = nullptr;
  std::vector<FileChange> changes = changes_->take_changes();
  for (const FileChange& c : changes) {
    if (is_lock_file(c.path)) continue;
    if (c.path == r->file) {
      config_change = &c;
    } else if (fs::path(c.path).filename() == vader::store::kIdFile && !c.before && c.after) {
      r->new_id_files.push_back(c.path);
    } else {
      r->other.push_back(describe(c));
    }
  }
  if (status == 0 && dry_run_) {
    std::string full = space_short(changes);
    if (!full.empty()) {
      status = vader::store::kStatusSystemCallFailed;
      r->status = static_cast<uint32_t>(status);
      r->cause = full;
      r->new_id_files.clear();
      r->other.clear();
    }
  }
  if (status != 0) {
    // A stop signal that ended the store's lock wait: the store gave up
    // before it wrote anything of this configuration.
    if (int s = stop_signal()) {
      stopped_by_ = s;
      r->outcome = Outcome::kStopped;
      return;
    }
    r->outcome = Outcome::kRefused;
    refused_ = true;
    return;
  }
  if (config_change == nullptr) {
    r->outcome = Outcome::kUnchanged;
  } else if (!config_change->before) {
    r->outcome = Outcome::kNew;
  } else {
    r->outcome = Outcome::kChanged;
    ConfigView after;
    std::string message;
    if (before && read_config(r->file, &after, &message) == 0) {
      r->changes = changed_keys(*before, after);
    }
  }
}

}  // namespace

int32_t check_unit_names(const ConfigUnit& u, const std::string& dir, tderrmsg* err) {
  return vader::store::check_blob_names(u.blob.c_str(), dir.c_str(), err);
}

namespace {

// The store's names check of each configuration, in blob order, up to one
// that the store cannot follow to its end (there the store's own check
// stops too). The first configuration is checked as well: names are
// refused with more than one status (the name rule's, the file name's), and
// the store reports the first configuration's refusal before a later one's.
// A stop signal ends the check, and nothing is applied.
bool ApplyRun::names_pass() {
  for (UnitReport& r : units_) {
    if (!r.unit->ends) continue;
    if (r.unit->refused) break;
    tderrmsg err{};
    calls_->take_last();
    int32_t status = store_call([&] { return check_unit_names(*r.unit, dir_, &err); });
    r.cause = calls_->take_last();
    if (int s = stop_signal()) {
      stopped_by_ = s;
      for (UnitReport& u : units_) {
        if (u.unit->ends) u.outcome = Outcome::kStopped;
      }
      return false;
    }
    if (status == 0) continue;
    r.status = static_cast<uint32_t>(status);
    r.message = message_of(err);
    r.outcome = Outcome::kRefused;
    refused_ = true;
    return false;
  }
  return true;
}

void ApplyRun::apply_units() {
  if (!names_pass()) return;
  size_t total = 0;
  for (const UnitReport& r : units_) total += r.unit->ends ? 1 : 0;
  Progress progress(ctx_, dry_run_ ? "td plan" : "td apply", total > kProgressFrom ? total : 0,
                    Progress::kConfigurations);
  size_t done = 0;
  for (UnitReport& r : units_) {
    if (!r.unit->ends) continue;
    if (refused_) {
      r.outcome = Outcome::kNotReached;
      continue;
    }
    if (int s = stop_signal()) {
      stopped_by_ = s;
      r.outcome = Outcome::kStopped;
      continue;
    }
    apply_unit(&r);
    if (total > kProgressFrom) progress.update(++done);
  }
}

void ApplyRun::apply_removals(const std::string& blob) {
  for (const Removal& rm : layout_.drive_removals) {
    RemovalReport r;
    r.removal = &rm;
    r.of_drive = true;
    if (rm.fields.size() >= 5) r.expected.push_back(id_file_of(rm.fields[4]));
    removals_.push_back(r);
  }
  for (const Removal& rm : layout_.config_removals) {
    RemovalReport r;
    r.removal = &rm;
    if (rm.fields.size() >= 3) {
      std::string file = path_key(config_file_path(dir_, rm.fields[1], rm.fields[2]));
      r.expected.push_back(file);
      if (const std::optional<ConfigView> v = existing_config(file)) {
        for (size_t i = 0; i < v->drives.size() && static_cast<int32_t>(i) < v->config.tdlist;
             ++i) {
          r.expected.push_back(id_file_of(field(v->drives[i].path)));
        }
      }
    }
    removals_.push_back(r);
  }
  if (removals_.empty() || refused_) return;
  if (int s = stop_signal()) {
    stopped_by_ = s;
    return;
  }
  changes_->take_changes();
  calls_->take_last();
  tderrmsg err{};
  int32_t status =
      store_call([&] { return remove_transfer_drive_config(blob.c_str(), dir_.c_str(), &err); });
  removal_status_ = static_cast<uint32_t>(status);
  removal_message_ = message_of(err);
  removal_cause_ = calls_->take_last();
  for (const FileChange& c : changes_->take_changes()) {
    if (is_lock_file(c.path)) continue;
    bool assigned = false;
    if (!c.after) {
      for (RemovalReport& r : removals_) {
        if (std::find(r.expected.begin(), r.expected.end(), c.path) != r.expected.end() &&
            std::find(r.deletes.begin(), r.deletes.end(), c.path) == r.deletes.end()) {
          r.deletes.push_back(c.path);
          assigned = true;
          break;
        }
      }
    }
    if (!assigned) removal_other_.push_back(describe(c));
  }
  if (status != 0) refused_ = true;
}

// A signal outranks a refusal, and a refusal outranks warnings. Both report forms and a dry run
// share this order.
int ApplyRun::exit_code() const {
  if (stopped_by_ != 0) return kExitSignalBase + stopped_by_;
  if (refused_) return kExitFailed;
  return warnings_.empty() ? kExitDone : kExitPartial;
}

struct Counts {
  size_t configurations = 0;
  size_t applied = 0;
  size_t new_ = 0;
  size_t changed = 0;
  size_t unchanged = 0;
  // Leaves out the refused configuration: with 4 configurations, 2 applied, 1 refused and 1 not
  // reached, this is 1, while the JSON field not_applied is 2.
  size_t left = 0;  // not applied, not reached or stopped
};

Counts count(const std::vector<UnitReport>& units) {
  Counts c;
  for (const UnitReport& r : units) {
    ++c.configurations;
    if (applied(r.outcome)) ++c.applied;
    if (r.outcome == Outcome::kNew) ++c.new_;
    if (r.outcome == Outcome::kChanged) ++c.changed;
    if (r.outcome == Outcome::kUnchanged) ++c.unchanged;
    if (!applied(r.outcome) && r.outcome != Outcome::kRefused) ++c.left;
  }
  return c;
}

void ApplyRun::print_text() const {
  Counts c = count(units_);
  const bool failed = refused_;
  // A plan is the output asked for: -q leaves it whole. A quiet apply says
  // nothing when all went well.
  const bool quiet = ctx_.quiet() && !dry_run_;
  if (!quiet) {
    std::cout << (dry_run_ ? "plan for " : "applied to ") << shown(dir_)
              << (dry_run_ ? " (nothing is changed):\n" : ":\n");
    for (const UnitReport& r : units_) {
      std::cout << "  " << outcome_name(r.outcome) << " configuration " << name_of(*r.unit);
      if (r.outcome == Outcome::kRefused) {
        std::cout << ": " << status_string(*r.status)
                  << (r.message.empty() ? (r.cause.empty() ? "" : ": " + r.cause)
                                        : ": " + shown(r.message))
                  << '\n';
      } else if (r.outcome == Outcome::kNotApplied) {
        std::cout << ": " << r.reason << '\n';
      } else {
        std::cout << ": " << shown(r.file) << '\n';
      }
      for (const KeyChange& k : r.changes) std::cout << "    " << change_text(k) << '\n';
      for (const std::string& f : r.new_id_files)
        std::cout << "    new drive ID file " << shown(f) << '\n';
      for (const std::string& o : r.other) std::cout << "    " << o << '\n';
      if (ctx_.verbose() && !r.message.empty() && r.outcome != Outcome::kRefused) {
        std::cout << "    store: " << shown(r.message) << '\n';
      }
    }
    for (const RemovalReport& r : removals_) {
      std::cout << "  " << (r.of_drive ? "drive removal " : "configuration removal ")
                << shown(r.removal->value);
      if (!removal_status_) {
        std::cout << ": not reached\n";
        continue;
      }
      std::cout << ": ";
      if (r.deletes.empty()) std::cout << "deletes nothing";
      for (size_t i = 0; i < r.deletes.size(); ++i) {
        std::cout << (i == 0 ? "deletes " : ", ") << shown(r.deletes[i]);
      }
      std::cout << '\n';
    }
    for (const std::string& o : removal_other_) std::cout << "  removals: " << o << '\n';
    if (removal_status_ && *removal_status_ != 0) {
      std::cout << "  refused removals: " << status_string(*removal_status_)
                << (removal_message_.empty() ? "" : ": " + shown(removal_message_)) << '\n';
    } else if (ctx_.verbose() && !removal_message_.empty()) {
      std::cout << "  store: " << shown(removal_message_) << '\n';
    }
  }
  if (quiet && !failed && stopped_by_ == 0 && warnings_.empty()) return;
  std::string removals = std::to_string(removals_.size()) + " removals";
  if (stopped_by_ != 0) {
    std::cout << "applied " << c.applied << " of " << c.configurations
              << " configurations; stopped by " << signal_name(stopped_by_) << ": " << c.left
              << " configurations" << (removals_.empty() ? "" : " and the blob's " + removals)
              << " not applied\n";
    return;
  }
  std::string done;
  if (c.configurations > 0) {
    done = std::string(dry_run_ ? "write " : "") + std::to_string(c.applied) + " of " +
           std::to_string(c.configurations) + " configurations (" + std::to_string(c.new_) +
           " new, " + std::to_string(c.changed) + " changed, " + std::to_string(c.unchanged) +
           " unchanged)";
  }
  if (!removals_.empty()) {
    if (removal_status_ && *removal_status_ == 0) {
      done += (done.empty() ? "" : " and ") + std::string(dry_run_ ? "carry out " : "") + removals;
    } else {
      done += (done.empty() ? "no configurations; " : "; ") + removals + " not carried out";
    }
  }
  if (done.empty()) done = "nothing";
  std::cout << (dry_run_ ? "applying would " : "applied ") << done;
  uint32_t status = 0;
  for (const UnitReport& r : units_) {
    if (r.outcome == Outcome::kRefused) status = *r.status;
  }
  if (removal_status_ && *removal_status_ != 0) status = *removal_status_;
  std::cout << ": " << status_string(status) << '\n';
}

void ApplyRun::print_json_report() const {
  Json configs = Json::array();
  for (const UnitReport& r : units_) {
    Json changes = Json::array();
    for (const KeyChange& k : r.changes) changes.push_back(change_json(k));
    Json ids = Json::array();
    for (const std::string& f : r.new_id_files) ids.push_back(text_json(f));
    Json other = Json::array();
    for (const std::string& o : r.other) other.push_back(o);
    configs.push_back(Json{{"stype", text_json(r.unit->stype)},
                           {"sserver", text_json(r.unit->sserver)},
                           {"lsu", text_json(r.unit->lsu)},
                           {"file", text_json(r.file)},
                           {"outcome", outcome_name(r.outcome)},
                           {"changes", changes},
                           {"new_id_files", ids},
                           {"other_changes", other},
                           {"status", r.status ? status_json(*r.status) : Json()},
                           {"message", r.message.empty() ? Json() : text_json(r.message)},
                           {"cause", r.cause.empty() ? Json() : Json(r.cause)},
                           {"reason", r.reason.empty() ? Json() : Json(r.reason)}});
  }
  Json removals = Json::array();
  for (const RemovalReport& r : removals_) {
    Json deletes = Json::array();
    for (const std::string& f : r.deletes) deletes.push_back(text_json(f));
    removals.push_back(Json{{"kind", r.of_drive ? "drive" : "configuration"},
                            {"value", text_json(r.removal->value)},
                            {"carried_out", removal_status_.has_value()},
                            {"deletes", deletes}});
  }
  Json other = Json::array();
  for (const std::string& o : removal_other_) other.push_back(o);
  Counts c = count(units_);
  Json warnings = Json::array();
  for (const std::string& w : warnings_) warnings.push_back(w);
  for (const std::string& w : advice_) warnings.push_back(w);
  print_json(
      Json{{"dir", text_json(dir_)},
           {"dry_run", dry_run_},
           {"configurations", configs},
           {"removals", removals},
           {"removal_other_changes", other},
           {"removal_status", removal_status_ ? status_json(*removal_status_) : Json()},
           {"removal_message", removal_message_.empty() ? Json() : text_json(removal_message_)},
           {"removal_cause", removal_cause_.empty() ? Json() : Json(removal_cause_)},
           {"warnings", warnings},
           {"summary", Json{{"configurations", c.configurations},
                            {"applied", c.applied},
                            {"new", c.new_},
                            {"changed", c.changed},
                            {"unchanged", c.unchanged},
                            {"not_applied", c.configurations - c.applied},
                            {"removals", removals_.size()}}},
           {"stopped_by", stopped_by_ != 0 ? Json(signal_name(stopped_by_)) : Json()},
           {"exit_code", exit_code()}});
}

int ApplyRun::run(const std::string& blob, bool json) {
  layout_ = read_layout(blob);
  check_layout();
  removal_warnings();
  vader::platform::Env* below = &vader::platform::env();
  std::unique_ptr<RecordingEnv> recording;
  std::unique_ptr<DryRunEnv> dry;
  vader::platform::Env* env;
  if (dry_run_) {
    dry = std::make_unique<DryRunEnv>(below);
    changes_ = dry.get();
    env = dry.get();
  } else {
    recording = std::make_unique<RecordingEnv>(below);
    changes_ = recording.get();
    env = recording.get();
  }
  // Above the backend that records or lays over the changes, so that the
  // failures it makes itself (a dry run's refusals) are seen too.
  FailedCallEnv calls(env);
  calls_ = &calls;
  with_env(&calls, [&] {
    apply_units();
    apply_removals(blob);
  });
  for (const UnitReport& r : units_) {
    if (r.outcome == Outcome::kRefused) fail(*r.status, r.detail());
  }
  if (removal_status_ && *removal_status_ != 0) {
    fail(*removal_status_,
         removal_message_.empty()
             ? "the blob's removals" + (removal_cause_.empty() ? "" : ": " + removal_cause_)
             : shown(removal_message_));
  }
  for (const std::string& w : warnings_) warn(w);
  for (const std::string& w : advice_) warn(w);
  if (json) {
    print_json_report();
  } else {
    print_text();
  }
  return exit_code();
}

}  // namespace

int apply_blob(const Context& ctx, const std::string& dir, const std::string& blob, bool dry_run,
               bool json) {
  ApplyRun run(ctx, dir, dry_run);
  return run.run(blob, json);
}

namespace {

struct ApplyArgs {
  std::string dir;
  std::string source;
  bool dry_run = false;
  bool json = false;
};

int run_apply(const Context& ctx, const ApplyArgs& a, bool dry_run) {
  std::string blob;
  if (int rc = read_input(a.source, &blob)) return rc;
  return apply_blob(ctx, a.dir, blob, dry_run, a.json);
}

// Options common to both commands. The parser writes into the ApplyArgs later, so the object must
// still exist when the command line is parsed.
void add_apply_options(CLI::App* cmd, ApplyArgs* a) {
  cmd->add_option("DIR", a->dir, "configuration directory")->required();
  cmd->add_option("FILE", a->source, "file holding the blob, or - for standard input")->required();
  add_json_flag(cmd, &a->json);
}

}  // namespace

Runner define_td_apply(CLI::App* apply, const Context& ctx) {
  auto a = std::make_shared<ApplyArgs>();
  add_apply_options(apply, a.get());
  apply->add_flag("--dry-run", a->dry_run,
                  "show what applying would do, and change nothing (as td plan)");
  return {{}, &a->dir, [a, &ctx] { return run_apply(ctx, *a, a->dry_run); }};
}

Runner define_td_plan(CLI::App* plan, const Context& ctx) {
  auto p = std::make_shared<ApplyArgs>();
  add_apply_options(plan, p.get());
  return {{}, &p->dir, [p, &ctx] { return run_apply(ctx, *p, true); }};
}

}  // namespace gatewayctl
