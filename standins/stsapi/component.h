// How the stand-in downstream stores a name as one directory component (see
// downstream.h): every byte outside [A-Za-z0-9._:+=@,-] is written as %XX,
// and "." and ".." are written as "%2E" and "%2E%2E".
#ifndef VADER_STANDINS_STSAPI_COMPONENT_H_
#define VADER_STANDINS_STSAPI_COMPONENT_H_

#include <string>

namespace stsapi_standin::component {

inline bool safe_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '+' || c == '=' || c == '@' || c == ',' || c == '-';
}

inline std::string encode(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  bool all_dots =
      !name.empty() && name.size() <= 2 && name.find_first_not_of('.') == std::string::npos;
  std::string out;
  for (unsigned char c : name) {
    if (safe_byte(c) && !all_dots) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline std::string decode(const std::string& component) {
  std::string out;
  for (size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '%' && i + 2 < component.size()) {
      int hi = hex_value(component[i + 1]);
      int lo = hex_value(component[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(component[i]);
  }
  return out;
}

}  // namespace stsapi_standin::component

#endif  // VADER_STANDINS_STSAPI_COMPONENT_H_
