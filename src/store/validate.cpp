// Transfer-drive validation.
//
// Before a configuration is written its drives are checked: every path must
// exist; a drive without an ID gets a new ID and a new ID file (unless the
// directory already carries one, which means some configuration owns it);
// a drive with an ID must carry the matching ID file. Each drive's
// directory is opened once, and its ID file is created or read through that
// handle (see id_files.h).
#include <cerrno>
#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/platform.h"
#include "store/drive_rules.h"
#include "store/id_files.h"
#include "store/internal.h"
#include "store/name_rule.h"
#include "vaderavovoririz/status.h"

namespace vader::store {
namespace {

using platform::env;

// The label of the messages that are the validation's own.
constexpr char kValidateLabel[] = "validate_transfer_drives";
constexpr char kPathMissing[] = "Transfer Drive path [%s] doesn't exist.";
constexpr char kIdFileExists[] =
    "Transfer Drive ID file [%s] already exists. This drive is already part of either this or "
    "some other Server & LSU combine.";
constexpr char kIdFileMissing[] = "Transfer Drive ID file [%s] not found with [id = %s]";
constexpr char kIdMismatch[] = "Transfer Drive ID for path [%s] mismatch [%s %s]";
// A known drive's ID file that names its ID for another storage server or
// LSU: the drive is another configuration's (ID file name, id, the
// configuration's storage server and LSU).
constexpr char kIdOwnerMismatch[] =
    "Transfer Drive ID file [%s] with [id = %s] does not belong to [%s / %s]";
constexpr char kIdFileNameTooLong[] = "Transfer Drive ID file name for path [%s] is too long.";
// What lies at the ID file's name is not a file the store would have
// written; its content is not shown (ID file name, id).
constexpr char kIdFileNotPlain[] =
    "Transfer Drive ID file [%s] is not a regular file with one link of at most 4096 bytes "
    "[id = %s]";

// A record's text field as a zero-terminated text of its own.
template <size_t N>
std::string text_of(const char (&field)[N]) {
  return std::string(field_text(field));
}

// The caller's message area; messages are cut to its size.
struct MessageArea {
  char* text;
  int32_t size;
  size_t room() const { return size > 0 ? static_cast<size_t>(size) : 0; }
};

// A drive without an ID: claims its directory with a new ID file, created
// exclusively in place. The exclusive creation decides ownership: of two
// validations of one drive, only the one that creates the file claims it,
// and anything already at the name (a file, a symlink, a FIFO) is refused.
int32_t claim_new_drive(const transferdrive_config& config, transferdrive* drive,
                        platform::DirHandle dir, const std::string& id_name, MessageArea out) {
  char id[kDriveIdLength + 1];
  int err = generate_td_id(id);
  if (err != 0) return err;

  platform::ScopedFile file;
  err = file.create_at(dir, kIdFile);
  if (err == EEXIST) {
    format_text(out.text, out.room(), kIdFileExists, id_name.c_str());
    return kStatusInvalidArgument;
  }
  if (err != 0) return err;

  const std::string text =
      std::string(id) + "\n" + text_of(config.sserver) + "\n" + text_of(config.LSU) + "\n";
  err = env().write(file.get(), text);
  if (err == 0) err = env().sync_file(file.get());
  if (err != 0) {
    // Nothing of the failed claim stays: the file made above goes again.
    platform::FileInfo info;
    bool known = env().stat_file(file.get(), &info) == 0;
    file.close();
    if (known) remove_same_file(dir, kIdFile, info);
    return kStatusSystemCallFailed;
  }
  file.close();
  // The name is durable with the directory; the claim stands without it.
  env().sync_dir(dir);
  drive->id_created = 1;
  copy_field(drive->id, id);
  return 0;
}

// A drive with an ID: its ID file must name that ID and the configuration's
// storage server and LSU (first_mismatch).
int32_t check_known_drive(const transferdrive_config& config, const transferdrive* drive,
                          platform::DirHandle dir, const std::string& id_name, MessageArea out) {
  const std::string id = text_of(drive->id);
  IdFile file = read_id_file(dir);
  if (file.error == ENOENT) {
    format_text(out.text, out.room(), kIdFileMissing, id_name.c_str(), id.c_str());
    return kStatusInvalidArgument;
  }
  if (file.error == kNotPlainFile) {
    format_text(out.text, out.room(), kIdFileNotPlain, id_name.c_str(), id.c_str());
    return kStatusInvalidArgument;
  }
  if (file.error != 0) return file.error;
  const std::vector<std::string_view> lines = file.lines();
  std::string_view first = lines.empty() ? std::string_view() : lines.front();
  // An empty first line names no owner, whatever the drive's ID.
  bool empty = first.empty() || first == "\n";
  const IdOwner owner{id, field_text(config.sserver), field_text(config.LSU)};
  const int mismatch = empty ? 0 : first_mismatch(lines, owner);
  if (mismatch == 0) {
    format_text(out.text, out.room(), kIdMismatch, text_of(drive->path).c_str(),
                std::string(first).c_str(), id.c_str());
    return kStatusInvalidArgument;
  }
  if (mismatch > 0) {
    format_text(out.text, out.room(), kIdOwnerMismatch, id_name.c_str(), id.c_str(),
                std::string(owner.sserver).c_str(), std::string(owner.lsu).c_str());
    return kStatusInvalidArgument;
  }
  return 0;
}

int32_t validate_drive(const transferdrive_config& config, transferdrive* drive, MessageArea out,
                       const char* config_dir) {
  const std::string path = text_of(drive->path);
  std::string id_name;
  const bool named = id_file_name(path.c_str(), &id_name);
  // The path is resolved here, once; whatever happens to it afterwards, the
  // drive's ID file is created or read in the directory opened now.
  // (An empty path names no directory: opened, it would be the current one.)
  platform::ScopedDir dir;
  int err = path.empty() ? ENOENT : dir.open(path);
  if (err != 0) {
    if (!env().exists(path)) {
      format_text(out.text, out.room(), kPathMissing, path.c_str());
      return kStatusInvalidArgument;
    }
    return err;
  }
  if (!named) {
    format_text(out.text, out.room(), kIdFileNameTooLong, path.c_str());
    return kStatusOutOfSpace;
  }
  if (field_text(drive->id) == kNoDriveId) {
    // Where the directory opened really lies decides whether anything may
    // be made in it (drive_rules.h).
    int32_t status = check_new_drive_dir(dir.get(), path, config_dir, out.text, out.room());
    if (status != 0) return status;
    return claim_new_drive(config, drive, dir.get(), id_name, out);
  }
  return check_known_drive(config, drive, dir.get(), id_name, out);
}

}  // namespace

int32_t validate_drives_in(transferdrive_config* config, char* message, int32_t size,
                           const char* config_dir) {
  return guarded(nullptr, nullptr, [&]() -> int32_t {
    if (config == nullptr) return kStatusInvalidArgument;
    MessageArea out{message, size};
    // The names go into the ID files' lines: the name rule (name_rule.h)
    // first, before any drive is looked at.
    if (const char* key =
            name_rule_breach(field_text(config->sserver), field_text(config->LSU))) {
      vader::format_text(out.text, out.room(), kMsgNameRule, kValidateLabel, key);
      return kStatusOutOfSpace;
    }
    int32_t seen = 0;
    for (transferdrive* d = config->drives; d != nullptr && seen < config->tdlist;
         d = d->next, ++seen) {
      int32_t status = validate_drive(*config, d, out, config_dir);
      if (status != 0) return status;
    }
    return 0;
  });
}

}  // namespace vader::store

int32_t validate_transfer_drives(transferdrive_config* config, char* message, int32_t size) {
  return vader::store::validate_drives_in(config, message, size, nullptr);
}
