// One configuration read by its storage server and LSU.
#include "config_read.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "blob_layout.h"
#include "failed_call.h"
#include "output.h"
#include "store/fields.h"
#include "store_env.h"
#include "system.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {

namespace fs = std::filesystem;

namespace {

// What lies at path when it is not a regular file, or "".
std::string what_is(const fs::file_status& st) {
  switch (st.type()) {
    case fs::file_type::directory:
      return "a directory";
    case fs::file_type::symlink:
      return "a symbolic link";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    // A regular file ends up here too, as does a type that is not known, so callers test for a
    // regular file before they put this text in a sentence.
    default:
      return "";
  }
}

std::string names(const std::string& sserver, const std::string& lsu) {
  return shown(sserver) + " / " + shown(lsu);
}

// The keys of the store's key table whose value is a number.
std::set<std::string> int_keys() {
  // Both kinds are collected, the numbers of the configuration itself and those of its drives,
  // because the line scan in read_named_config does not track which section a line is in.
  std::set<std::string> keys;
  for (const vader::store::KeyField& k : vader::store::key_fields()) {
    if (k.field.kind == vader::store::Field::kConfigInt ||
        k.field.kind == vader::store::Field::kDriveInt) {
      keys.insert(std::string(k.key));
    }
  }
  return keys;
}

}  // namespace

// The store reads first, and its result is then explained by looking at the same path directly. A
// failed read ends as kMissing or kUnreadable, a successful one as kForeign or kRead, and the
// integer lines are scanned only for kRead.
NamedConfig read_named_config(const std::string& dir, const std::string& sserver,
                              const std::string& lsu) {
  NamedConfig c;
  c.file = config_file_path(dir, sserver, lsu);
  auto config = std::make_unique<transferdrive_config>();
  tderrmsg err{};
  FailedCallEnv calls(&vader::platform::env());
  // The call runs with calls as its environment, so that a system call that fails inside the store
  // can be named afterwards through take_last().
  int32_t status = store_call_in(&calls, [&] {
    return read_td_config_file_to_var("", sserver.c_str(), lsu.c_str(), dir.c_str(), config.get(),
                                      &err);
  });
  // The view has to be taken while the drive list still exists. The list is then freed at once,
  // whether or not the read succeeded, so none of the returns below has to do it.
  c.view = view_of(*config);
  free_tdlist(config->drives);
  c.status = static_cast<uint32_t>(status);
  c.message = message_of(err);
  std::string cause = calls.take_last();

  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link in place of the file is
  // reported as one.
  fs::file_status st = fs::symlink_status(c.file, ec);
  if (status != 0) {
    // Only ENOENT means that there is no such configuration. Any other stat error, such as EACCES,
    // says nothing about whether the file exists and is handled as unreadable.
    if (ec && ec.value() == ENOENT) {
      c.state = ConfigState::kMissing;
      c.detail = (c.message.empty() ? std::string() : shown(c.message) + " ") +
                 "(no such file: there is no configuration " + names(sserver, lsu) + " in " +
                 shown(dir) + "; gatewayctl td add creates one)";
      return c;
    }
    c.state = ConfigState::kUnreadable;
    std::string why;
    // The reasons are tried from the outside in: the stat error, then a file of the wrong type,
    // then an attempt to read it here. Only when that attempt succeeds is the cause recorded
    // during the store's call used, and it may be empty.
    if (ec) {
      why = "stat of [" + shown(c.file) + "] failed: " + system_text(ec.value());
    } else if (st.type() != fs::file_type::regular) {
      why = "it is " + what_is(st) + ", not a configuration file";
    } else {
      std::string text;
      int e = read_whole_file(c.file, &text);
      why = e != 0 ? "read of [" + shown(c.file) + "] failed: " + system_text(e) : cause;
    }
    c.detail = c.message.empty() ? "configuration " + names(sserver, lsu) : shown(c.message);
    if (!why.empty()) c.detail += " (" + why + ")";
    return c;
  }
  const std::string read_sserver = field(c.view.config.sserver);
  const std::string read_lsu = field(c.view.config.LSU);
  // A successful read does not prove that the file belongs to this name, since it may have been
  // copied or renamed. Both names must match exactly; one that differs is enough for kForeign.
  if (read_sserver != sserver || read_lsu != lsu) {
    c.state = ConfigState::kForeign;
    // The store returned 0 here, so a failing status takes its place for fail_config to print.
    c.status = vader::kStatusInvalidArgument;
    c.detail =
        shown(c.file) + " is not the configuration of " + names(sserver, lsu) + ": " +
        (read_sserver.empty() && read_lsu.empty()
             ? std::string("it holds no TDC:sserver or TDC:LSU (gatewayctl doctor: name-mismatch)")
             : "it holds " + names(read_sserver, read_lsu) + " (gatewayctl doctor: name-mismatch)");
    return c;
  }
  c.state = ConfigState::kRead;
  // The integer lines as written: the record holds only what the store
  // made of them.
  std::string text;
  // This second read only serves the warnings: if it fails, bad_ints stays empty and the state
  // remains kRead.
  if (st.type() == fs::file_type::regular && read_whole_file(c.file, &text) == 0) {
    const std::set<std::string> numbers = int_keys();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      // A last line without a line feed ends at the end of the text; at then becomes size + 1,
      // which ends the loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t eq = line.find('=');
      // The line is split at its first '=', so K=1=2 has the key K and the value 1=2. Lines
      // without '=' and keys that hold no number are passed over.
      if (eq == std::string::npos || numbers.count(line.substr(0, eq)) == 0) continue;
      if (!plain_int(line.substr(eq + 1))) c.bad_ints.push_back(line);
    }
  }
  return c;
}

// The warnings depend on the view and bad_ints, so they are meaningful for a configuration that is
// kRead.
std::vector<std::string> config_warnings(const NamedConfig& c) {
  std::vector<std::string> w;
  for (const std::string& line : c.bad_ints) {
    w.push_back(shown(c.file) + ": " + not_a_number_text(line));
  }
  const transferdrive_config& config = c.view.config;
  if (config.stype[0] == '\0') w.push_back(shown(c.file) + " has no TDC:stype");
  for (const transferdrive& d : c.view.drives) {
    const std::string why = relative_path_text(field(d.path));
    if (!why.empty()) w.push_back(shown(c.file) + ": " + why);
  }
  // The stored count is compared with the drives actually listed: a TDC:tdlist of 3 above two
  // drives gives "TDC:tdlist is 3, and it lists 2 drives".
  if (config.tdlist != static_cast<int32_t>(c.view.drives.size())) {
    w.push_back(shown(c.file) + ": TDC:tdlist is " + std::to_string(config.tdlist) +
                ", and it lists " + std::to_string(c.view.drives.size()) + " drives");
  }
  return w;
}

int fail_config(const NamedConfig& c) { return fail(c.status, c.detail); }

}  // namespace gatewayctl
