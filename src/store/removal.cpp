// Configuration removal: the blob's drive removals ("TDC:TDremove") delete a
// drive's ID file once it has been checked against the blob; its
// configuration removals ("TDC:TDconfigremove") delete the ID files of a
// configuration's drives and then its configuration file. All drive removals
// run before any configuration removal, whatever their order in the blob.
//
// Nothing is deleted unchecked: an ID file goes only when its lines name the
// drive's ID, storage server and LSU, read and deleted through one handle of
// the drive's directory (id_files.h); a configuration file goes only when it
// names the storage server and LSU of the removal (or names none).
//
// Nothing is reported done that is not: a checked ID file of a drive
// removal, or a configuration file, that cannot be deleted ends the removal
// with the error number and a message naming it.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "store/config_file.h"
#include "store/files.h"
#include "store/id_files.h"
#include "store/intent.h"
#include "store/layout.h"
#include "store/lock.h"
#include "store/messages.h"
#include "store/name_rule.h"
#include "store/records.h"
#include "store/scan.h"
#include "store/texts.h"
#include "vaderavovoririz/status.h"

namespace vader::store {
namespace {

using platform::env;

constexpr char kLabel[] = "remove_transfer_drive_config";
constexpr char kDriveRemoval[] = "TDC:TDremove";
constexpr char kConfigRemoval[] = "TDC:TDconfigremove";
constexpr size_t kMaxFields = 5;

// Fields of a removal value; the position of each is its number minus one.
enum Field { kStype, kServer, kLsu, kDriveId, kDrivePath };

struct RemovalKind {
  const char* prefix;
  size_t fields_used;  // fewer than this are refused
  bool of_drive;       // deletes an ID file, else a configuration
};
constexpr RemovalKind kDriveKind{kDriveRemoval, 5, true};
constexpr RemovalKind kConfigKind{kConfigRemoval, 3, false};

// The three lines of an ID file that a drive removal checks, in file order.
struct IdLineCheck {
  Field field;
  const char* mismatch;  // label, path, line as read, expected text
};
constexpr IdLineCheck kIdLineChecks[] = {
    {kDriveId, "%s: Delete : Transfer Drive ID for path [%s] mismatch [(file)%s (blob)%s]"},
    {kServer,
     "%s: Delete : Transfer Drive storage server for path [%s] mismatch [(file)%s (blob)%s]"},
    {kLsu, "%s: Delete : Transfer Drive lsu for path [%s] mismatch [(file)%s (blob)%s]"},
};

constexpr char kDriveRemoved[] = "Delete : Removing Transfer Drive ID file for drive [%s] ID [%s] ";
constexpr char kConfigRemoved[] = "Delete : Removing Transfer Drive config [%s] for [%s / %s / %s]";
constexpr char kBadValue[] = "%s: Invalid value [%s] for [%s]";
// What lies at a drive removal's ID file name is no ID file (label, name).
constexpr char kIdFileNotPlain[] =
    "%s: Delete : Transfer Drive ID file [%s] is not a regular file with one link of at most "
    "4096 bytes";
// A checked ID file or a configuration file that could not be deleted
// (label, file, error number, its text).
constexpr char kNotDeleted[] = "%s: Delete : File [%s] could not be deleted: error [%d : %s]";
// A drive removal's ID file that another file replaced between its check
// and its deletion (label, ID file name).
constexpr char kIdFileReplaced[] =
    "%s: Delete : Transfer Drive ID file [%s] was replaced while it was removed; it stays";
// A configuration's drive whose ID file stays (label, ID file name, drive ID,
// storage server, LSU).
constexpr char kIdFileKept[] =
    "%s: Delete : Transfer Drive ID file [%s] kept: it is not the one of drive [%s] of [%s / %s]";

struct Removal {
  std::string key;
  std::string value;
  std::vector<std::string> fields;
  std::string file;  // the ID file or the configuration file it deletes
  std::string name;  // a configuration file's name in the directory
};

// Collects the blob's removals of one kind, in blob order, and refuses the
// whole blob when one of them is malformed, before anything is deleted.
int32_t collect(const char* blob, const char* dir, const RemovalKind& kind, tderrmsg* err,
                std::vector<Removal>* out) {
  EntryScanner scan(blob);
  Removal r;
  for (;;) {
    EntryScanner::Result result = scan.next(kind.prefix, &r.key, &r.value);
    if (result == EntryScanner::kEnd) return 0;
    if (result == EntryScanner::kTooLong) {
      set_message(err, kMsgEntryTooLong, kLabel, r.key.c_str());
      return kStatusOutOfSpace;
    }
    r.fields = blob::removal_fields(r.value);
    if (r.fields.size() < kind.fields_used || r.fields.size() > kMaxFields) {
      set_message(err, kBadValue, kLabel, r.value.c_str(), r.key.c_str());
      return kStatusInvalidArgument;
    }
    // The name rule (name_rule.h), for the names that the removal compares.
    if (const char* breach = name_rule_breach(r.fields[kServer], r.fields[kLsu])) {
      const std::string named = r.key + (breach == kServerKey ? " storage server" : " LSU");
      set_message(err, kMsgNameRule, kLabel, named.c_str());
      return kStatusOutOfSpace;
    }
    if (kind.of_drive) {
      if (!id_file_name(r.fields[kDrivePath].c_str(), &r.file)) {
        const std::string whole = path_in(r.fields[kDrivePath], kIdFile);
        set_message(err, kMsgNameTooLong, kLabel, whole.c_str());
        return kStatusOutOfSpace;
      }
    } else {
      int32_t status = config_file_name(dir, r.fields[kServer].c_str(), r.fields[kLsu].c_str(),
                                        kRemovalConfigNameMax, kLabel, err, &r.file);
      if (status != 0) return status;
      r.name = r.file.substr(env().path_directory(r.file).size());
    }
    out->push_back(r);
  }
}

// True when the configuration of the removal's storage server and LSU in
// dir lists the drive (its path and ID). A configuration that cannot be
// read lists nothing.
bool config_lists_drive(const char* dir, const Removal& r) {
  std::string path;
  tderrmsg unused{};
  if (config_file_name(dir, r.fields[kServer].c_str(), r.fields[kLsu].c_str(), kConfigNameMax,
                       kLabel, &unused, &path) != 0) {
    return false;
  }
  DirFile file(path);
  if (file.dir_error != 0) return false;
  const ListedDrives listed =
      listed_drives(file.dir.get(), file.path, file.name, r.fields[kServer], r.fields[kLsu], false);
  return listed.drives.count({r.fields[kDrivePath], r.fields[kDriveId]}) != 0;
}

// Deletes a drive's ID file once its three lines match the removal. A
// drive whose directory is there without an ID file, and that its
// configuration no longer lists, is removed already (a removal done once
// more, after a stop between a configuration and its removals): that is
// success, so the same blob applied again converges.
int32_t remove_drive(const Removal& r, const char* dir, tderrmsg* err) {
  const std::string& path = r.fields[kDrivePath];
  const IdOwner owner{r.fields[kDriveId], r.fields[kServer], r.fields[kLsu]};
  IdRemoval result = remove_owned_id_file(path, owner);
  if (result.error == ENOENT && result.dir_opened && !config_lists_drive(dir, r)) {
    set_message(err, kDriveRemoved, path.c_str(), r.fields[kDriveId].c_str());
    return 0;
  }
  if (result.error == kNotPlainFile) {
    set_message(err, kIdFileNotPlain, kLabel, r.file.c_str());
    return kStatusInvalidArgument;
  }
  if (result.replaced) {
    // What lies at the name now was never checked: it stays.
    set_message(err, kIdFileReplaced, kLabel, r.file.c_str());
    return kStatusInvalidArgument;
  }
  if (result.verified && !result.deleted) {
    // It names the drive, and stays: the removal is not done.
    set_message(err, kNotDeleted, kLabel, r.file.c_str(), result.error,
                env().error_text(result.error).c_str());
    return result.error;
  }
  if (result.error != 0) return result.error;
  if (result.mismatch >= 0) {
    const IdLineCheck& check = kIdLineChecks[result.mismatch];
    set_message(err, check.mismatch, kLabel, path.c_str(), result.line.c_str(),
                r.fields[check.field].c_str());
    return kStatusInvalidArgument;
  }
  set_message(err, kDriveRemoved, path.c_str(), r.fields[kDriveId].c_str());
  return 0;
}

// Deletes the ID files of a configuration's drives and its file. The
// configuration file's lock is held throughout, so a write of the same
// configuration cannot come in between reading its drives and deleting it.
// A lock that cannot be created ends the removal with its error number,
// before anything is deleted; so does a file of another configuration, and
// one that the system fails to read. A configuration file that cannot be
// deleted ends it with the error number, after its drives' ID files.
int32_t remove_config(platform::DirHandle dir, int dir_error, const Removal& r, tderrmsg* err) {
  const std::string& sserver = r.fields[kServer];
  const std::string& lsu = r.fields[kLsu];
  set_message(err, kConfigRemoved, r.file.c_str(), r.fields[kStype].c_str(), sserver.c_str(),
              lsu.c_str());
  // The removal's intent record (intent.h): a leftover one is finished
  // first; this removal's names its ID files before any goes.
  IntentScope intent(dir, dir_error, r.file, r.name);
  if (dir_error == 0 && intent.error() != 0) return intent.fail(kLabel, err);
  auto remove = [&](FileLock&) -> int32_t {
    transferdrive_config config{};
    // A file that is not there, is no regular file or holds an invalid
    // line leaves the reader's message and the drives read (none, or those
    // before the invalid line). One that the system fails to read ends the
    // removal with the error, before anything is deleted: deleting it would
    // lose the only list of the drives whose ID files are to go.
    int read_error = 0;
    read_config_holding_lock(dir, r.file, r.name, &config, err, &read_error);
    if (read_error != 0 && read_error != ENOENT && read_error != kNotPlainFile) {
      clear_td_config(&config);
      return read_error;
    }
    if (foreign_config(config, sserver, lsu)) {
      set_message(err, kMsgForeignConfig, kLabel, r.file.c_str(), config.sserver, config.LSU,
                  sserver.c_str(), lsu.c_str());
      clear_td_config(&config);
      return kStatusInvalidArgument;
    }
    IntentRecord record{r.name, sserver, lsu, {}};
    int32_t listed = 0;
    for (const transferdrive* d = config.drives; d != nullptr && listed < config.tdlist;
         d = d->next, ++listed) {
      record.entries.push_back(IntentEntry{false, std::string(field_text(d->id)), std::string(),
                                           std::string(field_text(d->path))});
    }
    if (const int e = intent.write(record); e != 0) {
      const std::string record_path = env().path_directory(r.file) + intent_name(r.name);
      set_message(err, kMsgWriteFailed, kLabel, record_path.c_str(), e,
                  env().error_text(e).c_str());
      clear_td_config(&config);
      return kStatusSystemCallFailed;
    }
    int32_t seen = 0;
    for (const transferdrive* d = config.drives; d != nullptr && seen < config.tdlist;
         d = d->next, ++seen) {
      const std::string path(field_text(d->path));
      const IdOwner owner{field_text(d->id), sserver, lsu};
      IdRemoval result = remove_owned_id_file(path, owner);
      if (result.deleted || result.error == ENOENT) continue;
      std::string id_name;
      if (!id_file_name(path.c_str(), &id_name)) id_name = path;
      if (result.verified && !result.replaced) {
        set_message(err, kNotDeleted, kLabel, id_name.c_str(), result.error,
                    env().error_text(result.error).c_str());
      } else {
        set_message(err, kIdFileKept, kLabel, id_name.c_str(), std::string(owner.id).c_str(),
                    sserver.c_str(), lsu.c_str());
      }
    }
    clear_td_config(&config);
    const int e = env().remove_at(dir, r.name);
    if (e != 0 && e != ENOENT) {
      set_message(err, kNotDeleted, kLabel, r.file.c_str(), e, env().error_text(e).c_str());
      return e;
    }
    // Durable before the removal is reported done (a directory that cannot
    // be synced makes it less durable, not a failure).
    if (e == 0) env().sync_dir(dir);
    return 0;
  };
  const int32_t status = with_file_lock(dir, r.file, r.name, dir_error, kLabel, err, remove);
  // The configuration file is gone (or the removal failed before it, and
  // the record, if it stays, is finished by the next operation).
  intent.finish();
  return status;
}

}  // namespace
}  // namespace vader::store

int32_t remove_transfer_drive_config(const char* blob, const char* dir, tderrmsg* err) {
  return vader::store::guarded(vader::store::kLabel, err, [&]() -> int32_t {
    using namespace vader::store;
    if (blob == nullptr || dir == nullptr) {
      return kStatusInvalidArgument;
    }
    std::vector<Removal> drives;
    std::vector<Removal> configs;
    int32_t status = collect(blob, dir, kDriveKind, err, &drives);
    if (status == 0) status = collect(blob, dir, kConfigKind, err, &configs);
    if (status != 0) return status;

    for (const Removal& r : drives) {
      status = remove_drive(r, dir, err);
      if (status != 0) return status;
    }
    if (configs.empty()) return 0;
    // The configuration directory, where all their files lie, is opened
    // once for all of them.
    vader::platform::ScopedDir config_dir;
    const int dir_error =
        config_dir.open(vader::platform::env().path_directory(configs.front().file));
    for (const Removal& r : configs) {
      status = remove_config(config_dir.get(), dir_error, r, err);
      if (status != 0) return status;
    }
    return 0;
  });
}

void get_storage_server(char* stype, char* sserver, const char* blob) {
  if (blob == nullptr) return;
  std::string_view text(blob);
  // The value after the first "value=" behind the first occurrence of key.
  auto take = [&](std::string_view key, char* area) {
    if (area == nullptr) return;
    size_t at = text.find(key);
    if (at == std::string_view::npos) return;
    size_t value = text.find("value=", at + key.size());
    if (value == std::string_view::npos) return;
    value += std::strlen("value=");
    size_t comma = text.find(',', value);
    if (comma == std::string_view::npos) return;
    vader::copy_text(area, vader::store::kFieldSize, text.substr(value, comma - value));
  };
  take("stype", stype);
  take("sserver", sserver);
}

transferdrive* remove_td(transferdrive* first, const char* id) {
  if (id == nullptr) return first;
  for (transferdrive** link = &first; *link != nullptr; link = &(*link)->next) {
    transferdrive* drive = *link;
    if (std::string_view(drive->id, vader::bounded_length(drive->id, sizeof drive->id)) == id) {
      *link = drive->next;
      drive->next = nullptr;
      free_tdlist(drive);
      break;
    }
  }
  return first;
}
