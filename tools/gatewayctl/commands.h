// gatewayctl's subcommands: each file adds its own to the application.
#ifndef VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
#define VADER_TOOLS_GATEWAYCTL_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace gatewayctl {

// Name translation: expand, types.
void add_name_commands(CLI::App& app);

// Prints "<status> <wording>" and an optional detail to stderr; returns the
// process exit code for a failure.
int fail(uint32_t status, const std::string& detail = std::string());

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
