// The backend in force, shared by every platform.
#include "platform/platform.h"

namespace vader::platform {
namespace {
// A test's replacement, or 0 for the platform's own backend.
Env* g_replacement = nullptr;
uint64_t g_generation = 0;
}  // namespace

Env& env() { return g_replacement != nullptr ? *g_replacement : default_env(); }

uint64_t env_generation() { return g_generation; }

ScopedEnv::ScopedEnv(Env* replacement) : previous_(g_replacement) {
  g_replacement = replacement;
  ++g_generation;
}
ScopedEnv::~ScopedEnv() {
  g_replacement = previous_;
  ++g_generation;
}

// The file's name and its directory, each through the directory's handle.
namespace {
struct PathParts {
  std::string dir;
  std::string name;
};
PathParts split(const Env& e, const std::string& path) {
  PathParts parts{e.path_directory(path), std::string()};
  parts.name = path.substr(parts.dir.size());
  return parts;
}
}  // namespace

int Env::open_read(const char* path, FileHandle* file) {
  const PathParts parts = split(*this, path);
  DirHandle dir = kNoHandle;
  int e = open_dir(parts.dir, &dir);
  if (e != 0) return e;
  e = open_read_at(dir, parts.name, file);
  close_dir(dir);
  return e;
}

int Env::stat_path(const char* path, FileInfo* info) {
  const PathParts parts = split(*this, path);
  DirHandle dir = kNoHandle;
  int e = open_dir(parts.dir, &dir);
  if (e != 0) return e;
  e = stat_at(dir, parts.name, info);
  close_dir(dir);
  return e;
}

}  // namespace vader::platform
