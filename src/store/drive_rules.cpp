// The rules of where a new drive's directory may be (drive_rules.h).
#include "store/drive_rules.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "store/files.h"
#include "store/layout.h"
#include "store/texts.h"
#include "vaderavovoririz/status.h"

namespace vader::store {
namespace {

using platform::env;
using platform::SystemTree;

// Messages (drive path, its real directory, the rule's own part).
constexpr char kInSystemTree[] =
    "Transfer Drive path [%s] refused: its directory [%s] lies in the system's directory [%s]";
constexpr char kNotBelowRoot[] =
    "Transfer Drive path [%s] refused: its directory [%s] is not at or below a drive root "
    "listed in [%s]";
constexpr char kWhereUnknown[] =
    "Transfer Drive path [%s] refused: where its directory lies cannot be told (%s)";
constexpr char kRootsUnreadable[] =
    "Transfer Drive path [%s] refused: the drive roots file [%s] cannot be read (%s)";

// Folds ASCII letters only, with no locale: other bytes, such as those of a UTF-8 "É", have to
// match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b, bool fold_case) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_case ? lower(a[i]) != lower(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// The size test comes first, so that substr yields a piece as long as the prefix. An empty prefix
// matches every text.
bool begins_with(std::string_view text, std::string_view prefix, bool fold_case) {
  return text.size() >= prefix.size() &&
         same_text(text.substr(0, prefix.size()), prefix, fold_case);
}

// A root of its file system ("/", "C:\", "\\server\share\"): it ends in
// the separator.
bool ends_in(const std::string& path, char separator) {
  return !path.empty() && path.back() == separator;
}

// With a backslash separator, "C:\x" and "\\server" pass, while "C:x" and "\x" do not: what they
// name depends on the current directory or drive.
bool absolute(const std::string& path, char separator) {
  if (separator == '/') return !path.empty() && path[0] == '/';
  return (path.size() >= 3 && path[1] == ':' && path[2] == '\\') ||
         (path.size() >= 2 && path[0] == '\\' && path[1] == '\\');
}

// Rule 2: the roots that the administrator's file lists, where each really
// lies (those that cannot be opened are left out: they admit nothing).
// 0 with *present false when there is no file; an error number (or
// kNotPlainFile) when it is there and cannot be read.
int listed_roots(const char* config_dir, bool* present, std::vector<std::string>* roots) {
  *present = false;
  platform::ScopedDir conf;
  int err = conf.open(config_dir);
  // *present is still false here, which is how the caller tells this error from that of a list it
  // cannot read.
  if (err != 0) return err;
  std::string text;
  err = read_plain_file(conf.get(), kDriveRootsFile, kDriveRootsMax, 0, &text);
  if (err == ENOENT) return 0;
  *present = true;
  if (err != 0) return err;
  const char separator = env().separator();
  // The length cap is larger than the whole text, so no line is cut in two: the rest of a cut line
  // would be taken as a line of its own.
  LineReader lines(text, text.size() + 2);
  std::string_view line;
  while (lines.next(&line)) {
    // Only the end is trimmed. A line that starts with a blank fails the absolute test below and
    // is skipped.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t')) {
      line.remove_suffix(1);
    }
    const std::string root(line);
    if (root.empty() || root[0] == '#' || !absolute(root, separator)) continue;
    platform::ScopedDir dir;
    std::string real;
    // The drive's directory is compared by its real path, so a root must be resolved too: if
    // "/drives" links to "/mnt/a", "/mnt/a" is kept.
    if (dir.open(root) != 0 || env().real_path_of(dir.get(), &real) != 0) continue;
    roots->push_back(std::move(real));
  }
  return 0;
}

std::string error_of(int err) {
  return err == kNotPlainFile ? std::string("not a regular file of at most 64 KiB")
                              : env().error_text(err);
}

}  // namespace

// A prefix alone is not enough: for root "/data", "/data/x" is below it, but "/data2" has '2' at
// index 5 and is not. That index exists, since a path of equal length was settled by same_text. A
// root such as "/" already ends in the separator, so none is looked for after it.
bool at_or_below(const std::string& path, const std::string& root, char separator, bool fold_case) {
  if (same_text(path, root, fold_case)) return true;
  if (!begins_with(path, root, fold_case)) return false;
  return ends_in(root, separator) || path[root.size()] == separator;
}

// The open trees get a pass of their own, so an exception inside a system tree wins whatever the
// order of the list. The result points into trees, which must outlive it.
const SystemTree* system_tree_of(const std::string& real_path, const platform::SystemTrees& trees,
                                 char separator) {
  const bool fold = trees.fold_case;
  for (const SystemTree& t : trees.trees) {
    if (t.scope == SystemTree::kOpen && at_or_below(real_path, t.path, separator, fold)) {
      return nullptr;
    }
  }
  for (const SystemTree& t : trees.trees) {
    switch (t.scope) {
      case SystemTree::kItself:
        if (same_text(real_path, t.path, fold)) return &t;
        break;
      case SystemTree::kTree:
        if (at_or_below(real_path, t.path, separator, fold)) return &t;
        break;
      // Unlike at_or_below, no separator is needed after the prefix: "/lib" would match "/lib64/x"
      // too.
      case SystemTree::kNamePrefix:
        // "<parent>/<prefix>..." and below; a real path holds no "..".
        if (begins_with(real_path, t.path, fold)) return &t;
        break;
      case SystemTree::kOpen:
        break;
    }
  }
  return nullptr;
}

// The system trees are checked before the listed roots, so a listed root cannot admit a directory
// inside one. The message is written only on a refusal.
int32_t check_new_drive_dir(platform::DirHandle dir, const std::string& drive_path,
                            const char* config_dir, char* message, size_t size) {
  std::string real;
  int err = env().real_path_of(dir, &real);
  if (err != 0) {
    format_text(message, size, kWhereUnknown, drive_path.c_str(), env().error_text(err).c_str());
    return kStatusInvalidArgument;
  }
  const platform::SystemTrees trees = env().system_trees();
  const char separator = env().separator();
  if (const SystemTree* tree = system_tree_of(real, trees, separator)) {
    std::string shown = tree->path;
    if (tree->scope == SystemTree::kNamePrefix) shown += "*";
    format_text(message, size, kInSystemTree, drive_path.c_str(), real.c_str(), shown.c_str());
    return kStatusInvalidArgument;
  }
  if (config_dir == nullptr) return 0;
  bool present = false;
  std::vector<std::string> roots;
  std::string roots_file;
  // This name serves the messages only; listed_roots opens the file through config_dir.
  if (!drive_roots_file_name(config_dir, &roots_file)) {
    roots_file = kDriveRootsFile;
  }
  err = listed_roots(config_dir, &present, &roots);
  if (err != 0 && present) {
    format_text(message, size, kRootsUnreadable, drive_path.c_str(), roots_file.c_str(),
                error_of(err).c_str());
    return kStatusInvalidArgument;
  }
  // A configuration directory that cannot be opened is the writer's to
  // report; it holds no list that could admit anything less.
  if (!present) return 0;
  // A list that is there but yields no usable root, for example one of comments only, refuses
  // every drive.
  for (const std::string& root : roots) {
    if (at_or_below(real, root, separator, trees.fold_case)) return 0;
  }
  format_text(message, size, kNotBelowRoot, drive_path.c_str(), real.c_str(), roots_file.c_str());
  return kStatusInvalidArgument;
}

}  // namespace vader::store
