// The command line before and around CLI11: unknown subcommands and options
// named with the nearest valid one, help texts that end with a line feed,
// and the command path of a subcommand for messages.
//
// check_words() walks the arguments along the subcommand tree first, so that
// "td lst" or "cache set DIR --foo" is reported as what it is, and not as
// the missing argument that CLI11 would report first.
#ifndef VADER_TOOLS_GATEWAYCTL_ARGS_H_
#define VADER_TOOLS_GATEWAYCTL_ARGS_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace gatewayctl {

// Edit distance with transpositions (optimal string alignment).
size_t edit_distance(const std::string& a, const std::string& b);
// The candidate nearest to word, or "" when none is near enough to be meant.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates);

struct WordCheck {
  const CLI::App* command = nullptr;  // the deepest subcommand named
  std::string error;                  // "" when every word is known
};
WordCheck check_words(const CLI::App& root, const std::vector<std::string>& args);

// "gatewayctl td apply" for the apply subcommand.
std::string command_path(const CLI::App* app);
// The subcommand at the end of a path of names from root, or nullptr; with
// a path that goes astray, *error says where, with a suggestion.
const CLI::App* find_command(const CLI::App& root, const std::vector<std::string>& names,
                             std::string* error);
// The help text of app itself, ending with a line feed.
std::string help_text(const CLI::App& app);
// The names of a command's subcommands.
std::vector<std::string> subcommand_names(const CLI::App& app);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_ARGS_H_
