// JSON output (--json): one document on standard output, keys in the order
// they are set. Texts from the store go in through shown(), so that a name
// that is not UTF-8 reads the same as in the tables.
#ifndef VADER_TOOLS_GATEWAYCTL_JSON_H_
#define VADER_TOOLS_GATEWAYCTL_JSON_H_

#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "output.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {

using Json = nlohmann::ordered_json;

// {"code": 2060013, "text": "no more entries"}; the text as status_string
// words it, without the number.
inline Json status_json(uint32_t status) {
  std::string text = status_string(status);
  size_t blank = text.find(' ');
  return Json{{"code", status}, {"text", blank == std::string::npos ? "" : text.substr(blank + 1)}};
}

inline Json text_json(std::string_view text) { return Json(shown(text)); }

inline void print_json(const Json& doc) {
  ++failure_record().documents;
  std::cout << doc.dump(2) << '\n';
}

// {"code", "text", "detail"} of a failure; a usage error has no code.
inline Json error_json(const FailureRecord& f) {
  Json e = f.usage ? Json{{"code", Json()}, {"text", "usage error"}} : status_json(f.status);
  if (!f.wording.empty()) e["text"] = f.wording;
  e["detail"] = f.detail;
  return e;
}

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_JSON_H_
