// The names a storage server or LSU may have.
//
// Storage server and LSU names go into file names (the configuration file
// "td_<sserver>_<lsu>") and into the lines of files in drive directories
// (an ID file's second and third lines), which other programs may come to
// read: a shell's completion directory, a package tool's configuration. A
// name is therefore kept to characters that no such reader takes for
// anything but text: letters, digits and "." "_" "-" ":" "@" "+", at most
// 255 of them. The rule says nothing about an empty name: the writers
// refuse that on their own (it names no configuration).
//
// Everything that writes by names checks the rule first, before any file
// is touched: the writer by names, blob application (its names pass),
// validation and removal. A name that breaks it is refused with 2060031 and
// a message naming its key. The readers do not check it: files made with
// other names before the rule stay readable.
#ifndef VADER_STORE_NAME_RULE_H_
#define VADER_STORE_NAME_RULE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

inline constexpr size_t kNameRuleMax = 255;

// The keys by which messages name the two names.
inline constexpr char kServerKey[] = "TDC:sserver";
inline constexpr char kLsuKey[] = "TDC:LSU";

// The refusal's message (label, key).
inline constexpr char kMsgNameRule[] =
    "%s: Value of [%s] is not a name: only letters, digits and . _ - : @ + are allowed, at most "
    "255 of them";

// True when name keeps the rule (the empty name does).
bool keeps_name_rule(std::string_view name);

// The key of the first of the two names that breaks the rule, or nullptr
// when both keep it.
const char* name_rule_breach(std::string_view sserver, std::string_view lsu);

// What writers refuse as a configuration's storage server or LSU name, before
// any file is touched: an empty name (it names no configuration), 2060001;
// a name that breaks the name rule (a line feed would break the file's
// lines as well), 2060031. The message starts with label.
int32_t check_writer_names(const char* sserver, const char* lsu, const char* label, tderrmsg* err);

}  // namespace vader::store

#endif  // VADER_STORE_NAME_RULE_H_
