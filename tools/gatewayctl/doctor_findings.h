// The kinds of finding of gatewayctl doctor: one table of ID, severity and
// what to do. The README's "When backups stall" section lists the same
// table; the IDs are stable, for scripts that read --json.
#ifndef VADER_TOOLS_GATEWAYCTL_DOCTOR_FINDINGS_H_
#define VADER_TOOLS_GATEWAYCTL_DOCTOR_FINDINGS_H_

#include <cstddef>

namespace gatewayctl::doctor {

// Ties each kind of doctor finding to its printed ID, its severity and its advice, all fixed at
// compile time. A Kind's numeric value doubles as its index into kKinds, so row_of finds a row
// without searching. That works only while the enum and the table run in step, which
// kinds_in_order and the two static_asserts check on every build. severity_text then turns a row's
// severity into the word for output. Nothing here changes at run time, so the functions may be
// called in any order.
enum class Severity { kError, kWarning, kInfo };

// The enumerators carry no explicit values, so they count up from 0 and each one is the index of
// its row: kLockLeftBehind is 0, kIdIncomplete is 23. A kind put in the middle shifts all later
// ones, so its row must go in at the same place in kKinds. The numbers may move between builds;
// the ID strings are what scripts hold on to.
enum class Kind {
  kLockLeftBehind,
  // Told apart from kLockLeftBehind by a holder or by age against the lock budget, hence only
  // information.
  kLockInUse,
  kLockWithoutFile,
  kTemporaryLeftBehind,
  // The same leftover as kTemporaryLeftBehind, but under ten minutes old, when its writer may
  // still be at work.
  kTemporaryRecent,
  kUnreadable,
  kNameMismatch,
  kNameCollision,
  kDriveMissing,
  kDriveNotDirectory,
  kDriveUnreadable,
  // The configuration has an ID and the directory has no td_id; kIdUnassigned is the reverse, a
  // NULL ID where td_id exists.
  kIdMissing,
  kIdNotRegular,
  kIdUnreadable,
  kIdMismatch,
  // Here the storage server or LSU in td_id differs, while kIdMismatch is about the drive ID
  // itself.
  kIdOwnerMismatch,
  kIdUnassigned,
  // Its ID string is "drive-shared-path", and kSharedId's is "drive-shared-id": the strings don't
  // always follow the enumerator names.
  kSharedPath,
  kSharedId,
  kCachePathMissing,
  kCacheListMalformed,
  // Interrupted operations and what they leave in drive directories.
  kIntentLeftBehind,
  // Kept apart from kIntentLeftBehind, the one kind that mend hands to recover_examined.
  kIntentUnreadable,
  // The count check below names this enumerator, so it has to stay the last one.
  kIdIncomplete,
};

// Whether --fix may act is not stored here: mend reads that from each Finding, since one kind can
// be fixable or not, depending on age for example.
struct KindRow {
  // Repeats what the row's position already says, so that kinds_in_order has something to compare.
  Kind kind;
  const char* id;
  Severity severity;
  // Adjacent literals join with nothing between them, so each piece that ends between words needs
  // its own trailing space.
  const char* what_to_do;
};

// In Kind's order.
inline constexpr KindRow kKinds[] = {
    {Kind::kLockLeftBehind, "lock-left-behind", Severity::kWarning,
     "Every operation on the file it guards waits the whole lock budget and then takes the "
     "lock over (at once when the lock names the process that made it and that process has "
     "ended). \"doctor DIR --fix\" removes it once no process holds it; by hand, delete it "
     "when no backup process runs."},
    {Kind::kLockInUse, "lock-in-use", Severity::kInfo,
     "An operation holds the file now, or one stopped less than the lock budget ago. Run "
     "doctor again in a minute: a lock still there then is left behind."},
    {Kind::kLockWithoutFile, "lock-without-file", Severity::kWarning,
     "The file it guards does not exist: a first write stopped, or is in progress. Once it is "
     "older than the lock budget, \"doctor DIR --fix\" removes it."},
    {Kind::kTemporaryLeftBehind, "temporary-left-behind", Severity::kWarning,
     "A writer stopped between writing the new text and renaming it into place; the file it "
     "was for kept its previous text. \"doctor DIR --fix\" removes it."},
    {Kind::kTemporaryRecent, "temporary-recent", Severity::kInfo,
     "A write is in progress, or stopped less than ten minutes ago. \"doctor DIR --fix\" "
     "removes it once it is ten minutes old."},
    {Kind::kUnreadable, "unreadable", Severity::kError,
     "The store leaves the file out of every gather and cannot read the configuration. "
     "Restore it, mend it by hand (each drive is five lines: id, path, tdstate, sequence, "
     "description), or remove it and apply the configuration again; what is not a regular "
     "file is never read as one: move it away."},
    {Kind::kNameMismatch, "name-mismatch", Severity::kError,
     "Its TDC:sserver and TDC:LSU do not name this file: the store reads and writes that "
     "configuration under the other name, and a gather hands this one out as well. Remove "
     "or rename a renamed or copied file; correct keys that are wrong."},
    {Kind::kNameCollision, "name-collision", Severity::kError,
     "Two storage server / LSU pairs form one file name (\"a_b\"/\"c\" and \"a\"/\"b_c\"): "
     "only one of them can have its file. Rename a storage server or LSU so that the names "
     "no longer meet."},
    {Kind::kDriveMissing, "drive-missing", Severity::kError,
     "Validation of the configuration fails (\"doesn't exist\"), and so does every blob that "
     "writes it. Mount or create the drive directory, or apply the configuration without "
     "this drive."},
    {Kind::kDriveNotDirectory, "drive-not-directory", Severity::kError,
     "The drive's path names something that is not a directory; validation fails. Correct "
     "the path, or move what lies there away."},
    {Kind::kDriveUnreadable, "drive-unreadable", Severity::kError,
     "The drive directory cannot be opened (the error says why): check its permissions and "
     "its mount."},
    {Kind::kIdMissing, "id-missing", Severity::kError,
     "The drive has an ID, but its directory carries no td_id: a removal deleted it, or the "
     "directory is another one. Validation fails. Make sure the directory is the drive's, "
     "then apply the configuration with the drive's ID as NULL, so that validation writes a "
     "new ID file."},
    {Kind::kIdNotRegular, "id-not-regular", Severity::kError,
     "What lies at td_id is no file the store writes (a symbolic link, FIFO, device, "
     "directory, hard link or oversized file): possibly an attempt to make the service read "
     "or delete another file. The store refuses it. Find out who put it there (ls -l), "
     "remove it, and restore the drive's ID file."},
    {Kind::kIdUnreadable, "id-unreadable", Severity::kError,
     "td_id cannot be read (the error says why): check its permissions."},
    {Kind::kIdMismatch, "id-mismatch", Severity::kError,
     "td_id carries another drive's ID: the directory belongs to another drive, or was "
     "exchanged. Validation fails. Find the configuration that owns the directory before "
     "changing either."},
    {Kind::kIdOwnerMismatch, "id-owner-mismatch", Severity::kError,
     "td_id names another storage server or LSU: the drive belongs to that configuration, "
     "and removing this one leaves the file. Give this configuration a drive of its own."},
    {Kind::kIdUnassigned, "id-unassigned", Severity::kWarning,
     "The configuration lists the drive with the ID NULL, but its directory already carries "
     "td_id: validation refuses it (\"already exists\"). Put the ID of td_id into the "
     "configuration when the drive is this configuration's; otherwise give it another "
     "drive."},
    {Kind::kSharedPath, "drive-shared-path", Severity::kError,
     "One drive directory serves several configurations, but only one ID file can name its "
     "owner: the others fail validation, and removing the owner deletes the file they "
     "rely on. Give each configuration a directory of its own."},
    {Kind::kSharedId, "drive-shared-id", Severity::kError,
     "One drive ID in several configurations: removals by ID cannot tell the drives apart. "
     "Give the drive of all but one configuration a new ID (NULL) and a directory of its "
     "own."},
    {Kind::kCachePathMissing, "cache-path-missing", Severity::kWarning,
     "The local cache drive list names a directory that does not exist: local caching to it "
     "fails. Create or mount it, or set the list again with \"gatewayctl cache set\"."},
    {Kind::kCacheListMalformed, "cache-list-malformed", Severity::kWarning,
     "The local cache drive file strays from the form the store writes (a count line, then "
     "one TDC:ldrive line per drive): the store passes over the other lines, so the list it "
     "uses is not the one the file seems to hold. Set the list again with \"gatewayctl cache "
     "set\"."},
    {Kind::kIntentLeftBehind, "intent-left-behind", Severity::kWarning,
     "An operation that creates or deletes ID files stopped (a crash, a stop signal, a power "
     "cut) before it finished. The next operation on the configuration finishes or rolls it "
     "back by itself; \"doctor DIR --fix\" does that now. Either way only ID files that still "
     "hold the recorded ID, storage server and LSU are deleted."},
    {Kind::kIntentUnreadable, "intent-unreadable", Severity::kError,
     "A file named like an intent record that is no whole record of the store's: the store "
     "never acts on it. Find out where it came from, then remove it."},
    {Kind::kIdIncomplete, "id-incomplete", Severity::kError,
     "td_id is empty or lacks one of its three lines (ID, storage server, LSU), as a writer "
     "stopped in the middle leaves it: the drive is refused by validation and removal. When "
     "the directory is this configuration's drive, remove td_id and apply the configuration "
     "with the drive's ID as NULL."},
};

// Runs at compile time. If rows 1 and 2 were swapped, kKinds[1].kind would be 2, not 1, and the
// build would stop.
constexpr bool kinds_in_order() {
  for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
    // An enum class does not convert to a number by itself, hence the cast.
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
// Proves position only: a table cut short at its end would still pass, which is why the count is
// checked next.
static_assert(kinds_in_order(), "kKinds lists every kind in Kind's order");
// kIdIncomplete is 23, so 24 rows are required. A kind added after it must take its place in this
// expression, because the expected count comes from the last enumerator.
static_assert(sizeof kKinds / sizeof kKinds[0] == static_cast<size_t>(Kind::kIdIncomplete) + 1,
              "kKinds lists every kind");

// Indexes without a bounds check, so kind must be a declared enumerator: kIdMissing is 11 and
// gives the "id-missing" row. The reference points into the constant table and stays valid for the
// whole run.
inline const KindRow& row_of(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

inline const char* severity_text(Severity s) {
  // Without a default label, compilers that check enum switches can warn when a new Severity has
  // no case.
  switch (s) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kInfo:
      return "info";
  }
  // Reached only by a value cast from outside the enumerators; it keeps the function from ending
  // without a return value.
  return "";
}

}  // namespace gatewayctl::doctor

#endif  // VADER_TOOLS_GATEWAYCTL_DOCTOR_FINDINGS_H_
