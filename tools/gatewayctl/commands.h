// gatewayctl's subcommands: each file adds its own to the application.
//
// A subcommand's callback returns normally on success and throws
// CLI::RuntimeError with the exit code on failure (run_command does both),
// after fail() has printed the status and its detail to stderr.
#ifndef VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
#define VADER_TOOLS_GATEWAYCTL_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace gatewayctl {

// Name translation: expand, types.
void add_name_commands(CLI::App& app);
// A host session through the loaded plug-in: session.
void add_session_command(CLI::App& app);
// Transfer-drive configurations: td list/show/apply/fill.
void add_td_commands(CLI::App& app);
// Local cache drives: cache show/set/clear.
void add_cache_commands(CLI::App& app);

// "<status> <wording>": the host's wording for the statuses the plug-in and
// the store make, the C runtime's text for an error number, else the number.
std::string status_string(uint32_t status);

// Prints "<status> <wording>" and an optional detail to stderr; returns the
// process exit code for a failure.
int fail(uint32_t status, const std::string& detail = std::string());

// True when dir is a directory; otherwise prints the failure (the C
// runtime's ENOENT or ENOTDIR) and returns false. The store reports a missing
// directory as an empty listing, which an administrator should not mistake
// for an empty configuration.
bool require_directory(const std::string& dir);
// Reads a whole file, or standard input for "-"; 0 or the exit code after a
// printed failure.
int read_input(const std::string& source, std::string* text);

// Sets cmd's callback to run body and turn a non-zero result into the exit
// code.
void run_command(CLI::App* cmd, std::function<int()> body);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
