// Texts of doctor's output: names as they may be shown, and ages.
#ifndef VADER_TOOLS_GATEWAYCTL_DOCTOR_TEXT_H_
#define VADER_TOOLS_GATEWAYCTL_DOCTOR_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace gatewayctl::doctor {

// The text with what is not printable UTF-8 escaped: control characters
// and bytes outside UTF-8 as "\xNN", "\" as "\\". Names in a configuration
// directory and in ID files are anybody's bytes; a table or a JSON
// document must hold them unchanged in meaning and harmless to a terminal.
std::string escaped(std::string_view text);

// An age for people: "45 s", "12 min 5 s", "2 h 5 min", "3 d 4 h".
std::string age_text(int64_t seconds);

}  // namespace gatewayctl::doctor

#endif  // VADER_TOOLS_GATEWAYCTL_DOCTOR_TEXT_H_
