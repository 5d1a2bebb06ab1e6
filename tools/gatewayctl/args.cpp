// The command line before and around CLI11.
#include "args.h"

#include <algorithm>

namespace gatewayctl {

// d[i][j] holds the cost of turning the first i characters of a into the first j of b, so row 0 is
// all insertions and column 0 all deletions. Case counts: "Td" and "td" are 1 apart.
size_t edit_distance(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  const size_t m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours swapped cost 1 instead of 2, as in "tset" for "test". The tests i > 1 and j
      // > 1 keep the indexes two back in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = 0;
  for (const std::string& c : candidates) {
    size_t d = edit_distance(word, c);
    // The strict comparison lets the earlier candidate win a tie, so the order of the list
    // matters.
    if (best.empty() || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  // Near enough: a few typing slips, or the start of the name.
  size_t allowed = std::max<size_t>(2, word.size() / 3);
  if (!best.empty() && best_distance <= allowed) return best;
  // A short beginning can be many edits away: "desc" is 7 from "description", yet matches here.
  // One letter alone is too vague to count.
  for (const std::string& c : candidates) {
    if (word.size() >= 2 && c.compare(0, word.size(), word) == 0) return c;
  }
  return std::string();
}

std::string command_path(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) names.push_back(a->get_name());
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += ' ';
    path += *it;
  }
  return path;
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  // The filter that accepts everything is needed because the call without one returns the
  // subcommands already parsed, and there are none before CLI11 has run.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

namespace {

const CLI::App* subcommand_named(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    // check_name() also honours aliases and ignored case, which a comparison with get_name() would
    // miss.
    if (sub->check_name(name)) return sub;
  }
  return nullptr;
}

// Returns a tail to append to a message: the nearest candidate, else the whole list, else nothing
// when there are no candidates.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
  std::string n = nearest(word, candidates);
  if (!n.empty()) return "; did you mean \"" + n + "\"?";
  std::string all;
  for (const std::string& c : candidates) all += (all.empty() ? "" : ", ") + c;
  return all.empty() ? std::string() : "; valid: " + all;
}

std::string unknown_subcommand(const CLI::App& app, const std::string& word) {
  return command_path(&app) + ": unknown subcommand \"" + word + "\"" +
         did_you_mean(word, subcommand_names(app));
}

// An option of app, or of an app above it that takes the options its
// subcommands do not know (fallthrough).
const CLI::Option* option_named(const CLI::App* app, const std::string& name) {
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option* opt : a->get_options()) {
      if (!opt->nonpositional()) continue;
      if (opt->check_name(name)) return opt;
    }
    if (!a->get_fallthrough()) break;
  }
  return nullptr;
}

std::vector<std::string> option_names(const CLI::App* app) {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option* opt : a->get_options()) {
      for (const std::string& l : opt->get_lnames()) add("--" + l);
      for (const std::string& s : opt->get_snames()) add("-" + s);
    }
    // Stops where option_named() stops, so that no option is suggested that the lookup would
    // refuse.
    if (!a->get_fallthrough()) break;
  }
  return names;
}

bool has_positionals(const CLI::App& app) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_positional()) return true;
  }
  return false;
}

}  // namespace

WordCheck check_words(const CLI::App& root, const std::vector<std::string>& args) {
  WordCheck check;
  const CLI::App* app = &root;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // What follows "--" is positional by convention, so it goes unchecked.
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') {
      bool is_long = a.size() > 2 && a[1] == '-';
      // "--mode=3" is looked up as "--mode" and "-n5" as "-n"; of bundled short flags the first
      // alone is checked.
      std::string name = is_long ? a.substr(0, a.find('=')) : a.substr(0, 2);
      const CLI::Option* opt = option_named(app, name);
      if (opt == nullptr) {
        check.command = app;
        check.error = command_path(app) + ": unknown option \"" + name + "\"" +
                      did_you_mean(name, option_names(app));
        return check;
      }
      bool inline_value = is_long ? a.find('=') != std::string::npos : a.size() > 2;
      // The next word is stepped over unseen, so a value that looks like an option or a subcommand
      // is not reported. A value missing at the end just ends the loop.
      if (opt->get_expected_max() > 0 && !inline_value) ++i;  // its value
      continue;
    }
    if (const CLI::App* sub = subcommand_named(*app, a)) {
      app = sub;
      continue;
    }
    // The word may be a positional value here, so a mistyped subcommand cannot be told from one.
    if (has_positionals(*app)) continue;
    if (!subcommand_names(*app).empty()) {
      check.command = app;
      check.error = unknown_subcommand(*app, a);
      return check;
    }
  }
  check.command = app;
  return check;
}

// Writes *error only on failure; an empty path gives root itself.
const CLI::App* find_command(const CLI::App& root, const std::vector<std::string>& names,
                             std::string* error) {
  const CLI::App* app = &root;
  for (const std::string& name : names) {
    const CLI::App* sub = subcommand_named(*app, name);
    if (sub == nullptr) {
      *error = unknown_subcommand(*app, name);
      return nullptr;
    }
    app = sub;
  }
  return app;
}

std::string help_text(const CLI::App& app) {
  // Asks the formatter directly, since App::help() would hand over to a subcommand that was
  // already parsed.
  std::string text =
      app.get_formatter()->make_help(&app, command_path(&app), CLI::AppFormatMode::Normal);
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

}  // namespace gatewayctl
