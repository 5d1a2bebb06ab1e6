// Intent records: what an operation that creates or deletes ID files is
// about to do, made durable before it does any of it, so that whatever a
// crash, a stop signal or a power cut leaves half done is finished or
// rolled back by the next operation on the same configuration, or by
// `gatewayctl doctor --fix`.
//
// Why. Such an operation touches several directories: ID files in drive
// directories and the configuration file in the configuration directory.
// No single rename makes that atomic. Between the first new ID file and the
// configuration file that lists it, an interruption leaves ID files that no
// configuration names; each would block its drive for good (validation
// refuses a new drive whose directory holds an ID file).
//
// Name and place. One record per configuration, in the configuration
// directory: ".tdintent-" followed by the configuration file's name, e.g.
// ".tdintent-td_srv_lsu" (intent_name, layout.h). It begins with "." and never with "td_", so the
// gather, `td list` and doctor never take it for a configuration (doctor
// lists it as a record). It is guarded by its own lock file, the record's
// name followed by "_tdlock", which the operation holds from before it
// looks for a leftover record until it has removed its own.
//
// Format: text lines, each ended by a line feed; made in place under the
// record's lock, synced, then the directory synced, before anything it
// names is touched. A write cut short leaves a torn record (empty, or
// without its last line): it named nothing done, and recovery removes it.
//
//   TDINTENT:1
//   config=<configuration file name>
//   sserver=<storage server>
//   lsu=<LSU>
//   create=<drive ID>|<temporary name>|<drive path>    one per new ID file
//   delete=<drive ID>|<drive path>                     one per ID file to delete
//   end
//
// The drive path comes last, so it may hold "|". Any other text that is no
// whole record (a line it does not know, another configuration's name) is
// not a record of the store's: it is left alone and reported, never acted
// upon.
//
// Calling sequence of a blob application (one configuration with drives):
//
//   IntentScope intent(dir, dir error, config path, config name);  // lock, recovery
//   plan the new drives' IDs and temporaries
//   intent.write(record of "create" lines)   // synced before any ID file
//   validate: the new ID files are placed (id_files.h, validate.cpp)
//   write the configuration file              // synced, renamed, dir synced
//   intent.finish()                           // record removed, dir synced
//
// and of a configuration removal (under the configuration file's lock):
//
//   IntentScope intent(...); read the configuration
//   intent.write(record of "delete" lines)    // synced before any deletion
//   delete each ID file (dir synced), then the configuration file (synced)
//   intent.finish()
//
// Recovery of a leftover record (the next operation on the configuration,
// under the record's lock; or doctor --fix, which takes the same lock):
//
//   - "create": the temporary is removed from the drive directory. The ID
//     file is kept when the configuration file lists the drive (path and
//     ID): the operation got that far (finished). Otherwise it is deleted
//     (rolled back).
//   - "delete": when the configuration file still lists exactly the
//     recorded drives, the removal is finished: the ID files go, then the
//     configuration file. Otherwise only the ID files of drives that the
//     configuration file does not list go.
//   - then the record is removed and the directory synced.
//
// Why it is safe: an ID file is deleted only when it still holds the
// recorded ID, storage server and LSU (names_owner), read and deleted
// through one handle of the drive directory with the same-file check
// (remove_owned_id_file), and never while the configuration file lists it,
// except when finishing a configuration removal, which deletes that
// listing too. Every step is idempotent, so recovery interrupted itself is
// simply done again. The record is synced before the first ID file is
// touched, and removed only after the configuration file is in place and
// synced, so a power cut at any point leaves either no change to undo or a
// record that names it.
//
// What is not covered: a caller's own validation function makes its own ID
// files; the store cannot know them beforehand, so no record names them
// (the ones it reports as made are deleted again when the operation fails). A drive removal deletes
// one ID file per entry, each in one step, and needs no record: done again, it finds its ID file
// gone and its drive no longer listed, which is done (removal.cpp). A configuration directory whose
// path leaves no room for the record's lock name (255 characters) works without a record.
#ifndef VADER_STORE_INTENT_H_
#define VADER_STORE_INTENT_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "store/lock.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// The most of a record that is read.
inline constexpr size_t kIntentMax = 1 << 20;

struct IntentEntry {
  bool create = false;  // false: delete
  std::string id;
  std::string temporary;  // "create": the ID file's temporary in the drive directory
  std::string path;       // the drive directory
};

struct IntentRecord {
  std::string config;  // the configuration file's name in the directory
  std::string sserver;
  std::string lsu;
  std::vector<IntentEntry> entries;
};

std::string intent_text(const IntentRecord& record);
// False when text is not a whole record of the store's.
bool parse_intent(std::string_view text, IntentRecord* record);
// True when text is what an interrupted write of a record leaves: empty, or
// the record's first line (or the start of it) without its last line.
bool torn_intent(std::string_view text);

// The drives that a configuration file lists, as recovery, re-application
// and drive removals ask it: read as readers read it (without its lock
// while it is at rest; with dry_run never under the lock), and a file of
// another storage server or LSU (a colliding name) lists nothing.
struct ListedDrives {
  int read_error = 0;  // 0: read; ENOENT: there is none
  bool foreign = false;
  std::set<std::pair<std::string, std::string>> drives;  // (path, ID)
};
ListedDrives listed_drives(platform::DirHandle dir, const std::string& path,
                           const std::string& name, std::string_view sserver, std::string_view lsu,
                           bool dry_run);

// What recovery does, or would do, about one file.
struct IntentStep {
  enum What {
    kRemoveTemporary,  // an ID file's temporary left in a drive directory
    kKeep,             // a new ID file that the configuration lists: finished
    kRollBack,         // a new ID file that no configuration lists: deleted
    kFinishDelete,     // an ID file of a removal: deleted
    kDeleteConfig,     // the configuration file of a removal: deleted
    kLeave,            // names another owner, or is gone: left alone
  };
  What what;
  std::string file;  // full name
  std::string id;    // the drive ID, for ID files
  int error = 0;     // what the change failed with (0: done or not tried)
};

struct IntentRecovery {
  bool found = false;  // a record was there
  bool ours = false;   // and it is a whole record of this configuration
  bool torn = false;   // or one whose write was cut short (removed)
  int read_error = 0;  // why it could not be read (0: read)
  IntentRecord record;
  std::vector<IntentStep> steps;
};

// Finishes or rolls back the record name of dir (path: the directory's own
// path) and removes it, as the top of this header says; with dry_run only
// says what it would do. The caller holds the record's lock (or, dry_run,
// changes nothing). 0 when nothing is left to do (no record, or it was
// recovered); the C runtime error number of what failed otherwise (the
// record then stays, for the next attempt).
int32_t recover_intent(platform::DirHandle dir, const std::string& dir_path,
                       const std::string& name, bool dry_run, IntentRecovery* out);
// As recover_intent, taking the record's lock first (waiting for it as
// every lock is waited for). For doctor --fix.
int32_t recover_intent_locked(platform::DirHandle dir, const std::string& dir_path,
                              const std::string& name, IntentRecovery* out);

// One operation's record: takes its lock and recovers a leftover record
// when made; writes the operation's own; removes it at finish(), or when
// the scope ends. See the calling sequence above.
class IntentScope {
 public:
  // dir: the open configuration directory; dir_error: the error of
  // opening it (with one, nothing is tried and the scope is not active);
  // config_path: the configuration file's full name; config_name: its
  // name in dir.
  IntentScope(platform::DirHandle dir, int dir_error, const std::string& config_path,
              const std::string& config_name);
  ~IntentScope();
  IntentScope(const IntentScope&) = delete;
  IntentScope& operator=(const IntentScope&) = delete;

  // False: the directory could not be opened, leaves no room for the
  // record's lock name, or takes no lock file at all (then the
  // configuration file's lock fails next); the operation goes on without a
  // record (write() does nothing).
  bool active() const { return lock_ != nullptr; }
  // 0, or what recovery of a leftover record failed with: the operation
  // cannot go on.
  int32_t error() const { return error_; }
  // Ends a failed scope with a message naming the record; returns error().
  int32_t fail(const char* label, tderrmsg* err);

  // Writes and syncs the record (nothing when it has no entries); 0 or the
  // C runtime error number.
  int write(const IntentRecord& record);
  // Removes the record (when written), durably, and releases the lock.
  void finish();

 private:
  platform::DirHandle dir_;
  std::string dir_path_;
  std::string name_;
  std::string path_;
  std::unique_ptr<FileLock> lock_;
  int32_t error_ = 0;
  bool written_ = false;
};

}  // namespace vader::store

#endif  // VADER_STORE_INTENT_H_
