// The names of the store's files: each spelled once, here, with the one
// builder that forms it and the one classifier that tells a name of a
// configuration directory for what it is.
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
//
// Only configuration files begin with "td_" and hold no "_tdlock": the
// gather reads every such name, so each of the store's other files is kept
// out of that form (the local cache drive file by its exact name). A name
// over its limit is refused, never cut: a cut name is another file's.
#ifndef VADER_STORE_LAYOUT_H_
#define VADER_STORE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

inline constexpr size_t kFieldSize = 1024;  // text fields of the records
inline constexpr size_t kTextArea = 10240;  // a file's whole text, one line

// The longest names, each formed in its own area (the terminator takes one
// byte).
inline constexpr size_t kConfigNameMax = kTextArea - 1;      // a configuration file
inline constexpr size_t kLockNameMax = 255;                  // a lock file
inline constexpr size_t kIdFileNameMax = 255;                // a drive's ID file
inline constexpr size_t kRemovalConfigNameMax = 255;         // a removal's configuration file
inline constexpr size_t kCacheFileNameMax = kFieldSize - 1;  // the local cache drive file
inline constexpr size_t kListPatternMax = 255;               // "<dir>/*" of the gather
// The longest key or value of a blob entry.
inline constexpr size_t kScanItemMax = 255;

inline constexpr char kConfigPrefix[] = "td_";
inline constexpr char kLockSuffix[] = "_tdlock";
inline constexpr char kLocalCacheFile[] = "td_local_cache_drives";
inline constexpr char kIdFile[] = "td_id";
inline constexpr char kTemporaryPrefix[] = ".tdwrite-";
inline constexpr char kTemporarySuffix[] = ".tmp";
inline constexpr char kIntentPrefix[] = ".tdintent-";
inline constexpr char kDriveRootsFile[] = "transfer_drive_roots";

// --- What a name is ---------------------------------------------------------------

enum class FileKind {
  kConfiguration,  // begins with "td_", holds no "_tdlock", is no other file's
  kLockOf,         // "<guarded>_tdlock", with a guarded name of at least one character
  kLocalCache,     // "td_local_cache_drives"
  kTemporary,      // ".tdwrite-" ... ".tmp"
  kIntent,         // ".tdintent-" ..., holding no "_tdlock"
  kOther,          // none of the store's, "." and ".." included
};
struct FileClass {
  FileKind kind = FileKind::kOther;
  std::string_view guarded;  // kLockOf: the name of the file it guards, a view of name
};
// What name, an entry of a configuration directory (a name, not a path),
// is to the store: what its gather reads, what its readers and writers
// take for a file's lock, and what it made and may remove.
FileClass classify(std::string_view name);

// --- Builders ---------------------------------------------------------------------

// "<dir><sep><file>" with the platform's separator, of any length: a name
// to show or compare. The store's own files are named by the builders
// below, which keep to their limits.
std::string path_in(std::string_view dir, std::string_view file);
// The same; false (name unchanged) when it is longer than max_length.
bool dir_file_name(const char* dir, const char* file, size_t max_length, std::string* name);

// The configuration file's name of a storage server and LSU,
// "td_<sserver>_<lsu>", as it is, without the refusals below.
std::string config_file_of(std::string_view sserver, std::string_view lsu);
// The configuration file "<dir><sep>td_<sserver>_<lsu>". A server or LSU name
// holding a path separator, or equal to "." or "..", is refused with 2060001,
// and so is a file name that classify() does not take for a configuration
// (one holding "_tdlock", the local cache drive file's); a name of more
// than max_length characters with 2060031. The refusal's message starts
// with label.
int32_t config_file_name(const char* dir, const char* sserver, const char* lsu, size_t max_length,
                         const char* label, tderrmsg* err, std::string* name);

// "<dir><sep>td_local_cache_drives"; false when longer than kCacheFileNameMax.
bool local_cache_file_name(const char* dir, std::string* name);
// "<drive path><sep>td_id"; false when longer than kIdFileNameMax.
bool id_file_name(const char* drive_path, std::string* name);
// "<dir><sep>transfer_drive_roots"; false when longer than kConfigNameMax.
bool drive_roots_file_name(const char* dir, std::string* name);

// The lock of file (its name in the directory, or its full name):
// "<file>_tdlock". A lock whose full name would be longer than kLockNameMax
// is refused by its takers: lock_name_fits tells, from the guarded file's
// full name.
inline constexpr size_t kLockSuffixLength = sizeof kLockSuffix - 1;
inline bool lock_name_fits(std::string_view path) {
  return path.size() + kLockSuffixLength <= kLockNameMax;
}
std::string lock_name_of(std::string_view file);
// The same into *lock, whose storage is kept: once it has grown to a
// name's size, forming another allocates nothing.
void lock_name_of(std::string_view file, std::string* lock);
// The lock of the full name path, terminated, in the caller's area, without
// the heap: false (area unchanged) when it does not fit kLockNameMax.
bool lock_name_of(std::string_view path, char (&area)[kLockNameMax + 1]);

// The intent record's name of a configuration file name:
// ".tdintent-<config name>".
std::string intent_name(std::string_view config_name);

// The temporary of the atomic replace of target: ".tdwrite-<16 hex digits
// of a hash of the name>.tmp", the same in every process.
std::string temporary_name_of(const std::string& target);
// A temporary's name of the same form with 16 hex digits from the system's
// random source. 0, or the C runtime error number of the random source.
int random_temporary_name(std::string* name);

}  // namespace vader::store

#endif  // VADER_STORE_LAYOUT_H_
