// The records: the key table, drive copies, lists and clearing.
#include "store/records.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/text.h"
#include "store/fields.h"
#include "store/texts.h"

namespace vader::store {
namespace {

// The one map from "TDC:" keys to record fields. match_bit: set in the
// match mask when a compare record's text equals the value; drive_bit: set
// in the drive mask when a drive field is stored.
struct KeyRow {
  std::string_view key;
  Field field;
  int match_bit;
  int drive_bit;
};

constexpr KeyRow kKeyTable[] = {
    {"TDC:stype", fields::kStype, 1, 0},
    {"TDC:sserver", fields::kSserver, 2, 0},
    {"TDC:LSU", fields::kLsu, 4, 0},
    {"TDC:mode", fields::kMode, 0, 0},
    {"TDC:operation", fields::kOperation, 0, 0},
    {"TDC:networkop", fields::kNetworkop, 0, 0},
    {"TDC:localcachemode", fields::kLocalcachemode, 0, 0},
    {"TDC:state", fields::kState, 0, 0},
    {"TDC:tdlist", fields::kTdlist, 0, 0},
    {"TDC:path", fields::kPath, 0, 1},
    {"TDC:id", fields::kId, 0, 2},
    {"TDC:sequence", fields::kSequence, 0, 4},
    {"TDC:tdstate", fields::kTdstate, 0, 8},
    {"TDC:description", fields::kDescription, 0, 16},
};

// The drive rows' bits make up a complete drive mask, one bit per key.
constexpr int drive_bits() {
  int bits = 0;
  int rows = 0;
  for (const KeyRow& row : kKeyTable) {
    if (row.drive_bit != 0) {
      bits |= row.drive_bit;
      ++rows;
    }
  }
  return rows == kDriveKeyCount ? bits : -1;
}
static_assert(drive_bits() == kDriveComplete, "one drive bit per drive key");

}  // namespace

void apply_td_key(std::string_view key, std::string_view value, transferdrive_config* config,
                  transferdrive* drive, int* drive_mask, const transferdrive_config* compare,
                  int* match_mask) {
  for (const KeyRow& row : kKeyTable) {
    if (row.key != key) continue;
    const Field& f = row.field;
    switch (f.kind) {
      case Field::kConfigText:
        if (compare != nullptr) {
          if (match_mask != nullptr && value == field_text(compare->*f.config_text)) {
            *match_mask |= row.match_bit;
          }
        } else if (config != nullptr) {
          copy_text(config->*f.config_text, value);
        }
        break;
      case Field::kConfigInt:
        if (config != nullptr) config->*f.config_int = parse_int(value);
        break;
      case Field::kDriveText:
      case Field::kDriveInt:
        if (drive == nullptr) break;
        if (f.kind == Field::kDriveText) {
          copy_text(drive->*f.drive_text, value);
        } else {
          drive->*f.drive_int = parse_int(value);
        }
        if (drive_mask != nullptr) *drive_mask |= row.drive_bit;
        break;
    }
    return;
  }
}

std::string render_field(const char* format, const Field& field, const transferdrive_config& config,
                         const transferdrive* drive) {
  switch (field.kind) {
    case Field::kConfigText:
      return format_line(format, std::string(field_text(config.*field.config_text)).c_str());
    case Field::kConfigInt:
      return format_line(format, config.*field.config_int);
    case Field::kDriveText:
      return format_line(format, std::string(field_text(drive->*field.drive_text)).c_str());
    case Field::kDriveInt:
      return format_line(format, drive->*field.drive_int);
  }
  return std::string();
}

std::vector<KeyField> key_fields() {
  std::vector<KeyField> out;
  for (const KeyRow& row : kKeyTable) out.push_back(KeyField{row.key, row.field});
  return out;
}

void clear_td_config(transferdrive_config* config) {
  if (config == nullptr) return;
  free_tdlist(config->drives);
  std::memset(config, 0, sizeof *config);
}

transferdrive* new_transferdrive() {
  return static_cast<transferdrive*>(std::calloc(1, sizeof(transferdrive)));
}

transferdrive* new_transferdrive_copy(const transferdrive& source) {
  auto* node = static_cast<transferdrive*>(std::malloc(sizeof(transferdrive)));
  if (node == nullptr) return nullptr;
  // copy_td writes every byte of the three text fields (the text, then zero
  // bytes) and both numbers; what follows them is zeroed here, so the node
  // is as if zeroed first, without writing its 3 KiB twice.
  copy_td(&source, node);
  std::memset(&node->id_created, 0, sizeof(transferdrive) - offsetof(transferdrive, id_created));
  return node;
}

void expect_drive_nodes(size_t count) {
  // The C library hands the top of its heap back to the system when a free
  // leaves more free there than its trim threshold (128 KiB at first), and
  // a caller's loop of reads then faults the same pages in again on every
  // read. It raises that threshold to twice the size of any block it had
  // mapped on its own once that block is freed. One such block of the
  // list's size, allocated and freed before the nodes, keeps the nodes'
  // free from trimming: the nodes stay separate blocks, freed one by one
  // with free_tdlist. Below the first threshold nothing is trimmed anyway.
  constexpr size_t kFirstTrimThreshold = 128 * 1024;
  if (count > std::numeric_limits<size_t>::max() / sizeof(transferdrive)) return;
  const size_t bytes = count * sizeof(transferdrive);
  if (bytes < kFirstTrimThreshold) return;
  // Called through volatile pointers: an allocation that nothing uses is
  // otherwise left out by the compiler.
  void* (*volatile allocate)(size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  release(allocate(bytes));
}

localcachedrive* new_localcachedrive() {
  return static_cast<localcachedrive*>(std::calloc(1, sizeof(localcachedrive)));
}

}  // namespace vader::store

using vader::store::field_text;

void copy_td(const transferdrive* source, transferdrive* destination) {
  if (source == nullptr || destination == nullptr || source == destination) return;
  vader::copy_field(destination->path, field_text(source->path));
  vader::copy_field(destination->id, field_text(source->id));
  vader::copy_field(destination->description, field_text(source->description));
  destination->tdstate = source->tdstate;
  destination->sequence = source->sequence;
}

void free_tdlist(transferdrive* first) {
  while (first != nullptr) {
    transferdrive* next = first->next;
    std::free(first);
    first = next;
  }
}
