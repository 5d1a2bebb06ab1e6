// The fields of the store's records as values, so that the key table, the
// configuration file's line table and the blob templates name a field once
// each and share the code that reads or writes it.
#ifndef VADER_STORE_FIELDS_H_
#define VADER_STORE_FIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/layout.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

struct Field {
  enum Kind : uint8_t { kConfigText, kConfigInt, kDriveText, kDriveInt };
  using ConfigText = char (transferdrive_config::*)[kFieldSize];
  using ConfigInt = int32_t transferdrive_config::*;
  using DriveText = char (transferdrive::*)[kFieldSize];
  using DriveInt = int32_t transferdrive::*;

  Kind kind;
  ConfigText config_text = nullptr;
  ConfigInt config_int = nullptr;
  DriveText drive_text = nullptr;
  DriveInt drive_int = nullptr;

  constexpr Field(ConfigText m) : kind(kConfigText), config_text(m) {}
  constexpr Field(ConfigInt m) : kind(kConfigInt), config_int(m) {}
  constexpr Field(DriveText m) : kind(kDriveText), drive_text(m) {}
  constexpr Field(DriveInt m) : kind(kDriveInt), drive_int(m) {}

  constexpr bool of_drive() const { return kind == kDriveText || kind == kDriveInt; }
  constexpr bool is_text() const { return kind == kConfigText || kind == kDriveText; }
};

namespace fields {
inline constexpr Field kStype{&transferdrive_config::stype};
inline constexpr Field kSserver{&transferdrive_config::sserver};
inline constexpr Field kLsu{&transferdrive_config::LSU};
inline constexpr Field kMode{&transferdrive_config::mode};
inline constexpr Field kOperation{&transferdrive_config::operation};
inline constexpr Field kState{&transferdrive_config::state};
inline constexpr Field kNetworkop{&transferdrive_config::networkop};
inline constexpr Field kLocalcachemode{&transferdrive_config::localcachemode};
inline constexpr Field kTdlist{&transferdrive_config::tdlist};
inline constexpr Field kId{&transferdrive::id};
inline constexpr Field kPath{&transferdrive::path};
inline constexpr Field kTdstate{&transferdrive::tdstate};
inline constexpr Field kSequence{&transferdrive::sequence};
inline constexpr Field kDescription{&transferdrive::description};
}  // namespace fields

// A line or entry made from a printf template with one conversion: "%s" for
// a text field (read up to its zero byte, at most its size), "%d" for an
// integer. drive is used for drive fields only.
std::string render_field(const char* format, const Field& field, const transferdrive_config& config,
                         const transferdrive* drive);

// --- The key table for programs that name fields by key -----------------------
// gatewayctl's commands that change one field of a configuration take the
// field by its key; they read the table here rather than spell the keys
// again. Each key with its field, in the table's order.
struct KeyField {
  std::string_view key;
  Field field;
};
std::vector<KeyField> key_fields();

}  // namespace vader::store

#endif  // VADER_STORE_FIELDS_H_
