// gatewayctl td apply and td plan: what a blob does to a directory, what is
// reported, and the plan that changes nothing and equals what applying does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/layout.h"
#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Feeds hand-built blobs to gatewayctl and checks exit codes, output and the files left behind.
// Blobs come from the config_blob, entry and removal helpers, reach the tool through apply() or
// run_gatewayctl, and are then compared with directory listings or whole snapshots from
// files_under. Each test gets a new fixture, so conf_ (configuration files) and drives_ (transfer
// drive directories) start afresh. Within a test the order of runs matters, because an apply
// leaves a td_id file in each new drive, and a later blob that names that drive without its ID is
// refused.
class TdApply : public ::testing::Test {
 protected:
  // The directory has to exist before a blob names it, since td apply refuses a drive path that is
  // not there. Asking twice for the same name is harmless: create_directories accepts an existing
  // directory.
  std::string drive(const std::string& name) {
    std::string path = drives_.path() + "/" + name;
    fs::create_directories(path);
    return path;
  }
  // Builds the path only and creates nothing, so it can name a file that a plan merely announces.
  std::string file(const std::string& sserver, const std::string& lsu) {
    return conf_.path() + "/td_" + sserver + "_" + lsu;
  }
  // The "-" makes the tool read the blob from its standard input. Extra options land after the
  // positional arguments, as in td apply DIR - --json.
  ToolResult apply(const std::string& blob, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"td", "apply", conf_.path(), "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_gatewayctl(args, &blob);
  }
  ScratchDir conf_;
  ScratchDir drives_;
};

TEST_F(TdApply, ExitCodeAndReportForEachKindOfBlob) {
  const std::string d1 = drive("d1");
  const std::string d2 = drive("d2");
  // good1 ends in a drive section and good2 has no drives at all, so cutting the end of good1
  // damages a drive while good2 placed before it stays whole. In two_drives the first path exists
  // and the second, d1/x, does not.
  const std::string good1 = config_blob("amazon_raw", "srv1", "lsu1", {d1});
  const std::string good2 = config_blob("amazon_crypt", "srv2", "lsu1", std::vector<std::string>{});
  const std::string two_drives = config_blob("amazon_raw", "srv3", "lsu1", {d2, d1 + "/x"});
  struct Case {
    std::string name;
    std::string blob;
    int exit_code;
    std::vector<std::string> out;
    std::vector<std::string> err;
    // Compared as a whole vector with conf_.list(), so both the order and the absence of further
    // files count.
    std::vector<std::string> written;  // configuration files afterwards
  };
  // Exit code 3 marks rows where part of the blob was skipped, ignored or left alone, and 1 those
  // where the store returned an error. The cuts differ in kind: rfind("name=TDC:sequence") cuts
  // between two entries, so only the drive section is incomplete, while size() - 20 cuts through
  // an entry and leaves a "name=TDC:" text that is not whole. With two drives and a tdlist of 1,
  // the second drive's 5 entries are surplus. In the row with the missing path, good2 is applied,
  // srv3 refused and srv1 after it never reached.
  const Case cases[] = {
      {"two configurations",
       good1 + good2,
       0,
       {"applied 2 of 2 configurations (2 new, 0 changed, 0 unchanged): 0 success\n"},
       {},
       {"td_srv1_lsu1", "td_srv2_lsu1"}},
      {"cut inside the last drive section",
       good2 + good1.substr(0, good1.rfind("name=TDC:sequence")),
       3,
       {"  not applied configuration srv1 / lsu1 (amazon_raw): the blob ends inside its drive "
        "section (0 of 1 drives)\n",
        "applied 1 of 2 configurations"},
       {"warning: configuration srv1 / lsu1 (amazon_raw) was not applied: the blob ends inside "
        "its drive section"},
       {"td_srv2_lsu1"}},
      {"cut inside an entry",
       good2 + good1.substr(0, good1.size() - 20),
       3,
       {"applied 1 of 2 configurations"},
       {"warning: the blob holds 1 \"name=TDC:\" texts that are not whole entries: it may have "
        "been cut short"},
       {"td_srv2_lsu1"}},
      {"cut before the tdlist entry",
       good2 + good1.substr(0, good1.find("name=TDC:tdlist")),
       3,
       {"the blob ends before its TDC:tdlist entry"},
       {"was not applied"},
       {"td_srv2_lsu1"}},
      {"negative tdlist",
       config_blob("amazon_raw", "srv1", "lsu1", {BlobDrive{d1}}, 1, -2),
       3,
       {"its TDC:tdlist is negative"},
       {"was not applied"},
       {}},
      {"more drive groups than tdlist",
       config_blob("amazon_raw", "srv1", "lsu1", {BlobDrive{d1}, BlobDrive{d2}}, 1, 1),
       3,
       {"applied 1 of 1 configurations"},
       {"warning: the store ignores 5 entries of the blob (TDC:id, TDC:path"},
       {"td_srv1_lsu1"}},
      {"local cache entries",
       good2 + entry("TDC:ldlist", "n", "int", "1") + entry("TDC:ldrive", "d", "string", "/mnt/c"),
       3,
       {"applied 1 of 1 configurations"},
       {"warning: td apply leaves the blob's local cache drive entries alone"},
       {"td_srv2_lsu1"}},
      {"a drive path that does not exist",
       good2 + two_drives + good1,
       1,
       {"  refused configuration srv3 / lsu1 (amazon_raw): 2060001 one or more invalid arguments: "
        "Transfer Drive path [" +
            d1 + "/x] doesn't exist.\n",
        "  not reached configuration srv1 / lsu1 (amazon_raw): ",
        "applied 1 of 3 configurations (1 new, 0 changed, 0 unchanged): 2060001 one or more "
        "invalid arguments\n"},
       {"2060001 one or more invalid arguments: Transfer Drive path [" + d1 +
        "/x] doesn't exist.\n"},
       {"td_srv2_lsu1"}},
      {"an entry over 255 characters",
       good2 + entry("TDC:path", "p", "string", std::string(300, 'x')),
       1,
       {"applied 1 of 2 configurations"},
       {"2060031 out of space: write_config_file_from_buf: Entry [TDC:path] is longer than 255 "
        "characters"},
       {"td_srv2_lsu1"}},
      {"removals of what is not there",
       good2 + drive_removal("amazon_raw|srv1|lsu1|{X}|" + d2 + "-missing"),
       1,
       {"  drive removal amazon_raw|srv1|lsu1|{X}|" + d2 + "-missing: deletes nothing\n",
        "1 removals not carried out: 2 No such file or directory\n"},
       {"2 No such file or directory: the blob's removals: open of directory of [" + d2 +
        "-missing] failed: No such file or directory\n"},
       {"td_srv2_lsu1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r = apply(c.blob);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string& s : c.out) EXPECT_THAT(r.out, HasSubstr(s));
    for (const std::string& s : c.err) EXPECT_THAT(r.err, HasSubstr(s));
    // A row without expected warnings demands a silent stderr; the other rows only ask that their
    // texts occur somewhere in it.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    // Only configuration files are left, whatever the outcome: no lock,
    // temporary or intent record.
    std::vector<std::string> written;
    for (const std::string& name : conf_.list()) {
      EXPECT_EQ(vader::store::classify(name).kind, vader::store::FileKind::kConfiguration) << name;
      written.push_back(name);
    }
    EXPECT_EQ(written, c.written);
    // The rows share conf_, d1 and d2, so each must clean up for the next. A td_id left in d1
    // would make the next row that applies good1 fail, because good1 carries no ID for the drive.
    // Removing a file that was never written is no error, so this also suits rows that created
    // none.
    for (const std::string& name : conf_.list()) fs::remove(conf_.file(name));
    for (const std::string& d : {d1, d2}) fs::remove(d + "/td_id");
  }
}

// The plan runs the store's own code over a picture of the disk: nothing
// changes, and the plan lists exactly what applying then changes.
TEST_F(TdApply, DryRunChangesNothingAndItsPlanIsWhatApplyingDoes) {
  const std::string d1 = drive("d1");
  const std::string d2 = drive("d2");
  const std::string d3 = drive("d3");
  // Before: srv1 with drive d1, srv2 with drive d2.
  std::string setup = config_blob("amazon_raw", "srv1", "lsu1", {d1}) +
                      config_blob("amazon_raw", "srv2", "lsu1", {d2});
  // An ASSERT, since the lines below read the ID files that this apply creates.
  ASSERT_EQ(apply(setup).exit_code, 0);
  // The first 38 characters of td_id serve as the drive's ID. The blob below needs them twice: id1
  // marks d1 as a drive already in use, where a drive without an ID counts as new and collides
  // with its existing ID file, and id2 is part of the key of the drive removal.
  std::string id1 = slurp(d1 + "/td_id").substr(0, 38);
  std::string id2 = slurp(d2 + "/td_id").substr(0, 38);

  // The blob: srv1 changes its mode and gains d3; srv3 is new; d2 leaves
  // srv2, and srv2 itself is removed.
  std::string blob =
      config_blob("amazon_raw", "srv1", "lsu1", {BlobDrive{d1, id1}, BlobDrive{d3}}, 0) +
      config_blob("amazon_crypt", "srv3", "lsu1", std::vector<std::string>{}) +
      drive_removal("amazon_raw|srv2|lsu1|" + id2 + "|" + d2) +
      config_removal("amazon_raw|srv2|lsu1");
  // Maps each path to its content. Taken after the setup, it is the baseline for both dry runs and
  // for the comparison after the real apply.
  const auto before = files_under({conf_.path(), drives_.path()});

  ToolResult plan = run_gatewayctl({"td", "plan", conf_.path(), "-", "--json"}, &blob);
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(files_under({conf_.path(), drives_.path()}), before);
  // The second way to ask for a plan, here as text. The disk must still equal the baseline after
  // it, or the real apply would start from another state than the plan did.
  ToolResult dry = run_gatewayctl({"td", "apply", "--dry-run", conf_.path(), "-"}, &blob);
  EXPECT_EQ(dry.exit_code, 0);
  // One unbroken substring, so the order of the lines is checked too. The mode goes from 1 to 0
  // through the blob's last argument, and tdlist from 1 to 2 because d3 joins d1.
  EXPECT_THAT(dry.out, HasSubstr("plan for " + conf_.path() +
                                 " (nothing is changed):\n"
                                 "  changed configuration srv1 / lsu1 (amazon_raw): " +
                                 file("srv1", "lsu1") +
                                 "\n"
                                 "    TDC:mode 1 -> 0\n"
                                 "    TDC:tdlist 1 -> 2\n"
                                 "    drive 2 added: " +
                                 d3 +
                                 "\n"
                                 "    new drive ID file " +
                                 d3 + "/td_id\n"));
  // srv3 is the new configuration and srv1 the changed one; the 2 removals are drive d2 and
  // configuration srv2.
  EXPECT_THAT(dry.out, HasSubstr("applying would write 2 of 2 configurations (1 new, 1 changed, "
                                 "0 unchanged) and carry out 2 removals: 0 success\n"));
  EXPECT_EQ(files_under({conf_.path(), drives_.path()}), before);

  // Has to follow both dry runs, as this is the first command since the baseline that changes the
  // disk.
  ToolResult done = run_gatewayctl({"td", "apply", conf_.path(), "-", "--json"}, &blob);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  json p = json::parse(plan.out);
  json d = json::parse(done.out);
  EXPECT_TRUE(p["dry_run"]);
  EXPECT_FALSE(d["dry_run"]);
  // The three parts must match exactly between plan and apply; only the dry_run flag is expected
  // to differ.
  EXPECT_EQ(p["configurations"], d["configurations"]);
  EXPECT_EQ(p["removals"], d["removals"]);
  EXPECT_EQ(p["summary"], d["summary"]);

  // What changed on disk is what the plan listed, file by file.
  const auto after = files_under({conf_.path(), drives_.path()});
  std::set<std::string> created;
  std::set<std::string> changed;
  std::set<std::string> deleted;
  // A path missing from the baseline was created, and one with other content was changed. A file
  // with equal content, such as the td_id of d1, lands in no set.
  for (const auto& [path, text] : after) {
    if (before.count(path) == 0) {
      created.insert(path);
    } else if (before.at(path) != text) {
      changed.insert(path);
    }
  }
  for (const auto& [path, text] : before) {
    if (after.count(path) == 0) deleted.insert(path);
  }
  std::set<std::string> planned_created;
  std::set<std::string> planned_changed;
  std::set<std::string> planned_deleted;
  // A configuration's own file counts as created or changed according to its outcome, while its
  // new ID files always count as created. For srv1 that gives one changed file and one created,
  // d3/td_id.
  for (const json& c : p["configurations"]) {
    if (c["outcome"] == "new") planned_created.insert(c["file"].get<std::string>());
    if (c["outcome"] == "changed") planned_changed.insert(c["file"].get<std::string>());
    for (const json& f : c["new_id_files"]) planned_created.insert(f.get<std::string>());
  }
  for (const json& r : p["removals"]) {
    for (const json& f : r["deletes"]) planned_deleted.insert(f.get<std::string>());
  }
  // Set equality works in both directions: a file touched but not planned fails, and so does one
  // planned but not touched.
  EXPECT_EQ(created, planned_created);
  EXPECT_EQ(changed, planned_changed);
  EXPECT_EQ(deleted, planned_deleted);
  // Spelled out so that the comparisons above cannot pass on empty sets. srv3 has no drives and so
  // adds just its own file.
  EXPECT_EQ(planned_created, (std::set<std::string>{file("srv3", "lsu1"), d3 + "/td_id"}));
  EXPECT_EQ(planned_deleted, (std::set<std::string>{file("srv2", "lsu1"), d2 + "/td_id"}));
}

// A plan that the store would refuse exits as applying would, and applying
// then stops at the same configuration.
TEST_F(TdApply, APlanThatWouldBeRefusedExitsAsApplyingDoes) {
  const std::string d1 = drive("d1");
  // Both configurations name d1 without an ID. The first creates d1/td_id, so the second finds it
  // there and is refused.
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", {d1}) +
                     config_blob("amazon_raw", "srv2", "lsu1", {d1});
  ToolResult plan = run_gatewayctl({"td", "plan", conf_.path(), "-", "--json"}, &blob);
  EXPECT_EQ(plan.exit_code, 1);
  // The plan reports the ID file as existing although the disk has none, so the effect of srv1
  // must carry over to the planning of srv2.
  EXPECT_THAT(plan.err, HasSubstr("Transfer Drive ID file [" + d1 + "/td_id] already exists."));
  EXPECT_TRUE(conf_.list().empty());
  EXPECT_FALSE(fs::exists(d1 + "/td_id"));
  ToolResult done = run_gatewayctl({"td", "apply", conf_.path(), "-", "--json"}, &blob);
  EXPECT_EQ(done.exit_code, 1);
  json p = json::parse(plan.out);
  json d = json::parse(done.out);
  EXPECT_EQ(p["configurations"][1]["outcome"], "refused");
  EXPECT_EQ(p["configurations"], d["configurations"]);
  EXPECT_EQ(p["exit_code"], 1);
  // srv1 stays in place: a refusal ends the run but does not undo what was applied before it.
  EXPECT_EQ(conf_.list(), std::vector<std::string>{"td_srv1_lsu1"});
}

TEST_F(TdApply, JsonReportParsesAndCountsWhatWasDone) {
  const std::string d1 = drive("d1");
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", {d1}) +
                     config_blob("amazon_crypt", "srv2", "lsu1", std::vector<std::string>{});
  // rfind picks the tdlist entry of the last configuration, so srv2 loses its end while srv1 stays
  // whole.
  blob.resize(blob.rfind("name=TDC:tdlist"));
  ToolResult r = apply(blob, {"--json"});
  EXPECT_EQ(r.exit_code, 3);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["dir"], conf_.path());
  EXPECT_EQ(doc["exit_code"], 3);
  // The total takes in the incomplete configuration: 2 found, 1 applied and 1 not applied.
  EXPECT_EQ(doc["summary"]["configurations"], 2);
  EXPECT_EQ(doc["summary"]["applied"], 1);
  EXPECT_EQ(doc["summary"]["not_applied"], 1);
  EXPECT_EQ(doc["configurations"][0]["outcome"], "new");
  EXPECT_EQ(doc["configurations"][0]["new_id_files"][0], d1 + "/td_id");
  EXPECT_EQ(doc["configurations"][0]["status"]["code"], 0);
  EXPECT_EQ(doc["configurations"][1]["outcome"], "not applied");
  // The status is null for a configuration that was not applied, whereas the applied one above
  // carries code 0.
  EXPECT_EQ(doc["configurations"][1]["status"], nullptr);
  EXPECT_EQ(doc["warnings"].size(), 1u);
  EXPECT_EQ(doc["stopped_by"], nullptr);
}

// The README's backup: the gathered blob of a directory, applied to another,
// gives the same configurations, and only them; the local cache drive file
// beside them is not a configuration (it never becomes a file "td__").
TEST_F(TdApply, BackupAndRestoreRoundTrips) {
  // A second configuration directory over the same drives. Their ID files exist already when the
  // blob is restored, so the restore handles drives that are not new.
  ScratchDir other;
  const std::string d1 = drive("d1");
  const std::string d2 = drive("d2");
  std::string blob = config_blob("amazon_raw", "srv1", "lsu1", {d1, d2}) +
                     config_blob("amazon_crypt", "srv2", "lsu1", std::vector<std::string>{});
  ASSERT_EQ(apply(blob).exit_code, 0);
  ASSERT_EQ(run_gatewayctl({"cache", "set", conf_.path(), drive("cache")}).exit_code, 0);

  ScratchDir io;
  // Without pipefail the pipeline would report only the status of td apply and hide a failing td
  // list. The option belongs to bash, hence the explicit bash -c. The stderr of td list goes to
  // its own file, to be shown if the test fails.
  std::string pipeline = "set -o pipefail; " +
                         gatewayctl_command({"td", "list", conf_.path(), "--blob"}) + " 2>" +
                         shell_quote(io.file("list.err")) + " | " +
                         gatewayctl_command({"td", "apply", other.path(), "-"}) + " >" +
                         shell_quote(io.file("apply.out")) + " 2>&1";
  // Exit 0 also shows that the gathered blob brings no local cache entries, for td apply would
  // warn about them and exit 3.
  EXPECT_EQ(run_shell("bash -c " + shell_quote(pipeline)), 0)
      << slurp(io.file("list.err")) << slurp(io.file("apply.out"));
  EXPECT_EQ(other.list(), (std::vector<std::string>{"td_srv1_lsu1", "td_srv2_lsu1"}));
  json a = json::parse(run_gatewayctl({"td", "list", conf_.path(), "--json"}).out);
  json b = json::parse(run_gatewayctl({"td", "list", other.path(), "--json"}).out);
  // The file paths differ by directory and are dropped from both documents before the comparison.
  for (json* doc : {&a, &b}) {
    for (json& c : (*doc)["configurations"]) c.erase("file");
  }
  EXPECT_EQ(a["configurations"], b["configurations"]);
  // Keeps two empty or absent lists from passing as equal.
  EXPECT_EQ(a["configurations"].size(), 2u);
}

// A file that the gather cannot read (its lock name is too long) is named,
// and the listing exits 3.
TEST_F(TdApply, ListNamesAFileTheGatherLeftOut) {
  ASSERT_EQ(apply(config_blob("amazon_raw", "srv1", "lsu1", std::vector<std::string>{})).exit_code,
            0);
  // Pads the full path to 254 characters whatever the length of the scratch directory: with a
  // 20-character directory, 20 + 1 + 3 + 230. The directory path must not exceed 250 characters,
  // or the unsigned subtraction wraps around.
  std::string name = "td_" + std::string(250 - conf_.path().size(), 'l');
  conf_.write(name, "TDC:stype=amazon_raw\n");
  ToolResult r = run_gatewayctl({"td", "list", conf_.path()});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_THAT(r.err, HasSubstr("warning: the gather left out " + conf_.file(name) + "\n"));
  EXPECT_THAT(r.out, HasSubstr("srv1"));
  // The filter asks for srv1 alone, so the unreadable file no longer affects the exit code.
  r = run_gatewayctl({"td", "list", conf_.path(), "--filter", "srv1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Progress goes to stderr when it is a terminal, and only then.
TEST_F(TdApply, ProgressIsShownOnATerminalOnly) {
  std::string blob;
  // No drives, hence no ID files, so the same blob can be applied a second time below without a
  // refusal.
  for (int i = 0; i < 8; ++i) {
    blob +=
        config_blob("amazon_raw", "srv" + std::to_string(i), "lsu1", std::vector<std::string>{});
  }
  ToolResult plain = apply(blob);
  ASSERT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.err, "");

  ScratchDir io;
  // In the terminal run standard input is the terminal itself, so the blob is passed as a file.
  io.write("blob", blob);
  int master = -1;
  // The child gets the new terminal as its stdin, stdout and stderr, so the parent reads both
  // output streams, mixed, from master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string program = VADER_GATEWAYCTL_PATH;
    std::string in = io.file("blob");
    std::string dir = conf_.path();
    execl(program.c_str(), program.c_str(), "td", "apply", dir.c_str(), in.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child at once; otherwise a second copy of the
    // test program would carry on from here.
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  // On Linux, reading master fails with EIO once the child has closed its side, so an error is the
  // usual end of output here. Reading comes before waitpid because a child blocked on a full
  // terminal buffer would never exit.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  // The carriage return is part of the expected text, as progress starts from the beginning of the
  // terminal line. Neither text contains a newline, which a terminal normally turns into "\r\n".
  EXPECT_THAT(seen, HasSubstr("\rtd apply: 1 of 8 configurations"));
  EXPECT_THAT(seen, HasSubstr("applied 8 of 8 configurations"));
}

}  // namespace
}  // namespace vader::testing
