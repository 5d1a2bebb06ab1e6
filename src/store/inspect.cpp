// The store's files read as they are, without locks, for inspections.
#include "store/inspect.h"

#include "store/config_file.h"
#include "store/files.h"
#include "store/guarded_read.h"
#include "store/id_files.h"
#include "store/layout.h"
#include "store/lock.h"
#include "store/lock_holder.h"
#include "store/messages.h"
#include "store/records.h"
#include "store/texts.h"

namespace vader::store::inspect {

const int kNotPlainFile = store::kNotPlainFile;
const size_t kIdFileMax = store::kIdFileMax;

int64_t lock_budget_ms() {
  // The store's own budget, unless a test shortened it.
  const platform::LockTiming wanted = platform::env().lock_timing();
  return (wanted.given() ? wanted : kLockTiming).budget_ms;
}

ConfigRead read_config(platform::DirHandle dir, const std::string& path, const std::string& name,
                       size_t limit, transferdrive_config* config) {
  ConfigRead result;
  tderrmsg err{};
  // err lives only for this call, so its text is copied into the result below; read_error and info
  // are filled by the reader itself, apart from the status.
  result.status = guarded("read_config_file_to_var", &err, [&]() -> int32_t {
    return read_config_without_lock(dir, path, name, limit, config, &err, &result.read_error,
                                    &result.info);
  });
  result.message = std::string(field_text(err.message));
  return result;
}

int read_local_cache(platform::DirHandle dir, const std::string& name, size_t limit,
                     std::vector<std::string>* paths) {
  // Cleared before the read, so that a failure leaves an empty list and not the caller's earlier
  // paths.
  paths->clear();
  std::string text;
  int e = read_plain_file(dir, name, limit, 0, &text);
  if (e != 0) return e;
  for (std::string_view value : local_cache_values(text)) paths->emplace_back(value);
  return 0;
}

IdFileRead read_id_file(platform::DirHandle dir) {
  IdFileRead result;
  IdFile file = store::read_id_file(dir);
  result.error = file.error;
  if (file.error == store::kNotPlainFile) {
    platform::env().stat_at(dir, store::kIdFile, &result.found);
  }
  // The lines view file.text, which ends with this call, so each is copied. After a failed read
  // that text was cleared, and nothing of a refused file gets here.
  for (std::string_view line : file.lines()) result.lines.emplace_back(line);
  return result;
}

int mismatched_line(const IdFileRead& file, std::string_view id, std::string_view sserver,
                    std::string_view lsu) {
  // Tested before the comparison, which strips line ends: a first line "\n" would otherwise equal
  // an empty id and count as a match.
  const bool no_id = file.lines.empty() || file.lines.front().empty() || file.lines.front() == "\n";
  if (no_id) return 0;
  std::vector<std::string_view> lines(file.lines.begin(), file.lines.end());
  // With id "{A}", sserver "s1" and the lines "{A}\r\n" and "s1\n", the first two match once
  // stripped; the third is missing, so the result is 2.
  return first_mismatch(lines, IdOwner{id, sserver, lsu});
}

LockHolderRead read_lock_holder(platform::DirHandle dir, const std::string& name) {
  LockHolderRead result;
  const store::LockHolder holder = store::read_lock_holder(dir, name);
  // A failed read and a lock without a recorded holder give the same answer: pid 0, and gone stays
  // false, so such a lock is not reported as abandoned.
  if (holder.error != 0 || !holder.recorded) return result;
  result.recorded = true;
  result.pid = holder.who.pid;
  result.gone = store::holder_gone(holder, store::file_system_kind(dir));
  return result;
}

}  // namespace vader::store::inspect
