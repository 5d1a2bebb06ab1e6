// How the store divides a configuration blob.
#include "blob_layout.h"

#include <cstdint>
#include <string>

#include "output.h"
#include "store/layout.h"
#include "vaderavovoririz/blob_scan.h"

namespace gatewayctl {
namespace {

using vader::blob::Entry;
using vader::blob::Scanner;

constexpr char kEntryPrefix[] = "TDC:";
constexpr char kTdlistKey[] = "TDC:tdlist";
constexpr char kDriveRemoval[] = "TDC:TDremove";
constexpr char kConfigRemoval[] = "TDC:TDconfigremove";
constexpr int kDriveEntries = 5;
// All five drive bits together: 1 + 2 + 4 + 8 + 16 = 31. Since a group is five entries long, it
// reaches 31 only when each drive key occurs in it exactly once; a repeated or foreign key leaves
// a bit unset.
constexpr int kDriveComplete = 31;

enum class KeyKind { kText, kInt, kDrive, kOther };

// drive_bit is nonzero only for kDrive rows, where each key has a bit of its own so that a group's
// keys can be gathered by OR.
struct KeyRow {
  const char* key;
  KeyKind kind;
  int drive_bit;
};

// The store's key table, as far as the pass over a blob needs it.
constexpr KeyRow kKeys[] = {
    {"TDC:stype", KeyKind::kText, 0},         {"TDC:sserver", KeyKind::kText, 0},
    {"TDC:LSU", KeyKind::kText, 0},           {"TDC:mode", KeyKind::kInt, 0},
    {"TDC:operation", KeyKind::kInt, 0},      {"TDC:networkop", KeyKind::kInt, 0},
    {"TDC:localcachemode", KeyKind::kInt, 0}, {"TDC:state", KeyKind::kInt, 0},
    {"TDC:tdlist", KeyKind::kInt, 0},         {"TDC:path", KeyKind::kDrive, 1},
    {"TDC:id", KeyKind::kDrive, 2},           {"TDC:sequence", KeyKind::kDrive, 4},
    {"TDC:tdstate", KeyKind::kDrive, 8},      {"TDC:description", KeyKind::kDrive, 16},
};

const KeyRow* row_of(std::string_view key) {
  for (const KeyRow& row : kKeys) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

bool is_local_cache_key(std::string_view key) {
  return key == "TDC:ldlist" || key == "TDC:ldrive" || key == "TDC:LDconfigremove";
}

// Compares prefixes, the terminating NUL left out of the length, so a key with more text after the
// removal name counts too.
bool is_removal_key(std::string_view key) {
  return key.substr(0, sizeof kDriveRemoval - 1) == kDriveRemoval ||
         key.substr(0, sizeof kConfigRemoval - 1) == kConfigRemoval;
}

// Rewrites the entry with its key and value alone, as in "name=TDC:mode,value=1,"; other fields
// are dropped. The closing comma is what ends the value when the text is read again.
void emit(const Entry& e, std::string* blob) {
  *blob += "name=";
  blob->append(e.key);
  *blob += ",value=";
  blob->append(e.value);
  *blob += ',';
}

// Stores a configuration key the way the key table does.
void store_key(const KeyRow& row, const Entry& e, ConfigUnit* unit) {
  // Two drive keys hold numbers although their kind is kDrive, so they are named here to get the
  // same check as the kInt keys.
  if (row.kind == KeyKind::kInt ||
      (row.kind == KeyKind::kDrive && (e.key == "TDC:sequence" || e.key == "TDC:tdstate"))) {
    // A bad number is only noted; the entry is still stored and the pass goes on.
    if (!plain_int(e.value))
      unit->bad_ints.push_back(std::string(e.key) + "=" + std::string(e.value));
  }
  if (e.key == "TDC:stype") unit->has_stype = true;
  if (e.key == "TDC:path") unit->paths.emplace_back(e.value.substr(0, 1023));
  if (row.kind == KeyKind::kText) {
    std::string value(e.value.substr(0, 1023));
    if (e.key == "TDC:stype") unit->stype = value;
    if (e.key == "TDC:sserver") unit->sserver = value;
    if (e.key == "TDC:LSU") unit->lsu = value;
  } else if (row.kind == KeyKind::kInt && e.key == kTdlistKey) {
    // A nonzero count here is what moves read_layout() from the header to the drive section.
    unit->tdlist = vader::blob::int_value(e.value);
  }
  if (row.kind != KeyKind::kDrive) unit->has_keys = true;
}

// Runs a scan of its own from the start of the blob, and copies what it finds, so the result does
// not depend on the blob's lifetime.
std::vector<Removal> removals(std::string_view blob, const char* prefix) {
  std::vector<Removal> out;
  Scanner scan(blob);
  Entry e;
  while (scan.next(prefix, &e) != Scanner::kEnd) {
    out.push_back(
        Removal{std::string(e.key), std::string(e.value), vader::blob::removal_fields(e.value)});
  }
  return out;
}

}  // namespace

// Accepts an optional minus and digits without leading zeros, within int32_t: "-7" and "0" pass;
// "", "-", "+5", "007" and "2147483648" do not.
bool plain_int(std::string_view text) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  // At most ten digits, which also keeps std::stoll below from overflowing and throwing.
  if (i == text.size() || text.size() - i > 10) return false;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  if (text.size() - i > 1 && text[i] == '0') return false;
  long long v = std::stoll(std::string(text));
  return v >= INT32_MIN && v <= INT32_MAX;
}

// Takes an entry as store_key() notes it, "KEY=VALUE", and splits it at the first "=", so a value
// may hold further ones.
std::string not_a_number_text(const std::string& entry) {
  return shown(entry) + " is not a decimal number; the store reads it as " +
         std::to_string(vader::blob::int_value(entry.substr(entry.find('=') + 1)));
}

// An empty result means there is nothing to report.
std::string relative_path_text(const std::string& path) {
  if (path.empty() || path[0] == '/') return std::string();
  return "drive path " + shown(path) +
         " is relative: it names a directory by the service's working directory";
}

namespace {

// Entries written "name=KEY,value=VALUE;": the ";" comes before any ",",
// and the next entry (or the end) follows at once. The store reads a value
// up to the next ",", so such a value runs into the entry after it.
size_t short_form_entries(std::string_view blob) {
  constexpr std::string_view kValue = "value=";
  size_t count = 0;
  for (size_t at = blob.find(kValue); at != std::string_view::npos;
       at = blob.find(kValue, at + 1)) {
    size_t end = blob.find_first_of(",;", at + kValue.size());
    if (end == std::string_view::npos || blob[end] != ';') continue;
    // In "value=1;name=..." the next entry follows and the value is counted; in "value=a;b," the
    // ";" belongs to the value and it is not.
    size_t next = blob.find_first_not_of(" \t\r\n", end + 1);
    if (next == std::string_view::npos || blob.compare(next, 5, "name=") == 0) ++count;
  }
  return count;
}

}  // namespace

// Removals and short forms are gathered by separate passes over the whole blob; then one loop
// follows header and drive sections, collecting each configuration in unit until finish() moves it
// to the layout.
BlobLayout read_layout(std::string_view blob) {
  BlobLayout layout;
  layout.short_form = short_form_entries(blob);
  layout.drive_removals = removals(blob, kDriveRemoval);
  layout.config_removals = removals(blob, kConfigRemoval);
  if (blob.find(vader::blob::kLocalCacheRemoval) != std::string_view::npos) ++layout.local_cache;

  // The pass state of the store's write mode.
  ConfigUnit unit;
  bool header_done = false;
  int group = 0;
  int mask = 0;
  int32_t drive_index = 0;
  // Leaves group and mask alone: they are zeroed before a unit ends with its last drive, and after
  // a refusal the pass returns.
  auto finish = [&](bool ends) {
    unit.ends = ends;
    layout.units.push_back(std::move(unit));
    unit = ConfigUnit{};
    header_done = false;
    drive_index = 0;
  };

  Scanner scan(blob);
  Entry e;
  for (;;) {
    Scanner::Result r = scan.next(kEntryPrefix, &e);
    if (r == Scanner::kEnd) break;
    ++layout.entries;
    if (r == Scanner::kTooLong) {
      // The store refuses the entry and stops: nothing after it is done.
      emit(e, &unit.blob);
      unit.refused = true;
      finish(true);
      layout.cut = scan.skipped();
      return layout;
    }
    const KeyRow* row = row_of(e.key);
    if (unit.tdlist != 0) {
      // Drive section: every entry counts toward the group.
      emit(e, &unit.blob);
      // Unknown keys store nothing but still take one of the group's five places, so such a group
      // ends incomplete and is refused.
      if (row != nullptr) store_key(*row, e, &unit);
      if (row != nullptr && row->kind == KeyKind::kDrive) mask |= row->drive_bit;
      if (++group < kDriveEntries) continue;
      if (mask != kDriveComplete) {
        unit.refused = true;
        finish(true);
        layout.cut = scan.skipped();
        return layout;
      }
      group = 0;
      mask = 0;
      ++unit.drives;
      // With tdlist=2 the first group raises drive_index to 1, and the second finds 1 + 1 == 2 and
      // closes the unit.
      if (drive_index + 1 == unit.tdlist) {
        finish(true);
      } else {
        ++drive_index;
      }
      continue;
    }
    // Header section.
    if (is_local_cache_key(e.key)) {
      ++layout.local_cache;
      continue;
    }
    if (header_done || row == nullptr || row->kind == KeyKind::kDrive) {
      // Removal keys are not reported as ignored, because removals() has already listed them.
      if (!is_removal_key(e.key)) layout.ignored.emplace_back(e.key);
      continue;
    }
    emit(e, &unit.blob);
    store_key(*row, e, &unit);
    if (e.key != kTdlistKey) continue;
    header_done = true;
    // Without drives the header's tdlist ends the unit, and the next header key starts another.
    if (unit.tdlist == 0) finish(true);
  }
  // Entries left over mean that the blob ran out before tdlist or before the last drive was
  // complete.
  if (!unit.blob.empty()) finish(false);
  layout.cut = scan.skipped();
  return layout;
}

// Each view's blob points into the argument, whose text must outlive the result.
std::vector<GatheredView> split_gathered_views(std::string_view blob) {
  std::vector<GatheredView> configs;
  size_t start = 0;
  auto close_last = [&](size_t end) {
    if (!configs.empty()) configs.back().blob = blob.substr(start, end - start);
  };
  // The first value of each name key in the file's entries.
  auto take = [](std::string_view* field, bool* seen, std::string_view value) {
    // A flag, not a test for emptiness, so that an empty first value still wins over a later one.
    if (*seen) return;
    *field = value;
    *seen = true;
  };
  bool seen_stype = false;
  bool seen_sserver = false;
  bool seen_lsu = false;
  Scanner scan(blob);
  Entry e;
  while (scan.next(kEntryPrefix, &e) != Scanner::kEnd) {
    // The first entry opens a configuration whatever its key; after that only stype does.
    if (configs.empty() || e.key == "TDC:stype") {
      // Must come before emplace_back() and the new start, since it closes configs.back() using
      // the old one.
      close_last(e.begin);
      configs.emplace_back();
      start = e.begin;
      seen_stype = seen_sserver = seen_lsu = false;
    }
    GatheredView& c = configs.back();
    if (e.key == "TDC:stype") take(&c.stype, &seen_stype, e.value);
    if (e.key == "TDC:sserver") take(&c.sserver, &seen_sserver, e.value);
    if (e.key == "TDC:LSU") take(&c.lsu, &seen_lsu, e.value);
  }
  // No stype follows the last configuration, so it runs to the end of the blob.
  close_last(blob.size());
  return configs;
}

std::string config_file_path(const std::string& dir, const std::string& sserver,
                             const std::string& lsu) {
  return vader::store::path_in(dir, vader::store::config_file_of(sserver, lsu));
}

}  // namespace gatewayctl
