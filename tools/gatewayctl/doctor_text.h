// Texts of doctor's output: ages. Names are shown through shown() (output.h).
#ifndef VADER_TOOLS_GATEWAYCTL_DOCTOR_TEXT_H_
#define VADER_TOOLS_GATEWAYCTL_DOCTOR_TEXT_H_

#include <cstdint>
#include <string>

namespace gatewayctl::doctor {

// An age for people: "45 s", "12 min 5 s", "2 h 5 min", "3 d 4 h".
std::string age_text(int64_t seconds);

}  // namespace gatewayctl::doctor

#endif  // VADER_TOOLS_GATEWAYCTL_DOCTOR_TEXT_H_
