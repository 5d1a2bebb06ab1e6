// stspi_claim: is a server name the plug-in's to serve?
#include <string>

#include "names/names.h"
#include "plugin/entries.h"
#include "plugin/frame.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

using namespace vader;

namespace {

uint32_t claim(const char* name) {
  std::string prefix;
  std::string rest;
  int32_t status = split_server_name(name, prefix, rest);
  if (status != 0) return static_cast<uint32_t>(status);
  if (prefix == kPluginPrefix) return kStatusOk;
  if (is_builtin_stype(prefix)) return kStatusOk;
  std::string parent;
  if (lookup_parent_prefix(prefix, parent) == 0) return kStatusOk;
  return kStatusNotClaimed;
}

}  // namespace

extern "C" uint32_t stspi_claim(const char* name) {
  if (name == nullptr) return kStatusInvalidArgument;
  return run_guarded([&] { return claim(name); });
}
