// Looking at the store's files as they are, for tools that inspect a
// configuration directory and its drive directories (gatewayctl doctor) and
// must change nothing there. The files' names, and what a listed name is,
// are store/layout.h's.
//
// The store's own readers take a file's lock: they create "<file>_tdlock"
// and, while another holder has it, wait up to the lock budget (about 60 s)
// before they read. An inspection does neither. It may run without write
// access to the directory, and it is run exactly when something holds a
// lock or left one behind. The calls here therefore read through a handle
// of the open directory as the store does, but without the lock:
//
//   - a symbolic link at the file's name is not followed, a FIFO or device
//     there does not block, and only a regular file is read, at most a
//     given number of bytes;
//   - the text is taken apart by the store's own readers (its lines, its
//     key table and drive groups), so the inspection sees what the store
//     would see;
//   - nothing is created, renamed or deleted.
//
// A file that the store's writers replace is never seen torn: they write a
// temporary and rename it over the file. One that an older program writes
// in place under the lock may be; a caller that finds the file's lock
// present should say that the file may be changing.
//
// ID files are read exactly as the store reads them before it compares or
// deletes one (id_files.h): a regular file with one link, at most 4 KiB,
// never through a symbolic link; what is anything else is described, never
// shown.
#ifndef VADER_STORE_INSPECT_H_
#define VADER_STORE_INSPECT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store::inspect {

// How long the store's readers and writers wait, in all, for a lock file
// that another holder has before they go on without it: a lock older than
// this is no operation's that is still waited for.
int64_t lock_budget_ms();

// What a read refused: not a regular file, a symbolic link, more links than
// allowed, or more bytes than the limit.
extern const int kNotPlainFile;

struct ConfigRead {
  // 0; kNotPlainFile; or the C runtime error number of opening or reading.
  int read_error = 0;
  // What read_td_config_file_to_var would return for this text: 0;
  // 2060013 when the file cannot be read; 2060001 for a drive group with a
  // key missing or repeated; 2060002 when memory runs out.
  int32_t status = 0;
  // The reader's message ("" when it wrote none), with the store's label.
  std::string message;
  platform::FileInfo info;  // what was read, when read_error is 0
};
// Reads the configuration file name of the open directory dir (path: its
// full name, for the message) into config, at most limit bytes, as the
// store's reader does without its lock. config is filled as the reader
// fills it (drives read before a failure stay); the caller frees its drives
// with free_tdlist.
ConfigRead read_config(platform::DirHandle dir, const std::string& path, const std::string& name,
                       size_t limit, transferdrive_config* config);

// The drive paths of the local cache drive file name of dir, in file
// order, as the store's reader takes them; at most limit bytes are read.
// 0, kNotPlainFile, or the C runtime error number.
int read_local_cache(platform::DirHandle dir, const std::string& name, size_t limit,
                     std::vector<std::string>* paths);

struct IdFileRead {
  // 0; kNotPlainFile for what is not a regular file with one link of at
  // most 4 KiB; or the C runtime error number (ENOENT: there is none).
  int error = 0;
  // The lines as the store reads them (at most 255 characters each, with
  // the line feed when the line had one).
  std::vector<std::string> lines;
  // With kNotPlainFile: what lies at the name, not followed.
  platform::FileInfo found;
};
// The ID file of the open drive directory dir.
IdFileRead read_id_file(platform::DirHandle dir);

// The first line of an ID file that does not name a drive and its owner
// as validation and removal compare them: -1 when none; 0 the drive's ID
// (an empty first line names no ID, whatever the drive's); 1 the storage
// server; 2 the LSU. A missing line names nothing.
int mismatched_line(const IdFileRead& file, std::string_view id, std::string_view sserver,
                    std::string_view lsu);

// The most of an ID file that the store reads.
extern const size_t kIdFileMax;

// --- Lock files' holders ---------------------------------------------------------
// What a lock file of dir says of its holder, read as the store's waiters
// read it (store/lock.h): no symbolic link followed, no blocking open, only
// a regular file of a few bytes.
struct LockHolderRead {
  bool recorded = false;  // it names its holder (the store made it)
  int64_t pid = 0;        // the holder's process ID, when recorded
  // The holder is gone for certain, as the store judges it: a waiter takes
  // this lock over at once.
  bool gone = false;
};
LockHolderRead read_lock_holder(platform::DirHandle dir, const std::string& name);

}  // namespace vader::store::inspect

#endif  // VADER_STORE_INSPECT_H_
