// Helpers that several subcommands share.
#ifndef VADER_TOOLS_GATEWAYCTL_COMMON_H_
#define VADER_TOOLS_GATEWAYCTL_COMMON_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace gatewayctl {

// The catalogue's name in the host directory.
inline constexpr char kCatalogueFile[] = "CloudProvider.xml";

// Sets cmd's callback to run body; a non-zero result becomes the program's
// exit code (main takes it from the CLI::RuntimeError thrown for it).
void run_command(CLI::App* cmd, std::function<int()> body);

// 0 when dir is a directory; otherwise prints the failure (the system's
// ENOENT or ENOTDIR text) and returns 1. The store reports a missing
// directory as an empty listing, which an administrator should not mistake
// for an empty configuration.
int require_directory(const std::string& dir);

// Reads a whole file, or standard input for "-". 0, or the exit code after a
// printed failure (1 for a file that cannot be read, a directory included;
// 128 + the signal when a stop signal ended the reading).
int read_input(const std::string& source, std::string* text);

// "--json" and the like: adds the flag with the usual text.
CLI::Option* add_json_flag(CLI::App* cmd, bool* json);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_COMMON_H_
