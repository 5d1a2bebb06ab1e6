// One configuration read by its storage server and LSU, for the commands
// that show or change it, with failures that say what is wrong: a
// configuration that does not exist, a file that cannot be read (and why:
// what it is, or the system's text), and a file that holds another
// configuration or none.
#ifndef VADER_TOOLS_GATEWAYCTL_CONFIG_READ_H_
#define VADER_TOOLS_GATEWAYCTL_CONFIG_READ_H_

#include <cstdint>
#include <string>
#include <vector>

#include "td_view.h"

namespace gatewayctl {

enum class ConfigState {
  kRead,        // read, and it is the configuration of its name
  kMissing,     // there is no file of that name
  kUnreadable,  // the file is there, and the store cannot read it
  kForeign,     // the store read it, and it names another configuration or none
};

struct NamedConfig {
  ConfigState state = ConfigState::kMissing;
  std::string file;                   // the configuration file's path
  ConfigView view;                    // kRead, kForeign: what the store read
  uint32_t status = 0;                // the store's status (kRead, kForeign: 0)
  std::string message;                // the store's message
  std::string detail;                 // the failure, for "<status> <wording>: <detail>"
  std::vector<std::string> bad_ints;  // "KEY=VALUE" lines of integer keys that are no number
};

// What the store reads without a word but an administrator should hear of:
// integer lines that are no decimal number (the store reads them as 0 or as
// far as their digits go), no TDC:stype, relative drive paths, a TDC:tdlist
// other than the number of drives.
std::vector<std::string> config_warnings(const NamedConfig& c);

// Reads the configuration through the store (read_td_config_file_to_var)
// and tells the outcome apart with the tool's own look at the file.
NamedConfig read_named_config(const std::string& dir, const std::string& sserver,
                              const std::string& lsu);

// Prints the failure of a configuration that is not kRead; returns the
// exit code 1.
int fail_config(const NamedConfig& c);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_CONFIG_READ_H_
