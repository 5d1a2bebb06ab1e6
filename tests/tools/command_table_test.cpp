// gatewayctl's command table against what is made from it: the bash
// completion's word lists are the table's, and every row is a command of
// the built application in its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gatewayctl/args.h"
#include "gatewayctl/commands.h"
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
  std::unique_ptr<CLI::App> app = gatewayctl::make_app(ctx, &version);
  const std::string want = gatewayctl::completion_tables(*app);
  const std::string file = slurp(std::string(VADER_SOURCE_DIR) + "/tools/gatewayctl/gatewayctl.bash");
  const size_t begin = file.find(kBegin);
  const size_t end = file.find(kEnd);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const size_t from = begin + std::string(kBegin).size();
  EXPECT_EQ(file.substr(from, end - from), want)
      << "gatewayctl.bash: put this between its markers:\n" << want;
}

// Each row is the command its name says, with its summary and usage; a
// group has members in the table and no runner, a command with a runner
// has none.
TEST(CommandTable, EveryRowIsItsCommand) {
  gatewayctl::Context ctx;
  bool version = false;
  std::unique_ptr<CLI::App> app = gatewayctl::make_app(ctx, &version);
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

}  // namespace
}  // namespace vader::testing
