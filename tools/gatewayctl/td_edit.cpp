// td add, td set, td drive add, td drive remove, td remove: configurations
// by name, without writing a blob by hand.
//
//   td add DIR SSERVER LSU --stype TYPE [--mode N ...] [--drive PATH[=DESCRIPTION]]...
//   td set DIR SSERVER LSU KEY=VALUE...
//   td drive add DIR SSERVER LSU PATH[=DESCRIPTION]
//   td drive remove DIR SSERVER LSU PATH
//   td remove DIR SSERVER LSU
//
// Each command reads the configuration as it is (read_named_config), makes
// the configuration it asks for as a record, has the store encode the
// record (write_td_var_to_buf, with the store's own entry templates) and
// hands that blob to td apply's path (apply_blob): the same plan with
// --dry-run, the same report, JSON, stop signals and exit codes. Fields are
// named by the store's key table ("mode" or "TDC:mode"), as td show's JSON
// names them. A drive removal adds the store's removal entry for the
// drive's ID file after the configuration without it; a configuration
// removal is the store's removal entry for the whole configuration.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "blob_layout.h"
#include "changes.h"
#include "commands.h"
#include "common.h"
#include "common/text.h"
#include "config_read.h"
#include "exit_codes.h"
#include "output.h"
#include "store/fields.h"
#include "store/id_files.h"
#include "store/layout.h"
#include "store/records.h"
#include "td_apply.h"
#include "td_view.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;
using vader::store::Field;
using vader::store::KeyField;

constexpr char kKeyPrefix[] = "TDC:";
// The removal entries' value: fields separated by "|", empty ones dropped;
// an empty storage server type is given as this, so that the fields keep
// their places.
constexpr char kNoType[] = "-";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name of a key as td show's JSON prints it: "TDC:localcachemode" is
// "localcachemode", "TDC:LSU" is "lsu".
std::string key_name(std::string_view key) {
  return lower(std::string(key.substr(sizeof kKeyPrefix - 1)));
}

// The keys a command may set: the configuration's storage server type and
// its numbers. The storage server and LSU name the file (td add and td
// remove make and remove it); TDC:tdlist counts the drives (td drive).
bool settable(const KeyField& k) {
  if (k.field.kind == Field::kConfigText) return k.key == "TDC:stype";
  return k.field.kind == Field::kConfigInt && k.key != "TDC:tdlist";
}

const KeyField* key_named(const std::vector<KeyField>& keys, const std::string& name) {
  for (const KeyField& k : keys) {
    if (lower(name) == lower(std::string(k.key)) || lower(name) == key_name(k.key)) return &k;
  }
  return nullptr;
}

std::string settable_names() {
  std::string names;
  for (const KeyField& k : vader::store::key_fields()) {
    if (settable(k)) names += (names.empty() ? "" : ", ") + key_name(k.key);
  }
  return names;
}

// A value the blob can carry: entries end at ",".
int check_value(const std::string& command, const std::string& what, const std::string& value) {
  if (value.find(',') != std::string::npos) {
    return usage_error(command + ": " + what + " \"" + shown(value) +
                       "\" holds a \",\": a blob entry's value ends at the first \",\"");
  }
  return 0;
}

// Sets a settable key through the store's key table, after the checks the
// store does not make: a number is a decimal 32-bit number.
int set_key(const std::string& command, const KeyField& k, const std::string& value,
            transferdrive_config* config) {
  if (int rc = check_value(command, key_name(k.key), value)) return rc;
  if (k.field.kind == Field::kConfigInt && !plain_int(value)) {
    return usage_error(command + ": " + key_name(k.key) + " takes a decimal number, not \"" +
                       shown(value) + "\"");
  }
  if (k.field.kind == Field::kConfigText && value.empty()) {
    return usage_error(command + ": " + key_name(k.key) + " must not be empty");
  }
  vader::store::apply_td_key(k.key, value, config);
  return 0;
}

struct DriveArg {
  std::string path;
  std::string description;
};

// PATH[=DESCRIPTION]: the first "=" ends the path.
DriveArg drive_arg(const std::string& word) {
  size_t eq = word.find('=');
  if (eq == std::string::npos) return DriveArg{word, ""};
  return DriveArg{word.substr(0, eq), word.substr(eq + 1)};
}

int check_drive(const std::string& command, const DriveArg& d) {
  if (d.path.empty()) return usage_error(command + ": a drive needs a path");
  if (int rc = check_value(command, "drive path", d.path)) return rc;
  if (int rc = check_value(command, "drive description", d.description)) return rc;
  if (d.path.find('|') != std::string::npos) {
    return usage_error(command + ": drive path \"" + shown(d.path) +
                       "\" holds a \"|\", which a drive removal could not name");
  }
  if (d.path[0] != '/') {
    return usage_error(command + ": drive path \"" + shown(d.path) +
                       "\" is relative; give the whole path (the service's working directory is "
                       "not yours)");
  }
  return 0;
}

// The record of a view, with a drive list of its own; freed by the holder.
struct Record {
  transferdrive_config config{};
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { free_tdlist(config.drives); }

  void add_drive(const transferdrive& d) {
    transferdrive* node = new_transferdrive_copy_of(d);
    transferdrive** at = &config.drives;
    while (*at != nullptr) at = &(*at)->next;
    *at = node;
    ++config.tdlist;
  }

 private:
  static transferdrive* new_transferdrive_copy_of(const transferdrive& d) {
    auto* node = static_cast<transferdrive*>(std::calloc(1, sizeof(transferdrive)));
    if (node == nullptr) throw std::bad_alloc();
    copy_td(&d, node);
    return node;
  }
};

void fill_record(const ConfigView& view, Record* r) {
  r->config = view.config;
  r->config.drives = nullptr;
  r->config.tdlist = 0;
  for (const transferdrive& d : view.drives) r->add_drive(d);
}

transferdrive new_drive(const DriveArg& a, int32_t sequence) {
  transferdrive d{};
  vader::copy_field(d.path, a.path);
  vader::copy_field(d.id, vader::store::kNoDriveId);  // validation gives the drive its ID
  vader::copy_field(d.description, a.description);
  d.tdstate = 0;
  d.sequence = sequence;
  return d;
}

// The record as the store's entries (write_td_var_to_buf), in an area that
// grows while the store says that they do not fit.
int encode(const transferdrive_config& config, std::string* blob) {
  for (uint64_t size = 64 * 1024;; size *= 4) {
    std::unique_ptr<char[]> area(new char[size]);
    area[0] = '\0';
    uint64_t room = size;
    int32_t status = write_td_var_to_buf(area.get(), room, &config);
    if (status == 0) {
      blob->assign(area.get());
      return 0;
    }
    if (status != static_cast<int32_t>(vader::kStatusOutOfSpace) || size > (64u << 20)) {
      return fail(static_cast<uint32_t>(status),
                  "write_td_var_to_buf: the configuration as a blob");
    }
  }
}

std::string removal_entry(const char* key, const std::string& value) {
  return std::string("name=") + key + ",description=" + key_name(key) +
         ",type=string,value=" + value + ",fixed=n;";
}

std::string type_field(const transferdrive_config& c) {
  return c.stype[0] == '\0' ? std::string(kNoType) : field(c.stype);
}

// Names as arguments: the store refuses what would leave the directory;
// what the blob cannot carry is refused here.
int check_names(const std::string& command, const std::string& sserver, const std::string& lsu) {
  for (const std::string* n : {&sserver, &lsu}) {
    if (n->empty()) return usage_error(command + ": storage server and LSU must not be empty");
    if (int rc = check_value(command, n == &sserver ? "storage server" : "LSU", *n)) return rc;
    if (n->find('|') != std::string::npos) {
      return usage_error(command + ": \"" + shown(*n) +
                         "\" holds a \"|\", which a removal entry could not name");
    }
  }
  return 0;
}

// The configuration a change starts from; a missing, unreadable or foreign
// one is refused with what is wrong. The directory is known to exist.
int existing(const std::string& dir, const std::string& sserver, const std::string& lsu,
             NamedConfig* c) {
  *c = read_named_config(dir, sserver, lsu);
  if (c->state != ConfigState::kRead) return fail_config(*c);
  return 0;
}

struct Common {
  std::string dir;
  std::string sserver;
  std::string lsu;
  bool dry_run = false;
  bool json = false;
};

void add_common(CLI::App* cmd, Common* c) {
  cmd->add_option("DIR", c->dir, "configuration directory")->required();
  cmd->add_option("SSERVER", c->sserver, "storage server")->required();
  cmd->add_option("LSU", c->lsu, "LSU")->required();
}

void add_flags(CLI::App* cmd, Common* c) {
  cmd->add_flag("--dry-run", c->dry_run, "show what the change would do, and change nothing");
  add_json_flag(cmd, &c->json);
}

int apply(const Context& ctx, const Common& c, const std::string& blob) {
  return apply_blob(ctx, c.dir, blob, c.dry_run, c.json);
}

// --- td add --------------------------------------------------------------------

struct AddArgs : Common {
  std::shared_ptr<const std::vector<KeyField>> keys;
  std::string stype;
  std::vector<std::pair<const KeyField*, std::string>> numbers;
  std::vector<std::string> drives;
};

constexpr char kAdd[] = "gatewayctl td add";

int run_add(const Context& ctx, AddArgs& a) {
  const std::string command = kAdd;
  Record r;
  vader::copy_field(r.config.sserver, a.sserver);
  vader::copy_field(r.config.LSU, a.lsu);
  const std::vector<KeyField> keys = vader::store::key_fields();
  if (int rc = set_key(command, *key_named(keys, "stype"), a.stype, &r.config)) return rc;
  for (const auto& [key, value] : a.numbers) {
    if (!value.empty()) {
      if (int rc = set_key(command, *key, value, &r.config)) return rc;
    }
  }
  std::vector<std::string> paths;
  for (const std::string& word : a.drives) {
    DriveArg d = drive_arg(word);
    if (int rc = check_drive(command, d)) return rc;
    if (std::find(paths.begin(), paths.end(), path_key(d.path)) != paths.end()) {
      return usage_error(command + ": drive " + shown(d.path) + " is given twice");
    }
    paths.push_back(path_key(d.path));
    r.add_drive(new_drive(d, r.config.tdlist + 1));
  }
  const std::string file = config_file_path(a.dir, a.sserver, a.lsu);
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    return fail(vader::kStatusInvalidArgument,
                "configuration " + shown(a.sserver) + " / " + shown(a.lsu) + " exists already (" +
                    shown(file) +
                    "); change it with gatewayctl td set and td drive, or remove it "
                    "with gatewayctl td remove");
  }
  std::string blob;
  if (int rc = encode(r.config, &blob)) return rc;
  return apply(ctx, a, blob);
}

// --- td set --------------------------------------------------------------------

struct SetArgs : Common {
  std::vector<std::string> assignments;
  // The assignments as check_set found them, for run_set.
  std::vector<KeyField> keys;
  std::vector<std::pair<const KeyField*, std::string>> sets;
};

constexpr char kSet[] = "gatewayctl td set";

// Every assignment is checked before the configuration is read.
int check_set(SetArgs& a) {
  const std::string command = kSet;
  a.keys = vader::store::key_fields();
  const std::vector<KeyField>& keys = a.keys;
  std::vector<std::pair<const KeyField*, std::string>>& sets = a.sets;
  sets.clear();
  for (const std::string& word : a.assignments) {
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      return usage_error(command + ": \"" + shown(word) +
                         "\" is not KEY=VALUE; keys: " + settable_names());
    }
    std::string name = word.substr(0, eq);
    const KeyField* k = key_named(keys, name);
    if (k == nullptr || !settable(*k)) {
      std::string why;
      if (k != nullptr && k->field.of_drive()) {
        why = " (a drive's field: gatewayctl td drive remove and td drive add)";
      } else if (k != nullptr && k->key == "TDC:tdlist") {
        why = " (the number of drives: gatewayctl td drive add and td drive remove)";
      } else if (k != nullptr) {
        why = " (it names the file: gatewayctl td add and td remove)";
      } else {
        std::vector<std::string> names;
        for (const KeyField& kf : keys) {
          if (settable(kf)) names.push_back(key_name(kf.key));
        }
        std::string n = nearest(lower(name), names);
        if (!n.empty()) why = "; did you mean \"" + n + "\"?";
      }
      return usage_error(command + ": \"" + shown(name) + "\" cannot be set" + why +
                         "; keys: " + settable_names());
    }
    sets.emplace_back(k, word.substr(eq + 1));
  }
  Record probe;
  for (const auto& [k, value] : sets) {
    if (int rc = set_key(command, *k, value, &probe.config)) return rc;
  }
  return 0;
}

int run_set(const Context& ctx, const SetArgs& a) {
  const std::string command = kSet;
  NamedConfig c;
  if (int rc = existing(a.dir, a.sserver, a.lsu, &c)) return rc;
  Record r;
  fill_record(c.view, &r);
  for (const auto& [k, value] : a.sets) set_key(command, *k, value, &r.config);
  std::string blob;
  if (int rc = encode(r.config, &blob)) return rc;
  return apply(ctx, a, blob);
}

// --- td drive add, td drive remove -------------------------------------------

struct DriveArgs : Common {
  std::string drive;
};

constexpr char kDriveAdd[] = "gatewayctl td drive add";

int run_drive_add(const Context& ctx, const DriveArgs& a) {
  DriveArg d = drive_arg(a.drive);
  NamedConfig c;
  if (int rc = existing(a.dir, a.sserver, a.lsu, &c)) return rc;
  int32_t sequence = 0;
  for (const transferdrive& t : c.view.drives) {
    if (path_key(field(t.path)) == path_key(d.path)) {
      return fail(vader::kStatusInvalidArgument, "configuration " + shown(a.sserver) + " / " +
                                                     shown(a.lsu) + " lists drive " +
                                                     shown(d.path) + " already");
    }
    sequence = std::max(sequence, t.sequence);
  }
  Record r;
  fill_record(c.view, &r);
  r.add_drive(new_drive(d, sequence + 1));
  std::string blob;
  if (int rc = encode(r.config, &blob)) return rc;
  return apply(ctx, a, blob);
}

int run_drive_remove(const Context& ctx, const DriveArgs& a) {
  NamedConfig c;
  if (int rc = existing(a.dir, a.sserver, a.lsu, &c)) return rc;
  Record r;
  r.config = c.view.config;
  r.config.drives = nullptr;
  r.config.tdlist = 0;
  const transferdrive* removed = nullptr;
  std::string listed;
  for (const transferdrive& t : c.view.drives) {
    listed += (listed.empty() ? "" : ", ") + shown(field(t.path));
    if (removed == nullptr && path_key(field(t.path)) == path_key(a.drive)) {
      removed = &t;
      continue;
    }
    r.add_drive(t);
  }
  if (removed == nullptr) {
    return fail(vader::kStatusInvalidArgument,
                "configuration " + shown(a.sserver) + " / " + shown(a.lsu) + " lists no drive " +
                    shown(a.drive) +
                    (listed.empty() ? "; it has no drives" : "; its drives: " + listed));
  }
  std::string blob;
  if (int rc = encode(r.config, &blob)) return rc;
  // The drive's ID file goes with it, when it has one: the store deletes it
  // after checking that it is this configuration's.
  const std::string id = field(removed->id);
  const std::string path = field(removed->path);
  std::error_code ec;
  if (id != vader::store::kNoDriveId &&
      fs::symlink_status(vader::store::path_in(path, vader::store::kIdFile), ec).type() !=
          fs::file_type::not_found) {
    blob += removal_entry("TDC:TDremove", type_field(c.view.config) + "|" + a.sserver + "|" +
                                              a.lsu + "|" + id + "|" + path);
  } else {
    note(ctx, "drive " + shown(path) +
                  " has no ID file of this configuration; nothing is deleted there");
  }
  return apply(ctx, a, blob);
}

// --- td remove -------------------------------------------------------------------

int run_remove(const Context& ctx, const Common& a) {
  NamedConfig c;
  if (int rc = existing(a.dir, a.sserver, a.lsu, &c)) return rc;
  return apply(ctx, a,
               removal_entry("TDC:TDconfigremove",
                             type_field(c.view.config) + "|" + a.sserver + "|" + a.lsu));
}

}  // namespace

Runner define_td_add(CLI::App* add, const Context& ctx) {
  auto a = std::make_shared<AddArgs>();
  add_common(add, a.get());
  add->add_option("--stype", a->stype, "storage server type, such as amazon_raw")
      ->required()
      ->type_name("TYPE");
  // The options keep pointers into the key table's list, which lives as
  // long as the options do.
  auto keys = std::make_shared<const std::vector<KeyField>>(vader::store::key_fields());
  a->keys = keys;
  for (const KeyField& k : *keys) {
    if (!settable(k) || k.field.kind != Field::kConfigInt) continue;
    a->numbers.emplace_back(&k, "");
  }
  for (auto& [key, value] : a->numbers) {
    add->add_option("--" + key_name(key->key), value,
                    std::string(key->key) + " (a number; default 0)")
        ->type_name("N");
  }
  add->add_option("--drive", a->drives,
                  "a drive: its directory's whole path, and after \"=\" a description; give it "
                  "once for each drive")
      ->type_name("PATH[=DESCRIPTION]");
  add_flags(add, a.get());
  return {[a] { return check_names(kAdd, a->sserver, a->lsu); }, &a->dir,
          [a, &ctx] { return run_add(ctx, *a); }};
}

Runner define_td_set(CLI::App* set, const Context& ctx) {
  auto s = std::make_shared<SetArgs>();
  add_common(set, s.get());
  set->add_option(
         "KEY=VALUE", s->assignments,
         "a field and its new value; keys as td show --json names them: " + settable_names())
      ->required();
  add_flags(set, s.get());
  return {[s] { return check_set(*s); }, &s->dir, [s, &ctx] { return run_set(ctx, *s); }};
}

Runner define_td_drive_add(CLI::App* dadd, const Context& ctx) {
  auto da = std::make_shared<DriveArgs>();
  add_common(dadd, da.get());
  dadd->add_option("PATH", da->drive,
                   "the drive's directory, whole path, and after \"=\" a description")
      ->required();
  add_flags(dadd, da.get());
  return {[da] { return check_drive(kDriveAdd, drive_arg(da->drive)); }, &da->dir,
          [da, &ctx] { return run_drive_add(ctx, *da); }};
}

Runner define_td_drive_remove(CLI::App* drem, const Context& ctx) {
  auto dr = std::make_shared<DriveArgs>();
  add_common(drem, dr.get());
  drem->add_option("PATH", dr->drive, "the drive's directory, as td show prints it")->required();
  add_flags(drem, dr.get());
  return {{}, &dr->dir, [dr, &ctx] { return run_drive_remove(ctx, *dr); }};
}

Runner define_td_remove(CLI::App* remove, const Context& ctx) {
  auto r = std::make_shared<Common>();
  add_common(remove, r.get());
  add_flags(remove, r.get());
  return {{}, &r->dir, [r, &ctx] { return run_remove(ctx, *r); }};
}

}  // namespace gatewayctl
