// Byte counts with units.
#include "sizes.h"

#include <limits>

namespace gatewayctl {

// Turns a size typed on the command line into a byte count. parse_size splits the text into
// leading digits and a suffix, looks the suffix up in the unit table and multiplies; size_value
// wraps it as a CLI11 transform whose refusal quotes the forms below. A unit added to the table
// needs adding to this text too.
const char kSizeForms[] =
    "a number of bytes, or one followed by kB, MB, GB, TB (powers of 1000) or KiB, MiB, GiB, "
    "TiB (powers of 1024), such as 4096, 64MiB or 1GB";

namespace {

struct Unit {
  const char* suffix;
  uint64_t factor;
};

constexpr uint64_t kKi = 1024;
constexpr Unit kUnits[] = {
    {"", 1},
    {"kB", 1000},
    {"MB", 1000ull * 1000},
    {"GB", 1000ull * 1000 * 1000},
    {"TB", 1000ull * 1000 * 1000 * 1000},
    {"KiB", kKi},
    {"MiB", kKi* kKi},
    {"GiB", kKi* kKi* kKi},
    {"TiB", kKi* kKi* kKi* kKi},
};

}  // namespace

bool parse_size(std::string_view text, uint64_t* bytes) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::string_view suffix = text.substr(digits);
  for (const Unit& unit : kUnits) {
    // The whole rest of the text must match, case included: "64mib" and "64 MiB" find no unit.
    if (suffix != unit.suffix) continue;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
      uint64_t d = static_cast<uint64_t>(text[i] - '0');
      // Tested before the step, as unsigned arithmetic wraps silently: after 1844674407370955161,
      // a digit 5 gives 2^64 - 1 and passes, a 6 is refused.
      if (value > (kMax - d) / 10) return false;
      value = value * 10 + d;
    }
    if (value > kMax / unit.factor) return false;
    *bytes = value * unit.factor;
    return true;
  }
  return false;
}

CLI::Validator size_value() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint64_t bytes = 0;
        if (!parse_size(text, &bytes)) {
          return "\"" + text + "\" is not a size: use " + std::string(kSizeForms);
        }
        // The option then converts plain digits: "64MiB" becomes "67108864".
        text = std::to_string(bytes);
        return std::string();
      },
      "SIZE");
}

}  // namespace gatewayctl
