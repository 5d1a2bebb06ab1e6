// Name grammar and built-in expansion.
#include "names/names.h"

namespace vader {

// Splits a name at its first colon, looks the prefix up in the built-in table and builds the
// expanded name from the row's chain and, if the row keeps it, the rest.
int32_t split_server_name(const std::string& name, std::string& prefix, std::string& rest) {
  size_t colon = name.find(':');
  if (colon == std::string::npos) {
    prefix = name;
    rest = name;
  } else {
    prefix.assign(name, 0, colon);
    rest.assign(name, colon + 1, std::string::npos);
  }
  return 0;
}

int32_t split_server_name(std::string_view name, std::string_view& prefix, std::string_view& rest) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefix = name;
    rest = name;
  } else {
    prefix = name.substr(0, colon);
    rest = name.substr(colon + 1);
  }
  return 0;
}

bool is_builtin_stype(std::string_view stype) { return find_builtin_row(stype) != nullptr; }

// name and expanded must be different strings, or the clear empties the name before it is split.
int32_t expand_server_name(const std::string& name, std::string& expanded) {
  expanded.clear();
  // Views of name, taken after the clear: the expansion copies nothing but
  // the chain and the rest.
  std::string_view stype;
  std::string_view rest;
  int32_t status = split_server_name(std::string_view(name), stype, rest);
  if (status != 0) return status;
  const ChainRow* row = find_builtin_row(stype);
  if (row == nullptr) return 1;
  expanded.append(row->chain.data(), row->chain.size());
  // No separator is added here, so the chain must bring its own final colon.
  if (row->rest == Rest::kAppended) expanded.append(rest.data(), rest.size());
  return 0;
}

}  // namespace vader
