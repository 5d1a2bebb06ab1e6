// Property blobs: a configuration as entries, the gather of a directory's
// configuration files into one blob, and the entry scan that every blob
// parser of the store uses.
#include <cerrno>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "store/config_file.h"
#include "store/fields.h"
#include "store/guarded_read.h"
#include "store/layout.h"
#include "store/messages.h"
#include "store/records.h"
#include "store/scan.h"
#include "store/texts.h"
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
    {"name=TDC:sserver,description=Storage server,type=string,value=%s,fixed=n;", fields::kSserver},
    {"name=TDC:LSU,description=LSU name,type=string,value=%s,fixed=n;", fields::kLsu},
    {"name=TDC:mode,description=Transfer Drive mode (ON[1]/OFF[0]),type=int,value=%d,fixed=n;",
     fields::kMode},
    {"name=TDC:operation,description=Transfer Drive (read/write),type=int,value=%d,fixed=n;",
     fields::kOperation},
    {"name=TDC:state,description=Transfer Drive  state,type=int,value=%d,fixed=n;", fields::kState},
    {"name=TDC:networkop,description=TDC:networkop,type=int,value=%d,fixed=n;", fields::kNetworkop},
    {"name=TDC:localcachemode,description=Transfer Drive local cache (ON[1]/OFF[0]),type=int,"
     "value=%d,fixed=n;",
     fields::kLocalcachemode},
    {"name=TDC:tdlist,description=No. of Transfer Drives,type=int,value=%d,fixed=n;",
     fields::kTdlist},
};
constexpr TemplateRow kDriveEntries[] = {
    {"name=TDC:id,description=Transfer Drive  ID,type=string,value=%s,fixed=n;", fields::kId},
    {"name=TDC:path,description=Transfer Drive path,type=string,value=%s,fixed=n;", fields::kPath},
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
  return classify(entry.name).kind == FileKind::kConfiguration &&
         entry.name.find(filter) != std::string::npos;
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

int32_t read_td_config_files_to_buf(char* text, uint64_t room, const char* filter, const char* dir,
                                    tderrmsg* err) {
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
    // Asked once: every file of the gather lies on the same file system.
    const platform::FileSystemKind kind =
        e == 0 ? file_system_kind(directory.get()) : platform::FileSystemKind::kUnknown;
    // The directory's status before the listing: at rest, files without a
    // listed lock are read in three calls each (see guarded_read.h).
    platform::FileInfo directory_before;
    const bool at_rest = e == 0 && directory_at_rest(directory.get(), kind, &directory_before);
    if (e == 0) e = platform::env().list_dir(directory.get(), &entries);
    if (e != 0) {
      set_message(err, kMsgListFailed, kGatherLabel, pattern.c_str(), e);
      return 0;
    }
    const std::string_view wanted = filter != nullptr ? filter : "";
    std::unordered_set<std::string_view> locked;  // names whose lock was listed
    for (const platform::DirEntry& entry : entries) {
      const FileClass listed = classify(entry.name);
      if (listed.kind == FileKind::kLockOf) locked.insert(listed.guarded);
    }
    transferdrive_config work{};
    // One appender for the whole gather: it knows where the text ends, so a
    // file's entries are not preceded by a walk over all the text before them.
    TextAppender out(text, &room);
    // Every file is read into the same area; the full name (for messages)
    // is made in the same string.
    ReadBuffer buffer;
    DrivePool drives;
    std::string path = prefix;
    // Files that exist and could not be read: the first one's status and
    // message.
    int32_t failed_status = 0;
    tderrmsg failed{};
    bool appended = false;
    // Where the first file read in three calls begins: its entry, the
    // text's length and the room then.
    struct Mark {
      size_t entry;
      size_t length;
      uint64_t room;
    };
    std::optional<Mark> first_quick;
    auto gather_from = [&](size_t first, bool quick) -> int32_t {
      for (size_t i = first; i < entries.size(); ++i) {
        const platform::DirEntry& entry = entries[i];
        if (!gathered(entry, wanted)) continue;
        path.replace(prefix.size(), std::string::npos, entry.name);
        work.drives = nullptr;  // the pool's
        clear_td_config(&work);
        const bool three_calls = quick && locked.count(entry.name) == 0 &&
                                 read_listed_file(directory.get(), entry.name, &buffer);
        if (three_calls && !first_quick) first_quick = Mark{i, out.length(), room};
        tderrmsg own{};
        int open_error = 0;
        const int32_t read_status =
            three_calls ? read_config_text(buffer.text(), &work, &own, &drives)
                        : read_config_guarded(directory.get(), 0, kind, path, entry.name, &work,
                                              &own, &buffer, &drives, &open_error);
        // Only what reads as a whole configuration is gathered: a file that
        // cannot be opened, is no regular file, holds an invalid drive group
        // or was deleted after the listing is no configuration that anybody
        // wrote. A file that could not be read is said (the first one).
        if (read_status != 0) {
          if (open_error != 0 && open_error != ENOENT && failed_status == 0) {
            failed_status = read_status;
            failed = own;
          } else if (failed_status == 0) {
            *err = own;
          }
          continue;
        }
        if (own.message[0] != '\0') *err = own;
        const int32_t status = append_config_entries(out, work);
        if (status != 0) {
          if (status == kStatusOutOfSpace) set_message(err, kMsgNoSpace, kGatherLabel);
          return status;
        }
        appended = true;
      }
      return 0;
    };
    int32_t status = gather_from(0, at_rest);
    if (first_quick && !directory_unchanged(directory.get(), directory_before)) {
      // The directory changed after its status was taken: what was read in
      // three calls is taken back and read again with the directory's reader.
      text[first_quick->length] = '\0';
      room = first_quick->room;
      out = TextAppender(text, &room);
      appended = first_quick->length > 0;
      status = gather_from(first_quick->entry, false);
    }
    if (failed_status != 0) {
      // Nothing gathered while files could not be read is no empty
      // directory: the first such file's status and message.
      if (status == 0 && !appended) status = failed_status;
      if (status != kStatusOutOfSpace) *err = failed;
    }
    work.drives = nullptr;
    clear_td_config(&work);
    return status;
  });
}
