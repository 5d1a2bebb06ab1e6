// gatewayctl's command table against what is made from it: the bash
// completion's word lists are the table's, the man page lists the table's
// commands, and every row is a command of the built application in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gatewayctl/args.h"
#include "gatewayctl/commands.h"
#include "gatewayctl/store_env.h"
#include "support/fixtures.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

constexpr char kBegin[] = "# --- word lists made from gatewayctl's command table: begin\n";
constexpr char kEnd[] = "# --- word lists made from gatewayctl's command table: end\n";

// A new command or option changes the table's word lists; the completion
// must list it too.
TEST(CommandTable, CompletionHoldsTheTablesWordLists) {
  gatewayctl::Context ctx;
  bool version = false;
  gatewayctl::ToolEnv env(&platform::default_env());
  std::unique_ptr<CLI::App> app = gatewayctl::make_app(ctx, &env, &version);
  const std::string want = gatewayctl::completion_tables(*app);
  const std::string file =
      slurp(std::string(VADER_SOURCE_DIR) + "/tools/gatewayctl/gatewayctl.bash");
  const size_t begin = file.find(kBegin);
  const size_t end = file.find(kEnd);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const size_t from = begin + std::string(kBegin).size();
  EXPECT_EQ(file.substr(from, end - from), want)
      << "gatewayctl.bash: put this between its markers:\n"
      << want;
}

// The table's commands (its rows with a runner), in its order.
std::vector<std::string> runnable_commands() {
  std::vector<std::string> names;
  for (const gatewayctl::Command& c : gatewayctl::command_table()) {
    if (c.define != nullptr) names.push_back(c.name);
  }
  return names;
}

// The text of a man page line without its macro, quotes and font changes:
// '.BI "td list " DIR' reads "td list DIR".
std::string roff_text(const std::string& line) {
  std::string text;
  size_t at = 0;
  if (line.rfind(".", 0) == 0) at = std::min(line.find(' '), line.size());
  while (at < line.size() && line[at] == ' ') ++at;
  for (; at < line.size(); ++at) {
    if (line[at] == '"') continue;
    if (line[at] == '\\' && at + 1 < line.size() && line[at + 1] == 'f') {
      at += 2;  // \fB, \fI, \fR
      continue;
    }
    if (line[at] == '\\' && at + 1 < line.size() && line[at + 1] == '-') continue;
    text += line[at];
  }
  return text;
}

// The command a line of the man page names: the longest command of the
// table that its text begins with, or the text itself.
std::string command_named(const std::string& text, const std::vector<std::string>& names) {
  std::string found;
  for (const std::string& n : names) {
    const bool begins = text.rfind(n, 0) == 0 && (text.size() == n.size() || text[n.size()] == ' ');
    if (begins && n.size() > found.size()) found = n;
  }
  return found.empty() ? text : found;
}

// The man page is written by hand; a command added to the table, renamed or
// removed must be so in its SYNOPSIS (a ".B gatewayctl NAME" line each) and
// in its COMMANDS (an entry each, its tag beginning with the name), both in
// the table's order.
TEST(CommandTable, ManPageListsTheTablesCommands) {
  const std::vector<std::string> want = runnable_commands();
  std::istringstream page(
      slurp(std::string(VADER_SOURCE_DIR) + "/tools/gatewayctl/gatewayctl.1.in"));
  std::vector<std::string> synopsis, commands;
  std::string section, line;
  int depth = 0;  // of .RS/.RE: the entries of a command's own option list
  bool tag_next = false;
  while (std::getline(page, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      continue;
    }
    if (section == "SYNOPSIS" && line.rfind(".B gatewayctl ", 0) == 0) {
      synopsis.push_back(line.substr(std::string(".B gatewayctl ").size()));
    }
    if (section != "COMMANDS") continue;
    if (line.rfind(".RS", 0) == 0) ++depth;
    if (line.rfind(".RE", 0) == 0) --depth;
    if (tag_next) commands.push_back(command_named(roff_text(line), want));
    tag_next = depth == 0 && line == ".TP";
  }
  EXPECT_EQ(synopsis, want) << "the SYNOPSIS of gatewayctl.1.in";
  EXPECT_EQ(commands, want) << "the COMMANDS of gatewayctl.1.in";
}

// Each row is the command its name says, with its summary and usage; a
// group has members in the table and no runner, a command with a runner
// has none.
TEST(CommandTable, EveryRowIsItsCommand) {
  gatewayctl::Context ctx;
  bool version = false;
  gatewayctl::ToolEnv env(&platform::default_env());
  std::unique_ptr<CLI::App> app = gatewayctl::make_app(ctx, &env, &version);
  const std::vector<gatewayctl::Command> table = gatewayctl::command_table();
  for (const gatewayctl::Command& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    for (size_t at = 0; at <= c.name.size();) {
      size_t space = std::min(c.name.find(' ', at), c.name.size());
      words.push_back(c.name.substr(at, space - at));
      at = space + 1;
    }
    std::string error;
    const CLI::App* cmd = gatewayctl::find_command(*app, words, &error);
    ASSERT_NE(cmd, nullptr) << error;
    EXPECT_EQ(cmd->get_description(), c.summary);
    EXPECT_EQ(cmd->get_footer(), c.usage);
    bool members = false;
    for (const gatewayctl::Command& m : table) {
      members = members || m.name.rfind(c.name + " ", 0) == 0;
    }
    EXPECT_EQ(members, c.define == nullptr);
    EXPECT_EQ(gatewayctl::subcommand_names(*cmd).empty(), !members);
  }
}

// A command's steps run in their order: the checks of its arguments, then
// the check that its configuration directory exists, then its body. Each
// case names a directory that does not exist.
TEST(CommandTable, ArgumentChecksComeBeforeTheDirectoryAndTheDirectoryBeforeTheBody) {
  ScratchDir scratch;
  const std::string missing = scratch.file("missing");
  const std::string not_found = "configuration directory [" + missing + "]";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {{"td", "set", missing, "a", "l", "foo=1"}, 2, "\"foo\" cannot be set"},
      {{"td", "set", missing, "a", "l", "mode=1"}, 1, not_found},
      {{"td", "drive", "add", missing, "a", "l", "relative"}, 2, "is relative"},
      {{"td", "drive", "remove", missing, "a", "l", "relative"}, 1, not_found},
      {{"td", "add", missing, "", "l", "--stype", "t"}, 2, "must not be empty"},
      {{"td", "add", missing, "a", "l", "--stype", "t", "--mode", "x"}, 1, not_found},
      {{"cache", "set", missing, "relative"}, 2, "is not an absolute path"},
      {{"cache", "set", missing, "/"}, 1, not_found},
      {{"td", "apply", missing, scratch.file("no blob")}, 1, not_found},
      {{"td", "fill", scratch.file("no blob"), "t", "s", "l"}, 1, "cannot read ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(gatewayctl_command(c.args));
    ToolResult r = run_gatewayctl({c.args});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vader::testing
