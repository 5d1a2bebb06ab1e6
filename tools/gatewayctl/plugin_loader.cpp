// Loading the plug-in, POSIX.
#include "plugin_loader.h"

#include <dlfcn.h>

#include <filesystem>

#include "system.h"

namespace gatewayctl {

namespace fs = std::filesystem;

// For /opt/v/bin/gatewayctl the order is /opt/v/lib, /opt/v, then /opt/v/bin, and the first
// regular file wins. When none exists the lib path is returned all the same, so that the error
// from load() names the installed place.
std::string default_plugin_path() {
  std::string self = own_program_path();
  if (self.empty()) return VADER_DEFAULT_PLUGIN;
  fs::path dir = fs::path(self).parent_path();
  std::error_code ec;
  for (const fs::path& candidate :
       {dir.parent_path() / "lib" / VADER_DEFAULT_PLUGIN, dir.parent_path() / VADER_DEFAULT_PLUGIN,
        dir / VADER_DEFAULT_PLUGIN}) {
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return (dir.parent_path() / "lib" / VADER_DEFAULT_PLUGIN).string();
}

bool LoadedPlugin::load(const std::string& path, std::string* error) {
  // An object loaded earlier is released first, otherwise its handle would be overwritten and
  // never closed.
  unload();
  // RTLD_LOCAL keeps the plug-in's symbols out of the global scope.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the plug-in " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  path_ = path;
  init_ = reinterpret_cast<vader::InitFn>(dlsym(handle_, "stspi_init"));
  init2_ = reinterpret_cast<vader::Init2Fn>(dlsym(handle_, "stspi_init2"));
  if (init_ == nullptr || init2_ == nullptr) {
    *error = path + " exports no stspi_init and stspi_init2";
    // Both entries are required. Unloading here also clears the one that was found, so init() and
    // init2() never point into a closed object.
    unload();
    return false;
  }
  return true;
}

// Can be repeated. path_ is kept, so path() still names the object afterwards.
void LoadedPlugin::unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  init_ = nullptr;
  init2_ = nullptr;
}

std::string LoadedPlugin::file_of(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

std::string LoadedPlugin::global_host_library() {
  std::string file = file_of(dlsym(RTLD_DEFAULT, "sts_init"));
  return file.empty() ? file : fs::path(file).lexically_normal().string();
}

std::string LoadedPlugin::host_library() const {
  if (handle_ == nullptr) return "";
  // dlsym on a handle also searches the object's dependencies, which is how an imported sts_init
  // is found.
  std::string file = file_of(dlsym(handle_, "sts_init"));
  return file.empty() ? file : fs::path(file).lexically_normal().string();
}

}  // namespace gatewayctl
