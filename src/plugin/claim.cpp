// stspi_claim: is a server name the plug-in's to serve?
#include <string>
#include <string_view>

#include "names/names.h"
#include "plugin/entries.h"
#include "plugin/frame.h"
#include "plugin/state.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

using namespace vader;

namespace {

// The host offers every name to every plug-in: the plug-in's own name and the
// built-in types are decided on views of the name, without a copy.
uint32_t claim(const char* name) {
  std::string_view prefix;
  std::string_view rest;
  int32_t status = split_server_name(std::string_view(name), prefix, rest);
  if (status != 0) return static_cast<uint32_t>(status);
  if (prefix == kPluginPrefix) return kStatusOk;
  if (is_builtin_stype(prefix)) return kStatusOk;
  std::string parent;
  if (lookup_parent_prefix(host_directory(), std::string(prefix), parent) == 0) return kStatusOk;
  return kStatusNotClaimed;
}

}  // namespace

extern "C" uint32_t stspi_claim(const char* name) {
  if (name == nullptr) return kStatusInvalidArgument;
  return run_guarded([&] { return claim(name); });
}
