// Where a new drive's directory may be.
//
// Validation creates the ID file "td_id" in the directory of every new drive
// (ID "NULL"), as the store's caller, which is often root, with lines that
// come from the blob. Before it does, the directory is checked where it
// really is: by the path of the handle that validation opened and will
// create the file through (Env::real_path_of), never by the path text, so
// that a symbolic link anywhere in the path (a parent that some user
// controls) cannot lead around the check. Then:
//
//   1. It must not lie in the operating system's own directories
//      (Env::system_trees): on POSIX "/" itself, and /bin, /boot, /dev,
//      /etc, /lib*, /proc, /root, /run, /sbin, /sys, /usr and /var (but
//      /var/tmp) with everything below them; on Windows the root of the
//      system's drive itself, the Windows directory and the program
//      directories.
//   2. When the configuration directory holds the file "transfer_drive_roots"
//      (the administrator's), it must lie at or below one of the directories
//      that file lists, one absolute path per line (blank lines and lines
//      that begin with "#" aside). Each listed root is taken where it really
//      is as well; one that cannot be opened admits nothing. A file that is
//      there but cannot be read (not a regular file, over 64 KiB) admits
//      nothing either. The file's name does not begin with "td_", so it is
//      never read as a configuration, nor classified as one.
//
// Validation called on its own (validate_transfer_drives) has no
// configuration directory: only rule 1 applies. Blob application hands its
// directory to the store's own validation.
//
// A directory that breaks a rule is refused with 2060001 and a message that
// names the drive's path, the directory where it really lies and the rule.
// Known drives (with an ID) are not checked: validation creates nothing in
// their directories.
#ifndef VADER_STORE_DRIVE_RULES_H_
#define VADER_STORE_DRIVE_RULES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vader::store {

// The most of the administrator's list of drive roots (kDriveRootsFile of
// layout.h, in the configuration directory) that is read.
inline constexpr size_t kDriveRootsMax = 64 * 1024;

// Checks the directory open as dir (the new drive at drive_path) against the
// rules; config_dir is the configuration directory, or nullptr when there is
// none. 0, or 2060001 with the message formatted into message (cut to size).
int32_t check_new_drive_dir(platform::DirHandle dir, const std::string& drive_path,
                            const char* config_dir, char* message, size_t size);

// True when path is root or lies below it (both real paths; fold_case
// compares without ASCII case).
bool at_or_below(const std::string& path, const std::string& root, char separator, bool fold_case);

// The system directory that real_path lies in (rule 1), or nullptr.
const platform::SystemTree* system_tree_of(const std::string& real_path,
                                           const platform::SystemTrees& trees, char separator);

}  // namespace vader::store

#endif  // VADER_STORE_DRIVE_RULES_H_
