// What is wrong with the text of a local cache drive file.
#include "cache_check.h"

#include "blob_layout.h"
#include "output.h"

namespace gatewayctl {
namespace {

constexpr std::string_view kCountKey = "TDC:ldlist=";
constexpr std::string_view kDriveKey = "TDC:ldrive=";

// substr stops at the end of s, so a line shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::vector<std::string> cache_list_problems(std::string_view text) {
  std::vector<std::string> problems;
  size_t drives = 0;
  bool counted = false;
  long long count = 0;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // A final line feed leaves this at the text's size, so no extra empty line is looked at.
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "line " + std::to_string(number);
    if (number == 1 && starts_with(line, kCountKey)) {
      std::string_view value = line.substr(kCountKey.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // This must come before std::stoll below, which throws on text without digits or out of
      // range.
      if (!plain_int(value)) {
        problems.push_back(where + ": the count \"" + shown(line.substr(kCountKey.size())) +
                           "\" is not a number");
      } else {
        counted = true;
        count = std::stoll(std::string(value));
      }
      continue;
    }
    // No continue here: a drive line in first place is reported and still counted below.
    if (number == 1) problems.push_back("line 1 is not the count line \"TDC:ldlist=N\"");
    if (starts_with(line, kDriveKey)) {
      ++drives;
      if (line.size() == kDriveKey.size()) problems.push_back(where + ": the drive path is empty");
      continue;
    }
    if (starts_with(line, kCountKey)) {
      problems.push_back(where + ": a second count line; the store reads only drive lines");
    } else if (line.find('=') == std::string_view::npos) {
      problems.push_back(where + " \"" + shown(line) + "\" has no \"=\"; the store skips it");
    } else {
      problems.push_back(where + " \"" + shown(line) + "\" is no drive line; the store ignores it");
    }
  }
  if (number == 0) problems.push_back("the file is empty; the store writes the count line first");
  // With "TDC:ldlist=   3" and two drive lines, 3 meets 2 and is reported; without a usable count
  // there is nothing to compare.
  if (counted && count != static_cast<long long>(drives)) {
    problems.push_back("the count says " + std::to_string(count) + " drives, and the file lists " +
                       std::to_string(drives));
  }
  return problems;
}

}  // namespace gatewayctl
