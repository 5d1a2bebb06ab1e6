// Write mode of the blob application on fuzzed blobs, for real, in a scratch
// configuration directory: configurations are validated and written, and the
// blob's removal entries delete ID files and configuration files.
//
// Input: the blob; every "@@" in it stands for the scratch directory, so
// that drive paths can lie inside it. Validation is the caller's function
// below: drives inside the scratch directory go through the store's own
// validation (ID files are made there), any other drive is accepted without
// touching its directory.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/text.h"
#include "fuzz_support.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

using vader::fuzz::scratch_dir;

namespace {

int32_t caller_validation(transferdrive_config* config, char* message, int32_t size) {
  bool all_inside = true;
  int i = 0;
  for (transferdrive* d = config->drives; d != nullptr && i < config->tdlist; d = d->next, ++i) {
    if (!vader::fuzz::inside(d->path, scratch_dir(), /*or_equal=*/true)) all_inside = false;
  }
  if (all_inside) return validate_transfer_drives(config, message, size);
  i = 0;
  for (transferdrive* d = config->drives; d != nullptr && i < config->tdlist; d = d->next, ++i) {
    if (d->path[0] == '\0') {
      std::snprintf(message, static_cast<size_t>(size), "Transfer Drive path is empty.");
      return vader::store::kStatusInvalidArgument;
    }
    if (std::strcmp(d->id, "NULL") == 0) {
      char id[64];
      std::snprintf(id, sizeof id, "{FUZZ-%d}", i);
      vader::copy_text(d->id, id);
    }
  }
  return 0;
}

int count_drives(const transferdrive* d) {
  int n = 0;
  for (; d != nullptr; d = d->next) ++n;
  return n;
}

bool has_prefix(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// What is left in the directory: configuration files that read back whole,
// the local cache drive file, ID files; no lock or temporary file.
void check_directory() {
  vader::fuzz::check_no_leftovers();
  for (const std::string& name : vader::fuzz::scratch_names()) {
    FUZZ_CHECK(has_prefix(name, "td_"));
    if (name == "td_id" || name == "td_local_cache_drives") continue;
    const std::string path = scratch_dir() + "/" + name;
    transferdrive_config back;
    std::memset(&back, 0, sizeof back);
    tderrmsg err{};
    const int32_t status = read_td_config_file_to_var(path.c_str(), &back, &err);
    if (status != 0) std::fprintf(stderr, "%s: %d %s\n", name.c_str(), status, err.message);
    FUZZ_CHECK(status == 0);
    // A written configuration holds exactly its tdlist drives.
    FUZZ_CHECK(count_drives(back.drives) == back.tdlist);
    free_tdlist(back.drives);
  }
  // Outside the directory the store may only have tried to touch ID files
  // (drive paths of the blob); the jail refused those.
  for (const std::string& path : vader::fuzz::jail().refused_paths()) {
    const bool id_file = std::filesystem::path(path).filename() == "td_id";
    if (!id_file) std::fprintf(stderr, "outside the directory: %s\n", path.c_str());
    FUZZ_CHECK(id_file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vader::fuzz::jail();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string blob =
      vader::fuzz::with_directory(vader::fuzz::as_text(data, size), scratch_dir());
  vader::fuzz::empty_scratch_dir();
  vader::fuzz::jail().reset();

  tderrmsg err{};
  write_td_config_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, &caller_validation, &err);
  FUZZ_CHECK(std::memchr(err.message, 0, sizeof err.message) != nullptr);
  check_directory();

  // The same blob once more over what the first pass left: known drives now
  // meet their ID files, and removals find files to delete.
  std::memset(&err, 0, sizeof err);
  write_td_config_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, &caller_validation, &err);
  check_directory();

  // The removal entries alone.
  remove_transfer_drive_config(blob.c_str(), scratch_dir().c_str(), &err);
  check_directory();

  // The blob's local cache drive list, written to the file, reads back as
  // the list the blob holds.
  localcachedrive* parsed = nullptr;
  const int32_t parse_status =
      write_local_cache_drives_from_buf(blob.c_str(), scratch_dir().c_str(), &parsed, &err);
  const int32_t write_status =
      write_local_cache_drives_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, &err);
  if (parse_status == 0 && write_status == 0 && parsed != nullptr) {
    localcachedrive* back = nullptr;
    FUZZ_CHECK(read_local_cache_drives_into_var(&back, scratch_dir().c_str(), &err) == 0);
    const localcachedrive* a = parsed;
    const localcachedrive* b = back;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      FUZZ_CHECK(std::strcmp(a->ldrive, b->ldrive) == 0);
    }
    FUZZ_CHECK(a == nullptr && b == nullptr);
    free_localcache_list(back);
  }
  free_localcache_list(parsed);
  check_directory();
  return 0;
}
