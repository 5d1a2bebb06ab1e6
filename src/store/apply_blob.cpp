// Applying a configuration blob.
//
// Write mode (no record): every configuration of the blob is validated and
// written, in blob order, and then the blob's removal entries are carried
// out. Fill mode (a record): the one configuration whose storage server type,
// storage server and LSU equal the record's is read into it; nothing on disk
// is touched.
//
// A blob holds configurations one after another: header entries ending with
// "TDC:tdlist", then exactly tdlist groups of five drive entries. The pass
// tells the two sections apart by the work record's tdlist: 0 is the header
// section, anything else the drive section.
//
// Names first: before write mode validates any drive, a checking pass over
// the same blob refuses it when any configuration's storage server or LSU
// name would be refused by the writer, or names a file that belongs to
// another configuration, so that no ID file is made for a configuration
// that cannot be written (check_blob_names, name_check.h, which tools that
// apply a blob in parts call on their own). Blobs that the pass cannot follow
// to their end (an incomplete drive group, an entry too long) are left to
// the writing pass, which stops where they break.
//
// Each configuration with drives is validated and written under its intent
// record (intent.h): a record left by an interrupted operation on it is
// finished or rolled back first; a new drive (ID NULL) at a path that the
// configuration file already lists, whose ID file names the listed ID and
// the configuration's storage server and LSU, is that drive and keeps its
// ID; the IDs of the other new drives are drawn and recorded, synced,
// before their ID files are placed; the record goes once the configuration
// file is in place. So the same blob applied again after a crash, a stop or
// a power cut ends where one uninterrupted application ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "store/config_file.h"
#include "store/files.h"
#include "store/guarded_read.h"
#include "store/id_files.h"
#include "store/intent.h"
#include "store/layout.h"
#include "store/messages.h"
#include "store/name_check.h"
#include "store/name_rule.h"
#include "store/records.h"
#include "store/scan.h"
#include "store/texts.h"
#include "store/validate.h"
#include "vaderavovoririz/status.h"

namespace vader::store {
namespace {

constexpr char kLabel[] = "write_config_file_from_buf";
constexpr char kIncompleteDrive[] = "%s: All fields of transfer drive not found in config blob";
constexpr char kEntryPrefix[] = "TDC:";
constexpr char kTdlistKey[] = "TDC:tdlist";

// One call's pass over a blob. step() returns nothing to go on with the
// next entry, or the status with which the call ends.
class BlobPass {
 public:
  BlobPass(const char* dir, transferdrive_config* record, td_validate_fn validate, tderrmsg* err,
           bool checking = false)
      : fill_(record != nullptr),
        checking_(checking && record == nullptr),
        work_(record != nullptr ? record : &own_),
        compare_(record),
        dir_(dir),
        validate_(validate),
        err_(err) {
    work_->tdlist = 0;
    work_->drives = nullptr;
  }
  // In write mode the work record is ours: a configuration left unfinished
  // by a failure or by the end of the blob is freed here.
  ~BlobPass() {
    if (!fill_) clear_td_config(&own_);
  }
  BlobPass(const BlobPass&) = delete;
  BlobPass& operator=(const BlobPass&) = delete;

  int32_t run(const char* blob) {
    EntryScanner scan(blob);
    std::string key;
    std::string value;
    for (;;) {
      EntryScanner::Result result = scan.next(kEntryPrefix, &key, &value);
      if (result == EntryScanner::kEnd) break;
      if (result == EntryScanner::kTooLong) {
        if (checking_) return 0;
        set_message(err_, kMsgEntryTooLong, kLabel, key.c_str());
        return kStatusOutOfSpace;
      }
      std::optional<int32_t> done =
          work_->tdlist != 0 ? drive_entry(key, value) : header_entry(key, value);
      if (done) return *done;
    }
    if (checking_) return 0;
    if (fill_) {
      // Fill mode has no directory to remove anything from: removal entries
      // are never carried out there.
      return match_mask_ == kMatchComplete ? 0 : kStatusNoMatchingConfig;
    }
    return remove_transfer_drive_config(blob, dir_, err_);
  }

 private:
  std::optional<int32_t> drive_entry(std::string_view key, std::string_view value) {
    if (fill_ && match_mask_ != kMatchComplete) {
      // Not the configuration sought: its remaining drive entries fall under
      // the header rule, which ignores drive keys.
      work_->tdlist = 0;
      header_done_ = false;
      match_mask_ = 0;
      return std::nullopt;
    }
    ++group_count_;
    apply_td_key(key, value, work_, &drive_, &drive_mask_);
    if (group_count_ < kDriveKeyCount) return std::nullopt;

    if (drive_mask_ != kDriveComplete) {
      if (checking_) return 0;
      set_message(err_, kIncompleteDrive, kLabel);
      return kStatusInvalidArgument;
    }
    group_count_ = 0;
    drive_mask_ = 0;
    if (!append_drive()) {
      if (checking_) return 0;
      set_message(err_, kMsgNoMemory, kLabel);
      return kStatusNoMemory;
    }
    drive_ = transferdrive{};
    if (drive_index_ + 1 == work_->tdlist) {
      std::optional<int32_t> done = end_with_drives();
      header_done_ = false;
      drive_index_ = 0;
      return done;
    }
    ++drive_index_;
    return std::nullopt;
  }

  std::optional<int32_t> header_entry(std::string_view key, std::string_view value) {
    if (header_done_) return std::nullopt;
    apply_td_key(key, value, work_, nullptr, nullptr, compare_, fill_ ? &match_mask_ : nullptr);
    if (key != kTdlistKey) return std::nullopt;
    header_done_ = true;
    return work_->tdlist == 0 ? end_without_drives() : std::nullopt;
  }

  // Appends a copy of the drive record at the end of the work record's list.
  // The last drive appended is kept, so that a configuration of many drives
  // is not walked from its first drive for each one; it serves only while
  // the list is still the one it was appended to (a list that was freed
  // and started again begins at work_->drives).
  bool append_drive() {
    transferdrive* drive = new_transferdrive_copy(drive_);
    if (drive == nullptr) return false;
    const bool same_list = work_->drives != nullptr && work_->drives == first_ && last_ != nullptr;
    transferdrive** link = same_list ? &last_->next : &work_->drives;
    while (*link != nullptr) link = &(*link)->next;
    *link = drive;
    first_ = work_->drives;
    last_ = drive;
    return true;
  }

  // The writer's refusals of the current configuration's names, and of a
  // file of that name that belongs to another configuration.
  int32_t check_names() {
    int32_t status = check_writer_names(work_->sserver, work_->LSU, kConfigWriteLabel, err_);
    std::string path;
    if (status == 0) {
      status = config_file_name(dir_, work_->sserver, work_->LSU, kConfigNameMax, kConfigWriteLabel,
                                err_, &path);
    }
    if (status != 0) return status;
    DirFile file(path);
    if (file.dir_error != 0) return 0;  // the writer says why
    transferdrive_config present{};
    tderrmsg unused{};
    int open_error = 0;
    read_config_guarded(file.dir.get(), 0, file_system_kind(file.dir.get()), file.path, file.name,
                        &present, &unused, nullptr, nullptr, &open_error);
    if (open_error == 0 && foreign_config(present, work_->sserver, work_->LSU)) {
      set_message(err_, kMsgForeignConfig, kConfigWriteLabel, path.c_str(), present.sserver,
                  present.LSU, work_->sserver, work_->LSU);
      status = kStatusInvalidArgument;
    }
    clear_td_config(&present);
    return status;
  }

  std::optional<int32_t> end_with_drives() {
    if (fill_) return 0;
    if (checking_) {
      int32_t status = check_names();
      clear_td_config(work_);
      if (status != 0) return status;
      return std::nullopt;
    }
    int32_t status = validate_and_write();
    clear_td_config(work_);
    if (status != 0) return status;
    return std::nullopt;
  }

  // The store's own validation, which can take its new drives' IDs from
  // a plan.
  bool own_validation() const { return validate_ == nullptr; }

  // A drive without an ID at a path that the configuration file already
  // lists is that same drive when its ID file names the listed ID and the
  // configuration's storage server and LSU: it keeps the listed ID, and
  // validation finds it known. So a blob applied again ends where the
  // first application ended. Any other ID file is left to validation,
  // which refuses it.
  void adopt_listed_drives(platform::DirHandle dir, const std::string& path,
                           const std::string& name) {
    const ListedDrives present =
        listed_drives(dir, path, name, field_text(work_->sserver), field_text(work_->LSU), false);
    if (present.read_error != 0 || present.foreign) return;
    int32_t seen = 0;
    for (transferdrive* d = work_->drives; d != nullptr && seen < work_->tdlist;
         d = d->next, ++seen) {
      if (field_text(d->id) != kNoDriveId) continue;
      const std::string drive_path(field_text(d->path));
      // The IDs listed at this path, in order.
      for (auto p = present.drives.lower_bound({drive_path, std::string()});
           p != present.drives.end() && p->first == drive_path; ++p) {
        const std::string& id = p->second;
        if (id == kNoDriveId || id.empty()) continue;
        platform::ScopedDir drive_dir;
        if (drive_dir.open(drive_path) != 0) break;
        const IdFile file = read_id_file(drive_dir.get());
        const IdOwner owner{id, field_text(work_->sserver), field_text(work_->LSU)};
        if (file.error == 0 && names_owner(file.lines(), owner)) {
          copy_field(d->id, id);
          break;
        }
      }
    }
  }

  // Validates the work record's drives and writes its configuration file,
  // under the configuration's intent record (intent.h): a leftover record
  // is recovered first, listed drives are adopted, and the new drives'
  // IDs are recorded before their ID files are placed.
  int32_t validate_and_write() {
    std::string path;
    int32_t status = config_file_name(dir_, work_->sserver, work_->LSU, kConfigNameMax,
                                      kConfigWriteLabel, err_, &path);
    if (status != 0) return status;
    DirFile file(path);
    std::unique_ptr<IntentScope> intent;
    if (file.dir_error == 0) {
      intent = std::make_unique<IntentScope>(file.dir.get(), file.dir_error, file.path, file.name);
      if (intent->error() != 0) return intent->fail(kConfigWriteLabel, err_);
      adopt_listed_drives(file.dir.get(), file.path, file.name);
    }
    std::vector<PlannedId> plan;
    IntentRecord record{file.name,
                        std::string(field_text(work_->sserver)),
                        std::string(field_text(work_->LSU)),
                        {}};
    if (own_validation() && intent != nullptr && intent->active()) {
      int32_t seen = 0;
      for (const transferdrive* d = work_->drives; d != nullptr && seen < work_->tdlist;
           d = d->next, ++seen) {
        if (field_text(d->id) != kNoDriveId) continue;
        char id[kDriveIdLength + 1];
        PlannedId planned;
        int e = generate_td_id(id);
        if (e == 0) e = random_temporary_name(&planned.temporary);
        if (e != 0) return e;
        planned.id = id;
        record.entries.push_back(
            IntentEntry{true, planned.id, planned.temporary, std::string(field_text(d->path))});
        plan.push_back(std::move(planned));
      }
      const int e = intent->write(record);
      if (e != 0) {
        const std::string record_path = env_directory(file.path) + intent_name(file.name);
        set_message(err_, kMsgWriteFailed, kConfigWriteLabel, record_path.c_str(), e,
                    platform::env().error_text(e).c_str());
        return kStatusSystemCallFailed;
      }
    }
    char* message = err_->message;
    const int32_t size = static_cast<int32_t>(sizeof err_->message);
    // The store's own validation gets the configuration directory, whose
    // drive roots new drives keep to (drive_rules.h), and the plan.
    status = own_validation() ? validate_drives_in(work_, message, size, dir_, &plan)
                              : validate_(work_, message, size);
    if (status == 0) {
      status = write_td_config_file_from_var(work_->stype, work_->sserver, work_->LSU, dir_, work_,
                                             err_);
    }
    // A configuration that is not written leaves none of the ID files that
    // its validation created.
    if (status != 0) cleanup_td_id_file(work_, 0);
    // The configuration file is in place and synced (or nothing of it is
    // left): the record has served.
    if (intent != nullptr) intent->finish();
    return status;
  }

  static std::string env_directory(const std::string& path) {
    return platform::env().path_directory(path);
  }

  std::optional<int32_t> end_without_drives() {
    if (fill_) {
      if (match_mask_ == kMatchComplete) return 0;
      header_done_ = false;
      match_mask_ = 0;
      return std::nullopt;
    }
    if (checking_) {
      int32_t status = check_names();
      if (status != 0) return status;
      clear_td_config(work_);
      header_done_ = false;
      return std::nullopt;
    }
    int32_t status =
        write_td_config_file_from_var(work_->stype, work_->sserver, work_->LSU, dir_, work_, err_);
    if (status != 0) return status;
    clear_td_config(work_);
    header_done_ = false;
    return std::nullopt;
  }

  const bool fill_;
  const bool checking_;  // write mode's first pass: names only
  transferdrive_config own_{};
  transferdrive_config* const work_;
  const transferdrive_config* const compare_;
  const char* const dir_;
  const td_validate_fn validate_;
  tderrmsg* const err_;

  transferdrive drive_{};
  // The list's first drive and its last, as append_drive left them.
  const transferdrive* first_ = nullptr;
  transferdrive* last_ = nullptr;
  int drive_mask_ = 0;
  int group_count_ = 0;
  int32_t drive_index_ = 0;
  int match_mask_ = 0;
  bool header_done_ = false;
};

}  // namespace

// Blob application's names pass on its own (name_check.h).
int32_t check_blob_names(const char* blob, const char* dir, tderrmsg* err) {
  return guarded(kLabel, err, [&]() -> int32_t {
    if (blob == nullptr || dir == nullptr) return kStatusInvalidArgument;
    tderrmsg scratch{};
    BlobPass names(dir, nullptr, nullptr, err != nullptr ? err : &scratch, /*checking=*/true);
    return names.run(blob);
  });
}

}  // namespace vader::store

int32_t write_td_config_from_buf(const char* blob, const char* dir, transferdrive_config* record,
                                 td_validate_fn validate, tderrmsg* err) {
  return vader::store::guarded(vader::store::kLabel, err, [&]() -> int32_t {
    using namespace vader::store;
    if (blob == nullptr || (record == nullptr && dir == nullptr)) {
      return kStatusInvalidArgument;
    }
    tderrmsg scratch{};
    tderrmsg* message = err != nullptr ? err : &scratch;
    if (record == nullptr) {
      int32_t status = check_blob_names(blob, dir, message);
      if (status != 0) return status;
    }
    BlobPass pass(dir, record, validate, message);
    return pass.run(blob);
  });
}

int32_t fill_td_var_from_buf(const char* blob, transferdrive_config* record) {
  return vader::store::guarded(vader::store::kLabel, nullptr, [&]() -> int32_t {
    // Without a record this would be write mode with no directory.
    if (record == nullptr) return vader::store::kStatusInvalidArgument;
    tderrmsg dropped{};
    return write_td_config_from_buf(blob, nullptr, record, nullptr, &dropped);
  });
}
