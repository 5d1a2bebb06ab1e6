// Transfer-drive ID files: the ownership mark "<drive path><sep>td_id" that
// validation creates and removal checks and deletes.
//
// An ID file holds three lines, each ended by a line feed: the drive's ID,
// the storage server and the LSU. It belongs to a drive only when its lines
// are exactly these: the drive's whole ID, then the configuration's storage
// server and LSU (first_mismatch, the one test of ownership). A line's
// carriage return and blanks before its line feed are not compared; text
// after the expected one is (a line that merely begins with the ID, or an
// ID of "{" alone, names another drive).
//
// Drive directories may be writable by others than the store's caller, so
// what lies at "td_id" is not trusted: it is opened through a handle of the
// drive directory, a symlink there is not followed, a FIFO does not block,
// and only a regular file with one link and at most 4 KiB is read. Anything
// else is no ID file of the store's, and its content is never shown in a
// message. An ID file is deleted only through the handle of the directory
// it was read in, once its lines name the drive and its owner.
#ifndef VADER_STORE_ID_FILES_H_
#define VADER_STORE_ID_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/layout.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// A drive ID: "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}" upper-case hex digits.
inline constexpr size_t kDriveIdLength = 38;
// What a drive's id holds before validation has given it one.
inline constexpr char kNoDriveId[] = "NULL";
// An ID file's lines are read into an area of this size (255 characters and
// the terminator; the line feed stays part of the line).
inline constexpr size_t kIdLineArea = 256;
// The most of an ID file that is read; the store writes three short lines.
inline constexpr size_t kIdFileMax = 4096;

// --- Placing a new ID file ---------------------------------------------------
//
// An ID file is never seen empty or partial, and never replaces anything:
//
//   create "<tmp>" exclusively in the drive directory (through its handle)
//   write the three lines, sync the file, close it
//   link_new_at("<tmp>", "td_id")     EEXIST: the drive is taken, refused
//   remove "<tmp>"                    (POSIX: the second name goes)
//   sync the directory
//
// The temporary's name begins with ".tdwrite-" (never "td_"; drawn by
// random_temporary_name of layout.h); it is given by the caller, so that an
// intent record (intent.h) can name it before it exists. A failure removes
// the temporary, and an ID file linked whose temporary cannot be removed.
struct IdPlacement {
  int error = 0;         // 0, or the C runtime error number
  bool taken = false;    // something already is at "td_id" (error EEXIST)
  bool writing = false;  // the error came from writing or syncing the text
};
// The sequence in two halves, so that a caller placing several ID
// files syncs their directories once all are linked (one journal commit
// for all the links instead of one each): the temporary written and synced
// (info: what it is), then linked at "td_id" and its own name removed,
// without the directory's sync. Each removes what it made when it fails.
// With held, the temporary's writeback is only begun (start_sync) and the
// file is left open in *held: the caller syncs it before it links it, so
// that the texts of several new ID files are made durable together.
IdPlacement write_id_temporary(platform::DirHandle dir, const std::string& temporary,
                               std::string_view text, platform::FileInfo* info,
                               platform::ScopedFile* held = nullptr);
IdPlacement link_id_file(platform::DirHandle dir, const std::string& temporary,
                         const platform::FileInfo& info);
// The three lines of a drive's ID file.
std::string id_file_text(std::string_view id, std::string_view sserver, std::string_view lsu);

// An ID decided before validation places its file, so that an intent
// record can name both beforehand.
struct PlannedId {
  std::string id;
  std::string temporary;
};

// Writes a new drive ID and its terminating zero into area (at least 39
// bytes), its digits taken from the system's random source. 0, or the C
// runtime error number of the random source (area then holds "").
int generate_td_id(char* area);

// An ID file's name is formed by id_file_name (layout.h).

// An ID file as read from an open drive directory.
struct IdFile {
  // 0; kNotPlainFile (see files.h) for what is not a regular file with
  // one link of at most 4 KiB; or the C runtime error number of opening
  // or reading it (ENOENT: there is none).
  int error = 0;
  std::string text;
  platform::FileInfo info;  // what was read, for remove_same_file
  // The lines as a line reader with a 256-byte area sees them; they view
  // text.
  std::vector<std::string_view> lines() const;
};
IdFile read_id_file(platform::DirHandle dir);

// The owner that an ID file must name, line by line.
struct IdOwner {
  std::string_view id;
  std::string_view sserver;
  std::string_view lsu;
};
// Whether the ID file's lines name owner: the first of the three lines that
// is not exactly its expected text (0 ID, 1 storage server, 2 LSU; a
// trailing carriage return or blanks aside; a missing line matches
// nothing), or -1 when the file belongs to owner.
int first_mismatch(const std::vector<std::string_view>& lines, const IdOwner& owner);
// The one test of ownership: the ID file's lines name owner (every store
// decision to keep, adopt or delete an ID file asks it).
inline bool names_owner(const std::vector<std::string_view>& lines, const IdOwner& owner) {
  return first_mismatch(lines, owner) < 0;
}

// What became of a verified deletion.
struct IdRemoval {
  int error = 0;          // opening the directory, as IdFile::error, or deleting
  int mismatch = -1;      // the first line that does not name the owner
  std::string line;       // that line as read (empty when it is missing)
  bool verified = false;  // its lines name the owner: it was to be deleted
  bool replaced = false;  // another file took the name after the check
  bool deleted = false;
  bool dir_opened = false;  // the drive's directory was there to look in
};
// Opens the drive directory once, reads its ID file and deletes it through
// the same handle when its three lines name owner and the name still holds
// the file that was read; the directory is synced after the deletion, so
// that a deletion reported done stays done (a failed sync is no failure of
// the deletion, as for the atomic replace). A deletion that fails is an error (the C runtime
// error number, kOtherFileAtName when another file has taken the name).
IdRemoval remove_owned_id_file(const std::string& drive_path, const IdOwner& owner);

// For each of the first tdlist drives of the record: when all is non-zero
// or the drive's id_created is 1, deletes its ID file, once it names the
// drive's ID and the record's storage server and LSU (remove_owned_id_file).
// Files that do not, and failures to delete, are left alone. Returns 0.
int32_t cleanup_td_id_file(const transferdrive_config* config, int all);

}  // namespace vader::store

#endif  // VADER_STORE_ID_FILES_H_
