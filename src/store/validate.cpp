// Transfer-drive validation and ID files.
//
// Before a configuration is written its drives are checked: every path must
// exist; a drive without an ID gets a new ID and a new ID file (unless the
// directory already carries one, which means some configuration owns it);
// a drive with an ID must carry the matching ID file.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/platform.h"
#include "store/id_files.h"
#include "store/internal.h"
#include "vaderavovoririz/status.h"

namespace vader::store {
namespace {

using platform::env;

constexpr char kPathMissing[] = "Transfer Drive path [%s] doesn't exist.";
constexpr char kIdFileExists[] =
    "Transfer Drive ID file [%s] already exists. This drive is already part of either this or "
    "some other Server & LSU combine.";
constexpr char kIdFileMissing[] = "Transfer Drive ID file [%s] not found with [id = %s]";
constexpr char kIdMismatch[] = "Transfer Drive ID for path [%s] mismatch [%s %s]";
constexpr char kIdFileNameTooLong[] = "Transfer Drive ID file name for path [%s] is too long.";

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Digits per group of a drive ID, between "{", "-" and "}".
constexpr size_t kIdGroups[] = {8, 4, 4, 4, 12};
constexpr size_t kIdDigits = 32;

// A record's text field as a zero-terminated text of its own.
template <size_t N>
std::string text_of(const char (&field)[N]) {
  return std::string(field_text(field));
}

// Formats into the caller's message area, cut to its size.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void put_message(char* area, int32_t size, const char* format, ...) {
  if (area == nullptr || size <= 0) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(area, static_cast<size_t>(size), format, ap);
  va_end(ap);
}

struct MessageArea {
  char* text;
  int32_t size;
};

// A drive without an ID: claims its directory with a new ID file.
int32_t claim_new_drive(const transferdrive_config& config, transferdrive* drive,
                        const std::string& id_name, MessageArea out) {
  if (env().exists(id_name)) {
    put_message(out.text, out.size, kIdFileExists, id_name.c_str());
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  char id[kDriveIdLength + 1];
  int err = generate_td_id(id);
  if (err != 0) return err;

  // The exclusive creation decides ownership: of two validations of one
  // drive, only the one that creates the file claims it.
  intptr_t handle = -1;
  err = env().create_exclusive(id_name, &handle);
  if (err == EEXIST) {
    put_message(out.text, out.size, kIdFileExists, id_name.c_str());
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  if (err != 0) return err;
  env().close_file(handle);

  std::string text =
      std::string(id) + "\n" + text_of(config.sserver) + "\n" + text_of(config.LSU) + "\n";
  if (write_file_atomic(id_name, text) != 0) {
    env().remove_file(id_name);
    return static_cast<int32_t>(kStatusSystemCallFailed);
  }
  drive->id_created = 1;
  copy_field(drive->id, id);
  return 0;
}

// A drive with an ID: its ID file must begin with that ID.
int32_t check_known_drive(const transferdrive* drive, const std::string& id_name, MessageArea out) {
  std::string id = text_of(drive->id);
  if (!env().exists(id_name)) {
    put_message(out.text, out.size, kIdFileMissing, id_name.c_str(), id.c_str());
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  std::string text;
  std::vector<std::string_view> lines;
  int err = read_id_file(id_name, &text, &lines);
  if (err != 0) return err;
  std::string_view first = lines.empty() ? std::string_view() : lines.front();
  // An empty first line names no owner, whatever the drive's ID.
  bool empty = first.empty() || first == "\n";
  if (empty || !id_line_matches(first, id)) {
    put_message(out.text, out.size, kIdMismatch, text_of(drive->path).c_str(),
                std::string(first).c_str(), id.c_str());
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  return 0;
}

int32_t validate_drive(const transferdrive_config& config, transferdrive* drive, MessageArea out) {
  std::string path = text_of(drive->path);
  if (!env().exists(path)) {
    put_message(out.text, out.size, kPathMissing, path.c_str());
    return static_cast<int32_t>(kStatusInvalidArgument);
  }
  std::string id_name;
  if (!id_file_name(path.c_str(), &id_name)) {
    put_message(out.text, out.size, kIdFileNameTooLong, path.c_str());
    return static_cast<int32_t>(kStatusOutOfSpace);
  }
  if (field_text(drive->id) == kNoDriveId) return claim_new_drive(config, drive, id_name, out);
  return check_known_drive(drive, id_name, out);
}

}  // namespace

int generate_td_id(char* area) {
  area[0] = '\0';
  unsigned char random[kIdDigits / 2];
  int err = platform::env().random_bytes(random, sizeof random);
  if (err != 0) return err;
  size_t digit = 0;
  size_t out = 0;
  area[out++] = '{';
  for (size_t group = 0; group < sizeof kIdGroups / sizeof kIdGroups[0]; ++group) {
    if (group > 0) area[out++] = '-';
    for (size_t i = 0; i < kIdGroups[group]; ++i, ++digit) {
      unsigned nibble = (random[digit / 2] >> ((digit % 2) * 4)) & 0xF;
      area[out++] = kHexDigits[nibble];
    }
  }
  area[out++] = '}';
  area[out] = '\0';
  return 0;
}

bool id_file_name(const char* drive_path, std::string* name) {
  return dir_file_name(drive_path, kIdFile, kShortNameMax, name);
}

bool id_line_matches(std::string_view line, std::string_view expected) {
  return line.size() >= expected.size() && line.compare(0, expected.size(), expected) == 0;
}

int read_id_file(const std::string& name, std::string* text, std::vector<std::string_view>* lines) {
  int err = platform::env().read_file(name, text);
  if (err != 0) return err;
  *lines = split_lines(*text, kIdLineArea);
  return 0;
}

int32_t cleanup_td_id_file(const transferdrive_config* config, int all) {
  if (config == nullptr) return 0;
  int32_t seen = 0;
  for (const transferdrive* d = config->drives; d != nullptr && seen < config->tdlist;
       d = d->next, ++seen) {
    if (all == 0 && d->id_created != 1) continue;
    std::string id_name;
    if (id_file_name(text_of(d->path).c_str(), &id_name)) platform::env().remove_file(id_name);
  }
  return 0;
}

}  // namespace vader::store

int32_t validate_transfer_drives(transferdrive_config* config, char* message, int32_t size) {
  return vader::store::guarded(nullptr, nullptr, [&]() -> int32_t {
    using namespace vader::store;
    if (config == nullptr) return static_cast<int32_t>(vader::kStatusInvalidArgument);
    MessageArea out{message, size};
    int32_t seen = 0;
    for (transferdrive* d = config->drives; d != nullptr && seen < config->tdlist;
         d = d->next, ++seen) {
      int32_t status = validate_drive(*config, d, out);
      if (status != 0) return status;
    }
    return 0;
  });
}
