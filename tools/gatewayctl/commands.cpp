// gatewayctl's command table, and what is built from it.
#include "commands.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "args.h"
#include "common.h"
#include "exit_codes.h"
#include "sizes.h"
#include "store_env.h"

namespace gatewayctl {
namespace {

// What the commands that go through td apply say of it.
const std::string kThroughApply =
    "Goes through td apply: --dry-run shows the plan (as td plan), and the report, --json and\n"
    "the exit codes are td apply's.";

// What the completion offers for an option's value: files, directories, or
// nothing (a number, a name). Options that take a value and are not named
// here get nothing.
const std::map<std::string, std::string>& value_completions() {
  // Built on the first call and shared by later ones. Keys are spelled with their two dashes
  // because completion_tables looks options up by "--" plus the long name.
  static const std::map<std::string, std::string> kinds = {
      {"--catalogue", "file"}, {"--plugin", "file"}, {"--store", "dir"}, {"--drive", "dir"}};
  return kinds;
}

// Walks from the root through every word of name but the last: for "td drive add" it goes to td,
// then to drive, and returns drive. A one-word name leaves no words to follow, so the root itself
// is the parent.
CLI::App* parent_of(CLI::App& root, const std::string& name) {
  CLI::App* at = &root;
  std::istringstream words(name);
  std::vector<std::string> path;
  for (std::string w; words >> w;) path.push_back(w);
  // Needs at least one word in name: pop_back on an empty vector is undefined.
  path.pop_back();
  // get_subcommand throws when no such subcommand has been added yet, so a group must be in the
  // application before its members are looked up.
  for (const std::string& w : path) at = at->get_subcommand(w);
  return at;
}

// In "td drive add" the last space is at index 8, so the result starts at 9: "add". A name without
// a space is returned whole.
std::string last_word(const std::string& name) {
  size_t space = name.rfind(' ');
  return space == std::string::npos ? name : name.substr(space + 1);
}

std::string root_footer() {
  std::string text =
      "Examples:\n"
      "  gatewayctl session amazon_raw:bucket1\n"
      "  gatewayctl td list /var/lib/gateway\n"
      "  gatewayctl help td apply\n"
      "\n"
      "Exit codes:\n";
  for (const ExitCodeRow& row : kExitCodes) {
    std::string code = std::to_string(row.code);
    // Pads the code to five columns so that the meanings line up: "3" gets four spaces after it,
    // "130" would get two. The subtraction is unsigned, so a code must not be longer than five
    // characters.
    text += "  " + code + std::string(5 - code.size(), ' ') + row.meaning + "\n";
  }
  text += "\nRun \"gatewayctl help SUBCOMMAND\" (or SUBCOMMAND --help) for each subcommand.";
  return text;
}

// Every subcommand takes the options of the commands above it (-q, -v).
// One subcommand per level: once it is named, a later word that spells a
// subcommand ("td show DIR list lsu1") is an argument, not a subcommand.
void settle_subcommands(CLI::App& app) {
  // The filter that accepts everything matters: called without one, get_subcommands gives only the
  // subcommands already parsed, and none are at this point.
  std::vector<CLI::App*> subs = app.get_subcommands([](CLI::App*) { return true; });
  // The minimum of 0 lets a group be named alone without a parse error; the maximum of 1 is what
  // turns later words into arguments.
  if (!subs.empty()) app.require_subcommand(0, 1);
  for (CLI::App* sub : subs) {
    sub->fallthrough();
    settle_subcommands(*sub);
  }
}

}  // namespace

// The flag callbacks keep a reference to ctx, and --version is bound to *version; both are written
// during parsing, after this function has returned. They must therefore outlive the application
// returned here.
std::unique_ptr<CLI::App> make_app(Context& ctx, ToolEnv* tool_env, bool* version) {
  auto root = std::make_unique<CLI::App>(
      "gatewayctl: the gateway plug-in's name translation, a host session through the plug-in, "
      "and its configuration store",
      "gatewayctl");
  CLI::App& app = *root;
  app.footer(root_footer());
  app.add_flag("--version", *version,
               "print the tool's version, the plug-in's API version and its path");
  // This flag and -v set the same field, so the two do not combine: one verbosity is left in ctx
  // after parsing.
  app.add_flag_callback(
      "-q,--quiet", [&ctx] { ctx.verbosity = Verbosity::kQuiet; },
      "print only what was asked for, warnings and errors");
  app.add_flag_callback(
      "-v,--verbose", [&ctx] { ctx.verbosity = Verbosity::kVerbose; },
      "also print the store's messages of calls that succeeded");
  add_lock_timeout_option(app, tool_env);

  add_commands(app, ctx);
  // Has to follow add_commands: it walks the subcommands that exist now, and one added later would
  // get neither the fallthrough nor the limit of one per level.
  settle_subcommands(app);
  return root;
}

// The order of the rows is more than the order of the help: add_commands finds each parent by name
// in the application built so far, so "td drive" must stand before "td drive add". Rows without a
// define function are groups. Each call builds a new vector, so a pointer or reference to a row
// must not be kept beyond it.
std::vector<Command> command_table() {
  return {
      {"expand", "Show whether the plug-in claims a server name and what it expands to",
       "Example: gatewayctl expand amazon_raw:bucket1", define_expand, true},
      {"types", "List the built-in storage types and their plug-in chains",
       "Example: gatewayctl types --catalogue ./CloudProvider.xml", define_types},
      {"session",
       "Run a host session through the built plug-in: init, claim, open the server, create an "
       "LSU, write an image, read it back and compare, list, close, terminate",
       "Example: gatewayctl session amazon_raw:bucket1 --size 64MiB --store ~/gateway-store\n"
       "Every host call the plug-in makes is printed under the step that caused it.\n"
       "Sizes: " +
           std::string(kSizeForms) +
           ".\n"
           "On SIGINT, SIGTERM or SIGHUP the session is closed, a temporary store removed, and "
           "the\n"
           "command exits 130, 143 or 129.",
       define_session, true},
      {"td", "Transfer-drive configurations: the \"td_<server>_<lsu>\" files of a directory",
       "Example: gatewayctl td list /var/lib/gateway --filter srv1"},
      {"td list", "Show every configuration of a directory",
       "Example: gatewayctl td list /var/lib/gateway --filter srv1\n"
       "Exits 3 when the gather left out a configuration file or made up one.",
       define_td_list},
      {"td show", "Show the configuration of one storage server and LSU",
       "Example: gatewayctl td show /var/lib/gateway srv1 lsu1", define_td_show},
      {"td add", "Create a configuration, with its drives",
       "Example: gatewayctl td add /var/lib/gateway srv1 lsu1 --stype amazon_raw --mode 1 \\\n"
       "           --drive /mnt/td1=first --drive /mnt/td2\n"
       "Each drive is new: validation gives it its ID and writes its ID file (td_id).\n"
       "Refuses a configuration that exists already.\n" +
           kThroughApply,
       define_td_add},
      {"td set", "Change fields of a configuration",
       "Example: gatewayctl td set /var/lib/gateway srv1 lsu1 mode=0 operation=2\n"
       "Refuses a configuration that does not exist. " +
           kThroughApply,
       define_td_set},
      {"td drive", "Add a drive to a configuration, or remove one",
       "Example: gatewayctl td drive add /var/lib/gateway srv1 lsu1 /mnt/td3=spare\n"
       "A drive is replaced by removing the old one and adding the new one."},
      {"td drive add", "Add a drive to a configuration",
       "Example: gatewayctl td drive add /var/lib/gateway srv1 lsu1 /mnt/td3=spare\n"
       "The drive is new: validation gives it its ID and writes its ID file (td_id).\n" +
           kThroughApply,
       define_td_drive_add},
      {"td drive remove", "Remove a drive from a configuration",
       "Example: gatewayctl td drive remove /var/lib/gateway srv1 lsu1 /mnt/td1\n"
       "Writes the configuration without the drive, then deletes the drive's ID file\n"
       "(after the store has checked that it is this configuration's). " +
           kThroughApply,
       define_td_drive_remove},
      {"td remove", "Remove a configuration: its file and the ID files of its drives",
       "Example: gatewayctl td remove /var/lib/gateway srv1 lsu1\n"
       "The drive directories stay; only their ID files (td_id) go. " +
           kThroughApply,
       define_td_remove},
      {"td apply",
       "Apply a configuration blob: validate its drives, write its configurations, carry out "
       "its removals",
       "Example: gatewayctl td apply /var/lib/gateway config.blob\n"
       "         gatewayctl td list /var/lib/gateway --blob | gatewayctl td apply /other -\n"
       "Configurations are applied one after another; on SIGINT, SIGTERM or SIGHUP the one in\n"
       "progress is finished and the rest is left, and the report says which.\n"
       "Exits 3 when part of the blob is not applied (a cut blob, an incomplete configuration).",
       define_td_apply},
      {"td plan", "Show what applying a configuration blob would do; changes nothing",
       "Example: gatewayctl td plan /var/lib/gateway config.blob\n"
       "Lists each configuration written (new or changed, with the keys that change), each new\n"
       "drive's ID file, each removal with the files it deletes, and each refusal. The exit code\n"
       "is the one applying would have.",
       define_td_plan},
      {"td fill",
       "Show the configuration of one storage server and LSU out of a blob; writes nothing",
       "Example: gatewayctl td list /var/lib/gateway --blob | "
       "gatewayctl td fill - amazon_raw srv1 lsu1",
       define_td_fill},
      {"cache", "Local cache drives: the \"td_local_cache_drives\" file of a directory",
       "Example: gatewayctl cache set /var/lib/gateway /mnt/cache1 /mnt/cache2"},
      {"cache show", "Show the local cache drives of a directory",
       "Example: gatewayctl cache show /var/lib/gateway\n"
       "Exits 3 when the file strays from the form the store writes (a count line, then\n"
       "one TDC:ldrive line per drive): the store passes over such lines silently.",
       define_cache_show},
      {"cache set", "Replace the local cache drive list of a directory with the paths given",
       "Example: gatewayctl cache set /var/lib/gateway /mnt/cache1 /mnt/cache2\n"
       "Paths must be absolute and hold none of \",\" \";\" \"=\" or a line feed. A path that is\n"
       "not a directory is taken with a warning, or refused with --strict.",
       define_cache_set},
      {"cache clear", "Remove the local cache drive list of a directory",
       "Example: gatewayctl cache clear /var/lib/gateway", define_cache_clear},
      {"doctor",
       "Find what makes a configuration directory slow or wrong (lock files and temporaries "
       "left behind, unreadable files, names, drives and their ID files) and say what to do; "
       "changes nothing unless --fix",
       "Example: gatewayctl doctor /var/lib/gateway\n"
       "         gatewayctl doctor /var/lib/gateway --fix --dry-run\n"
       "Exit codes: 0 no findings (with --fix: none left), 3 findings (left), 1 failure.",
       define_doctor},
      {"help", "Show the help of gatewayctl or of a subcommand",
       "Example: gatewayctl help td apply", define_help},
  };
}

void add_commands(CLI::App& app, const Context& ctx) {
  for (const Command& c : command_table()) {
    CLI::App* cmd = parent_of(app, c.name)->add_subcommand(last_word(c.name), c.summary);
    cmd->footer(c.usage);
    // A group has its summary and footer by now and needs no more: it takes no arguments of its
    // own and gets no runner.
    if (c.define == nullptr) continue;
    // Called while the application is being built, so the arguments are still empty here; define
    // only binds them, and the runner reads them after parsing.
    Runner runner = c.define(cmd, ctx);
    // The runner is captured by copy, since the local one and the table row are gone by the time
    // the command runs. Copying it copies the dir pointer as it is, so the arguments it points
    // into must stay in place when run is copied, as they do when run holds them through a
    // shared_ptr.
    run_command(cmd, [runner] {
      if (runner.check) {
        // Comes before the directory test, so wrong arguments are reported even when the directory
        // is missing too.
        if (int rc = runner.check()) return rc;
      }
      if (runner.dir != nullptr) {
        if (int rc = require_directory(*runner.dir)) return rc;
      }
      return runner.run();
    });
  }
}

Runner define_help(CLI::App* cmd, const Context&) {
  // The option writes into this vector during parsing, long after define_help has returned. The
  // copy of the shared_ptr in the run closure keeps it alive until then.
  auto names = std::make_shared<std::vector<std::string>>();
  cmd->add_option("SUBCOMMAND", *names, "a subcommand, with its own subcommand if it has them");
  // "help" is a one-word name, so parent_of placed it directly under the root and its parent is
  // the whole application. Moved into a group, it would search only that group.
  const CLI::App* root = cmd->get_parent();
  return {{}, nullptr, [root, names] {
            std::string error;
            const CLI::App* target = find_command(*root, *names, &error);
            if (target == nullptr) return usage_error(error);
            std::cout << help_text(*target);
            return 0;
          }};
}

namespace {

// An option's words as the completion offers them: its short names, then
// its long ones; the help flag only by its long name.
void add_option_words(const CLI::App& app, const CLI::Option* opt, std::string* words) {
  // A positional is a value the user types, not a word that can be offered.
  if (opt->get_positional()) return;
  if (opt != app.get_help_ptr()) {
    for (const std::string& s : opt->get_snames()) *words += " -" + s;
  }
  for (const std::string& l : opt->get_lnames()) *words += " --" + l;
}

// Writes the line of app, then those of its subcommands, depth first. path grows by one name per
// level, giving keys such as "gatewayctl td drive add"; valued gathers options over the whole
// tree, so one name can be in it several times.
void add_command_words(const CLI::App& app, const std::string& path, std::string* text,
                       std::vector<const CLI::Option*>* valued) {
  // Each word is added with a space before it, and the first space is cut off when the line is
  // written. With no words the cut starts at 0, because substr(1) on an empty string throws.
  std::string words;
  for (const std::string& n : subcommand_names(app)) words += " " + n;
  for (const CLI::Option* opt : app.get_options()) {
    add_option_words(app, opt, &words);
    // Flags expect no value, so their maximum is 0 and they stay out of the list.
    if (!opt->get_positional() && opt->get_expected_max() > 0) valued->push_back(opt);
  }
  *text += "  [" + path + "]=\"" + words.substr(words.empty() ? 0 : 1) + "\"\n";
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    add_command_words(*sub, path + " " + sub->get_name(), text, valued);
  }
}

}  // namespace

std::string completion_tables(const CLI::App& app) {
  std::string text = "declare -gA _gatewayctl_words=(\n";
  std::vector<const CLI::Option*> valued;
  add_command_words(app, "gatewayctl", &text, &valued);
  text += ")\n\n";
  text += "# Options that take a value, and what to offer for it: file, dir or nothing.\n";
  text += "declare -gA _gatewayctl_values=(\n";
  // Commands can share an option name, and each name is to have one line. A searched vector, not a
  // set, keeps the lines in the order the options were met.
  std::vector<std::string> seen;
  for (const CLI::Option* opt : valued) {
    // Goes by long names only: an option with just a short name gets no line in this table.
    for (const std::string& l : opt->get_lnames()) {
      const std::string name = "--" + l;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      // "--store" gives "[--store]=dir". A name without a kind still gets its line, with nothing
      // after the equals sign, which marks it as an option that takes a value.
      auto kind = value_completions().find(name);
      text += "  [" + name + "]=" + (kind == value_completions().end() ? "" : kind->second) + "\n";
    }
  }
  text += ")\n\n";
  text += "# Commands whose arguments are not paths (server names): nothing is offered.\n";
  text += "declare -gA _gatewayctl_no_paths=(\n";
  for (const Command& c : command_table()) {
    // The key has the same form as in the first table, "gatewayctl expand" for instance, so one
    // command path serves for looking up both.
    if (c.names_not_paths) text += "  [gatewayctl " + c.name + "]=1\n";
  }
  text += ")\n";
  return text;
}

}  // namespace gatewayctl
