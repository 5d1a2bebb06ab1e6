// The store's blob parsers on fuzzed blobs: fill mode of the blob
// application, the local cache drive list from a blob, and the storage
// server lookup.
//
// Input: "stype|sserver|LSU", a line feed, then the blob. The first line
// names the configuration that fill mode looks for; an input without a line
// feed is a blob alone, looked for under empty names.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz_support.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

using vader::fuzz::check_record;
using vader::fuzz::scratch_dir;
using vader::fuzz::terminated;

namespace {

constexpr size_t kArea = 10240;

void select(transferdrive_config* record, const std::string& names) {
  std::memset(record, 0, sizeof *record);
  char* fields[] = {record->stype, record->sserver, record->LSU};
  size_t start = 0;
  for (char* field : fields) {
    size_t bar = names.find('|', start);
    vader::copy_text(field, sizeof record->stype, names.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
}

// Blob parsers never mark a drive as made by validation.
void check_blob_record(const transferdrive_config& r) {
  check_record(r);
  for (const transferdrive* d = r.drives; d != nullptr; d = d->next) FUZZ_CHECK(d->id_created == 0);
}

// The record's entries, appended to an area that already holds a text.
void encode(const transferdrive_config& r) {
  std::vector<char> area(kArea, '\0');
  std::memcpy(area.data(), "x", 2);
  uint64_t room = kArea - 1;
  const uint64_t before = room;
  int32_t status = write_td_var_to_buf(area.data(), room, &r);
  FUZZ_CHECK(status == 0 || status == vader::store::kStatusOutOfSpace);
  FUZZ_CHECK(std::strlen(area.data()) == 1 + (before - room));
  FUZZ_CHECK(room >= 1);
}

void fill(const char* blob, const std::string& names) {
  transferdrive_config record;
  select(&record, names);
  const int32_t status = fill_td_var_from_buf(blob, &record);
  check_blob_record(record);
  if (status == vader::store::kStatusNoMatchingConfig) {
    FUZZ_CHECK(record.drives == nullptr);
  }
  if (status == 0) encode(record);
  free_tdlist(record.drives);

  // The same through the full entry, with a directory it must not touch.
  select(&record, names);
  tderrmsg err{};
  write_td_config_from_buf(blob, scratch_dir().c_str(), &record, nullptr, &err);
  FUZZ_CHECK(terminated(err.message, sizeof err.message));
  free_tdlist(record.drives);
}

void local_cache(const char* blob) {
  localcachedrive* list = nullptr;
  tderrmsg err{};
  const int32_t status =
      write_local_cache_drives_from_buf(blob, scratch_dir().c_str(), &list, &err);
  FUZZ_CHECK(terminated(err.message, sizeof err.message));
  if (status != 0) FUZZ_CHECK(list == nullptr);

  // The list's blob form reads back as the same list.
  std::vector<char> area(kArea, '\0');
  const int32_t filled = fill_local_cache_drives_var_to_buf(area.data(), kArea, list);
  if (filled == 0 && list != nullptr) {
    localcachedrive* again = nullptr;
    FUZZ_CHECK(
        write_local_cache_drives_from_buf(area.data(), scratch_dir().c_str(), &again, &err) == 0);
    const localcachedrive* a = list;
    const localcachedrive* b = again;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      FUZZ_CHECK(std::strcmp(a->ldrive, b->ldrive) == 0);
    }
    FUZZ_CHECK(a == nullptr && b == nullptr);
    free_localcache_list(again);
  }
  for (localcachedrive* d = list; d != nullptr;) {
    FUZZ_CHECK(terminated(d->ldrive, sizeof d->ldrive));
    // Drop the first node of every path in turn.
    const std::string path = d->ldrive;
    list = remove_localcache(list, path.c_str());
    d = list;
  }
  free_localcache_list(list);
}

void storage_server(const char* blob) {
  std::vector<char> stype(1024, '\x5a');
  std::vector<char> sserver(1024, '\x5a');
  stype[1023] = sserver[1023] = '\0';
  get_storage_server(stype.data(), sserver.data(), blob);
  FUZZ_CHECK(terminated(stype.data(), stype.size()));
  FUZZ_CHECK(terminated(sserver.data(), sserver.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vader::fuzz::jail();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string names;
  std::string blob;
  if (!vader::fuzz::split_first_line(vader::fuzz::as_text(data, size), &names, &blob)) {
    blob.swap(names);
  }
  vader::fuzz::empty_scratch_dir();
  vader::fuzz::write_scratch_file("td_local_cache_drives", "TDC:ldlist=   1\nTDC:ldrive=/keep\n");
  fill(blob.c_str(), names);
  local_cache(blob.c_str());
  storage_server(blob.c_str());

  // Nothing here writes: only the removal mark may delete the cache file.
  for (const std::string& name : vader::fuzz::scratch_names()) {
    FUZZ_CHECK(name == "td_local_cache_drives");
  }
  FUZZ_CHECK(vader::fuzz::jail().refused() == 0);
  return 0;
}
