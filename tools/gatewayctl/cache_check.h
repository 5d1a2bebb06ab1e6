// What is wrong with the text of a local cache drive file, by the form the
// store writes: a first line "TDC:ldlist=<count>" (the count right-aligned
// in four characters), then one "TDC:ldrive=<path>" line per drive. The
// store's reader takes any "TDC:ldrive=" line and skips or ignores the rest,
// so a hand-edited file that strays from the form loses drives, or gains
// them, without a word; cache show and doctor say so.
#ifndef VADER_TOOLS_GATEWAYCTL_CACHE_CHECK_H_
#define VADER_TOOLS_GATEWAYCTL_CACHE_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

namespace gatewayctl {

// One text per problem, naming the line; empty when the text has the form.
std::vector<std::string> cache_list_problems(std::string_view text);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_CACHE_CHECK_H_
