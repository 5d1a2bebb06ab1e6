// Byte counts on the command line: a number of bytes, optionally followed by
// an SI unit (kB, MB, GB, TB: powers of 1000) or an IEC unit (KiB, MiB, GiB,
// TiB: powers of 1024), as dd, systemd and rclone read them. Anything else
// is refused: signs, fractions, blanks, other units, and numbers beyond
// 2^64 - 1 bytes.
#ifndef VADER_TOOLS_GATEWAYCTL_SIZES_H_
#define VADER_TOOLS_GATEWAYCTL_SIZES_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace gatewayctl {

// The accepted forms, for messages and help texts.
extern const char kSizeForms[];

// True and the byte count for an accepted size; false otherwise.
bool parse_size(std::string_view text, uint64_t* bytes);

// A CLI11 transform that turns a size into its byte count, or refuses it
// with a message that shows the accepted forms.
CLI::Validator size_value();

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_SIZES_H_
