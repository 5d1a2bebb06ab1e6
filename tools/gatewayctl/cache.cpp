// cache: the local cache drive list "td_local_cache_drives" of a
// configuration directory, through the store's local cache drive functions.
//
//   cache show DIR [--blob]   read_local_cache_drives_into_var / _into_buf
//   cache set DIR PATH...     write_local_cache_drives_from_var
//   cache clear DIR           remove_local_cache_drive_config
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common/text.h"
#include "platform/platform.h"
#include "store/internal.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;

// The text area the plug-in's own GET_CONFIG uses.
constexpr uint64_t kBlobArea = 10240;
constexpr char kRemoveBlob[] = "name=TDC:LDconfigremove";

template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, vader::bounded_length(text, N));
}

std::string file_of(const std::string& dir) {
  return dir + vader::platform::env().separator() + vader::store::kLocalCacheFile;
}

int run_show(const std::string& dir, bool blob) {
  if (!require_directory(dir)) return 1;
  tderrmsg err{};
  if (blob) {
    std::vector<char> area(kBlobArea, '\0');
    int32_t status = read_local_cache_drives_into_buf(area.data(), kBlobArea, dir.c_str(), &err);
    if (status != 0) return fail(static_cast<uint32_t>(status), field(err.message));
    std::cout << area.data() << '\n';
    return 0;
  }
  localcachedrive* list = nullptr;
  int32_t status = read_local_cache_drives_into_var(&list, dir.c_str(), &err);
  if (status != 0) {
    free_localcache_list(list);
    return fail(static_cast<uint32_t>(status), field(err.message));
  }
  size_t n = 0;
  for (const localcachedrive* d = list; d != nullptr; d = d->next) ++n;
  std::cout << "local cache drives in " << file_of(dir) << ": " << n << '\n';
  for (const localcachedrive* d = list; d != nullptr; d = d->next) {
    std::cout << "  " << field(d->ldrive) << '\n';
  }
  free_localcache_list(list);
  return 0;
}

int run_set(const std::string& dir, const std::vector<std::string>& paths) {
  localcachedrive* first = nullptr;
  localcachedrive** tail = &first;
  for (const std::string& path : paths) {
    if (path.empty() || path.size() >= sizeof(localcachedrive::ldrive)) {
      free_localcache_list(first);
      return fail(vader::kStatusInvalidArgument,
                  "a drive path needs 1 to 1023 characters: [" + path + "]");
    }
    localcachedrive* node = vader::store::new_localcachedrive();
    if (node == nullptr) {
      free_localcache_list(first);
      return fail(vader::kStatusNoMemory);
    }
    vader::copy_field(node->ldrive, path);
    *tail = node;
    tail = &node->next;
  }
  tderrmsg err{};
  int32_t status = write_local_cache_drives_from_var(first, dir.c_str(), &err);
  free_localcache_list(first);
  if (status != 0) return fail(static_cast<uint32_t>(status), field(err.message));
  std::cout << "wrote " << paths.size() << " local cache drives to " << file_of(dir) << '\n';
  return 0;
}

int run_clear(const std::string& dir) {
  if (!require_directory(dir)) return 1;
  std::error_code ec;
  bool was_there = fs::exists(file_of(dir), ec);
  tderrmsg err{};
  int32_t status = remove_local_cache_drive_config(kRemoveBlob, dir.c_str(), &err);
  if (status != 0) return fail(static_cast<uint32_t>(status), field(err.message));
  if (fs::exists(file_of(dir), ec)) {
    return fail(vader::kStatusSystemCallFailed, "cannot delete " + file_of(dir));
  }
  std::cout << (was_there ? "removed " : "no local cache drives configured: nothing to remove in ")
            << file_of(dir) << '\n';
  return 0;
}

}  // namespace

void add_cache_commands(CLI::App& app) {
  CLI::App* cache = app.add_subcommand(
      "cache", "Local cache drives: the \"td_local_cache_drives\" file of a directory");
  cache->require_subcommand(1);
  cache->footer("Example: gatewayctl cache set /var/lib/gateway /mnt/cache1 /mnt/cache2");

  struct ShowArgs {
    std::string dir;
    bool blob = false;
  };
  auto s = std::make_shared<ShowArgs>();
  CLI::App* show = cache->add_subcommand("show", "Show the local cache drives of a directory");
  show->footer("Example: gatewayctl cache show /var/lib/gateway");
  show->add_option("DIR", s->dir, "configuration directory")->required();
  show->add_flag("--blob", s->blob, "print the list as the property blob GET_CONFIG hands out");
  run_command(show, [s] { return run_show(s->dir, s->blob); });

  struct SetArgs {
    std::string dir;
    std::vector<std::string> paths;
  };
  auto set = std::make_shared<SetArgs>();
  CLI::App* set_cmd = cache->add_subcommand(
      "set", "Replace the local cache drive list of a directory with the paths given");
  set_cmd->footer("Example: gatewayctl cache set /var/lib/gateway /mnt/cache1 /mnt/cache2");
  set_cmd->add_option("DIR", set->dir, "configuration directory")->required();
  set_cmd->add_option("PATH", set->paths, "drive paths for local caching, in order")->required();
  run_command(set_cmd, [set] { return run_set(set->dir, set->paths); });

  auto dir = std::make_shared<std::string>();
  CLI::App* clear = cache->add_subcommand("clear", "Remove the local cache drive list of a directory");
  clear->footer("Example: gatewayctl cache clear /var/lib/gateway");
  clear->add_option("DIR", *dir, "configuration directory")->required();
  run_command(clear, [dir] { return run_clear(*dir); });
}

}  // namespace gatewayctl
