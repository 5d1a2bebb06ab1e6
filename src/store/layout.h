// The names of the store's files, and how each is formed.
//
// A configuration directory holds:
//   td_<sserver>_<lsu>           a configuration file
//   td_local_cache_drives        the local cache drive file
//   <file>_tdlock                the lock of <file> while someone holds it
//   .tdwrite-<16 hex>.tmp        a temporary of an atomic replace
//   .tdintent-<configuration>    an operation's intent record (intent.h)
//   transfer_drive_roots         where new drives may be made (drive_rules.h)
// and a drive directory its ID file "td_id" (and, while it is placed, a
// temporary of the same form).
#ifndef VADER_STORE_LAYOUT_H_
#define VADER_STORE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

inline constexpr size_t kFieldSize = 1024;  // text fields of the records
inline constexpr size_t kTextArea = 10240;  // a file's whole text, one line

// The longest names, each formed in its own area (the terminator takes one
// byte). A name over its limit is refused, never cut: a cut name is another
// file's.
inline constexpr size_t kConfigNameMax = kTextArea - 1;      // a configuration file
inline constexpr size_t kLockNameMax = 255;                  // a lock file
inline constexpr size_t kIdFileNameMax = 255;                // a drive's ID file
inline constexpr size_t kRemovalConfigNameMax = 255;         // a removal's configuration file
inline constexpr size_t kCacheFileNameMax = kFieldSize - 1;  // the local cache drive file
inline constexpr size_t kListPatternMax = 255;               // "<dir>/*" of the gather
// The longest key or value of a blob entry.
inline constexpr size_t kScanItemMax = 255;

inline constexpr char kLockSuffix[] = "_tdlock";
inline constexpr char kConfigPrefix[] = "td_";
inline constexpr char kLocalCacheFile[] = "td_local_cache_drives";
inline constexpr char kIdFile[] = "td_id";
// Temporaries of the atomic replace: ".tdwrite-<16 hex digits>.tmp".
inline constexpr char kTemporaryPrefix[] = ".tdwrite-";
inline constexpr char kTemporarySuffix[] = ".tmp";

// The configuration file "<dir><sep>td_<sserver>_<lsu>". A server or LSU name
// holding a path separator, or equal to "." or "..", is refused with 2060001,
// and so is a file name that contains "_tdlock" or is the local cache drive
// file's; a name of more than max_length characters with 2060031. The
// refusal's message starts with label.
int32_t config_file_name(const char* dir, const char* sserver, const char* lsu,
                         size_t max_length, const char* label, tderrmsg* err,
                         std::string* name);

// "<dir><sep><file>"; false when it is longer than max_length.
bool dir_file_name(const char* dir, const char* file, size_t max_length, std::string* name);

// The temporary of the atomic replace of target: ".tdwrite-<16 hex digits
// of a hash of the name>.tmp", the same in every process.
std::string temporary_name_of(const std::string& target);

}  // namespace vader::store

#endif  // VADER_STORE_LAYOUT_H_
