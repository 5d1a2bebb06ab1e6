// The store's file operations: in a directory opened once, a file replaced
// atomically, read within bounds, or deleted only while it is the file
// that was read.
//
// Directories. Every operation opens the directory it works in once, at its
// start (the configuration directory, a drive's directory: DirFile), and
// from then on creates, reads, renames and deletes relative to that handle:
// a path that changes meanwhile (a component exchanged or replaced by a
// symlink) changes nothing that the operation does. Symlinks in the path
// itself are followed when the directory is opened; at the file names
// inside it they are not.
//
// Atomic replace (write_file_atomic). The whole text goes to a temporary
// file in the same directory whose name does not begin with "td_"; the
// temporary is created exclusively (a name that is taken is never written
// through), written, flushed, and renamed over the target, and the
// directory is then synced. A failure leaves the previous file as it was
// and no temporary behind. The temporary's name is the target's own
// (temporary_name_of, layout.h), so one that a crash left is removed by the
// next write of the same file (whose writer holds the file's lock); a name
// still taken by a concurrent writer is replaced by a random one.
//
// Bounded read (read_plain_file). Only a regular file is read, never
// through a symlink at its name and without blocking on a FIFO or device,
// with at most a given number of links and bytes: a file that grows while
// it is read is read up to the limit and refused beyond it.
//
// Same-file removal (remove_same_file). A file is deleted only while its
// name still holds the file that was looked at (same device and inode),
// on one handle where the system allows it: a file that replaced it
// meanwhile is another writer's and stays.
#ifndef VADER_STORE_FILES_H_
#define VADER_STORE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vader::store {

// A file of a directory, for one operation: the directory opened once and
// the file's name in it.
struct DirFile {
  platform::ScopedDir dir;
  int dir_error = 0;  // 0, or why the directory could not be opened
  std::string path;   // the full name, for messages
  std::string name;   // the name in dir
  // Opens the directory part of path ("" opens the current directory).
  explicit DirFile(const std::string& full_path);
};

// Replaces name of dir with text atomically; 0 or a C runtime error number.
// Its temporary is the target's own (temporary_name_of), so that one left
// by an interrupted write is removed by the next write of the same file.
int write_file_atomic(platform::DirHandle dir, const std::string& name, std::string_view text);

// What read_plain_file refuses to read: not a regular file, a symlink, more
// links than allowed, or more bytes than the limit.
inline constexpr int kNotPlainFile = -1;
// Reads name of dir whole, in text mode, without following a symlink at
// name and without blocking on a FIFO or device. Only a regular file is
// read, with at most max_links links when max_links is not 0, and at most
// limit bytes. 0; kNotPlainFile; or the C runtime error number of opening
// (ELOOP at a symlink is kNotPlainFile) or reading. info, when given, gets
// what the opened file was.
int read_plain_file(platform::DirHandle dir, const std::string& name, size_t limit,
                    uint64_t max_links, std::string* text, platform::FileInfo* info = nullptr);

// What remove_same_file answers when another file has taken the name (the
// Windows runtime has no ESTALE).
inline constexpr int kOtherFileAtName = platform::kNotSameFile;
// Deletes name of dir when it still is the file described by info (same
// device and inode); 0, kOtherFileAtName when another file has taken the
// name, or the C runtime error number.
int remove_same_file(platform::DirHandle dir, const std::string& name,
                     const platform::FileInfo& info);

}  // namespace vader::store

#endif  // VADER_STORE_FILES_H_
