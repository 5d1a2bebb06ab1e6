// Reading a configuration file, by how the caller stands to its lock.
//
// The configuration file's readers below read_td_config_file_to_var; each
// name says what the reader does with the file's lock (lock.h):
//
//   read_config_holding_lock   the caller already holds the lock;
//   read_config_guarded        the caller does not: the reader takes the
//                              lock only where a read without it is not
//                              safe (guarded_read.h);
//   read_config_without_lock   the reader never takes the lock nor waits
//                              for it (an inspection of the directory).
//
// All three fill the record from the text as read_config_text does, and
// refuse what is not a regular file (a symlink, FIFO or anything else
// cannot be opened as a configuration file).
#ifndef VADER_STORE_CONFIG_FILE_H_
#define VADER_STORE_CONFIG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/guarded_read.h"
#include "store/records.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// Reads the configuration file name of the open directory dir (path is its
// full name, for messages) as read_td_config_file_to_var does, for a caller
// that already holds the file's lock. With open_error, the C runtime error
// number of opening the file is kept there (0 when it opened, kNotPlainFile
// for what is not a regular file).
int32_t read_config_holding_lock(platform::DirHandle dir, const std::string& path,
                                 const std::string& name, transferdrive_config* config,
                                 tderrmsg* err, int* open_error = nullptr);
// As read_config_holding_lock, for a caller that does not hold the lock: the
// file is read as read_guarded_file reads it (without the lock where that
// is safe), into buffer (one of its own when none is given); kind is the
// file system of dir. With pool, the drives are the pool's (see DrivePool).
// dir_error (the error of opening dir) counts as a lock that could not be
// created. When the file was not opened because of the lock, open_error is
// the status.
int32_t read_config_guarded(platform::DirHandle dir, int dir_error, platform::FileSystemKind kind,
                            const std::string& path, const std::string& name,
                            transferdrive_config* config, tderrmsg* err,
                            ReadBuffer* buffer = nullptr, DrivePool* pool = nullptr,
                            int* open_error = nullptr);
// As read_config_holding_lock, for a caller that does not take the file's
// lock and must not wait for it (an inspection of the directory): at most
// limit bytes are read, and a longer file is refused as one that cannot be
// opened (open_error kNotPlainFile). Read with no lock file present, the
// text is validated as the lockless reader validates it (the lock still
// absent afterwards, the file unchanged); one that keeps changing is
// kStatusFileBusy (open_error too). info, when given, gets what the opened
// file was.
int32_t read_config_without_lock(platform::DirHandle dir, const std::string& path,
                                 const std::string& name, size_t limit,
                                 transferdrive_config* config, tderrmsg* err, int* open_error,
                                 platform::FileInfo* info);

// Fills config from a configuration file's text as the readers above do
// (drives in pool when given).
int32_t read_config_text(std::string_view text, transferdrive_config* config, tderrmsg* err,
                         DrivePool* pool);

// True when a configuration read from a file belongs to another storage
// server or LSU than the asked ones. A name that the file does not hold (a
// hand-made file without the key) counts as the asked one.
bool foreign_config(const transferdrive_config& in_file, std::string_view sserver,
                    std::string_view lsu);

}  // namespace vader::store

#endif  // VADER_STORE_CONFIG_FILE_H_
