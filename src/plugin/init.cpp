// Initialisation and termination: the init counter, the host path and the
// init records.
#include <cstring>

#include "common/text.h"
#include "names/names.h"
#include "plugin/entries.h"
#include "plugin/state.h"
#include "plugin/testing.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

extern "C" {
int32_t stspi_ismt = 0;
}

namespace vader {

ProcessState& process_state() {
  static ProcessState state;
  return state;
}

void reset_plugin_for_testing() { process_state() = ProcessState(); }

// An empty result means that the directory is not known: a cut path could name a wrong one, so it
// is not used.
std::string host_directory() {
  const ProcessState& state = process_state();
  if (state.host_path_cut) return {};
  return host_directory_of(state.host_path);
}

namespace {

// Compares the low 32 bits alone: 0x100000005 counts as 5.
bool version_too_old(uint64_t host_version) {
  return static_cast<uint32_t>(host_version & 0xffffffffu) < kPluginApiVersion;
}

void fill_init_record(sts_init_record* r) {
  r->version = kPluginApiVersion;
  r->entry_table = &kEntryTable[0];
  copy_field(r->prefix, kPluginPrefix);
  copy_text(r->description, kPluginDescription);
  r->word_528 = 1;
  r->word_532 = 0;
  r->word_536 = kPluginApiVersion;
  r->word_544 = 0;
  r->word_552 = kPluginApiVersion;
  format_text(r->build_version, sizeof r->build_version, "v%s", kPluginVersion);
}

}  // namespace
}  // namespace vader

using namespace vader;

extern "C" {

uint32_t stspi_init(uint64_t host_version, const char* host_path, sts_init_record* record) {
  if (host_path == nullptr || record == nullptr) return kStatusInvalidArgument;
  ProcessState& state = process_state();
  // Holds the count before this call, so the first initialisation sees 0.
  int32_t previous = state.init_counter++;
  // Later calls just refill the record; their version and path are ignored and the first path
  // stays.
  if (previous > 0) {
    fill_init_record(record);
    return kStatusOk;
  }
  uint32_t status = sts_init(host_version, host_path);
  if (status != kStatusOk) {
    // Takes back the count raised above.
    stspi_terminate();
    return status;
  }
  if (version_too_old(host_version)) return kStatusVersionMismatch;
  // The terminating zero needs a byte as well, so the longest path that fits has kHostPathSize - 1
  // characters.
  state.host_path_cut = std::strlen(host_path) >= kHostPathSize;
  copy_field(state.host_path, host_path);
  fill_init_record(record);
  return kStatusOk;
}

uint32_t stspi_init2(uint64_t host_version, sts_init2_record* record) {
  if (record == nullptr) return kStatusInvalidArgument;
  if (version_too_old(host_version)) return kStatusVersionMismatch;
  record->version = kPluginApiVersion;
  record->entry_table = &kEntryTable[kEntrySecondView];
  return kStatusOk;
}

uint32_t stspi_terminate(void) {
  ProcessState& state = process_state();
  // From 2 to 1 nothing else happens; from 1 to 0 the host side is terminated; from 0 the count
  // would be -1, so it is reset to 0 and the call refused.
  state.init_counter--;
  if (state.init_counter > 0) return kStatusOk;
  if (state.init_counter < 0) {
    state.init_counter = 0;
    return kStatusNotInitialized;
  }
  sts_terminate();
  return kStatusOk;
}

}  // extern "C"
