// cache: the local cache drive list "td_local_cache_drives" of a
// configuration directory, through the store's local cache drive functions.
//
//   cache show DIR [--blob]                  read_local_cache_drives_into_var / _into_buf
//                                            (exits 3 when the file strays from its form)
//   cache set DIR PATH... [--strict]         write_local_cache_drives_from_var
//   cache clear DIR                          remove_local_cache_drive_config
//
// set and clear take --dry-run: the call runs under DryRunEnv (changes.h)
// and the file is shown before and after, unchanged on disk.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cache_check.h"
#include "changes.h"
#include "commands.h"
#include "common.h"
#include "exit_codes.h"
#include "json.h"
#include "platform/platform.h"
#include "store/layout.h"
#include "store_env.h"
#include "system.h"
#include "vaderavovoririz/blob_scan.h"
#include "vaderavovoririz/host.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;

// The text area the plug-in's own GET_CONFIG uses.
constexpr uint64_t kBlobArea = sizeof(sts_config_buffer::text);
// Characters that would make the GET_CONFIG answer ambiguous (its entries
// are separated by "," and ";", its keys from their values by "="), and the
// line feed that would break the file's lines.
constexpr char kRefusedCharacters[] = ",;=\n";

std::string file_of(const std::string& dir) {
  return vader::store::path_in(dir, vader::store::kLocalCacheFile);
}

// Keeps an absent file apart from an empty one: no text prints "(no file)", an empty text prints
// the label alone. The text is split at line feeds before shown() sees it, so each line of the
// file gets its own indented line.
void print_file(const std::string& label, const std::optional<std::string>& text) {
  std::cout << label << ':';
  if (!text) {
    std::cout << " (no file)\n";
    return;
  }
  std::cout << '\n';
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) std::cout << "  " << shown(line) << '\n';
}

// Runs a changing call and reports it: for real, or as a plan with the file
// before and after.
template <typename Call>
int32_t change(bool dry_run, const std::string& file, Call&& call) {
  if (!dry_run) return store_call(call);
  DryRunEnv dry(&vader::platform::env());
  int32_t status = store_call_in(&dry, call);
  // The file as it is, read as the store reads it (not through a link at
  // its name, without blocking, within a bound).
  std::optional<std::string> before = shown_text(&vader::platform::env(), file);
  std::optional<std::string> after = before;
  for (const FileChange& c : dry.take_changes()) {
    if (c.path == path_key(file)) after = c.after;
  }
  std::cout << "plan for " << shown(file) << " (nothing is changed):\n";
  print_file("before", before);
  print_file("after", after);
  return status;
}

int run_show(const std::string& dir, bool blob, bool json) {
  tderrmsg err{};
  std::vector<std::string> drives;
  std::string text;
  if (blob) {
    std::vector<char> area(kBlobArea, '\0');
    int32_t status = store_call([&] {
      return read_local_cache_drives_into_buf(area.data(), kBlobArea, dir.c_str(), &err);
    });
    if (status != 0) return fail(static_cast<uint32_t>(status), shown(message_of(err)));
    text = area.data();
  }
  localcachedrive* list = nullptr;
  tderrmsg list_err{};
  int32_t status =
      store_call([&] { return read_local_cache_drives_into_var(&list, dir.c_str(), &list_err); });
  for (const localcachedrive* d = list; d != nullptr; d = d->next)
    drives.push_back(field(d->ldrive));
  free_localcache_list(list);
  if (status != 0) return fail(static_cast<uint32_t>(status), shown(message_of(list_err)));
  // The file as written: the store's reader passes over what strays from
  // its form, and so would this list.
  std::vector<std::string> problems;
  std::error_code ec;
  fs::file_type type = fs::symlink_status(file_of(dir), ec).type();
  if (type == fs::file_type::regular) {
    std::string raw;
    if (read_whole_file(file_of(dir), &raw) == 0) problems = cache_list_problems(raw);
  } else if (type != fs::file_type::not_found) {
    problems.push_back("it is not a regular file; the store reads no list from it");
  }
  for (const std::string& p : problems) warn(shown(file_of(dir)) + ": " + p);
  const int rc = problems.empty() ? kExitDone : kExitPartial;
  if (json) {
    Json paths = Json::array();
    for (const std::string& d : drives) paths.push_back(text_json(d));
    Json doc{{"dir", text_json(dir)}, {"file", text_json(file_of(dir))}, {"drives", paths}};
    if (blob) doc["blob"] = text_json(text);
    doc["problems"] = problems;
    doc["exit_code"] = rc;
    print_json(doc);
    return rc;
  }
  if (blob) {
    std::cout << text << '\n';
    return rc;
  }
  std::cout << "local cache drives in " << shown(file_of(dir)) << ": " << drives.size() << '\n';
  for (const std::string& d : drives) std::cout << "  " << shown(d) << '\n';
  return rc;
}

// A path that the local cache drive list cannot hold: 2 and the refusal
// printed, else 0 (with a warning, or 1 and the refusal with strict, for a
// path that is not a directory).
int check_path(const std::string& path, bool strict) {
  auto refuse = [&](const std::string& why) {
    fail(vader::kStatusInvalidArgument, "local cache drive [" + shown(path) + "] " + why);
    return static_cast<int>(kExitUsage);
  };
  if (path.empty() || path.size() >= sizeof(localcachedrive::ldrive)) {
    return refuse("needs 1 to 1023 characters");
  }
  if (path[0] != '/') return refuse("is not an absolute path");
  size_t bad = path.find_first_of(kRefusedCharacters);
  if (bad != std::string::npos) {
    std::string what = path[bad] == '\n' ? "a line feed" : std::string("\"") + path[bad] + "\"";
    return refuse("holds " + what + ", which the GET_CONFIG answer cannot carry");
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    int err = fs::exists(path, ec) ? ENOTDIR : ENOENT;
    if (strict) return fail(static_cast<uint32_t>(err), "local cache drive [" + shown(path) + "]");
    warn("local cache drive " + shown(path) +
         " is not a directory: " + status_string(static_cast<uint32_t>(err)));
  }
  return 0;
}

int check_paths(const std::vector<std::string>& paths, bool strict) {
  for (const std::string& path : paths) {
    if (int rc = check_path(path, strict)) return rc;
  }
  return 0;
}

int run_set(const Context& ctx, const std::string& dir, const std::vector<std::string>& paths,
            bool dry_run) {
  // The list is ours, not the store's: its nodes live in one vector.
  std::vector<localcachedrive> nodes(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    vader::copy_field(nodes[i].ldrive, paths[i]);
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  const localcachedrive* first = nodes.empty() ? nullptr : &nodes[0];
  tderrmsg err{};
  int32_t status = change(dry_run, file_of(dir), [&] {
    return write_local_cache_drives_from_var(first, dir.c_str(), &err);
  });
  if (status != 0) return fail(static_cast<uint32_t>(status), shown(message_of(err)));
  if (!dry_run && !ctx.quiet()) {
    std::cout << "wrote " << paths.size() << " local cache drives to " << shown(file_of(dir))
              << '\n';
  }
  return 0;
}

int run_clear(const Context& ctx, const std::string& dir, bool dry_run) {
  std::error_code ec;
  bool was_there = fs::exists(file_of(dir), ec);
  tderrmsg err{};
  int32_t status = change(dry_run, file_of(dir), [&] {
    return remove_local_cache_drive_config(vader::blob::kLocalCacheRemoval, dir.c_str(), &err);
  });
  if (status != 0) return fail(static_cast<uint32_t>(status), shown(message_of(err)));
  if (dry_run) return 0;
  if (fs::exists(file_of(dir), ec)) {
    return fail(vader::kStatusSystemCallFailed, "cannot delete " + shown(file_of(dir)));
  }
  if (!ctx.quiet()) {
    std::cout << (was_there ? "removed "
                            : "no local cache drives configured: nothing to remove in ")
              << shown(file_of(dir)) << '\n';
  }
  return 0;
}

}  // namespace

Runner define_cache_show(CLI::App* show, const Context&) {
  struct ShowArgs {
    std::string dir;
    bool blob = false;
    bool json = false;
  };
  auto s = std::make_shared<ShowArgs>();
  show->add_option("DIR", s->dir, "configuration directory")->required();
  show->add_flag("--blob", s->blob, "print the list as the property blob GET_CONFIG hands out");
  add_json_flag(show, &s->json);
  return {{}, &s->dir, [s] { return run_show(s->dir, s->blob, s->json); }};
}

Runner define_cache_set(CLI::App* set_cmd, const Context& ctx) {
  struct SetArgs {
    std::string dir;
    std::vector<std::string> paths;
    bool strict = false;
    bool dry_run = false;
  };
  auto set = std::make_shared<SetArgs>();
  set_cmd->add_option("DIR", set->dir, "configuration directory")->required();
  set_cmd->add_option("PATH", set->paths, "drive paths for local caching, in order")->required();
  set_cmd->add_flag("--strict", set->strict, "refuse a path that is not a directory");
  set_cmd->add_flag("--dry-run", set->dry_run, "show the file before and after; change nothing");
  return {[set] { return check_paths(set->paths, set->strict); }, &set->dir,
          [set, &ctx] { return run_set(ctx, set->dir, set->paths, set->dry_run); }};
}

Runner define_cache_clear(CLI::App* clear, const Context& ctx) {
  struct ClearArgs {
    std::string dir;
    bool dry_run = false;
  };
  auto c = std::make_shared<ClearArgs>();
  clear->add_option("DIR", c->dir, "configuration directory")->required();
  clear->add_flag("--dry-run", c->dry_run, "show the file before and after; change nothing");
  return {{}, &c->dir, [c, &ctx] { return run_clear(ctx, c->dir, c->dry_run); }};
}

}  // namespace gatewayctl
