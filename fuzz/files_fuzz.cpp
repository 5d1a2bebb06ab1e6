// The store's file readers on fuzzed file contents: a configuration file and
// the local cache drive file, as hand-edited files may hold anything.
//
// Input: the bytes of both files. A record read from the file, written back
// and read again, must then stay the same through a second round.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

using vader::fuzz::check_record;
using vader::fuzz::scratch_dir;
using vader::fuzz::terminated;

namespace {

constexpr size_t kArea = 10240;

bool same(const transferdrive_config& a, const transferdrive_config& b) {
  if (a.mode != b.mode || a.networkop != b.networkop || a.localcachemode != b.localcachemode ||
      a.operation != b.operation || a.state != b.state || a.tdlist != b.tdlist ||
      std::strcmp(a.LSU, b.LSU) != 0 || std::strcmp(a.stype, b.stype) != 0 ||
      std::strcmp(a.sserver, b.sserver) != 0) {
    return false;
  }
  const transferdrive* x = a.drives;
  const transferdrive* y = b.drives;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
    if (std::strcmp(x->path, y->path) != 0 || std::strcmp(x->id, y->id) != 0 ||
        std::strcmp(x->description, y->description) != 0 || x->tdstate != y->tdstate ||
        x->sequence != y->sequence) {
      return false;
    }
  }
  return x == nullptr && y == nullptr;
}

// Writes the record to another file and reads it back; false when the
// write is refused (a text too long for the file).
bool round_trip(const transferdrive_config& in, transferdrive_config* out) {
  const std::string path = scratch_dir() + "/td_copy_lsu";
  tderrmsg err{};
  if (write_td_config_file_from_var(path.c_str(), &in, &err) != 0) return false;
  std::memset(out, 0, sizeof *out);
  FUZZ_CHECK(read_td_config_file_to_var(path.c_str(), out, &err) == 0);
  return true;
}

void config_file() {
  transferdrive_config record;
  std::memset(&record, 0, sizeof record);
  tderrmsg err{};
  const int32_t status =
      read_td_config_file_to_var("any", "srv", "lsu", scratch_dir().c_str(), &record, &err);
  FUZZ_CHECK(terminated(err.message, sizeof err.message));
  check_record(record);
  if (status == 0) {
    transferdrive_config first;
    transferdrive_config second;
    if (round_trip(record, &first)) {
      FUZZ_CHECK(round_trip(first, &second));
      FUZZ_CHECK(same(first, second));
      free_tdlist(second.drives);
      free_tdlist(first.drives);
    }
  }
  free_tdlist(record.drives);
}

void cache_file() {
  localcachedrive* list = nullptr;
  tderrmsg err{};
  FUZZ_CHECK(read_local_cache_drives_into_var(&list, scratch_dir().c_str(), &err) == 0);
  for (const localcachedrive* d = list; d != nullptr; d = d->next) {
    FUZZ_CHECK(terminated(d->ldrive, sizeof d->ldrive));
  }
  free_localcache_list(list);

  std::vector<char> area(kArea, '\0');
  const int32_t status =
      read_local_cache_drives_into_buf(area.data(), kArea, scratch_dir().c_str(), &err);
  FUZZ_CHECK(status == 0 || status == vader::store::kStatusOutOfSpace);
  FUZZ_CHECK(std::strlen(area.data()) < kArea);
}

void gather() {
  std::vector<char> area(kArea, '\0');
  tderrmsg err{};
  const int32_t status =
      read_td_config_files_to_buf(area.data(), kArea, "", scratch_dir().c_str(), &err);
  FUZZ_CHECK(status == 0 || status == vader::store::kStatusOutOfSpace);
  FUZZ_CHECK(std::strlen(area.data()) < kArea);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vader::fuzz::jail();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content = vader::fuzz::as_text(data, size);
  vader::fuzz::empty_scratch_dir();
  vader::fuzz::write_scratch_file("td_srv_lsu", content);
  vader::fuzz::write_scratch_file("td_local_cache_drives", content);
  config_file();
  cache_file();
  gather();
  vader::fuzz::check_no_leftovers();
  FUZZ_CHECK(vader::fuzz::jail().refused() == 0);
  return 0;
}
