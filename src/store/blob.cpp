// Property blobs: a configuration as entries, the gather of a directory's
// configuration files into one blob, and the entry scan that every blob
// parser of the store uses.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/fields.h"
#include "store/internal.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {
namespace {

constexpr char kGatherLabel[] = "read_config_file_to_buf";
constexpr char kMsgListFailed[] = "%s: Failed to open dir [%s] error code [%d]";
constexpr char kMsgNoSpace[] = "%s: Not enough space in the buffer";

// An entry template with one conversion, "%s" for a text field or "%d" for
// an integer, held as the texts before and after it, so that an entry is
// appended as three pieces without being formatted first.
struct TemplateRow {
  constexpr TemplateRow(std::string_view format, Field f)
      : before(format.substr(0, format.find('%'))),
        conversion(format.substr(format.find('%'), 2)),
        after(format.substr(format.find('%') + 2)),
        field(f) {}
  std::string_view before;
  std::string_view conversion;
  std::string_view after;
  Field field;
};

// A configuration's entries in their order: the header, then per drive.
constexpr TemplateRow kHeaderEntries[] = {
    {"name=TDC:stype,description=storage server type,type=string,value=%s,fixed=n;",
     fields::kStype},
    {"name=TDC:sserver,description=Storage server,type=string,value=%s,fixed=n;",
     fields::kSserver},
    {"name=TDC:LSU,description=LSU name,type=string,value=%s,fixed=n;", fields::kLsu},
    {"name=TDC:mode,description=Transfer Drive mode (ON[1]/OFF[0]),type=int,value=%d,fixed=n;",
     fields::kMode},
    {"name=TDC:operation,description=Transfer Drive (read/write),type=int,value=%d,fixed=n;",
     fields::kOperation},
    {"name=TDC:state,description=Transfer Drive  state,type=int,value=%d,fixed=n;",
     fields::kState},
    {"name=TDC:networkop,description=TDC:networkop,type=int,value=%d,fixed=n;",
     fields::kNetworkop},
    {"name=TDC:localcachemode,description=Transfer Drive local cache (ON[1]/OFF[0]),type=int,"
     "value=%d,fixed=n;",
     fields::kLocalcachemode},
    {"name=TDC:tdlist,description=No. of Transfer Drives,type=int,value=%d,fixed=n;",
     fields::kTdlist},
};
constexpr TemplateRow kDriveEntries[] = {
    {"name=TDC:id,description=Transfer Drive  ID,type=string,value=%s,fixed=n;", fields::kId},
    {"name=TDC:path,description=Transfer Drive path,type=string,value=%s,fixed=n;",
     fields::kPath},
    {"name=TDC:description,description=Transfer Drive description,type=string,value=%s,fixed=n;",
     fields::kDescription},
    {"name=TDC:tdstate,description=Transfer Drive path state,type=int,value=%d,fixed=n;",
     fields::kTdstate},
    {"name=TDC:sequence,description=Transfer Drive sequence number,type=int,value=%d,fixed=n;",
     fields::kSequence},
};

static_assert(std::size(kDriveEntries) == kDriveKeyCount, "one entry per drive key");

// Each template has its one conversion, of its field's kind, and no other.
template <size_t N>
constexpr bool well_formed(const TemplateRow (&rows)[N]) {
  for (const TemplateRow& row : rows) {
    if (row.conversion != (row.field.is_text() ? "%s" : "%d")) return false;
    if (row.after.find('%') != std::string_view::npos) return false;
  }
  return true;
}
static_assert(well_formed(kHeaderEntries) && well_formed(kDriveEntries), "entry templates");

// Appends one entry under the room rule; false when it does not fit.
bool append_entry(TextAppender& out, const TemplateRow& row, const transferdrive_config& config,
                  const transferdrive* drive) {
  const Field& f = row.field;
  char number[16];
  std::string_view value;
  switch (f.kind) {
    case Field::kConfigText:
      value = field_text(config.*f.config_text);
      break;
    case Field::kDriveText:
      value = field_text(drive->*f.drive_text);
      break;
    case Field::kConfigInt:
    case Field::kDriveInt: {
      const int32_t n = f.kind == Field::kConfigInt ? config.*f.config_int : drive->*f.drive_int;
      const std::to_chars_result r = std::to_chars(number, number + sizeof number, n);
      value = std::string_view(number, static_cast<size_t>(r.ptr - number));
      break;
    }
  }
  return out.append(row.before, value, row.after);
}

// Directory entries that are not plain files of this directory.
constexpr uint32_t kSkippedAttributes = platform::kReparsePoint | platform::kDirectory |
                                        platform::kDevice | platform::kTemporary |
                                        platform::kOffline;

bool gathered(const platform::DirEntry& entry, std::string_view filter) {
  if ((entry.attributes & kSkippedAttributes) != 0) return false;
  const std::string& name = entry.name;
  if (name == "." || name == ".." || name == kLocalCacheFile) return false;
  if (name.compare(0, std::strlen(kConfigPrefix), kConfigPrefix) != 0) return false;
  if (name.find(filter) == std::string::npos) return false;
  return name.find(kLockSuffix) == std::string::npos;
}

}  // namespace

int32_t append_config_entries(TextAppender& out, const transferdrive_config& config) {
  for (const TemplateRow& row : kHeaderEntries) {
    if (!append_entry(out, row, config, nullptr)) return kStatusOutOfSpace;
  }
  for (const transferdrive* d = config.drives; d != nullptr; d = d->next) {
    for (const TemplateRow& row : kDriveEntries) {
      if (!append_entry(out, row, config, d)) return kStatusOutOfSpace;
    }
  }
  return 0;
}

EntryScanner::Result EntryScanner::next(std::string_view prefix, std::string* key,
                                        std::string* value) {
  static_assert(blob::kItemMax == kScanItemMax);
  blob::Entry entry;
  switch (scan_.next(prefix, &entry)) {
    case blob::Scanner::kEnd:
      return kEnd;
    case blob::Scanner::kTooLong:
      key->assign(entry.key);
      value->assign(entry.value);
      return kTooLong;
    case blob::Scanner::kFound:
      break;
  }
  key->assign(entry.key);
  value->assign(entry.value);
  return kFound;
}

}  // namespace vader::store

namespace platform = vader::platform;
using namespace vader::store;

int32_t write_td_var_to_buf(char* text, uint64_t& room, const transferdrive_config* config) {
  return vader::store::guarded(nullptr, nullptr, [&]() -> int32_t {
    if (text == nullptr || config == nullptr) return kStatusInvalidArgument;
    TextAppender out(text, &room);
    return append_config_entries(out, *config);
  });
}

int32_t read_td_config_files_to_buf(char* text, uint64_t room, const char* filter,
                                    const char* dir, tderrmsg* err) {
  return vader::store::guarded(kGatherLabel, err, [&]() -> int32_t {
    if (text == nullptr || dir == nullptr) {
      set_message(err, kMsgInvalidInput, kGatherLabel);
      return kStatusInvalidArgument;
    }
    std::string prefix;
    // The listing pattern "<dir>/*" must fit its 256 bytes; a cut pattern
    // would list another directory.
    if (!dir_file_name(dir, "*", kListPatternMax, &prefix)) {
      set_message(err, kMsgNameTooLong, kGatherLabel, dir);
      return kStatusOutOfSpace;
    }
    const std::string pattern = prefix;
    prefix.pop_back();  // "<dir>/"

    // The directory is opened once; every file is read through it.
    platform::ScopedDir directory;
    std::vector<platform::DirEntry> entries;
    int e = directory.open(prefix);
    if (e == 0) e = platform::env().list_dir(directory.get(), &entries);
    if (e != 0) {
      set_message(err, kMsgListFailed, kGatherLabel, pattern.c_str(), e);
      return 0;
    }
    const std::string_view wanted = filter != nullptr ? filter : "";
    // Asked once: every file of the gather lies on the same file system.
    const platform::FileSystemKind kind = file_system_kind(directory.get());
    transferdrive_config work{};
    int32_t status = 0;
    // One appender for the whole gather: it knows where the text ends, so a
    // file's entries are not preceded by a walk over all the text before them.
    TextAppender out(text, &room);
    // Every file is read into the same area; the full name (for messages)
    // is made in the same string.
    ReadBuffer buffer;
    DrivePool drives;
    std::string path = prefix;
    for (const platform::DirEntry& entry : entries) {
      if (!gathered(entry, wanted)) continue;
      path.replace(prefix.size(), std::string::npos, entry.name);
      work.drives = nullptr;  // the pool's
      clear_td_config(&work);
      // Only what reads as a whole configuration is gathered: a file that
      // cannot be opened, is no regular file, holds an invalid drive group
      // or was deleted after the listing is no configuration that anybody
      // wrote. Its message stays in err.
      if (read_config_not_held(directory.get(), 0, kind, path, entry.name, &work, err, &buffer,
                               &drives) != 0) {
        continue;
      }
      status = append_config_entries(out, work);
      if (status != 0) {
        if (status == kStatusOutOfSpace) {
          set_message(err, kMsgNoSpace, kGatherLabel);
        }
        break;
      }
    }
    work.drives = nullptr;
    clear_td_config(&work);
    return status;
  });
}
