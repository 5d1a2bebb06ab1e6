// session: a whole host session through the built plug-in, as a host runs it.
//
// The plug-in is loaded with dlopen (RTLD_LOCAL) and reached only through
// stspi_init, found with dlsym, and the entry table that it hands out
// (plugin.h: EntryOp<slot>::Fn): the copy of the plug-in's code that
// gatewayctl links for its other commands is never called here. The host
// below it is the stand-in libstsapi with its working downstream, which keeps
// servers, LSUs and images in a directory. Every host call the plug-in makes
// is printed with its slot, operation and the names it carried.
//
// A stop signal (SIGINT, SIGTERM, SIGHUP) ends the session after the host
// call in progress: everything open is closed, the plug-in terminated, a
// temporary store removed (unless --keep), and the command says where the
// store was and exits with 128 + the signal. Standard output that goes
// away (a pipe into head or grep -q: EPIPE; gatewayctl ignores SIGPIPE)
// ends it the same way, silently, with exit code 141 as for SIGPIPE.
//
// Memory stays bounded whatever the number of calls: the stand-in host
// keeps only its latest calls, which the session folds into runs after
// every entry it calls (consecutive calls of one slot with the same names
// and status are one run, counted); the plug-in's log lines are kept only
// with --log, each distinct line of a step once, counted. The image's bytes
// are made once (Pattern) and compared chunk by chunk as they are read.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "downstream.h"
#include "exit_codes.h"
#include "json.h"
#include "output.h"
#include "plugin_loader.h"
#include "progress.h"
#include "signals.h"
#include "sizes.h"
#include "stsapi_standin.h"
#include "system.h"
#include "vaderavovoririz/host.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vader::EntryOp;

// The two storage types that the plug-in answers itself: a KT_echo server
// has no downstream, and the catalogue's types are listed on a
// cloud_global server.
constexpr char kEchoType[] = "KT_echo";
constexpr char kGlobalType[] = "cloud_global";

// What the command line sets for one run. An empty store means a new temporary directory, an empty
// plugin the default path, and an empty catalogue that none is copied. The default size and chunk
// give 16 write calls.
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
  bool json = false;
};

// The signal that ended a session: a stop signal, or SIGPIPE for a lost
// standard output.
const char* stop_name(int signo) { return signo == SIGPIPE ? "SIGPIPE" : signal_name(signo); }

std::string hex(const void* p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

// A time of zero yields 0 and not infinity, which JSON has no number for.
double mib_per_s(uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
}

// 16 MiB in 0.25 seconds reads "250.00 ms, 64.0 MiB/s"; from one second on, the time is given in
// seconds with three decimals.
std::string rate(uint64_t bytes, double seconds) {
  if (seconds <= 0) return "too fast to time";
  std::ostringstream s;
  s << std::fixed;
  if (seconds < 1) {
    s << std::setprecision(2) << seconds * 1000 << " ms, ";
  } else {
    s << std::setprecision(3) << seconds << " s, ";
  }
  s << std::setprecision(1) << mib_per_s(bytes, seconds) << " MiB/s";
  return s.str();
}

// The image's bytes, made once. A block of one chunk of pseudo-random bytes
// (four xorshift generators) is the body of every chunk; each chunk stamps
// its own position into it in place, before it is written and before what
// is read is compared: the first eight bytes of each 4 KiB of the chunk
// (fewer in a shorter chunk) are the body's, xored with a hash of their
// offset in the image. A chunk read from another place, or a 4 KiB block
// of it, thus differs from what is expected, and no chunk costs more than
// its stamps.
class Pattern {
 public:
  explicit Pattern(size_t chunk) : body_(chunk) {
    constexpr size_t kLanes = 4;
    constexpr size_t kWord = sizeof(uint64_t);
    uint64_t lane[kLanes];
    for (size_t k = 0; k < kLanes; ++k) {
      lane[k] = 0x9E3779B97F4A7C15ull ^ ((k + 1) * 0xD1B54A32D192ED03ull);
    }
    for (size_t i = 0, k = 0; i < chunk; i += kWord, k = (k + 1) % kLanes) {
      uint64_t x = lane[k];
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      lane[k] = x;
      std::memcpy(&body_[i], &x, chunk - i < kWord ? chunk - i : kWord);
    }
    for (size_t p = 0; p < chunk; p += kStampEvery) {
      heads_.emplace_back();
      std::memcpy(heads_.back().data(), &body_[p], std::min(kStamp, chunk - p));
    }
  }

  // The n bytes (n at most one chunk) of the image at offset.
  const unsigned char* at(uint64_t offset, size_t n) {
    for (size_t p = 0, b = 0; p < n; p += kStampEvery, ++b) {
      uint64_t h = mix(offset + p);
      const size_t k = std::min(kStamp, n - p);
      for (size_t j = 0; j < k; ++j) {
        body_[p + j] = static_cast<unsigned char>(heads_[b][j] ^ (h >> (8 * j)));
      }
    }
    return body_.data();
  }

 private:
  static constexpr size_t kStamp = sizeof(uint64_t);
  static constexpr size_t kStampEvery = 4096;
  // splitmix64's finaliser: every bit of the offset reaches every byte.
  static uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  std::vector<unsigned char> body_;
  std::vector<std::array<unsigned char, kStamp>> heads_;
};

// Throughput of one direction.
struct Transfer {
  uint64_t bytes = 0;
  uint64_t calls = 0;
  double seconds = 0;
  Json json() const {
    return Json{{"bytes", bytes},
                {"calls", calls},
                {"seconds", seconds},
                {"mib_per_s", mib_per_s(bytes, seconds)}};
  }
};

class Session {
 public:
  Session(const Context& ctx, SessionOptions options) : ctx_(ctx), o_(std::move(options)) {}
  // Covers an exit by exception. After a normal run() there is nothing left for it to do.
  ~Session() { shut_down(); }

  int run();

 private:
  // Reads the table without a word when the slot is empty, which suits shut_down(). It needs
  // entries_ to be set, so load() must have succeeded or the caller must check.
  template <int Slot>
  typename EntryOp<Slot>::Fn entry() const {
    return vader::entry_at<Slot>(entries_);
  }
  // The entry at Slot, or nullptr after saying that the table has none.
  template <int Slot>
  typename EntryOp<Slot>::Fn have() {
    auto fn = entry<Slot>();
    if (fn == nullptr) text() << "entry " << Slot << " is empty in this plug-in's table\n";
    return fn;
  }

  // Where the step lines go: stdout, or nowhere with --json.
  std::ostream& text() { return o_.json ? null_ : std::cout; }

  // Built anew for each call from server_ and the LSU name, so it is of use only after open() has
  // set server_. run() has already refused names that would not fit the field with its zero byte.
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
  // Keeps the step for --json with its host calls and log lines, and
  // notes a lost standard output.
  void record_step(const std::string& what, uint32_t status, const std::string& detail);
  // Takes the calls the stand-in host recorded since the last fold into the
  // step's runs, and empties its record.
  void fold_calls();
  // Prints the step's runs of host calls and forgets them.
  Json host_calls();
  // Prints the step's log lines (with --log) and forgets them.
  Json log_lines();
  // True once standard output is gone (a closed pipe); the session then
  // ends as if stopped by SIGPIPE.
  bool output_lost();
  // A stop signal has come, or standard output is gone: the loops end.
  bool ending() const { return stop_signal() != 0 || output_gone_; }
  // Prints what a list step yielded and the status that ended it.
  void listed(const std::string& what, const std::vector<std::string>& names, uint32_t status);
  int stop(uint32_t status, const std::string& what);
  // 0, or the exit code of a stop signal after the session was ended.
  int stopped();
  static void log_line(uint64_t user, const char* line, int32_t level);

  int prepare_store();
  int start_host();
  int load();
  int open();
  int lsu_work();
  int write_image();
  int read_image();
  int lists();
  void shut_down();
  std::string space_left() const;
  // The image's bytes, made at their first use: one chunk's worth (or the
  // image's, when it is smaller).
  Pattern& pattern() {
    if (!pattern_) {
      pattern_ = std::make_unique<Pattern>(
          static_cast<size_t>(std::min<uint64_t>(o_.chunk, std::max<uint64_t>(o_.size, 1))));
    }
    return *pattern_;
  }

  const Context& ctx_;
  SessionOptions o_;
  std::ostream null_{nullptr};
  fs::path store_;
  std::string store_path_;  // store_ as it was, after shut_down has cleared it
  bool made_store_ = false;
  LoadedPlugin plugin_;
  const void* const* entries_ = nullptr;
  bool initialised_ = false;
  sts_host_context ctx_record_{};
  // Consecutive host calls of one slot with the same names and status.
  struct Run {
    int slot = 0;
    std::vector<std::string> texts;
    uint32_t status = 0;
    uint64_t count = 0;
  };
  // The most runs and distinct log lines one step keeps; beyond them calls
  // and lines are only counted.
  static constexpr size_t kStepRunsMax = 1000;
  static constexpr size_t kStepLogLinesMax = 1000;
  std::vector<Run> runs_;
  uint64_t runs_not_kept_ = 0;  // calls beyond kStepRunsMax runs, or dropped by the host
  uint64_t seen_call_ = 0;      // number of the last host call folded
  std::vector<std::pair<std::string, uint64_t>> log_;  // distinct lines, first seen first
  std::map<std::string, size_t> log_index_;
  uint64_t log_not_kept_ = 0;
  bool output_gone_ = false;
  vader::ServerHandle* server_ = nullptr;
  std::string prefix_;
  bool echo_ = false;
  std::unique_ptr<Pattern> pattern_;
  Transfer write_;
  Transfer read_;
  // "equal", "differ" or "skipped"; stays empty, and becomes null in the JSON, when the run ends
  // before a verdict.
  std::string compare_;
  Json steps_ = Json::array();
  int stopped_by_ = 0;
  bool store_removed_ = false;
};

void Session::log_line(uint64_t user, const char* line, int32_t level) {
  auto* self = reinterpret_cast<Session*>(static_cast<uintptr_t>(user));
  if (!self->o_.log) return;
  std::string text = "log " + std::to_string(level) + "  " + (line ? line : "");
  auto it = self->log_index_.find(text);
  if (it != self->log_index_.end()) {
    ++self->log_[it->second].second;
  } else if (self->log_.size() < kStepLogLinesMax) {
    self->log_index_.emplace(text, self->log_.size());
    self->log_.emplace_back(std::move(text), 1);
  } else {
    ++self->log_not_kept_;
  }
}

void Session::fold_calls() {
  const std::vector<stsapi_standin::Call>& calls = stsapi_standin::calls();
  for (const stsapi_standin::Call& c : calls) {
    if (c.number <= seen_call_) continue;
    // Calls that the host's record dropped before they were folded.
    runs_not_kept_ += c.number - seen_call_ - 1;
    seen_call_ = c.number;
    if (!runs_.empty()) {
      Run& last = runs_.back();
      bool same = last.slot == c.slot && last.status == c.status &&
                  last.texts.size() == static_cast<size_t>(c.nargs);
      for (int a = 0; a < c.nargs && same; ++a) same = last.texts[a] == c.texts[a];
      if (same) {
        ++last.count;
        continue;
      }
    }
    if (runs_.size() >= kStepRunsMax) {
      ++runs_not_kept_;
      continue;
    }
    runs_.push_back(Run{c.slot, std::vector<std::string>(c.texts, c.texts + c.nargs), c.status, 1});
  }
  stsapi_standin::clear_calls();
}

Json Session::host_calls() {
  fold_calls();
  Json out = Json::array();
  for (const Run& run : runs_) {
    std::string names;
    Json name_list = Json::array();
    for (const std::string& t : run.texts) {
      if (t.empty()) continue;
      names += shown(t) + " ";
      name_list.push_back(text_json(t));
    }
    std::ostringstream line;
    line << "    host " << std::setw(3) << run.slot << ' ' << std::left << std::setw(26)
         << stsapi_standin::operation_name(run.slot) << ' ' << names << "-> "
         << status_string(run.status);
    if (run.count > 1) line << "  (x" << run.count << ')';
    text() << line.str() << '\n';
    out.push_back(Json{{"slot", run.slot},
                       {"operation", stsapi_standin::operation_name(run.slot)},
                       {"names", name_list},
                       {"status", status_json(run.status)},
                       {"count", run.count}});
  }
  if (runs_not_kept_ != 0) text() << "    host (" << runs_not_kept_ << " more calls not shown)\n";
  runs_.clear();
  runs_not_kept_ = 0;
  return out;
}

Json Session::log_lines() {
  Json logs = Json::array();
  for (const auto& [line, count] : log_) {
    std::string entry = count > 1 ? line + "  (x" + std::to_string(count) + ")" : line;
    text() << "    " << shown(entry) << '\n';
    logs.push_back(text_json(entry));
  }
  if (log_not_kept_ != 0) text() << "    log (" << log_not_kept_ << " more lines not shown)\n";
  log_.clear();
  log_index_.clear();
  log_not_kept_ = 0;
  return logs;
}

uint32_t Session::step(const std::string& what, uint32_t status, const std::string& detail) {
  text() << what << ": " << status_string(status) << (detail.empty() ? "" : "  " + detail) << '\n';
  record_step(what, status, detail);
  return status;
}

void Session::record_step(const std::string& what, uint32_t status, const std::string& detail) {
  Json calls = host_calls();
  Json logs = log_lines();
  if (output_lost()) output_gone_ = true;
  steps_.push_back(Json{{"step", what},
                        {"status", status_json(status)},
                        {"detail", detail},
                        {"host_calls", calls},
                        {"log", logs}});
}

void Session::listed(const std::string& what, const std::vector<std::string>& names,
                     uint32_t status) {
  std::string detail = std::to_string(names.size()) + " listed";
  for (size_t i = 0; i < names.size(); ++i) detail += (i == 0 ? ": " : ", ") + names[i];
  detail += "; the list ends with " + status_string(status);
  text() << what << ": " << detail << '\n';
  record_step(what, status, detail);
}

bool Session::output_lost() {
  if (o_.json) return false;
  std::cout.flush();
  // Only a reader that went away ends the session; output that cannot be
  // written otherwise (a full disk) is reported at the end, as by every
  // command.
  const auto* out = dynamic_cast<const StdoutBuffer*>(std::cout.rdbuf());
  return out != nullptr && out->error() == EPIPE;
}

// Shuts down first, so the closing steps are printed before the error. Some callers detect a
// failure themselves while the status is 0; that is replaced, so the message does not report
// success as its cause. The result is the exit code from fail(), not the status.
int Session::stop(uint32_t status, const std::string& what) {
  shut_down();
  return fail(status == 0 ? vader::kStatusInvalidArgument : status, what);
}

int Session::stopped() {
  int s = stop_signal();
  if (s == 0 && (output_gone_ || output_lost())) s = SIGPIPE;
  if (s == 0) return 0;
  stopped_by_ = s;
  std::string where = store_.string();
  bool temporary = made_store_ && !o_.keep;
  shut_down();
  text() << "stopped: " << stop_name(s) << '\n';
  // A reader that went away needs no word on stderr.
  if (s != SIGPIPE) {
    std::cerr << "gatewayctl: stopped by " << stop_name(s) << "; "
              << (temporary ? "removed the temporary store " : "the store stays in ")
              << shown(where) << '\n';
  }
  return kExitSignalBase + s;
}

// Extra wording for a failed write or close, and empty when the space cannot be told. Callers
// build it as an argument of stop(), so it is evaluated while store_ is still set and a temporary
// store still takes up its space.
std::string Session::space_left() const {
  uint64_t free = 0;
  if (store_.empty() || free_bytes(store_.string(), &free) != 0) return std::string();
  return "; the file system of " + shown(store_.string()) + " has " + std::to_string(free) +
         " bytes free" + (free < o_.chunk ? ": " + system_text(ENOSPC) : std::string());
}

// The store: a new temporary directory, or the one given, made new with
// mode 0700 (its parent must exist) or taken only when it is the caller's
// own and no one else can write it. The stand-in host works in it as the
// caller; a directory that someone else made or can change could steer it.
int Session::prepare_store() {
  if (o_.store.empty()) {
    std::string dir;
    if (int err = make_temporary_directory(temporary_root() + "/gatewayctl-store-XXXXXX", &dir)) {
      return fail(static_cast<uint32_t>(err), "cannot make a temporary store directory");
    }
    store_ = dir;
    made_store_ = true;
  } else {
    const std::string where = "store [" + shown(o_.store) + "]";
    PrivateDir dir = make_private_directory(o_.store);
    const uint32_t err = static_cast<uint32_t>(dir.error);
    switch (dir.refusal) {
      case DirRefusal::kNone:
        break;
      case DirRefusal::kNoParent:
        return fail(err, "cannot make the " + where +
                             ": its parent directory does not exist "
                             "(nothing above the store is made)");
      case DirRefusal::kSymlink:
        return fail(err, where + " is a symbolic link; give the directory itself");
      case DirRefusal::kNotDirectory:
        return fail(err, where + " is not a directory");
      case DirRefusal::kNotOwner:
        return fail(err, where + " belongs to user " + std::to_string(dir.owner) +
                             "; a store must be the caller's own");
      case DirRefusal::kWritableByOthers: {
        std::ostringstream mode;
        mode << std::oct << std::setw(4) << std::setfill('0') << dir.mode;
        return fail(err, where + " can be written by others (mode " + mode.str() +
                             "); make it writable by its owner only (chmod go-w)");
      }
    }
    if (dir.error != 0) return fail(err, "cannot use the " + where);
    store_ = o_.store;
  }
  store_path_ = store_.string();
  text() << "store:   " << shown(store_.string())
         << (made_store_ && !o_.keep ? " (removed at the end; --keep keeps it)" : "") << '\n';
  // The image is written in full before it is read back: it must fit.
  uint64_t free = 0;
  if (int err = free_bytes(store_.string(), &free)) {
    return fail(static_cast<uint32_t>(err),
                "cannot tell the free space of " + shown(store_.string()));
  }
  if (!echo_ && o_.size > free) {
    return fail(vader::kStatusOutOfSpace, "an image of " + std::to_string(o_.size) +
                                              " bytes does not fit: the file system of " +
                                              shown(store_.string()) + " has " +
                                              std::to_string(free) + " bytes free");
  }
  return 0;
}

// The host below the plug-in: the stand-in host library, serving the store,
// and the catalogue copied into its host directory.
int Session::start_host() {
  stsapi_standin::reset();
  uint32_t status = stsapi_standin::install_store_downstream(store_.string());
  if (status != 0) return fail(status, "the stand-in host cannot serve " + shown(store_.string()));
  if (!o_.catalogue.empty()) {
    int err = stsapi_standin::copy_into_host_directory(o_.catalogue, kCatalogueFile);
    if (err != 0) {
      return fail(static_cast<uint32_t>(err), "catalogue file [" + shown(o_.catalogue) +
                                                  "] cannot be copied into " +
                                                  shown((store_ / "host").string()));
    }
  }
  return 0;
}

int Session::load() {
  // The stand-in host is loaded before the plug-in: gatewayctl links it and
  // finds it through its run path (installed: P/lib/vaderavovoririz/). The
  // plug-in imports libstsapi.so by that SONAME, which the loader then finds
  // already loaded, so its host calls reach the stand-in and not a host
  // library elsewhere on the library path.
  std::string host = LoadedPlugin::global_host_library();
  if (host.empty()) return stop(vader::kStatusInvalidArgument, "no host library is loaded");
  text() << "host:    " << host << '\n';

  std::string path = o_.plugin.empty() ? default_plugin_path() : o_.plugin;
  std::string error;
  if (!plugin_.load(path, &error)) return stop(vader::kStatusInvalidArgument, error);
  text() << "plug-in: " << shown(path) << '\n';
  std::string bound = plugin_.host_library();
  std::error_code same;
  if (bound.empty() || !fs::equivalent(bound, host, same)) {
    return stop(vader::kStatusInvalidArgument, "the plug-in's host library is " +
                                                   (bound.empty() ? "missing" : bound) +
                                                   ", not the stand-in " + host);
  }

  std::string host_path = (store_ / "host" / "gatewayctl").string();
  sts_init_record record{};
  uint32_t status = plugin_.init()(vader::kPluginApiVersion, host_path.c_str(), &record);
  initialised_ = status == 0;
  std::string who;
  if (status == 0) {
    who = field(record.prefix) + " \"" + field(record.description) + "\" " +
          field(record.build_version);
  }
  step("stspi_init(" + std::to_string(vader::kPluginApiVersion) + ", " + shown(host_path) + ")",
       status, who);
  if (status != 0) return stop(status, "stspi_init failed");

  entries_ = static_cast<const void* const*>(record.entry_table);
  std::string holder = LoadedPlugin::file_of(entries_);
  if (holder.empty())
    return stop(vader::kStatusInvalidArgument, "the entry table lies in no loaded library");
  std::error_code ec;
  if (!fs::equivalent(holder, path, ec)) {
    return stop(vader::kStatusInvalidArgument,
                "the entry table lies in " + holder + ", not in " + path);
  }
  text() << "         entry table at " << hex(entries_) << " in " << shown(holder) << '\n';
  return 0;
}

int Session::open() {
  auto claim = have<vader::kEntryClaim>();
  if (claim == nullptr) return stop(vader::kStatusNotSupported, "no claim entry");
  // Asked before anything is opened: a plug-in that does not claim the name would be the wrong one
  // to open it with.
  uint32_t status = step("claim " + shown(o_.name), claim(o_.name.c_str()));
  if (status != 0) return stop(status, "the plug-in does not claim " + shown(o_.name));

  auto open_server = have<vader::kEntryOpenServer>();
  if (open_server == nullptr) return stop(vader::kStatusNotSupported, "no open server entry");
  // The object's address travels as an integer and returns to log_line(), so the Session must stay
  // where it is while the server is open. The record is a member for the same reason: it outlives
  // this method.
  ctx_record_.user_value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
  ctx_record_.log = &Session::log_line;
  status = step("open server " + shown(o_.name),
                open_server(&ctx_record_, o_.name.c_str(), 0, 0, &server_));
  if (status != 0) return stop(status, "open server failed");

  // Optional, unlike claim and open: an empty slot is reported and passed over, and a failing
  // status is printed without ending the session.
  if (auto server_prop = have<vader::kEntryGetServerProp>()) {
    auto info = std::make_unique<sts_server_info>();
    status = server_prop(server_, info.get());
    step("server properties", status,
         status == 0 ? "server name " + shown(field(info->server_name)) : "");
  }

  // The ioctl is tried for the two types that the plug-in answers itself: KT_echo is asked for its
  // configuration, cloud_global for the storage types, one per line.
  if (prefix_ == kGlobalType || echo_) {
    if (auto ioctl = have<vader::kEntryIoctl>()) {
      auto buffer = std::make_unique<sts_config_buffer>();
      uint32_t command = echo_ ? vader::kIoctlGetConfig : vader::kIoctlGetSupportedStypes;
      status = ioctl(server_, command, buffer.get());
      std::string answer = field(buffer->text);
      step(echo_ ? "ioctl GET_CONFIG" : "ioctl GET_SUPPORTED_STYPES", status,
           std::to_string(buffer->used) + " bytes");
      if (status == 0) {
        if (echo_) {
          text() << "    " << (answer.empty() ? "(no local cache drives)" : shown(answer)) << '\n';
        } else {
          std::istringstream lines(answer);
          std::string line;
          while (std::getline(lines, line)) text() << "    " << shown(line) << '\n';
          if (answer.empty()) text() << "    (the catalogue lists no storage types)\n";
        }
        // Added to the record that step() has just appended, so no other step may come between
        // that call and this line.
        steps_.back()["answer"] = text_json(answer);
      }
    }
  }
  return 0;
}

int Session::lsu_work() {
  auto create_lsu = have<vader::kEntryCreateLsu>();
  if (create_lsu == nullptr) return stop(vader::kStatusNotSupported, "no create LSU entry");
  uint64_t* cell = nullptr;
  uint32_t status = create_lsu(server_, const_cast<char*>(o_.lsu.c_str()), &cell);
  std::string detail;
  if (cell != nullptr) {
    detail = *cell == 1 ? "made" : *cell == 2 ? "it existed" : "cell " + std::to_string(*cell);
    free(cell);  // the plug-in hands the cell over; it comes from malloc
  } else if (status == 0) {
    detail = "nothing made downstream";
  }
  step("create LSU " + shown(o_.lsu), status, detail);
  if (status != 0) return stop(status, "create LSU failed");

  if (auto lsu_prop = have<vader::kEntryGetLsuPropByName>()) {
    sts_lsu_ref ref = lsu_ref();
    sts_lsu_info info{};
    status = lsu_prop(&ref, &info);
    std::string d;
    if (status == 0) {
      d = "server name " + shown(field(info.server_name));
      if (!echo_)
        d += ", " + std::to_string(stsapi_standin::lsu_info_image_count(info)) + " images";
    }
    step("LSU properties " + shown(o_.lsu), status, d);
  }
  return 0;
}

int Session::write_image() {
  auto create_image = have<vader::kEntryCreateImage>();
  auto write = have<vader::kEntryWriteImage>();
  auto close_image = have<vader::kEntryCloseImage>();
  if (create_image == nullptr || write == nullptr || close_image == nullptr) {
    return stop(vader::kStatusNotSupported, "image entries missing");
  }
  sts_lsu_ref ref = lsu_ref();
  auto def = image_def();
  vader::ImageHandle* image = nullptr;
  uint32_t status =
      step("create image " + shown(o_.image), create_image(&ref, def.get(), 0, &image));
  if (status != 0) {
    if (image != nullptr) close_image(image, 0, 0);
    return stop(status, "create image failed");
  }

  Pattern& pattern = this->pattern();
  Progress progress(ctx_, "write", o_.size, Progress::kBytes);
  for (uint64_t offset = 0; offset < o_.size && status == 0; offset += o_.chunk) {
    if (ending()) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(o_.chunk, o_.size - offset));
    // The host only reads the buffer of a write.
    void* bytes = const_cast<unsigned char*>(pattern.at(offset, n));
    uint64_t moved = 0;
    Clock::time_point start = Clock::now();
    status = write(image, nullptr, bytes, n, offset, &moved);
    write_.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    fold_calls();
    ++write_.calls;
    write_.bytes += moved;
    if (status == 0 && moved != n && !echo_) status = vader::kStatusSystemCallFailed;
    progress.update(write_.bytes);
    if (write_.calls == 1) hold_here_for_tests("session-write");
  }
  progress.finish();
  step("write " + std::to_string(write_.bytes) + " bytes in " + std::to_string(write_.calls) +
           " calls",
       status, echo_ ? "no downstream: nothing stored" : rate(write_.bytes, write_.seconds));
  uint32_t closed = step("close image", close_image(image, 0, 0));
  if (status != 0) {
    return stop(status,
                "write failed after " + std::to_string(write_.bytes) + " bytes" + space_left());
  }
  if (closed != 0) return stop(closed, "close image failed" + space_left());
  return 0;
}

int Session::read_image() {
  auto open_image = have<vader::kEntryOpenImage>();
  auto read = have<vader::kEntryReadImage>();
  auto close_image = have<vader::kEntryCloseImage>();
  if (open_image == nullptr || read == nullptr || close_image == nullptr) {
    return stop(vader::kStatusNotSupported, "image entries missing");
  }
  sts_lsu_ref ref = lsu_ref();
  auto def = image_def();
  vader::ImageHandle* image = nullptr;
  uint32_t status = step("open image " + shown(o_.image), open_image(&ref, def.get(), 0, &image));
  if (status != 0) {
    if (image != nullptr) close_image(image, 0, 0);
    return stop(status, "open image failed");
  }

  if (auto image_prop = have<vader::kEntryGetImageProp>()) {
    auto info = std::make_unique<sts_image_info>();
    uint32_t s = image_prop(image, info.get());
    std::string detail;
    if (s == 0) {
      if (!echo_) {
        detail = shown(stsapi_standin::image_info_name(*info)) + ", " +
                 std::to_string(stsapi_standin::image_info_size(*info)) + " bytes, ";
      }
      detail += "server name " + shown(field(info->server_name));
    }
    step("image properties", s, detail);
  }

  // A KT_echo server stores nothing; its reads are still made, to show that
  // the plug-in answers them itself.
  const uint64_t size = echo_ ? o_.size : write_.bytes;
  // Each chunk is compared as soon as it is read, with the pattern's bytes
  // at its offset: nothing is made again and no pass over the image follows.
  Pattern& pattern = this->pattern();
  const size_t area =
      static_cast<size_t>(std::min<uint64_t>(o_.chunk, std::max<uint64_t>(size, 1)));
  std::unique_ptr<unsigned char[]> buf(new unsigned char[area]);
  uint64_t mismatch_at = UINT64_MAX;
  Progress progress(ctx_, "read", size, Progress::kBytes);
  for (uint64_t offset = 0; offset < size && status == 0; offset += o_.chunk) {
    if (ending()) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(o_.chunk, size - offset));
    uint64_t moved = 0;
    Clock::time_point start = Clock::now();
    status = read(image, buf.get(), n, offset, &moved);
    read_.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    fold_calls();
    ++read_.calls;
    read_.bytes += moved;
    progress.update(read_.bytes);
    if (status != 0) break;
    if (echo_) continue;
    const unsigned char* expected = pattern.at(offset, n);
    const size_t got = static_cast<size_t>(std::min<uint64_t>(moved, n));
    if (got != n || std::memcmp(buf.get(), expected, n) != 0) {
      size_t k = 0;
      while (k < got && buf[k] == expected[k]) ++k;
      mismatch_at = offset + k;
      break;
    }
  }
  progress.finish();
  step(
      "read " + std::to_string(read_.bytes) + " bytes in " + std::to_string(read_.calls) + " calls",
      status, echo_ ? "no downstream: nothing read" : rate(read_.bytes, read_.seconds));
  uint32_t closed = step("close image", close_image(image, 0, 0));
  if (status != 0)
    return stop(status, "read failed after " + std::to_string(read_.bytes) + " bytes");
  if (closed != 0) return stop(closed, "close image failed");
  if (ending()) return 0;
  if (echo_) {
    compare_ = "skipped";
    text() << "compare: skipped (a KT_echo server keeps no data)\n";
    return 0;
  }
  if (mismatch_at != UINT64_MAX) {
    compare_ = "differ";
    return stop(
        vader::kStatusSystemCallFailed,
        "bytes read back differ from the bytes written at offset " + std::to_string(mismatch_at));
  }
  compare_ = "equal";
  text() << "compare: " << read_.bytes << " bytes read back equal the " << o_.size
         << " bytes written\n";
  return 0;
}

int Session::lists() {
  auto open_lsu_list = have<vader::kEntryOpenLsuList>();
  auto list_lsu = have<vader::kEntryListLsu>();
  auto close_lsu_list = have<vader::kEntryCloseLsuList>();
  // The listing is skipped when one of its three entries is empty, as an opened list could then
  // not be walked or closed.
  if (open_lsu_list != nullptr && list_lsu != nullptr && close_lsu_list != nullptr) {
    vader::LsuListHandle* list = nullptr;
    uint32_t status = step("open LSU list", open_lsu_list(server_, nullptr, &list));
    // Goes by the handle and not the status, so a list handed out by a failing open is closed
    // before the error is returned.
    if (list != nullptr) {
      std::vector<std::string> names;
      stsapi_standin::ListedLsu lsu{};
      uint32_t s;
      while ((s = list_lsu(list, &lsu)) == 0) names.push_back(shown(field(lsu.name)));
      // The walk ends on the first status other than 0. That status is printed but not judged, so
      // an error in mid-list does not fail the session.
      listed("list LSU", names, s);
      step("close LSU list", close_lsu_list(list));
    }
    if (status != 0) return stop(status, "open LSU list failed");
  }
  if (int rc = stopped()) return rc;

  auto open_image_list = have<vader::kEntryOpenImageList>();
  auto list_image = have<vader::kEntryListImage>();
  auto close_image_list = have<vader::kEntryCloseImageList>();
  if (open_image_list != nullptr && list_image != nullptr && close_image_list != nullptr) {
    sts_lsu_ref ref = lsu_ref();
    vader::ImageListHandle* list = nullptr;
    uint32_t status = step("open image list " + shown(o_.lsu), open_image_list(&ref, 0, &list));
    if (list != nullptr) {
      std::vector<std::string> names;
      stsapi_standin::ListedImage image{};
      uint32_t s;
      // The same record is reused for every entry, so the name and size are copied into a string
      // before the next call.
      while ((s = list_image(list, &image)) == 0) {
        names.push_back(shown(field(image.name)) + " (" + std::to_string(image.size) + " bytes)");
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
    if (auto close_server = entry<vader::kEntryCloseServer>())
      step("close server", close_server(server_));
    server_ = nullptr;
  }
  if (initialised_ && entries_ != nullptr) {
    if (auto terminate = entry<vader::kEntryTerminate>()) step("terminate", terminate());
    initialised_ = false;
  }
  if (plugin_.loaded()) {
    size_t left = stsapi_standin::downstream_open_handles();
    if (left != 0) text() << "host:    " << left << " downstream handles left open\n";
    plugin_.unload();
    entries_ = nullptr;
  }
  if (!store_.empty()) {
    stsapi_standin::reset();
    if (made_store_ && !o_.keep) {
      std::error_code ec;
      fs::remove_all(store_, ec);
      store_removed_ = !ec;
    } else {
      text() << "store:   " << shown(store_.string()) << " kept\n";
    }
    store_.clear();
  }
}

int Session::run() {
  if (o_.chunk == 0) return usage_error("gatewayctl session: --chunk must be at least 1 byte");
  if (o_.lsu.empty() || o_.lsu.size() >= sizeof(sts_lsu_ref::lsu_name)) {
    return usage_error("gatewayctl session: --lsu needs 1 to 1023 characters");
  }
  if (o_.image.empty() || o_.image.size() >= stsapi_standin::kImageNameSize) {
    return usage_error("gatewayctl session: --image needs 1 to 1023 characters");
  }
  // The storage type: the name up to its first colon.
  prefix_ = o_.name.substr(0, o_.name.find(':'));
  echo_ = prefix_ == kEchoType;
  int rc = prepare_store();
  if (rc == 0) rc = stopped();
  if (rc == 0) rc = start_host();
  for (int (Session::*part)() : {&Session::load, &Session::open, &Session::lsu_work,
                                 &Session::write_image, &Session::read_image, &Session::lists}) {
    if (rc != 0) break;
    rc = (this->*part)();
    if (rc == 0) rc = stopped();
  }
  shut_down();
  if (o_.json) {
    print_json(Json{{"name", text_json(o_.name)},
                    {"store", text_json(store_path_)},
                    {"store_removed", store_removed_},
                    {"plugin", text_json(plugin_.path())},
                    {"steps", steps_},
                    {"summary", Json{{"write", write_.json()},
                                     {"read", read_.json()},
                                     {"compare", compare_.empty() ? Json() : Json(compare_)}}},
                    {"stopped_by", stopped_by_ != 0 ? Json(stop_name(stopped_by_)) : Json()},
                    {"exit_code", rc}});
  }
  return rc;
}

}  // namespace

Runner define_session(CLI::App* cmd, const Context& ctx) {
  auto o = std::make_shared<SessionOptions>();
  cmd->add_option("NAME", o->name, "server name, storage type:rest")->required();
  cmd->add_option("--store", o->store,
                  "directory the stand-in host keeps servers, LSUs and images in: made with mode "
                  "0700 (its parent must exist), or an existing one of the caller's own that no "
                  "one else can write (default: a new temporary directory, removed afterwards)");
  cmd->add_option("--size", o->size, "image size (default 16MiB)")->transform(size_value());
  cmd->add_option("--chunk", o->chunk, "bytes per write and read call (default 1MiB)")
      ->transform(size_value());
  cmd->add_option("--plugin", o->plugin,
                  "the plug-in to load (default: " VADER_DEFAULT_PLUGIN
                  " beside gatewayctl: ../lib, or the build tree)");
  cmd->add_option("--catalogue", o->catalogue, "a CloudProvider.xml for the host directory");
  cmd->add_option("--lsu", o->lsu, "LSU name")->capture_default_str();
  cmd->add_option("--image", o->image, "image name")->capture_default_str();
  cmd->add_flag("--keep", o->keep, "keep the temporary store directory");
  cmd->add_flag("--log", o->log, "also print the plug-in's log lines");
  add_json_flag(cmd, &o->json);
  return {{}, nullptr, [o, &ctx] {
            Session session(ctx, *o);
            return session.run();
          }};
}

}  // namespace gatewayctl
