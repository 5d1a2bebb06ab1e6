// Storage-server name translation: splitting a name at its first colon,
// recognising the built-in storage types, and expanding a type into its
// plug-in chain, from the built-in table or by rule from the provider
// catalogue. No function here keeps state; all may run on several threads.
#ifndef VADER_NAMES_NAMES_H_
#define VADER_NAMES_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vader {

// What the expansion of a row does with the rest of the name.
enum class Rest : bool {
  kAppended,  // chain, then the rest
  kDropped,   // the chain alone: cloud_global's fixed name, KT_echo's empty one
};

// One row of the built-in chain table.
struct ChainRow {
  std::string_view stype;
  std::string_view chain;  // plug-in chain; the rest of the name follows it
  Rest rest = Rest::kAppended;
};

inline constexpr int kBuiltinTypeCount = 48;
extern const ChainRow kBuiltinChains[kBuiltinTypeCount];

// The chain of cloud_global: a fixed name, which ends in no colon because no
// rest follows it.
inline constexpr char kGlobalChain[] =
    "KT_crypt:global:KT_throttle:global:KT_meter:global:KT_echo:global";

// prefix: everything before the first colon; rest: everything after it. A
// name without a colon is both prefix and rest. Always 0.
int32_t split_server_name(const std::string& name, std::string& prefix, std::string& rest);
// The same split into views of name, for callers that only look. Always 0.
int32_t split_server_name(std::string_view name, std::string_view& prefix, std::string_view& rest);
// The table row of a storage type (exact, case-sensitive), or nullptr.
const ChainRow* find_builtin_row(std::string_view stype);
// True for exactly the 48 table types (exact, case-sensitive).
bool is_builtin_stype(std::string_view stype);
// The chain of the name's prefix followed by the rest; 0, or 1 with an empty
// output when the prefix is not a table type.
int32_t expand_server_name(const std::string& name, std::string& expanded);

// Size of the buffer that holds a host directory: drive and directory of at
// most 259 characters, and a zero.
inline constexpr size_t kHostDirectorySize = 260;

// The drive and directory part of path, bounded by size; returns out.
char* get_path_directory(const char* path, char* out, int32_t size);
// The host directory of a host path: its drive and directory, ending in the
// separator. "" when the path names none: its directory does not fit the
// splitter or the 260-byte buffer (a cut text would name another
// directory), or it has no directory part ("gw", "C:gw"), whose files would
// otherwise be looked for at the root.
std::string host_directory_of(const char* host_path);

// The catalogue lookups below take the host directory from their caller;
// "" (no host directory known) reads no catalogue.

// The catalogue file: host directory, separator, "CloudProvider.xml". False
// for an empty host directory.
bool catalogue_path(const std::string& host_dir, std::string* path);
// 0 and the type's parent prefix when the catalogue knows the type and its
// parent has a rule ("_raw" or "_crypt"); otherwise non-zero (the
// catalogue's status, or 2060016 for a parent without a rule).
int32_t lookup_parent_prefix(const std::string& host_dir, const std::string& stype,
                             std::string& parent);
// The catalogue's list of storage types, each followed by a line feed.
int32_t lookup_supported_stypes(const std::string& host_dir, std::string& list);
// The expansion rule for catalogue types; always 0.
int32_t expand_catalogue_name(const std::string& stype, const std::string& parent,
                              const std::string& rest, std::string& expanded);

}  // namespace vader

#endif  // VADER_NAMES_NAMES_H_
