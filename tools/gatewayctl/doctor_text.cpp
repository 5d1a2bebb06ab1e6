// Texts of doctor's output: ages.
#include "doctor_text.h"

namespace gatewayctl::doctor {

// Turns seconds into at most two neighbouring units, cut off rather than rounded; a negative age
// reads as 0 s.
std::string age_text(int64_t seconds) {
  struct Unit {
    int64_t seconds;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
  if (seconds < 60) return std::to_string(seconds < 0 ? 0 : seconds) + " s";
  // The two largest units that the age has.
  for (size_t u = 0; u + 1 < sizeof kUnits / sizeof kUnits[0]; ++u) {
    if (seconds < kUnits[u].seconds) continue;
    const int64_t big = seconds / kUnits[u].seconds;
    // Only the next smaller unit counts: 90061 s gives "1 d 1 h", while 86460 s gives just "1 d".
    const int64_t small = (seconds % kUnits[u].seconds) / kUnits[u + 1].seconds;
    std::string text = std::to_string(big) + " " + kUnits[u].name;
    if (small != 0) text += " " + std::to_string(small) + " " + kUnits[u + 1].name;
    return text;
  }
  return std::to_string(seconds) + " s";
}

}  // namespace gatewayctl::doctor
