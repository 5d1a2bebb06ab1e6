// How the store divides a configuration blob, so that gatewayctl can hand it
// over one configuration at a time.
//
// write_td_config_from_buf takes a whole blob in one call: every
// configuration, then the removal entries. td apply makes the same changes
// with one call per configuration and a last call for the removals
// (remove_transfer_drive_config on the whole blob), so that it can count what
// it applied, show progress, and stop between two configurations on a
// signal. read_layout() therefore follows the store's write-mode pass over
// the blob's "TDC:" entries exactly, with the rules of tdconfig.h: a
// configuration's header ends with its "TDC:tdlist" entry, then come exactly
// tdlist groups of five drive entries; header and integer keys met among the
// drive entries still count; a group that lacks one of the five drive keys,
// or an entry longer than 255 characters, ends the pass with the store's
// refusal. Each configuration's unit blob holds the entries that the pass
// takes for it, re-written as "name=KEY,value=VALUE,", which the store
// reads as the same entries; entries the pass ignores (unknown keys and
// drive keys in a header section, removal entries) are left out of it, so
// that a unit's call carries out no removal of the blob.
//
// split_gathered_views() divides a blob that read_td_config_files_to_buf made:
// every file's entries begin with its "TDC:stype" entry.
#ifndef VADER_TOOLS_GATEWAYCTL_BLOB_LAYOUT_H_
#define VADER_TOOLS_GATEWAYCTL_BLOB_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gatewayctl {

struct ConfigUnit {
  std::string blob;  // the entries the pass takes for this configuration
  std::string stype;
  std::string sserver;
  std::string lsu;
  int32_t tdlist = 0;
  int32_t drives = 0;      // complete drive groups
  bool ends = false;       // the pass reaches its end: the store writes or refuses it
  bool refused = false;    // it ends in an entry that the store refuses
  bool has_keys = false;   // it holds a configuration key (a unit may hold only ignored entries)
  bool has_stype = false;  // it holds a "TDC:stype" entry
  std::vector<std::string> paths;     // "TDC:path" of each drive entry taken, in blob order
  std::vector<std::string> bad_ints;  // "KEY=VALUE" of integer entries that are no decimal number
};

// True when text is what the store writes for an integer: an optional "-"
// and decimal digits, in the range of a 32-bit signed number. The store
// reads anything else too (as 0, or as far as its digits go), silently.
bool plain_int(std::string_view text);
// For an integer entry "KEY=VALUE" that is no plain_int: what it is and what
// the store reads it as.
std::string not_a_number_text(const std::string& entry);
// For a relative drive path: why it is worth a look; "" for an absolute or
// empty one.
std::string relative_path_text(const std::string& path);

struct Removal {
  std::string key;
  std::string value;
  std::vector<std::string> fields;  // the value split at "|", empty fields left out
};

struct BlobLayout {
  std::vector<ConfigUnit> units;     // in blob order; only the last may not end
  size_t entries = 0;                // "TDC:" entries
  size_t cut = 0;                    // "name=TDC:" texts that are not whole entries
  std::vector<std::string> ignored;  // keys of entries the pass ignores
  size_t local_cache = 0;            // local cache drive entries (not for td apply)
  size_t short_form = 0;             // "value=VALUE;" ends: entries cut short of ",fixed=n;"
  std::vector<Removal> drive_removals;
  std::vector<Removal> config_removals;
};

BlobLayout read_layout(std::string_view blob);

// Each gathered configuration: the file's entries and its names, as views
// of the blob (for a blob of many configurations, read one at a time).
struct GatheredView {
  std::string_view blob;
  std::string_view stype;
  std::string_view sserver;
  std::string_view lsu;
};
std::vector<GatheredView> split_gathered_views(std::string_view blob);

// The configuration file of a storage server and LSU in dir, named as the
// store names it.
std::string config_file_path(const std::string& dir, const std::string& sserver,
                             const std::string& lsu);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_BLOB_LAYOUT_H_
