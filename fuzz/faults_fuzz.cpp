// The store's writers, readers and removals while platform calls fail as
// the input says: any call, the n-th of its kind, with any error number,
// once or from then on, several faults at once.
//
// Input (bytes):
//   [0]            number of faults (taken modulo 9)
//   4 per fault    the call (modulo the number of kinds, the last being
//                  "any call"), n (1 + byte modulo 64), the error (an index
//                  into kErrors), and bit 0: from then on
//   1              which operations run (bit i: operation i of kOperations)
//   the rest       a blob, in which every "@@" stands for the scratch
//                  directory (with drive directories d0 to d3)
//
// Before the faults, the scratch directory gets a configuration with two
// drives and a local cache drive list, made without faults. After the
// operations:
//   - a lock or temporary file, or an ID file that is not whole, stays only
//     where a failed call named it (or its directory), so its clean-up was
//     the call that failed;
//   - every configuration file reads back whole;
//   - the configuration file written by name is as before or as written,
//     and as written when the writer said 0; the local cache drive file is
//     as before when its blob writer did not say 0;
//   - every message is terminated, nothing outside the scratch directory
//     was touched, and nothing was asked on a directory handle that was
//     never opened.
#include <cerrno>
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
using vader::testing::EnvCall;
using vader::testing::FaultEnv;
using vader::testing::Op;
using vader::testing::op_name;

namespace {

namespace fs = std::filesystem;

constexpr int kDrives = 4;
constexpr int kErrors[] = {EIO,   ENOSPC, EACCES, EEXIST,       ENOENT, EINTR,   ENOMEM, EROFS,
                           EBUSY, EXDEV,  ELOOP,  ENAMETOOLONG, EPERM,  ENOTDIR, EAGAIN, EFBIG};
constexpr int kOpKinds = static_cast<int>(Op::kAny) + 1;

FaultEnv& env() {
  static FaultEnv wrapper(&vader::fuzz::jail());
  static vader::platform::ScopedEnv installed(&wrapper);
  return wrapper;
}

std::string drive_dir(int i) { return scratch_dir() + "/d" + std::to_string(i); }
std::string in_scratch(const std::string& name) { return scratch_dir() + "/" + name; }

std::string read_file(const std::string& path) {
  std::string text;
  vader::platform::read_file(path, &text, vader::platform::default_env());
  return text;
}
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void check_message(const tderrmsg& err) {
  FUZZ_CHECK(std::memchr(err.message, 0, sizeof err.message) != nullptr);
}

// The configuration written by name, and the text the writer gives it.
struct Known {
  transferdrive_config config{};
  transferdrive drives[2]{};
  std::string text;  // as written without faults
};

Known& known() {
  static Known k;
  static bool made = false;
  if (!made) {
    made = true;
    std::snprintf(k.config.stype, sizeof k.config.stype, "t");
    std::snprintf(k.config.sserver, sizeof k.config.sserver, "srv");
    std::snprintf(k.config.LSU, sizeof k.config.LSU, "named");
    k.config.tdlist = 2;
    for (int i = 0; i < 2; ++i) {
      std::snprintf(k.drives[i].id, sizeof k.drives[i].id, "{KNOWN-%d}", i);
      std::snprintf(k.drives[i].path, sizeof k.drives[i].path, "/p%d", i);
    }
    k.config.drives = &k.drives[0];
    k.drives[0].next = &k.drives[1];
  }
  return k;
}

// The scratch directory as every run starts: drive directories, one
// configuration whose two drives carry ID files, a local cache drive list.
// 0, or the status of the writer that failed, with its message in err.
int32_t prepare(const std::string& seed_blob, tderrmsg* err) {
  vader::fuzz::empty_scratch_dir();
  for (int i = 0; i < kDrives; ++i) fs::create_directory(drive_dir(i));
  const int32_t status =
      write_td_config_from_buf(seed_blob.c_str(), scratch_dir().c_str(), nullptr, nullptr, err);
  if (status != 0) return status;
  return write_local_cache_drives_from_buf(
      "name=TDC:ldlist,value=1,;name=TDC:ldrive,value=/cache,;", scratch_dir().c_str(), nullptr,
      err);
}

struct Operation {
  const char* what;
  int32_t (*run)(const std::string& blob, tderrmsg* err);
};

int32_t apply_blob(const std::string& blob, tderrmsg* err) {
  return write_td_config_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, nullptr, err);
}

int32_t write_by_name(const std::string&, tderrmsg* err) {
  const std::string path = in_scratch("td_srv_named");
  const std::string before = read_file(path);
  const bool existed = file_exists(path);
  const int32_t status = write_td_config_file_from_var("t", "srv", "named", scratch_dir().c_str(),
                                                       &known().config, err);
  const std::string after = read_file(path);
  if (status == 0) {
    FUZZ_CHECK(after == known().text);
  } else {
    FUZZ_CHECK(after == known().text || (existed ? after == before : !file_exists(path)));
  }
  return status;
}

int32_t read_by_name(const std::string&, tderrmsg* err) {
  transferdrive_config back{};
  const int32_t status =
      read_td_config_file_to_var("t", "srv", "lsu", scratch_dir().c_str(), &back, err);
  vader::fuzz::check_record(back);
  free_tdlist(back.drives);
  return status;
}

int32_t remove_by_blob(const std::string& blob, tderrmsg* err) {
  return remove_transfer_drive_config(blob.c_str(), scratch_dir().c_str(), err);
}

int32_t cache_from_blob(const std::string& blob, tderrmsg* err) {
  const std::string path = in_scratch("td_local_cache_drives");
  const bool existed = file_exists(path);
  const std::string before = read_file(path);
  const int32_t status =
      write_local_cache_drives_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, err);
  // All or nothing: a blob writer that fails leaves the list as it was.
  if (status != 0) {
    FUZZ_CHECK(file_exists(path) == existed);
    FUZZ_CHECK(read_file(path) == before);
  }
  return status;
}

int32_t cache_into_buf(const std::string&, tderrmsg* err) {
  std::vector<char> area(10240, '\0');
  const int32_t status =
      read_local_cache_drives_into_buf(area.data(), area.size(), scratch_dir().c_str(), err);
  FUZZ_CHECK(area.back() == '\0');
  return status;
}

int32_t gather(const std::string&, tderrmsg* err) {
  std::vector<char> area(10240, '\0');
  const int32_t status =
      read_td_config_files_to_buf(area.data(), area.size(), "", scratch_dir().c_str(), err);
  FUZZ_CHECK(area.back() == '\0');
  return status;
}

int32_t validate_new_drives(const std::string&, tderrmsg* err) {
  // Fresh drives in d2 and d3, as blob application would claim them.
  const std::string blob =
      "name=TDC:stype,value=t,;name=TDC:sserver,value=srv,;name=TDC:LSU,value=fresh,;"
      "name=TDC:tdlist,value=2,;"
      "name=TDC:id,value=NULL,;name=TDC:path,value=" +
      drive_dir(2) +
      ",;"
      "name=TDC:description,value=x,;name=TDC:tdstate,value=0,;name=TDC:sequence,value=0,;"
      "name=TDC:id,value=NULL,;name=TDC:path,value=" +
      drive_dir(3) +
      ",;"
      "name=TDC:description,value=x,;name=TDC:tdstate,value=0,;name=TDC:sequence,value=0,;";
  return write_td_config_from_buf(blob.c_str(), scratch_dir().c_str(), nullptr, nullptr, err);
}

constexpr Operation kOperations[] = {
    {"apply the blob", apply_blob},
    {"write by name", write_by_name},
    {"read by name", read_by_name},
    {"remove by the blob", remove_by_blob},
    {"local cache from the blob", cache_from_blob},
    {"local cache into a buffer", cache_into_buf},
    {"gather", gather},
    {"claim new drives", validate_new_drives},
};

// True when a failed call named path or its directory: its clean-up may
// have been the call that failed.
bool cleanup_failed(const std::string& path) {
  const fs::path file = fs::path(path).lexically_normal();
  const fs::path dir = file.parent_path();
  for (const EnvCall& c : env().record()) {
    if (c.result == 0) continue;
    const fs::path named = fs::path(c.name).lexically_normal();
    if (named == file || fs::path(c.to).lexically_normal() == file || named == dir ||
        fs::path(c.name + "/").lexically_normal().parent_path() == dir) {
      return true;
    }
  }
  return false;
}

bool is_leftover(const std::string& name) {
  return name.find("_tdlock") != std::string::npos || (!name.empty() && name[0] == '.');
}

bool whole_id_file(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines == 3 && text.size() > 39 && text[0] == '{' && text[37] == '}' && text[38] == '\n';
}

void check_state() {
  for (const std::string& name : vader::fuzz::scratch_names()) {
    const std::string path = in_scratch(name);
    if (is_leftover(name)) {
      if (!cleanup_failed(path)) std::fprintf(stderr, "left behind: %s\n", name.c_str());
      FUZZ_CHECK(cleanup_failed(path));
      continue;
    }
    if (name.rfind("td_", 0) != 0 || name == "td_local_cache_drives" || name == "td_id") continue;
    if (fs::is_directory(path)) continue;
    transferdrive_config back{};
    tderrmsg err{};
    const int32_t status = read_td_config_file_to_var(path.c_str(), &back, &err);
    if (status != 0) std::fprintf(stderr, "%s: %d %s\n", name.c_str(), status, err.message);
    FUZZ_CHECK(status == 0);
    int n = 0;
    for (const transferdrive* d = back.drives; d != nullptr; d = d->next) ++n;
    FUZZ_CHECK(n == back.tdlist);
    free_tdlist(back.drives);
  }
  for (int i = 0; i < kDrives; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(drive_dir(i), ec)) {
      const std::string path = e.path().string();
      const std::string name = e.path().filename().string();
      const bool whole = name == "td_id" && whole_id_file(read_file(path));
      if (!whole && !cleanup_failed(path)) std::fprintf(stderr, "left behind: %s\n", path.c_str());
      FUZZ_CHECK(whole || cleanup_failed(path));
    }
  }
  for (const std::string& path : vader::fuzz::jail().refused_paths()) {
    const bool id_file = fs::path(path).filename() == "td_id";
    if (!id_file) std::fprintf(stderr, "outside the directory: %s\n", path.c_str());
    FUZZ_CHECK(id_file);
  }
  for (const EnvCall& c : env().unopened()) {
    std::fprintf(stderr, "%s %s on a handle never opened as that kind\n", op_name(c.op),
                 c.name.c_str());
  }
  FUZZ_CHECK(env().unopened().empty());
}

std::string seed_blob() {
  return "name=TDC:stype,value=t,;name=TDC:sserver,value=srv,;name=TDC:LSU,value=lsu,;"
         "name=TDC:tdlist,value=2,;"
         "name=TDC:id,value=NULL,;name=TDC:path,value=" +
         drive_dir(0) +
         ",;"
         "name=TDC:description,value=a,;name=TDC:tdstate,value=1,;name=TDC:sequence,value=1,;"
         "name=TDC:id,value=NULL,;name=TDC:path,value=" +
         drive_dir(1) +
         ",;"
         "name=TDC:description,value=b,;name=TDC:tdstate,value=2,;name=TDC:sequence,value=2,;";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  env();
  // A scratch directory whose drives the store refuses (one in the
  // system's own directories, as /dev/shm is) would fail every input.
  tderrmsg refused{};
  if (prepare(seed_blob(), &refused) != 0) {
    std::fprintf(stderr,
                 "the store refuses the scratch directory %s: %s\n"
                 "set TMPDIR to a directory outside the system's own\n",
                 scratch_dir().c_str(), refused.message);
    std::exit(1);
  }
  // The text that the writer gives the configuration written by name.
  vader::fuzz::empty_scratch_dir();
  tderrmsg err{};
  FUZZ_CHECK(write_td_config_file_from_var("t", "srv", "named", scratch_dir().c_str(),
                                           &known().config, &err) == 0);
  known().text = read_file(in_scratch("td_srv_named"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  env().clear_faults();
  env().keep_record = false;
  env().random = [draws = 0](void* buf, size_t n) mutable {
    auto* p = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(draws * 31 + i * 7 + 3);
    ++draws;
    return 0;
  };
  tderrmsg prepared{};
  FUZZ_CHECK(prepare(seed_blob(), &prepared) == 0);
  vader::fuzz::jail().reset();

  const int faults = next() % 9;
  for (int i = 0; i < faults; ++i) {
    const Op op = static_cast<Op>(next() % kOpKinds);
    const int nth = 1 + next() % 64;
    const int error = kErrors[next() % (sizeof kErrors / sizeof kErrors[0])];
    const bool persistent = (next() & 1) != 0;
    env().fail(op, nth, error, persistent);
  }
  const uint8_t chosen = next();
  const std::string blob =
      vader::fuzz::with_directory(vader::fuzz::as_text(data + at, size - at), scratch_dir());

  env().clear_record();
  env().clear_unopened();
  env().keep_record = true;
  for (size_t i = 0; i < sizeof kOperations / sizeof kOperations[0]; ++i) {
    if ((chosen & (1u << i)) == 0) continue;
    tderrmsg err{};
    kOperations[i].run(blob, &err);
    check_message(err);
  }
  env().clear_faults();
  check_state();
  env().keep_record = false;
  env().clear_record();
  return 0;
}
