// ID files: their names, safe reading, comparison and verified deletion.
#include "store/id_files.h"

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "store/files.h"
#include "store/layout.h"
#include "store/texts.h"

namespace vader::store {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Digits per group of a drive ID, between "{", "-" and "}".
constexpr size_t kIdGroups[] = {8, 4, 4, 4, 12};
constexpr size_t kIdDigits = 32;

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

int id_temporary_name(std::string* name) {
  unsigned char random[8];
  int err = platform::env().random_bytes(random, sizeof random);
  if (err != 0) return err;
  std::string tag;
  for (unsigned char b : random) {
    tag += "0123456789abcdef"[b >> 4];
    tag += "0123456789abcdef"[b & 15];
  }
  *name = kTemporaryPrefix + tag + kTemporarySuffix;
  return 0;
}

std::string id_file_text(std::string_view id, std::string_view sserver, std::string_view lsu) {
  std::string text;
  text.reserve(id.size() + sserver.size() + lsu.size() + 3);
  text.append(id).append("\n").append(sserver).append("\n").append(lsu).append("\n");
  return text;
}

IdPlacement write_id_temporary(platform::DirHandle dir, const std::string& temporary,
                               std::string_view text, platform::FileInfo* info,
                               platform::ScopedFile* held) {
  using platform::env;
  IdPlacement placed;
  platform::ScopedFile own;
  platform::ScopedFile& file = held != nullptr ? *held : own;
  placed.error = file.create_at(dir, temporary);
  if (placed.error != 0) return placed;
  placed.error = env().stat_file(file.get(), info);
  if (placed.error != 0) {
    // Made exclusively by this call a moment ago: the name is its own.
    file.close();
    env().remove_at(dir, temporary);
    return placed;
  }
  placed.error = env().write(file.get(), text);
  if (placed.error == 0) {
    placed.error = held != nullptr ? env().start_sync(file.get()) : env().sync_file(file.get());
  }
  if (placed.error != 0) {
    placed.writing = true;
    file.close();
    remove_same_file(dir, temporary, *info);
  }
  return placed;
}

IdPlacement link_id_file(platform::DirHandle dir, const std::string& temporary,
                         const platform::FileInfo& info) {
  using platform::env;
  IdPlacement placed;
  placed.error = env().link_new_at(dir, temporary, kIdFile);
  if (placed.error != 0) {
    placed.taken = placed.error == EEXIST;
    remove_same_file(dir, temporary, info);
    return placed;
  }
  // The temporary's name goes (POSIX: the ID file's second name). While it
  // stays the ID file has two links, and no reader takes it for one.
  const int e = env().remove_at(dir, temporary);
  if (e != 0 && e != ENOENT) {
    remove_same_file(dir, kIdFile, info);
    remove_same_file(dir, temporary, info);
    placed.error = e;
  }
  return placed;
}

bool id_file_name(const char* drive_path, std::string* name) {
  return dir_file_name(drive_path, kIdFile, kIdFileNameMax, name);
}

namespace {

// A line of an ID file as its text: without its line feed, and without a
// carriage return or blanks before it (an editor's or another system's
// line end).
std::string_view line_text(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::vector<std::string_view> IdFile::lines() const { return split_lines(text, kIdLineArea); }

IdFile read_id_file(platform::DirHandle dir) {
  IdFile file;
  // One link only: a hard link planted at td_id is some other file's name.
  file.error = read_plain_file(dir, kIdFile, kIdFileMax, 1, &file.text, &file.info);
  if (file.error != 0) file.text.clear();
  return file;
}

int first_mismatch(const std::vector<std::string_view>& lines, const IdOwner& owner) {
  const std::string_view expected[] = {owner.id, owner.sserver, owner.lsu};
  for (int i = 0; i < 3; ++i) {
    if (static_cast<size_t>(i) >= lines.size() || line_text(lines[i]) != expected[i]) return i;
  }
  return -1;
}

IdRemoval remove_owned_id_file(const std::string& drive_path, const IdOwner& owner) {
  IdRemoval result;
  std::string name;
  // The name is formed in a 256-byte area: a longer one names no ID file;
  // nor does an empty path (opened, it would be the current directory).
  if (drive_path.empty() || !id_file_name(drive_path.c_str(), &name)) {
    result.error = drive_path.empty() ? ENOENT : ENAMETOOLONG;
    return result;
  }
  platform::ScopedDir dir;
  result.error = dir.open(drive_path);
  if (result.error != 0) return result;
  result.dir_opened = true;
  IdFile file = read_id_file(dir.get());
  result.error = file.error;
  if (result.error != 0) return result;
  const std::vector<std::string_view> lines = file.lines();
  result.mismatch = first_mismatch(lines, owner);
  if (result.mismatch >= 0) {
    if (static_cast<size_t>(result.mismatch) < lines.size()) {
      result.line = std::string(lines[result.mismatch]);
    }
    return result;
  }
  result.verified = true;
  // A file that is gone meanwhile is gone; one that stays is an error. A
  // file that took the name after the check is not the one checked: it
  // stays, unread.
  const int e = remove_same_file(dir.get(), kIdFile, file.info);
  result.deleted = e == 0 || e == ENOENT;
  result.replaced = e == kOtherFileAtName;
  if (!result.deleted) result.error = e;
  // A deletion reported done is made durable first (a directory that
  // cannot be synced makes it less durable, as for a write, not a failure).
  if (e == 0) platform::env().sync_dir(dir.get());
  return result;
}

int32_t cleanup_td_id_file(const transferdrive_config* config, int all) {
  if (config == nullptr) return 0;
  int32_t seen = 0;
  for (const transferdrive* d = config->drives; d != nullptr && seen < config->tdlist;
       d = d->next, ++seen) {
    if (all == 0 && d->id_created != 1) continue;
    const IdOwner owner{field_text(d->id), field_text(config->sserver), field_text(config->LSU)};
    remove_owned_id_file(std::string(field_text(d->path)), owner);
  }
  return 0;
}

}  // namespace vader::store
