// Transfer-drive validation.
//
// Before a configuration is written its drives are checked: every path must
// exist; a drive without an ID gets a new ID and a new ID file (unless the
// directory already carries one, which means some configuration owns it);
// a drive with an ID must carry the matching ID file. Each drive's
// directory is opened once, and its ID file is created or read through that
// handle (see id_files.h).
//
// New ID files are never seen empty or partial: during the walk each new
// drive's text goes to a temporary in its directory, whose writeback is
// begun at once; once the walk ends, the temporaries are synced (the first
// sync commits them all), linked into place, in walk order, without
// replacing anything, and then the directories are synced.
#include "store/validate.h"

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/drive_rules.h"
#include "store/files.h"
#include "store/id_files.h"
#include "store/layout.h"
#include "store/messages.h"
#include "store/name_rule.h"
#include "store/texts.h"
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

// A new drive's claim: its ID file written to a temporary in the drive's
// directory during the walk, and linked into place once the walk is done
// (link_claims).
struct Claim {
  transferdrive* drive = nullptr;
  std::unique_ptr<platform::ScopedDir> dir;
  std::string id_name;
  std::string id;
  std::string temporary;
  platform::FileInfo info;
  // The temporary, open until it is synced (sync_claims).
  std::unique_ptr<platform::ScopedFile> file;
  bool sync_failed = false;
};

// The most claims whose temporaries are held open unsynced at once: a
// pass of many new drives syncs them in batches, so that it needs no more
// descriptors than this beyond its drive directories.
constexpr size_t kUnsyncedClaimsMax = 64;

// Syncs the temporaries of the claims that hold theirs open, and closes
// them. Their writeback was begun as each was written, so the first sync
// waits for one journal commit that carries them all and the others find
// their texts durable already. 2060017 when one could not be synced (the
// walk's failure to write a line).
int32_t sync_claims(std::vector<Claim>* claims) {
  int32_t status = 0;
  for (Claim& c : *claims) {
    if (c.file == nullptr) continue;
    c.sync_failed = env().sync_file(c.file->get()) != 0;
    c.file.reset();
  }
  for (const Claim& c : *claims) {
    if (c.sync_failed) status = kStatusSystemCallFailed;
  }
  return status;
}

// A drive without an ID: claims its directory with a new ID file, placed
// without replacing anything (id_files.h). That placement decides
// ownership: of two validations of one drive, only the one that places the
// file claims it, and anything already at the name (a file, a symlink, a
// FIFO) is refused, first when the walk looks and again when the file is
// linked. The ID and the temporary's name are the plan's when one is given
// (an intent record names them), new ones otherwise.
int32_t claim_new_drive(const transferdrive_config& config, transferdrive* drive,
                        std::unique_ptr<platform::ScopedDir> dir, const std::string& id_name,
                        const PlannedId* planned, MessageArea out, std::vector<Claim>* claims) {
  Claim claim;
  if (planned != nullptr) {
    claim.id = planned->id;
    claim.temporary = planned->temporary;
  } else {
    char id[kDriveIdLength + 1];
    int err = generate_td_id(id);
    if (err == 0) err = random_temporary_name(&claim.temporary);
    if (err != 0) return err;
    claim.id = id;
  }
  platform::FileInfo present;
  const int err = env().stat_at(dir->get(), kIdFile, &present);
  if (err == 0) {
    format_text(out.text, out.room(), kIdFileExists, id_name.c_str());
    return kStatusInvalidArgument;
  }
  if (err != ENOENT) return err;
  claim.file = std::make_unique<platform::ScopedFile>();
  const IdPlacement written =
      write_id_temporary(dir->get(), claim.temporary,
                         id_file_text(claim.id, field_text(config.sserver), field_text(config.LSU)),
                         &claim.info, claim.file.get());
  // Nothing of a failed claim stays (write_id_temporary removes what it made).
  if (written.writing) return kStatusSystemCallFailed;
  if (written.error != 0) return written.error;
  claim.drive = drive;
  claim.dir = std::move(dir);
  claim.id_name = id_name;
  claims->push_back(std::move(claim));
  if (claims->size() % kUnsyncedClaimsMax == 0) return sync_claims(claims);
  return 0;
}

// Links the claims' ID files into place, in walk order, and then syncs
// their directories: the first sync makes every link durable at once, so
// a pass of n new drives costs one more commit than n files written in
// place, not n more. A claim whose name was taken meanwhile ends the
// linking with "already exists"; the temporaries not linked go. Earlier
// claims keep their files, as the walk's own failures leave them.
int32_t link_claims(std::vector<Claim>* claims, MessageArea out) {
  // A temporary that could not be synced is linked by none: every
  // temporary goes.
  int32_t status = sync_claims(claims);
  for (Claim& c : *claims) {
    if (status != 0) {
      remove_same_file(c.dir->get(), c.temporary, c.info);
      continue;
    }
    const IdPlacement linked = link_id_file(c.dir->get(), c.temporary, c.info);
    if (linked.taken) {
      format_text(out.text, out.room(), kIdFileExists, c.id_name.c_str());
      status = kStatusInvalidArgument;
    } else if (linked.error != 0) {
      status = linked.error;
    } else {
      c.drive->id_created = 1;
      copy_field(c.drive->id, c.id);
    }
  }
  // The names are durable with their directories; the claims stand
  // without it.
  for (const Claim& c : *claims) {
    if (c.drive->id_created == 1) env().sync_dir(c.dir->get());
  }
  return status;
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

int32_t validate_drive(const transferdrive_config& config, transferdrive* drive,
                       const PlannedId* planned, MessageArea out, const char* config_dir,
                       std::vector<Claim>* claims) {
  const std::string path = text_of(drive->path);
  std::string id_name;
  const bool named = id_file_name(path.c_str(), &id_name);
  // The path is resolved here, once; whatever happens to it afterwards, the
  // drive's ID file is created or read in the directory opened now.
  // (An empty path names no directory: opened, it would be the current one.)
  auto dir = std::make_unique<platform::ScopedDir>();
  int err = path.empty() ? ENOENT : dir->open(path);
  if (err != 0) {
    // ENOENT already says that nothing is there; another error may come
    // from something that is there (a file, a directory not to be read).
    if (err == ENOENT || !platform::exists(path)) {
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
    int32_t status = check_new_drive_dir(dir->get(), path, config_dir, out.text, out.room());
    if (status != 0) return status;
    return claim_new_drive(config, drive, std::move(dir), id_name, planned, out, claims);
  }
  return check_known_drive(config, drive, dir->get(), id_name, out);
}

}  // namespace

int32_t validate_drives_in(transferdrive_config* config, char* message, int32_t size,
                           const char* config_dir, const std::vector<PlannedId>* planned) {
  return guarded(nullptr, nullptr, [&]() -> int32_t {
    if (config == nullptr) return kStatusInvalidArgument;
    MessageArea out{message, size};
    // The names go into the ID files' lines: the name rule (name_rule.h)
    // first, before any drive is looked at.
    if (const char* key = name_rule_breach(field_text(config->sserver), field_text(config->LSU))) {
      vader::format_text(out.text, out.room(), kMsgNameRule, kValidateLabel, key);
      return kStatusOutOfSpace;
    }
    int32_t seen = 0;
    size_t next_new = 0;
    std::vector<Claim> claims;
    int32_t status = 0;
    for (transferdrive* d = config->drives; d != nullptr && seen < config->tdlist;
         d = d->next, ++seen) {
      const PlannedId* plan = nullptr;
      if (field_text(d->id) == kNoDriveId) {
        if (planned != nullptr && next_new < planned->size()) plan = &(*planned)[next_new];
        ++next_new;
      }
      status = validate_drive(*config, d, plan, out, config_dir, &claims);
      if (status != 0) break;
    }
    // The drives claimed before a failure keep their ID files, for the
    // caller to undo (cleanup_td_id_file), as when each was placed at once.
    const int32_t linked = link_claims(&claims, out);
    return status != 0 ? status : linked;
  });
}

}  // namespace vader::store

int32_t validate_transfer_drives(transferdrive_config* config, char* message, int32_t size) {
  return vader::store::validate_drives_in(config, message, size, nullptr);
}
