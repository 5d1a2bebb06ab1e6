// Provider catalogue fallback: storage types outside the built-in table are
// looked up in "CloudProvider.xml" in the host directory and expanded by
// rule. Nothing is cached: every lookup loads the file afresh, so a changed
// catalogue takes effect with the next request. The host directory is the
// caller's: the plug-in derives it from the host path it keeps.
#include <string>

#include "CldProviderManager.h"
#include "common/text.h"
#include "names/names.h"
#include "platform/platform.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

using Zelk::Plugin::Common::CldProviderManager;

constexpr char kCatalogueFile[] = "CloudProvider.xml";
// The platform's path splitter holds at most 2 drive and 255 directory
// characters.
constexpr size_t kMaxHostDirectory = 2 + 255;

// The directory part of path, or false when it is longer than the splitter
// holds or than size-1.
bool directory_of(const char* path, size_t size, std::string* dir) {
  *dir = platform::env().path_directory(path);
  return dir->size() <= kMaxHostDirectory && dir->size() < size;
}

// The splitter ends a directory part in its separator ("/" on every
// platform, "\\" too on Windows). Nothing, or a drive alone ("C:"), is no
// directory part: the catalogue and the local cache drive file would then be
// looked for at the root.
bool names_a_directory(const std::string& dir) {
  return !dir.empty() && (dir.back() == '/' || dir.back() == platform::env().separator());
}

// The rule a parent prefix builds its chain by: "_raw" anywhere, tested
// first, or else "_crypt" anywhere.
enum class ParentRule { kRaw, kCrypt, kNone };

ParentRule rule_of(const std::string& parent) {
  if (parent.find("_raw") != std::string::npos) return ParentRule::kRaw;
  if (parent.find("_crypt") != std::string::npos) return ParentRule::kCrypt;
  return ParentRule::kNone;
}

// Loads the catalogue of host_dir into manager; the catalogue's status.
int32_t load_catalogue(const std::string& host_dir, CldProviderManager& manager) {
  std::string path;
  if (!catalogue_path(host_dir, &path)) return CldProviderManager::kFileNotFound;
  return manager.LoadProviders(path);
}

}  // namespace

char* get_path_directory(const char* path, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return out;
  out[0] = '\0';
  if (path == nullptr) return out;
  std::string dir;
  // A directory that does not fit is left out rather than cut: a cut
  // directory names another directory.
  if (directory_of(path, static_cast<size_t>(size), &dir)) copy_text(out, size, dir);
  return out;
}

std::string host_directory_of(const char* host_path) {
  if (host_path == nullptr) return {};
  std::string dir;
  if (!directory_of(host_path, kHostDirectorySize, &dir) || !names_a_directory(dir)) return {};
  return dir;
}

bool catalogue_path(const std::string& host_dir, std::string* path) {
  if (host_dir.empty()) return false;
  *path = host_dir;
  *path += platform::env().separator();
  *path += kCatalogueFile;
  return true;
}

int32_t lookup_parent_prefix(const std::string& host_dir, const std::string& stype,
                             std::string& parent) {
  CldProviderManager manager;
  int32_t status = load_catalogue(host_dir, manager);
  if (status != 0) return status;
  std::string found;
  status = manager.GetParentPrefix(stype, found);
  parent = found;
  // A parent without a rule would expand into a name this plug-in claims
  // again: such a type is not served.
  if (status == 0 && rule_of(found) == ParentRule::kNone) {
    return static_cast<int32_t>(kStatusNotSupported);
  }
  return status;
}

int32_t lookup_supported_stypes(const std::string& host_dir, std::string& list) {
  CldProviderManager manager;
  int32_t status = load_catalogue(host_dir, manager);
  if (status != 0) return status;
  std::string found;
  status = manager.GetSupportedStypes(found);
  list = found;
  return status;
}

int32_t expand_catalogue_name(const std::string& stype, const std::string& parent,
                              const std::string& rest, std::string& expanded) {
  expanded.clear();
  switch (rule_of(parent)) {
    case ParentRule::kRaw:
      expanded = "KT_throttle:";
      break;
    case ParentRule::kCrypt:
      expanded = "KT_crypt:" + stype + ":KT_throttle:";
      break;
    case ParentRule::kNone:
      break;
  }
  expanded += stype;
  expanded += ":KT_meter:";
  expanded += stype;
  expanded += ":";
  expanded.append(parent, 0, parent.find('_'));
  expanded += ":";
  expanded += stype;
  expanded += ":";
  expanded += rest;
  return 0;
}

}  // namespace vader
