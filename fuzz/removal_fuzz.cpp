// Removal on fuzzed blobs whose IDs the input can foresee: the system's
// random source is taken from the input, so a blob can name in its drive
// removals, and as known drives, the IDs that validation makes from it.
//
// Input: the first line is the random source (its bytes served over and
// over; none gives zero bytes), the rest is the blob, in which every "@@"
// stands for the scratch directory. The scratch directory holds the drive
// directories d0 to d3. One random draw of 16 bytes makes one ID: the bytes
// "\x10\x32\x54\x76\x98\xba\xdc\xfe" twice give
// {01234567-89AB-CDEF-0123-456789ABCDEF}.
//
// The blob is applied in write mode (the store's own validation), applied
// again over what that left, and its removals are run alone; then the
// lists of remove_td and of the local cache writes are built from its
// entries. After each step: no lock or temporary file is left, every
// configuration file reads back whole, every ID file holds an ID and two
// lines, and nothing outside the scratch directory was touched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/whole_files.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

using vader::fuzz::scratch_dir;

namespace {

namespace fs = std::filesystem;

constexpr int kDrives = 4;

// The jail with the input's random source on top.
vader::testing::FaultEnv& env() {
  static vader::testing::FaultEnv wrapper(&vader::fuzz::jail());
  static vader::platform::ScopedEnv installed(&wrapper);
  wrapper.keep_record = false;
  return wrapper;
}

std::string drive_dir(int i) { return scratch_dir() + "/d" + std::to_string(i); }

bool is_hex_id(const std::string& line) {
  if (line.size() != 38 || line.front() != '{' || line.back() != '}') return false;
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = line[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::string text;
  vader::platform::read_file(path, &text, vader::platform::default_env());
  return text;
}

// An ID file holds an ID, the storage server and the LSU, each ended by a
// line feed.
void check_id_file(const std::string& path) {
  const std::string text = read_file(path);
  const size_t first = text.find('\n');
  FUZZ_CHECK(first != std::string::npos && is_hex_id(text.substr(0, first)));
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(lines == 3 && text.back() == '\n');
}

void check_state(const char* step) {
  vader::fuzz::check_no_leftovers();
  for (const std::string& name : vader::fuzz::scratch_names()) {
    if (name == "td_id") check_id_file(scratch_dir() + "/" + name);
    if (name.rfind("td_", 0) != 0 || name == "td_local_cache_drives" || name == "td_id") continue;
    const std::string path = scratch_dir() + "/" + name;
    transferdrive_config back;
    std::memset(&back, 0, sizeof back);
    tderrmsg err{};
    const int32_t status = read_td_config_file_to_var(path.c_str(), &back, &err);
    if (status != 0)
      std::fprintf(stderr, "%s: %s: %d %s\n", step, name.c_str(), status, err.message);
    FUZZ_CHECK(status == 0);
    int n = 0;
    for (const transferdrive* d = back.drives; d != nullptr; d = d->next) ++n;
    FUZZ_CHECK(n == back.tdlist);
    vader::fuzz::check_record(back);
    free_tdlist(back.drives);
  }
  for (int i = 0; i < kDrives; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(drive_dir(i), ec)) {
      const std::string name = e.path().filename().string();
      FUZZ_CHECK(name == "td_id");  // no lock, no temporary, nothing else
      check_id_file(e.path().string());
    }
  }
  for (const std::string& path : vader::fuzz::jail().refused_paths()) {
    // Drive paths of the blob may lie anywhere: their ID files were refused.
    const bool id_file = fs::path(path).filename() == "td_id";
    if (!id_file) std::fprintf(stderr, "%s: outside the directory: %s\n", step, path.c_str());
    FUZZ_CHECK(id_file);
  }
}

// The values of the blob's entries, in order: what the lists are made of.
std::vector<std::string> entry_values(const std::string& blob) {
  std::vector<std::string> values;
  size_t at = 0;
  while ((at = blob.find("value=", at)) != std::string::npos) {
    at += 6;
    size_t end = blob.find_first_of(",;", at);
    values.push_back(blob.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return values;
}

// remove_td on a list of drives whose IDs are the entry values: each call
// drops exactly the first drive with that ID, or nothing.
void check_remove_td(const std::vector<std::string>& values) {
  transferdrive* first = nullptr;
  transferdrive** tail = &first;
  for (const std::string& v : values) {
    auto* d = static_cast<transferdrive*>(std::calloc(1, sizeof(transferdrive)));
    FUZZ_CHECK(d != nullptr);
    std::snprintf(d->id, sizeof d->id, "%s", v.c_str());
    *tail = d;
    tail = &d->next;
  }
  for (size_t i = 0; i < values.size(); i += 2) {
    std::vector<std::string> before;
    for (const transferdrive* d = first; d != nullptr; d = d->next) before.push_back(d->id);
    // As the field holds it: up to a zero byte, at most 1023 characters.
    const std::string id = std::string(values[i].c_str()).substr(0, sizeof first->id - 1);
    first = remove_td(first, id.c_str());
    std::vector<std::string> after;
    for (const transferdrive* d = first; d != nullptr; d = d->next) after.push_back(d->id);
    std::vector<std::string> expected = before;
    for (size_t k = 0; k < expected.size(); ++k) {
      if (expected[k] == id) {
        expected.erase(expected.begin() + static_cast<long>(k));
        break;
      }
    }
    FUZZ_CHECK(after == expected);
  }
  free_tdlist(first);
}

// The local cache writes on a list of the entry values, and the blob's own
// list: what was written reads back, and a failure leaves the file as it
// was.
void check_local_cache(const std::vector<std::string>& values, const std::string& blob) {
  const std::string file = scratch_dir() + "/td_local_cache_drives";
  localcachedrive* list = nullptr;
  localcachedrive** tail = &list;
  for (const std::string& v : values) {
    auto* d = static_cast<localcachedrive*>(std::calloc(1, sizeof(localcachedrive)));
    FUZZ_CHECK(d != nullptr);
    std::snprintf(d->ldrive, sizeof d->ldrive, "%s", v.c_str());
    *tail = d;
    tail = &d->next;
  }
  const std::string old_text = read_file(file);
  tderrmsg err{};
  int32_t status = write_local_cache_drives_from_var(list, scratch_dir().c_str(), &err);
  if (status == 0 && list != nullptr) {
    localcachedrive* back = nullptr;
    FUZZ_CHECK(read_local_cache_drives_into_var(&back, scratch_dir().c_str(), &err) == 0);
    const localcachedrive* a = list;
    const localcachedrive* b = back;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      FUZZ_CHECK(std::strcmp(a->ldrive, b->ldrive) == 0);
    }
    FUZZ_CHECK(a == nullptr && b == nullptr);
    free_localcache_list(back);
  } else {
    FUZZ_CHECK(read_file(file) == old_text);
  }
  // remove_localcache drops the first node of each path, once.
  for (size_t i = 0; i < values.size(); i += 3) {
    int before = 0;
    for (const localcachedrive* d = list; d != nullptr; d = d->next) ++before;
    char path[1024];
    std::snprintf(path, sizeof path, "%s", values[i].c_str());
    list = remove_localcache(list, path);
    int after = 0;
    for (const localcachedrive* d = list; d != nullptr; d = d->next) ++after;
    FUZZ_CHECK(after == before - 1);
  }
  free_localcache_list(list);

  const std::string before_blob = read_file(file);
  status = write_local_cache_drives_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, &err);
  FUZZ_CHECK(std::memchr(err.message, 0, sizeof err.message) != nullptr);
  if (status != 0) FUZZ_CHECK(read_file(file) == before_blob);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  env();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source;
  std::string rest;
  vader::fuzz::split_first_line(vader::fuzz::as_text(data, size), &source, &rest);
  const std::string blob = vader::fuzz::with_directory(rest, scratch_dir());
  vader::fuzz::empty_scratch_dir();
  for (int i = 0; i < kDrives; ++i) fs::create_directory(drive_dir(i));
  vader::fuzz::jail().reset();
  env().random = [source, at = size_t{0}](void* buf, size_t n) mutable {
    auto* p = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) {
      p[i] = source.empty() ? 0 : static_cast<unsigned char>(source[at++ % source.size()]);
    }
    return 0;
  };

  tderrmsg err{};
  write_td_config_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, nullptr, &err);
  FUZZ_CHECK(std::memchr(err.message, 0, sizeof err.message) != nullptr);
  check_state("write mode");
  // Once more over what that left: known drives meet their ID files.
  std::memset(&err, 0, sizeof err);
  write_td_config_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, nullptr, &err);
  check_state("write mode again");
  std::memset(&err, 0, sizeof err);
  remove_transfer_drive_config(blob.c_str(), scratch_dir().c_str(), &err);
  FUZZ_CHECK(std::memchr(err.message, 0, sizeof err.message) != nullptr);
  check_state("removals");

  const std::vector<std::string> values = entry_values(blob);
  check_remove_td(values);
  check_local_cache(values, blob);
  check_state("local cache");
  return 0;
}
