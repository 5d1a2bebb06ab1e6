// doctor: the subcommand, its table for people and its JSON document.
#include "doctor.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "exit_codes.h"
#include "json.h"
#include "output.h"
#include "table.h"

namespace gatewayctl {
namespace doctor {
namespace {

// Of the tool's exit codes (exit_codes.h) doctor gives kExitDone when there
// is no finding (with --fix: none is left), kExitFindings when there are
// findings (left), and kExitFailed when the directory cannot be examined or
// a removal failed.
constexpr int kExitFindings = kExitPartial;

// The fields are bound to the command line in define_doctor, and their defaults stand for options
// not given. dry_run matters only together with fix.
struct Options {
  std::string dir;
  bool json = false;
  bool fix = false;
  bool dry_run = false;
};

const char* outcome_text(Action::Outcome o) {
  switch (o) {
    case Action::kRemoved:
      return "removed";
    case Action::kWouldRemove:
      return "would remove";
    case Action::kRefused:
      return "refused";
    case Action::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enumeration, since each outcome returns above.
  return "";
}

// The outcome in the JSON document: one word for scripts.
const char* outcome_token(Action::Outcome o) {
  return o == Action::kWouldRemove ? "would-remove" : outcome_text(o);
}

// A removal that a dry run merely announces counts as mended, so the counts, the advice and the
// exit code of a dry run describe the directory as it would be afterwards.
bool mended(const Action& a) {
  return a.outcome == Action::kRemoved || a.outcome == Action::kWouldRemove;
}

// What the run ends with.
int exit_code(const Report& report, const std::vector<Action>& actions, bool fix) {
  // Severity plays no part: a single finding of the mildest kind already gives kExitFindings.
  if (!fix) return report.findings.empty() ? kExitDone : kExitFindings;
  bool left = false;
  for (const Action& a : actions) {
    // A failure outweighs everything else and ends the search. One removed and one refused action
    // give kExitFindings; add a failed one and the result is kExitFailed.
    if (a.outcome == Action::kFailed) return kExitFailed;
    if (!mended(a)) left = true;
  }
  return left ? kExitFindings : kExitDone;
}

std::string counts(const Report& report) {
  int by_severity[3] = {0, 0, 0};
  // The severity is used as an index here and in report_json, so its values must stay 0 to 2 in
  // the order of kPlural; a fourth one would write past the array.
  for (const Finding& f : report.findings) ++by_severity[static_cast<int>(row_of(f.kind).severity)];
  std::string text = std::to_string(report.findings.size()) + " finding" +
                     (report.findings.size() == 1 ? "" : "s") + " (";
  static constexpr const char* kPlural[] = {"errors", "warnings", "info"};
  for (int s = 0; s < 3; ++s) {
    if (s > 0) text += ", ";
    // Zero takes the plural as well: three warnings alone read "3 findings (0 errors, 3 warnings,
    // 0 info)".
    text += std::to_string(by_severity[s]) + " " +
            (by_severity[s] == 1 ? severity_text(static_cast<Severity>(s)) : kPlural[s]);
  }
  return text + ")";
}

void print_table(const Report& report, const std::vector<Action>& actions, const Options& o) {
  std::cout << "doctor " << shown(report.directory) << ": " << report.configurations
            << " configuration file" << (report.configurations == 1 ? "" : "s") << ", "
            << report.drives << " drive" << (report.drives == 1 ? "" : "s") << ": "
            << (report.findings.empty() ? std::string("no findings") : counts(report)) << '\n';
  if (!report.findings.empty()) {
    Table table({"SEVERITY", "ID", "SUBJECT", "DETAIL"});
    for (const Finding& f : report.findings) {
      const KindRow& row = row_of(f.kind);
      table.add({severity_text(row.severity), row.id, shown(f.subject), f.detail});
    }
    std::cout << '\n';
    table.print(std::cout);
  }
  // What is left to do: every kind that a finding still has, once.
  std::vector<bool> left(sizeof kKinds / sizeof kKinds[0], false);
  for (size_t i = 0; i < report.findings.size(); ++i) {
    // mend returns one action per finding in the same order, so index i fits both lists. Without
    // --fix the actions are empty, and testing o.fix first keeps them from being indexed.
    if (o.fix && mended(actions[i])) continue;
    // The kind serves as an index, so kKinds needs a row for each Kind and the enumeration must
    // count up from 0 without gaps.
    left[static_cast<size_t>(report.findings[i].kind)] = true;
  }
  if (o.fix && !actions.empty()) {
    std::cout << "\n" << (o.dry_run ? "fix (dry run, nothing removed):" : "fix:") << '\n';
    Table table({"ACTION", "ID", "SUBJECT", "WHY"});
    size_t done = 0;
    for (const Action& a : actions) {
      if (mended(a)) ++done;
      table.add({outcome_text(a.outcome), row_of(a.finding->kind).id, shown(a.finding->subject),
                 a.reason});
    }
    table.print(std::cout, "  ");
    // With five findings of which three were removed, this prints "mended 3 of 5 findings; 2 are
    // left". Refused and failed ones both count as left.
    std::cout << (o.dry_run ? "would mend " : "mended ") << done << " of " << actions.size()
              << " findings; " << actions.size() - done << (o.dry_run ? " would be" : " are")
              << " left\n";
  }
  bool any_left = false;
  for (bool l : left) any_left = any_left || l;
  if (any_left) {
    std::cout << "\nwhat to do:\n";
    // Walking the table of kinds instead of the findings prints each piece of advice once, in the
    // table's order, however many findings share it.
    for (const KindRow& row : kKinds) {
      if (!left[static_cast<size_t>(row.kind)]) continue;
      std::cout << "  " << row.id << ": " << row.what_to_do << '\n';
    }
  }
  // A list that is present but empty still prints its count of 0, which sets it apart from a
  // directory without one.
  if (report.local_cache_present) {
    std::cout << "\nlocal cache drives: " << report.local_cache.size() << '\n';
    for (const CacheDrive& d : report.local_cache) {
      std::cout << "  " << shown(d.path) << (d.exists ? "" : "  (does not exist)") << '\n';
    }
  }
}

Json configs_json(const std::vector<ConfigRef>& configs) {
  Json list = Json::array();
  for (const ConfigRef& c : configs) {
    list.push_back(
        Json{{"file", shown(c.file)}, {"sserver", shown(c.sserver)}, {"lsu", shown(c.lsu)}});
  }
  return list;
}

Json finding_json(const Finding& f) {
  const KindRow& row = row_of(f.kind);
  Json j{{"id", row.id},
         {"severity", severity_text(row.severity)},
         {"subject", shown(f.subject)},
         {"detail", f.detail},
         {"what_to_do", row.what_to_do},
         {"fixable", f.fixable}};
  // Negative means not given, so an age or size of 0 is still written, while an unset one leaves
  // its key out of the document.
  if (f.age_seconds >= 0) j["age_seconds"] = f.age_seconds;
  if (f.size_bytes >= 0) j["size_bytes"] = f.size_bytes;
  if (!f.configurations.empty()) j["configurations"] = configs_json(f.configurations);
  // Either value brings in the whole object, so the other may be an empty string: a finding about
  // a shared path carries no ID.
  if (!f.drive_path.empty() || !f.drive_id.empty()) {
    j["drive"] = Json{{"path", shown(f.drive_path)}, {"id", shown(f.drive_id)}};
  }
  return j;
}

Json report_json(const Report& report, const std::vector<Action>& actions, const Options& o) {
  int by_severity[3] = {0, 0, 0};
  for (const Finding& f : report.findings) ++by_severity[static_cast<int>(row_of(f.kind).severity)];
  Json doc{{"directory", shown(report.directory)},
           {"lock_budget_seconds", report.lock_budget_seconds},
           {"configurations", report.configurations},
           {"drives", report.drives},
           {"summary", Json{{"findings", report.findings.size()},
                            {"error", by_severity[0]},
                            {"warning", by_severity[1]},
                            {"info", by_severity[2]}}}};
  Json findings = Json::array();
  for (const Finding& f : report.findings) findings.push_back(finding_json(f));
  doc["findings"] = findings;
  Json cache{{"present", report.local_cache_present}};
  Json drives = Json::array();
  for (const CacheDrive& d : report.local_cache) {
    drives.push_back(Json{{"path", shown(d.path)}, {"exists", d.exists}});
  }
  cache["drives"] = drives;
  doc["local_cache"] = cache;
  // The key is there whenever --fix was given, even with no actions, and absent otherwise, so a
  // script can tell a run that found nothing to mend from one that was not asked to.
  if (o.fix) {
    Json list = Json::array();
    for (const Action& a : actions) {
      list.push_back(Json{{"id", row_of(a.finding->kind).id},
                          {"subject", shown(a.finding->subject)},
                          {"action", outcome_token(a.outcome)},
                          {"reason", a.reason}});
    }
    doc["fix"] = Json{{"dry_run", o.dry_run}, {"actions", list}};
  }
  return doc;
}

int run(const Options& o) {
  Report report;
  std::string what;
  int err = examine(o.dir, &report, &what);
  // Nothing is printed as a report when the directory cannot be examined; run_command adds the
  // JSON failure document if one is due.
  if (err != 0) return fail(static_cast<uint32_t>(err), what);
  std::vector<Action> actions;
  // Each action points into report.findings, so report must outlive the actions and its findings
  // must not be added to, sorted or moved from here on.
  if (o.fix) actions = mend(report, o.dry_run);
  if (o.json) {
    print_json(report_json(report, actions, o));
  } else {
    print_table(report, actions, o);
  }
  // Failures are repeated on standard error in both formats, which leaves standard output with the
  // one JSON document under --json.
  for (const Action& a : actions) {
    if (a.outcome == Action::kFailed) {
      std::cerr << "doctor: cannot remove " << shown(a.finding->subject) << ": " << a.reason
                << '\n';
    }
  }
  return exit_code(report, actions, o.fix);
}

}  // namespace
}  // namespace doctor

Runner define_doctor(CLI::App* cmd, const Context&) {
  // Everything doctor prints is what was asked for: -q and -v change nothing.
  auto o = std::make_shared<doctor::Options>();
  // CLI11 keeps references to these fields and writes to them during parsing, after this function
  // has returned. The shared pointer captured by the returned lambda keeps them alive until then.
  cmd->add_option("DIR", o->dir, "configuration directory")->required();
  add_json_flag(cmd, &o->json);
  CLI::Option* fix = cmd->add_flag(
      "--fix", o->fix,
      "remove lock files older than the lock budget that no process holds, and temporaries "
      "older than ten minutes; refuse every other finding");
  // needs(fix) makes CLI11 reject --dry-run without --fix while parsing, so run never sees dry_run
  // set alone.
  cmd->add_flag("--dry-run", o->dry_run, "with --fix: show what it would remove, remove nothing")
      ->needs(fix);
  // doctor opens the directory itself and says what keeps it from doing so.
  return {{}, nullptr, [o] { return doctor::run(*o); }};
}

}  // namespace gatewayctl
