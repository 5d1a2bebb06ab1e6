// Name grammar and built-in expansion.
#include "names/names.h"

namespace vader {
namespace {

const ChainRow* find_row(std::string_view stype) {
  for (const ChainRow& row : kBuiltinChains) {
    if (stype == row.stype) return &row;
  }
  return nullptr;
}

// The two types whose expansion drops the rest of the name.
bool drops_rest(const ChainRow& row) {
  return row.stype == "cloud_global" || row.stype == "KT_echo";
}

}  // namespace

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

bool is_builtin_stype(std::string_view stype) { return find_row(stype) != nullptr; }

int32_t expand_server_name(const std::string& name, std::string& expanded) {
  expanded.clear();
  std::string stype;
  std::string rest;
  int32_t status = split_server_name(name, stype, rest);
  if (status != 0) return status;
  const ChainRow* row = find_row(stype);
  if (row == nullptr) return 1;
  expanded = row->chain;
  if (!drops_rest(*row)) expanded += rest;
  return 0;
}

}  // namespace vader
