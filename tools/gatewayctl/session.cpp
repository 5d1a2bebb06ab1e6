// session: a whole host session through the built plug-in, as a host runs it.
//
// The plug-in is loaded with dlopen (RTLD_LOCAL) and reached only through
// stspi_init, found with dlsym, and the entry table that it hands out: the
// copy of the plug-in's code that gatewayctl links for its other commands is
// never called here. The host below it is the stand-in libstsapi with its
// working downstream, which keeps servers, LSUs and images in a directory.
// Every host call the plug-in makes is printed with its slot, operation and
// the names it carried.
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "common/text.h"
#include "downstream.h"
#include "names/names.h"
#include "plugin/entries.h"
#include "stsapi_standin.h"
#include "vaderavovoririz/host.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct SessionOptions {
  std::string name;
  std::string store;
  std::string plugin;
  std::string catalogue;
  std::string lsu = "lsu1";
  std::string image = "image1";
  uint64_t size = 16u << 20;
  uint64_t chunk = 1u << 20;
  bool keep = false;
  bool log = false;
};

// Where a host finds the plug-in when --plugin is not given: beside
// gatewayctl's own location, installed (P/bin -> P/lib) or in the build tree.
std::string default_plugin_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return VADER_DEFAULT_PLUGIN;
  fs::path dir = exe.parent_path();
  for (const fs::path& candidate :
       {dir.parent_path() / "lib" / VADER_DEFAULT_PLUGIN, dir.parent_path() / VADER_DEFAULT_PLUGIN,
        dir / VADER_DEFAULT_PLUGIN}) {
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return (dir.parent_path() / "lib" / VADER_DEFAULT_PLUGIN).string();
}

// The text of a fixed-size field, which may lack its terminator.
template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, vader::bounded_length(text, N));
}

std::string hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

std::string rate(uint64_t bytes, double seconds) {
  char text[64];
  if (seconds <= 0) return "too fast to time";
  double mib = static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.2f ms, %.1f MiB/s", seconds * 1000, mib);
  } else {
    std::snprintf(text, sizeof text, "%.3f s, %.1f MiB/s", seconds, mib);
  }
  return text;
}

// Deterministic bytes for chunk number index, so that the read side can
// check what it gets without keeping the whole image. Four xorshift
// generators, seeded from the index, each make one eight-byte word per
// step; their steps do not wait for one another, and each word goes
// straight to the buffer, so the pattern costs little beside the plug-in's
// work that the session measures.
void fill_pattern(std::vector<unsigned char>& buf, uint64_t index) {
  constexpr size_t kLanes = 4;
  constexpr size_t kWord = sizeof(uint64_t);
  uint64_t lane[kLanes];
  for (size_t k = 0; k < kLanes; ++k) {
    lane[k] = 0x9E3779B97F4A7C15ull ^ ((index * kLanes + k) * 0xD1B54A32D192ED03ull + 1);
  }
  unsigned char* out = buf.data();
  const size_t size = buf.size();
  size_t i = 0;
  for (; i + kLanes * kWord <= size; i += kLanes * kWord) {
    for (size_t k = 0; k < kLanes; ++k) {
      uint64_t x = lane[k];
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      lane[k] = x;
      std::memcpy(out + i + k * kWord, &x, kWord);
    }
  }
  for (size_t k = 0; i < size; ++k, i += kWord) {
    uint64_t x = lane[k];
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out + i, &x, size - i < kWord ? size - i : kWord);
  }
}

class Session {
 public:
  explicit Session(SessionOptions options) : o_(std::move(options)) {}
  ~Session() { shut_down(); }

  int run();

 private:
  template <typename Fn>
  Fn entry(int slot) const {
    return reinterpret_cast<Fn>(const_cast<void*>(entries_[slot]));
  }
  template <typename Fn>
  bool have(int slot, Fn* fn) {
    *fn = entry<Fn>(slot);
    if (*fn != nullptr) return true;
    std::cout << "entry " << slot << " is empty in this plug-in's table\n";
    return false;
  }

  sts_lsu_ref lsu_ref() const {
    sts_lsu_ref ref{};
    ref.server = server_;
    vader::copy_field(ref.lsu_name, o_.lsu);
    return ref;
  }

  // A definition of the session's image (the stand-in host reads its name).
  std::unique_ptr<sts_image_def> image_def() const {
    auto def = std::make_unique<sts_image_def>();
    stsapi_standin::set_image_name(def.get(), o_.image);
    return def;
  }

  // Prints "<what>: <status>" and the host calls and log lines since the
  // last step.
  uint32_t step(const std::string& what, uint32_t status, const std::string& detail = "");
  void print_host_calls();
  // Prints what a list step yielded and the status that ended it.
  void listed(const std::string& what, const std::vector<std::string>& names, uint32_t status);
  int stop(uint32_t status, const std::string& what);
  static void log_line(uint64_t user, const char* line, int32_t level);

  int prepare_store();
  int load();
  int open();
  int lsu_work();
  int write_image();
  int read_image();
  int lists();
  void shut_down();

  SessionOptions o_;
  fs::path store_;
  bool made_store_ = false;
  void* library_ = nullptr;
  const void* const* entries_ = nullptr;
  bool initialised_ = false;
  sts_host_context ctx_{};
  std::vector<std::string> log_;
  size_t seen_calls_ = 0;
  ServerHandle* server_ = nullptr;
  std::string prefix_;
  bool echo_ = false;
  uint64_t written_ = 0;
};

void Session::log_line(uint64_t user, const char* line, int32_t level) {
  auto* self = reinterpret_cast<Session*>(static_cast<uintptr_t>(user));
  self->log_.push_back("log " + std::to_string(level) + "  " + (line ? line : ""));
}

void Session::print_host_calls() {
  const std::vector<stsapi_standin::Call>& calls = stsapi_standin::calls();
  // Consecutive calls of one slot with the same names and status are shown once, counted.
  size_t i = seen_calls_;
  while (i < calls.size()) {
    const stsapi_standin::Call& c = calls[i];
    std::string names;
    for (int a = 0; a < c.nargs; ++a) {
      if (!c.texts[a].empty()) names += c.texts[a] + " ";
    }
    size_t j = i + 1;
    while (j < calls.size() && calls[j].slot == c.slot && calls[j].status == c.status) {
      bool same = true;
      for (int a = 0; a < c.nargs && same; ++a) same = calls[j].texts[a] == c.texts[a];
      if (!same) break;
      ++j;
    }
    std::printf("    host %3d %-26s %s-> %s", c.slot, stsapi_standin::operation_name(c.slot),
                names.c_str(), status_string(c.status).c_str());
    if (j - i > 1) std::printf("  (x%zu)", j - i);
    std::printf("\n");
    i = j;
  }
  seen_calls_ = calls.size();
  if (o_.log) {
    for (const std::string& line : log_) std::cout << "    " << line << '\n';
  }
  log_.clear();
}

uint32_t Session::step(const std::string& what, uint32_t status, const std::string& detail) {
  std::cout << what << ": " << status_string(status);
  if (!detail.empty()) std::cout << "  " << detail;
  std::cout << '\n';
  print_host_calls();
  return status;
}

void Session::listed(const std::string& what, const std::vector<std::string>& names,
                     uint32_t status) {
  std::cout << what << ": " << names.size() << " listed";
  for (size_t i = 0; i < names.size(); ++i) std::cout << (i == 0 ? ": " : ", ") << names[i];
  std::cout << "; the list ends with " << status_string(status) << '\n';
  print_host_calls();
}

int Session::stop(uint32_t status, const std::string& what) {
  std::cout.flush();
  shut_down();
  return fail(status == 0 ? vader::kStatusInvalidArgument : status, what);
}

int Session::prepare_store() {
  std::error_code ec;
  if (o_.store.empty()) {
    std::string pattern = (fs::temp_directory_path(ec) / "gatewayctl-store-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      return fail(vader::kStatusSystemCallFailed, "cannot make a temporary store directory");
    }
    store_ = buf.data();
    made_store_ = true;
  } else {
    store_ = o_.store;
    if (fs::exists(store_, ec) && !fs::is_directory(store_, ec)) {
      return fail(vader::kStatusInvalidArgument, "store is not a directory: " + o_.store);
    }
    fs::create_directories(store_, ec);
    if (ec) return fail(vader::kStatusSystemCallFailed, "cannot make " + o_.store + ": " + ec.message());
  }
  fs::create_directories(store_ / "host", ec);
  if (ec) return fail(vader::kStatusSystemCallFailed, "cannot make the host directory");
  if (!o_.catalogue.empty()) {
    if (!fs::is_regular_file(o_.catalogue, ec)) {
      return fail(vader::kStatusInvalidArgument, "catalogue file not found: " + o_.catalogue);
    }
    fs::copy_file(o_.catalogue, store_ / "host" / "CloudProvider.xml",
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(vader::kStatusSystemCallFailed, "cannot copy the catalogue: " + ec.message());
  }
  std::cout << "store:   " << store_.string()
            << (made_store_ && !o_.keep ? " (removed at the end; --keep keeps it)" : "") << '\n';
  stsapi_standin::reset();
  uint32_t status = stsapi_standin::install_store_downstream(store_.string());
  if (status != 0) return fail(status, "the stand-in host cannot serve " + store_.string());
  return 0;
}

int Session::load() {
  std::string path = o_.plugin.empty() ? default_plugin_path() : o_.plugin;
  // RTLD_LOCAL keeps the plug-in's symbols out of the global scope, and every
  // entry is reached through its own table below.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    const char* why = dlerror();
    return stop(vader::kStatusInvalidArgument,
                "cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  std::cout << "plug-in: " << path << '\n';
  using InitFn = uint32_t (*)(uint64_t, const char*, sts_init_record*);
  auto init = reinterpret_cast<InitFn>(dlsym(library_, "stspi_init"));
  if (init == nullptr) return stop(vader::kStatusInvalidArgument, path + " exports no stspi_init");

  std::string host_path = (store_ / "host" / "gatewayctl").string();
  sts_init_record record{};
  uint32_t status = init(vader::kPluginApiVersion, host_path.c_str(), &record);
  initialised_ = status == 0;
  std::string who;
  if (status == 0) {
    who = field(record.prefix) + " \"" +
          field(record.description) +
          "\" " +
          field(record.build_version);
  }
  step("stspi_init(11, " + host_path + ")", status, who);
  if (status != 0) return stop(status, "stspi_init failed");

  entries_ = static_cast<const void* const*>(record.entry_table);
  Dl_info info{};
  if (entries_ == nullptr || dladdr(entries_, &info) == 0 || info.dli_fname == nullptr) {
    return stop(vader::kStatusInvalidArgument, "the entry table lies in no loaded library");
  }
  std::error_code ec;
  if (!fs::equivalent(info.dli_fname, path, ec)) {
    return stop(vader::kStatusInvalidArgument,
                std::string("the entry table lies in ") + info.dli_fname + ", not in " + path);
  }
  std::cout << "         entry table at " << hex(entries_) << " in " << info.dli_fname << '\n';
  return 0;
}

int Session::open() {
  decltype(&stspi_claim) claim;
  if (!have(vader::kEntryClaim, &claim)) return stop(vader::kStatusNotSupported, "no claim entry");
  uint32_t status = step("claim " + o_.name, claim(o_.name.c_str()));
  if (status != 0) return stop(status, "the plug-in does not claim " + o_.name);

  std::string rest;
  vader::split_server_name(o_.name, prefix_, rest);
  echo_ = prefix_ == vader::kEchoType;

  decltype(&stspi_open_server) open_server;
  if (!have(vader::kEntryOpenServer, &open_server)) {
    return stop(vader::kStatusNotSupported, "no open server entry");
  }
  ctx_.user_value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
  ctx_.log = &Session::log_line;
  status = step("open server " + o_.name, open_server(&ctx_, o_.name.c_str(), 0, 0, &server_));
  if (status != 0) return stop(status, "open server failed");

  decltype(&stspi_get_server_prop) server_prop;
  if (have(vader::kEntryGetServerProp, &server_prop)) {
    auto info = std::make_unique<sts_server_info>();
    status = server_prop(server_, info.get());
    step("server properties", status,
         status == 0 ? "server name " +
                           field(info->server_name)
                     : "");
  }

  decltype(&stspi_ioctl) ioctl;
  if ((prefix_ == vader::kGlobalType || echo_) && have(vader::kEntryIoctl, &ioctl)) {
    auto buffer = std::make_unique<sts_config_buffer>();
    uint32_t command = echo_ ? vader::kIoctlGetConfig : vader::kIoctlGetSupportedStypes;
    status = ioctl(server_, command, buffer.get());
    std::string text(buffer->text, vader::bounded_length(buffer->text, sizeof buffer->text));
    step(echo_ ? "ioctl GET_CONFIG" : "ioctl GET_SUPPORTED_STYPES", status,
         std::to_string(buffer->used) + " bytes");
    if (status == 0) {
      std::istringstream lines(text);
      std::string line;
      if (echo_) {
        std::cout << "    " << (text.empty() ? "(no local cache drives)" : text) << '\n';
      } else {
        while (std::getline(lines, line)) std::cout << "    " << line << '\n';
        if (text.empty()) std::cout << "    (the catalogue lists no storage types)\n";
      }
    }
  }
  return 0;
}

int Session::lsu_work() {
  decltype(&stspi_create_lsu) create_lsu;
  if (!have(vader::kEntryCreateLsu, &create_lsu)) {
    return stop(vader::kStatusNotSupported, "no create LSU entry");
  }
  uint64_t* cell = nullptr;
  uint32_t status = create_lsu(server_, const_cast<char*>(o_.lsu.c_str()), &cell);
  std::string detail;
  if (cell != nullptr) {
    detail = *cell == 1 ? "made" : *cell == 2 ? "it existed" : "cell " + std::to_string(*cell);
    free(cell);  // the plug-in hands the cell over; it comes from malloc
  } else if (status == 0) {
    detail = "nothing made downstream";
  }
  step("create LSU " + o_.lsu, status, detail);
  if (status != 0) return stop(status, "create LSU failed");

  decltype(&stspi_get_lsu_prop_byname) lsu_prop;
  if (have(vader::kEntryGetLsuPropByName, &lsu_prop)) {
    sts_lsu_ref ref = lsu_ref();
    sts_lsu_info info{};
    status = lsu_prop(&ref, &info);
    std::string detail;
    if (status == 0) {
      detail = "server name " + field(info.server_name);
      if (!echo_) {
        detail += ", " + std::to_string(stsapi_standin::lsu_info_image_count(info)) + " images";
      }
    }
    step("LSU properties " + o_.lsu, status, detail);
  }
  return 0;
}

int Session::write_image() {
  decltype(&stspi_create_image) create_image;
  decltype(&stspi_write_image) write;
  decltype(&stspi_close_image) close_image;
  if (!have(vader::kEntryCreateImage, &create_image) || !have(vader::kEntryWriteImage, &write) ||
      !have(vader::kEntryCloseImage, &close_image)) {
    return stop(vader::kStatusNotSupported, "image entries missing");
  }
  sts_lsu_ref ref = lsu_ref();
  auto def = image_def();
  ImageHandle* image = nullptr;
  uint32_t status = step("create image " + o_.image, create_image(&ref, def.get(), 0, &image));
  if (status != 0) {
    if (image != nullptr) close_image(image, 0, 0);
    return stop(status, "create image failed");
  }

  std::vector<unsigned char> buf(o_.chunk);
  double seconds = 0;
  uint64_t calls = 0;
  for (uint64_t offset = 0; offset < o_.size && status == 0; offset += o_.chunk) {
    uint64_t n = std::min<uint64_t>(o_.chunk, o_.size - offset);
    buf.resize(n);
    fill_pattern(buf, offset / o_.chunk);
    uint64_t moved = 0;
    Clock::time_point start = Clock::now();
    status = write(image, nullptr, buf.data(), n, offset, &moved);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++calls;
    written_ += moved;
    if (status == 0 && moved != n && !echo_) {
      status = vader::kStatusSystemCallFailed;
    }
  }
  step("write " + std::to_string(o_.size) + " bytes in " + std::to_string(calls) + " calls", status,
       echo_ ? "no downstream: nothing stored" : rate(written_, seconds));
  uint32_t closed = step("close image", close_image(image, 0, 0));
  if (status != 0) return stop(status, "write failed after " + std::to_string(written_) + " bytes");
  if (closed != 0) return stop(closed, "close image failed");
  return 0;
}

int Session::read_image() {
  decltype(&stspi_open_image) open_image;
  decltype(&stspi_read_image) read;
  decltype(&stspi_close_image) close_image;
  decltype(&stspi_get_image_prop) image_prop;
  if (!have(vader::kEntryOpenImage, &open_image) || !have(vader::kEntryReadImage, &read) ||
      !have(vader::kEntryCloseImage, &close_image)) {
    return stop(vader::kStatusNotSupported, "image entries missing");
  }
  sts_lsu_ref ref = lsu_ref();
  auto def = image_def();
  ImageHandle* image = nullptr;
  uint32_t status = step("open image " + o_.image, open_image(&ref, def.get(), 0, &image));
  if (status != 0) {
    if (image != nullptr) close_image(image, 0, 0);
    return stop(status, "open image failed");
  }

  if (have(vader::kEntryGetImageProp, &image_prop)) {
    auto info = std::make_unique<sts_image_info>();
    uint32_t s = image_prop(image, info.get());
    std::string detail;
    if (s == 0) {
      if (!echo_) {
        detail = stsapi_standin::image_info_name(*info) + ", " +
                 std::to_string(stsapi_standin::image_info_size(*info)) + " bytes, ";
      }
      detail += "server name " + field(info->server_name);
    }
    step("image properties", s, detail);
  }

  std::vector<unsigned char> buf(o_.chunk);
  std::vector<unsigned char> expected;
  double seconds = 0;
  uint64_t calls = 0;
  uint64_t total = 0;
  uint64_t mismatch_at = UINT64_MAX;
  // A KT_echo server stores nothing; its reads are still made, to show that
  // the plug-in answers them itself.
  const uint64_t size = echo_ ? o_.size : written_;
  for (uint64_t offset = 0; offset < size && status == 0; offset += o_.chunk) {
    uint64_t n = std::min<uint64_t>(o_.chunk, size - offset);
    buf.assign(n, 0);
    uint64_t moved = 0;
    Clock::time_point start = Clock::now();
    status = read(image, buf.data(), n, offset, &moved);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++calls;
    total += moved;
    if (status != 0) break;
    if (echo_) continue;
    expected.resize(n);
    fill_pattern(expected, offset / o_.chunk);
    if (moved != n || std::memcmp(buf.data(), expected.data(), n) != 0) {
      for (uint64_t k = 0; k < n; ++k) {
        if (k >= moved || buf[k] != expected[k]) {
          mismatch_at = offset + k;
          break;
        }
      }
      break;
    }
  }
  step("read " + std::to_string(total) + " bytes in " + std::to_string(calls) + " calls", status,
       echo_ ? "no downstream: nothing read" : rate(total, seconds));
  uint32_t closed = step("close image", close_image(image, 0, 0));
  if (status != 0) return stop(status, "read failed after " + std::to_string(total) + " bytes");
  if (closed != 0) return stop(closed, "close image failed");
  if (echo_) {
    std::cout << "compare: skipped (a KT_echo server keeps no data)\n";
    return 0;
  }
  if (mismatch_at != UINT64_MAX) {
    return stop(vader::kStatusSystemCallFailed,
                "bytes read back differ from the bytes written at offset " +
                    std::to_string(mismatch_at));
  }
  std::cout << "compare: " << total << " bytes read back equal the " << o_.size
            << " bytes written\n";
  return 0;
}

int Session::lists() {
  decltype(&stspi_open_lsu_list) open_lsu_list;
  decltype(&stspi_list_lsu) list_lsu;
  decltype(&stspi_close_lsu_list) close_lsu_list;
  if (have(vader::kEntryOpenLsuList, &open_lsu_list) && have(vader::kEntryListLsu, &list_lsu) &&
      have(vader::kEntryCloseLsuList, &close_lsu_list)) {
    LsuListHandle* list = nullptr;
    uint32_t status = step("open LSU list", open_lsu_list(server_, nullptr, &list));
    if (list != nullptr) {
      std::vector<std::string> names;
      stsapi_standin::ListedLsu lsu{};
      uint32_t s;
      while ((s = list_lsu(list, &lsu)) == 0) names.push_back(field(lsu.name));
      listed("list LSU", names, s);
      step("close LSU list", close_lsu_list(list));
    }
    if (status != 0) return stop(status, "open LSU list failed");
  }

  decltype(&stspi_open_image_list) open_image_list;
  decltype(&stspi_list_image) list_image;
  decltype(&stspi_close_image_list) close_image_list;
  if (have(vader::kEntryOpenImageList, &open_image_list) &&
      have(vader::kEntryListImage, &list_image) &&
      have(vader::kEntryCloseImageList, &close_image_list)) {
    sts_lsu_ref ref = lsu_ref();
    ImageListHandle* list = nullptr;
    uint32_t status = step("open image list " + o_.lsu, open_image_list(&ref, 0, &list));
    if (list != nullptr) {
      std::vector<std::string> names;
      stsapi_standin::ListedImage image{};
      uint32_t s;
      while ((s = list_image(list, &image)) == 0) {
        names.push_back(field(image.name) + " (" + std::to_string(image.size) + " bytes)");
      }
      listed("list image", names, s);
      step("close image list", close_image_list(list));
    }
    if (status != 0) return stop(status, "open image list failed");
  }
  return 0;
}

// Closes whatever is still open, terminates the plug-in, unloads it and
// removes a temporary store. Safe to call more than once.
void Session::shut_down() {
  if (server_ != nullptr && entries_ != nullptr) {
    auto close_server = entry<decltype(&stspi_close_server)>(vader::kEntryCloseServer);
    if (close_server != nullptr) step("close server", close_server(server_));
    server_ = nullptr;
  }
  if (initialised_ && entries_ != nullptr) {
    auto terminate = entry<decltype(&stspi_terminate)>(vader::kEntryTerminate);
    if (terminate != nullptr) step("terminate", terminate());
    initialised_ = false;
  }
  if (library_ != nullptr) {
    size_t left = stsapi_standin::downstream_open_handles();
    if (left != 0) std::cout << "host:    " << left << " downstream handles left open\n";
    dlclose(library_);
    library_ = nullptr;
    entries_ = nullptr;
  }
  if (!store_.empty()) {
    stsapi_standin::reset();
    if (made_store_ && !o_.keep) {
      std::error_code ec;
      fs::remove_all(store_, ec);
    } else {
      std::cout << "store:   " << store_.string() << " kept\n";
    }
    store_.clear();
  }
}

int Session::run() {
  if (o_.chunk == 0) return fail(vader::kStatusInvalidArgument, "--chunk must be at least 1 byte");
  if (o_.lsu.empty() || o_.lsu.size() >= sizeof(sts_lsu_ref::lsu_name)) {
    return fail(vader::kStatusInvalidArgument, "--lsu needs 1 to 1023 characters");
  }
  if (o_.image.empty() || o_.image.size() >= stsapi_standin::kImageNameSize) {
    return fail(vader::kStatusInvalidArgument, "--image needs 1 to 1023 characters");
  }
  if (int rc = prepare_store()) return rc;
  if (int rc = load()) return rc;
  if (int rc = open()) return rc;
  if (int rc = lsu_work()) return rc;
  if (int rc = write_image()) return rc;
  if (int rc = read_image()) return rc;
  if (int rc = lists()) return rc;
  shut_down();
  return 0;
}

}  // namespace

void add_session_command(CLI::App& app) {
  auto o = std::make_shared<SessionOptions>();
  CLI::App* cmd = app.add_subcommand(
      "session",
      "Run a host session through the built plug-in: init, claim, open the server, create an "
      "LSU, write an image, read it back and compare, list, close, terminate");
  cmd->footer(
      "Example: gatewayctl session amazon_raw:bucket1 --size 64MiB --store /tmp/store --keep\n"
      "Every host call the plug-in makes is printed under the step that caused it.");
  cmd->add_option("NAME", o->name, "server name, storage type:rest")->required();
  cmd->add_option("--store", o->store,
                  "directory the stand-in host keeps servers, LSUs and images in "
                  "(default: a new temporary directory, removed afterwards)");
  cmd->add_option("--size", o->size, "image size in bytes (suffixes k, KiB, MB, MiB, ...)")
      ->transform(CLI::AsSizeValue(false))
      ->capture_default_str();
  cmd->add_option("--chunk", o->chunk, "bytes per write and read call")
      ->transform(CLI::AsSizeValue(false))
      ->capture_default_str();
  cmd->add_option("--plugin", o->plugin,
                  "the plug-in to load (default: " VADER_DEFAULT_PLUGIN
                  " beside gatewayctl: ../lib, or the build tree)");
  cmd->add_option("--catalogue", o->catalogue, "a CloudProvider.xml for the host directory");
  cmd->add_option("--lsu", o->lsu, "LSU name")->capture_default_str();
  cmd->add_option("--image", o->image, "image name")->capture_default_str();
  cmd->add_flag("--keep", o->keep, "keep the temporary store directory");
  cmd->add_flag("--log", o->log, "also print the plug-in's log lines");
  run_command(cmd, [o] {
    Session session(*o);
    return session.run();
  });
}

}  // namespace gatewayctl
