// Loading the built plug-in as a host does: dlopen with RTLD_LOCAL, then
// only the exported initialisation entries, found with dlsym. Everything
// else is reached through the entry table that stspi_init hands out
// (plugin.h: EntryOp<slot>::Fn, entry_at).
#ifndef VADER_TOOLS_GATEWAYCTL_PLUGIN_LOADER_H_
#define VADER_TOOLS_GATEWAYCTL_PLUGIN_LOADER_H_

#include <string>

#include "vaderavovoririz/plugin.h"

namespace gatewayctl {

// Where a host finds the plug-in when none is named: beside gatewayctl's
// own location, installed (P/bin -> P/lib) or in the build tree.
std::string default_plugin_path();

class LoadedPlugin {
 public:
  LoadedPlugin() = default;
  ~LoadedPlugin() { unload(); }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  // Loads the shared object and finds stspi_init and stspi_init2; false and
  // *error when either fails.
  bool load(const std::string& path, std::string* error);
  void unload();
  bool loaded() const { return handle_ != nullptr; }

  vader::InitFn init() const { return init_; }
  vader::Init2Fn init2() const { return init2_; }
  const std::string& path() const { return path_; }

  // The file of the loaded object that holds address, or "".
  static std::string file_of(const void* address);
  // The file that defines the host's sts_init: in the process's global scope
  // (the host library gatewayctl loaded at start), and as the loaded plug-in
  // sees it (the one its libstsapi.so import bound to); "" when none does.
  static std::string global_host_library();
  std::string host_library() const;

 private:
  void* handle_ = nullptr;
  vader::InitFn init_ = nullptr;
  vader::Init2Fn init2_ = nullptr;
  std::string path_;
};

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_PLUGIN_LOADER_H_
