// The name rule of storage servers and LSUs (name_rule.h).
#include "store/name_rule.h"

namespace vader::store {
namespace {

// The characters of a name beside ASCII letters and digits.
constexpr std::string_view kNamePunctuation = "._-:@+";

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kNamePunctuation.find(c) != std::string_view::npos;
}

}  // namespace

bool keeps_name_rule(std::string_view name) {
  if (name.size() > kNameRuleMax) return false;
  for (char c : name) {
    if (!name_character(c)) return false;
  }
  return true;
}

const char* name_rule_breach(std::string_view sserver, std::string_view lsu) {
  if (!keeps_name_rule(sserver)) return kServerKey;
  if (!keeps_name_rule(lsu)) return kLsuKey;
  return nullptr;
}

}  // namespace vader::store
