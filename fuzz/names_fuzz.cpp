// Name translation and the claim on fuzzed server names, with a fuzzed
// provider catalogue.
//
// Input: the server name, a line feed, then the bytes of "CloudProvider.xml"
// in the host directory. An input without a line feed is a name alone, and
// no catalogue file exists.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "names/names.h"
#include "plugin/entries.h"
#include "plugin/state.h"
#include "stsapi_standin.h"
#include "vaderavovoririz/host.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

using namespace vader;
using vader::fuzz::scratch_dir;

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Lines are formatted and dropped: the formatting of long and odd names runs.
void drop_line(uint64_t, const char* line, int32_t) { FUZZ_CHECK(std::strlen(line) <= 1023); }

void check_translation(const std::string& name) {
  std::string prefix;
  std::string rest;
  FUZZ_CHECK(split_server_name(name, prefix, rest) == 0);
  const size_t colon = name.find(':');
  if (colon == std::string::npos) {
    FUZZ_CHECK(prefix == name && rest == name);
  } else {
    FUZZ_CHECK(prefix + ":" + rest == name);
  }

  const bool builtin = is_builtin_stype(prefix);
  std::string expanded = "not empty";
  const int32_t expand_status = expand_server_name(name, expanded);
  FUZZ_CHECK((expand_status == 0) == builtin);
  if (!builtin) FUZZ_CHECK(expanded.empty());
  if (builtin && prefix != "cloud_global" && prefix != "KT_echo") {
    FUZZ_CHECK(ends_with(expanded, rest) && expanded.size() > rest.size());
  }

  std::string parent;
  const int32_t lookup_status = lookup_parent_prefix(host_directory(), prefix, parent);
  if (lookup_status == 0) {
    std::string by_rule;
    FUZZ_CHECK(expand_catalogue_name(prefix, parent, rest, by_rule) == 0);
    // The first segment belongs to a filter plug-in, never to the type itself.
    FUZZ_CHECK(by_rule.compare(0, 3, "KT_") == 0);
    FUZZ_CHECK(ends_with(by_rule, ":" + prefix + ":" + rest));
  }
  std::string list;
  lookup_supported_stypes(host_directory(), list);

  const uint32_t claim = stspi_claim(name.c_str());
  const bool ours = prefix == kPluginPrefix || builtin || lookup_status == 0;
  FUZZ_CHECK((claim == kStatusOk) == ours);
  if (!ours) FUZZ_CHECK(claim == kStatusNotClaimed);
}

void check_server_entries(const std::string& name) {
  sts_host_context ctx{};
  ctx.log = &drop_line;
  ServerHandle* server = nullptr;
  const uint32_t open = stspi_open_server(&ctx, name.c_str(), 0, 0, &server);
  if (server != nullptr) {
    sts_server_info info;
    std::memset(&info, 0x5a, sizeof info);
    if (stspi_get_server_prop(server, &info) == kStatusOk) {
      FUZZ_CHECK(std::memchr(info.server_name, 0, sizeof info.server_name) != nullptr);
    }
    stspi_close_server(server);
  } else {
    FUZZ_CHECK(open != kStatusOk);
  }

  sts_server_info info;
  std::memset(&info, 0x5a, sizeof info);
  if (stspi_get_server_prop_byname(&ctx, name.c_str(), &info) == kStatusOk) {
    // The caller's name, cut to the field, always terminated.
    FUZZ_CHECK(std::strncmp(info.server_name, name.c_str(), sizeof info.server_name - 1) == 0);
    FUZZ_CHECK(std::memchr(info.server_name, 0, sizeof info.server_name) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vader::fuzz::jail();
  stsapi_standin::reset();
  stsapi_standin::set_recording(false);
  sts_init_record record{};
  const std::string host_path = scratch_dir() + "/host";
  FUZZ_CHECK(stspi_init(kPluginApiVersion, host_path.c_str(), &record) == kStatusOk);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name;
  std::string catalogue;
  const bool has_catalogue =
      vader::fuzz::split_first_line(vader::fuzz::as_text(data, size), &name, &catalogue);
  name = name.substr(0, name.find('\0'));  // what a C caller can pass
  vader::fuzz::empty_scratch_dir();
  if (has_catalogue) vader::fuzz::write_scratch_file("CloudProvider.xml", catalogue);

  check_translation(name);
  check_server_entries(name);
  FUZZ_CHECK(vader::fuzz::jail().refused() == 0);
  return 0;
}
