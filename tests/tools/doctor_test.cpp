// gatewayctl doctor: a configuration directory with one instance of every
// finding, built here, examined without a change, and mended only where
// doctor says it mends. Ages are set with utimensat, never waited for.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "store/lock_holder.h"
#include "support/fixtures.h"
#include "support/unprivileged.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFindings = 3;
constexpr char kSecret[] = "SECRET-TEXT-OF-ROOT";

// A drive ID made of one repeated hex digit.
std::string drive_id(char digit) {
  std::string id = "{";
  for (size_t group : {8, 4, 4, 4, 12}) {
    if (id.size() > 1) id += '-';
    id += std::string(group, digit);
  }
  return id + "}";
}

struct DriveLine {
  std::string id;
  std::string path;
};

// A configuration file's text, as the store's writer lays it out.
std::string config_text(const std::string& sserver, const std::string& lsu,
                        const std::vector<DriveLine>& drives = {}) {
  std::string t = "TDC:stype=amazon_raw\nTDC:sserver=" + sserver + "\nTDC:LSU=" + lsu +
                  "\nTDC:mode=1\nTDC:operation=1\nTDC:state=0\nTDC:networkop=0\n"
                  "TDC:localcachemode=0\nTDC:tdlist=" +
                  std::to_string(drives.size()) + "\n";
  int sequence = 0;
  for (const DriveLine& d : drives) {
    t += "TDC:id=" + d.id + "\nTDC:path=" + d.path +
         "\nTDC:tdstate=0\nTDC:sequence=" + std::to_string(++sequence) +
         "\nTDC:description=drive\n";
  }
  return t;
}

std::string id_text(const std::string& id, const std::string& sserver, const std::string& lsu) {
  return id + "\n" + sserver + "\n" + lsu + "\n";
}

void write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Every name under root: its type, mode, size, times and, for a regular
// file, a checksum of its bytes; for a symlink its target. A directory's
// times change with any name created or deleted in it, even for a moment.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> names;
  auto describe = [](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::string("gone");
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                    " " + std::to_string(st.st_ctim.tv_sec) + "." +
                    std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) d += " " + std::to_string(fnv1a(slurp(p.string())));
    if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(p).string();
    return d;
  };
  names["."] = describe(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names[fs::relative(e.path(), root).string()] = describe(e.path());
  }
  return names;
}

// (ID, subject) of every finding, sorted.
using Found = std::vector<std::pair<std::string, std::string>>;

Found found_in_json(const Json& doc) {
  Found found;
  for (const Json& f : doc.at("findings")) {
    found.emplace_back(f.at("id").get<std::string>(), f.at("subject").get<std::string>());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The rows of the findings table: between its header and the blank line
// after it; columns two blanks or more apart.
Found found_in_table(const std::string& out) {
  Found found;
  size_t at = out.find("SEVERITY  ID");
  if (at == std::string::npos) return found;
  at = out.find('\n', at) + 1;
  static const std::regex kColumns("^(\\S+)  +(\\S+)  +(\\S+)  +.*$");
  while (at < out.size() && out[at] != '\n') {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    std::smatch m;
    if (std::regex_match(line, m, kColumns)) found.emplace_back(m[2], m[3]);
    at = end + 1;
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The directory of an administrator: configurations, their drives, and
// one instance of every finding.
class DoctorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = root_.file("conf");
    drives_ = root_.file("drives");
    fs::create_directory(conf_);
    fs::create_directory(drives_);
  }

  std::string conf(const std::string& name) const { return conf_ + "/" + name; }
  std::string drive(const std::string& name) const { return drives_ + "/" + name; }
  std::string make_drive(const std::string& name, const std::string* id_file_text) {
    std::string d = drive(name);
    fs::create_directory(d);
    if (id_file_text != nullptr) write_file(d + "/td_id", *id_file_text);
    return d;
  }

  // One instance of every finding; expected_ lists them.
  void build_every_finding() {
    // Locks: left behind, in use, and one whose configuration is gone.
    write_file(conf("td_good_lsu1"), config_text("good", "lsu1"));
    write_file(conf("td_good_lsu1_tdlock"), "");
    set_age(conf("td_good_lsu1_tdlock"), 2 * 3600);
    write_file(conf("td_good_lsu2"), config_text("good", "lsu2"));
    write_file(conf("td_good_lsu2_tdlock"), "");
    write_file(conf("td_gone_lsu_tdlock"), "");
    // Temporaries of the atomic replace: an old one and a recent one.
    write_file(conf(kOldTemporary), config_text("good", "lsu1"));
    set_age(conf(kOldTemporary), 3600);
    write_file(conf(kNewTemporary), config_text("good", "lsu2"));
    set_age(conf(kNewTemporary), 60);
    // A drive group with a key the store does not know: not a configuration.
    std::string broken = config_text("broken", "lsu", {{drive_id('F'), drive("ok")}});
    broken.replace(broken.find("TDC:tdstate="), 11, "TDC:bogus");
    write_file(conf("td_broken_lsu"), broken);
    // ("x_y", "z") has its file; a renamed file holds ("x", "y_z"), which
    // forms the same name.
    write_file(conf("td_x_y_z"), config_text("x_y", "z"));
    write_file(conf("td_x_y_z.renamed"), config_text("x", "y_z"));

    // Every problem a drive can have, and one drive without any.
    const std::string ok_id = id_text(drive_id('0'), "drives", "lsu");
    const std::string wrong_id = id_text(drive_id('9'), "drives", "lsu");
    const std::string wrong_owner = id_text(drive_id('7'), "other", "lsu");
    const std::string null_owner = id_text(drive_id('8'), "drives", "lsu");
    make_drive("ok", &ok_id);
    write_file(drive("afile"), "not a directory\n");
    make_drive("noid", nullptr);
    make_drive("symlinked", nullptr);
    const std::string secret = root_.file("secret");
    write_file(secret, std::string(kSecret) + "\n");
    ::chmod(secret.c_str(), 0600);
    ASSERT_EQ(::symlink(secret.c_str(), (drive("symlinked") + "/td_id").c_str()), 0);
    make_drive("fifo", nullptr);
    ASSERT_EQ(::mkfifo((drive("fifo") + "/td_id").c_str(), 0644), 0);
    make_drive("wrongid", &wrong_id);
    make_drive("wrongowner", &wrong_owner);
    make_drive("nullid", &null_owner);
    write_file(conf("td_drives_lsu"), config_text("drives", "lsu",
                                                  {{drive_id('0'), drive("ok")},
                                                   {drive_id('1'), drive("missing")},
                                                   {drive_id('2'), drive("afile")},
                                                   {drive_id('3'), drive("noid")},
                                                   {drive_id('4'), drive("symlinked")},
                                                   {drive_id('5'), drive("fifo")},
                                                   {drive_id('6'), drive("wrongid")},
                                                   {drive_id('7'), drive("wrongowner")},
                                                   {"NULL", drive("nullid")}}));

    // One directory in two configurations (its ID file names the first),
    // and one ID in two configurations, each with a directory of its own.
    const std::string shared = id_text(drive_id('A'), "share", "one");
    const std::string twin1 = id_text(drive_id('B'), "share", "one");
    const std::string twin2 = id_text(drive_id('B'), "share", "two");
    make_drive("shared", &shared);
    make_drive("twin1", &twin1);
    make_drive("twin2", &twin2);
    write_file(conf("td_share_one"),
               config_text("share", "one",
                           {{drive_id('A'), drive("shared")}, {drive_id('B'), drive("twin1")}}));
    write_file(conf("td_share_two"),
               config_text("share", "two",
                           {{drive_id('C'), drive("shared")}, {drive_id('B'), drive("twin2")}}));

    // The local cache drive list: one path that exists, one that does not.
    fs::create_directory(drive("cache"));
    write_file(conf("td_local_cache_drives"), "TDC:ldlist=   2\nTDC:ldrive=" + drive("cache") +
                                                  "\nTDC:ldrive=" + drive("nocache") + "\n");

    expected_ = {
        {"lock-left-behind", conf("td_good_lsu1_tdlock")},
        {"lock-in-use", conf("td_good_lsu2_tdlock")},
        {"lock-without-file", conf("td_gone_lsu_tdlock")},
        {"temporary-left-behind", conf(kOldTemporary)},
        {"temporary-recent", conf(kNewTemporary)},
        {"unreadable", conf("td_broken_lsu")},
        {"name-mismatch", conf("td_x_y_z.renamed")},
        {"name-collision", conf("td_x_y_z")},
        {"drive-missing", drive("missing")},
        {"drive-not-directory", drive("afile")},
        {"id-missing", drive("noid")},
        {"id-not-regular", drive("symlinked")},
        {"id-not-regular", drive("fifo")},
        {"id-mismatch", drive("wrongid")},
        {"id-mismatch", drive("shared")},
        {"id-owner-mismatch", drive("wrongowner")},
        {"id-unassigned", drive("nullid")},
        {"drive-shared-path", drive("shared")},
        {"drive-shared-id", drive_id('B')},
        {"cache-path-missing", drive("nocache")},
    };
    std::sort(expected_.begin(), expected_.end());
  }

  // A directory without a finding: a configuration whose drive carries its
  // own ID file, and a local cache drive that exists.
  void build_clean() {
    const std::string id = id_text(drive_id('D'), "srv", "lsu");
    make_drive("clean", &id);
    fs::create_directory(drive("cache"));
    write_file(conf("td_srv_lsu"), config_text("srv", "lsu", {{drive_id('D'), drive("clean")}}));
    write_file(conf("td_local_cache_drives"),
               "TDC:ldlist=   1\nTDC:ldrive=" + drive("cache") + "\n");
  }

  static constexpr char kOldTemporary[] = ".tdwrite-00112233aabbccdd.tmp";
  static constexpr char kNewTemporary[] = ".tdwrite-0123456789abcdef.tmp";

  ScratchDir root_;
  std::string conf_;
  std::string drives_;
  Found expected_;
};

const Json* finding(const Json& doc, const std::string& id, const std::string& subject) {
  for (const Json& f : doc.at("findings")) {
    if (f.at("id") == id && f.at("subject") == subject) return &f;
  }
  return nullptr;
}

TEST_F(DoctorFixture, ReportsEveryFindingInTheTableAndInJsonAndChangesNothing) {
  build_every_finding();
  const auto before = snapshot(root_.path());

  ToolResult table = run_gatewayctl({"doctor", conf_});
  EXPECT_EQ(table.exit_code, kExitFindings) << table.err;
  EXPECT_EQ(found_in_table(table.out), expected_) << table.out;
  EXPECT_THAT(table.out, HasSubstr("doctor " + conf_ +
                                   ": 7 configuration files, 13 drives: 20 "
                                   "findings (13 errors, 5 warnings, 2 info)\n"));
  EXPECT_THAT(table.out, HasSubstr("\nwhat to do:\n  lock-left-behind: "));
  EXPECT_THAT(table.out, HasSubstr("local cache drives: 2\n  " + drive("cache") + "\n  " +
                                   drive("nocache") + "  (does not exist)\n"));

  ToolResult json = run_gatewayctl({"doctor", conf_, "--json"});
  EXPECT_EQ(json.exit_code, kExitFindings) << json.err;
  const Json doc = Json::parse(json.out);
  EXPECT_EQ(found_in_json(doc), expected_);
  EXPECT_EQ(doc.at("directory"), conf_);
  EXPECT_EQ(doc.at("lock_budget_seconds"), 60);
  EXPECT_EQ(doc.at("configurations"), 7);
  EXPECT_EQ(doc.at("drives"), 13);
  EXPECT_EQ(doc.at("summary"), Json::parse(R"({"findings":20,"error":13,"warning":5,"info":2})"));
  EXPECT_EQ(doc.at("local_cache"), Json({{"present", true},
                                         {"drives",
                                          {{{"path", drive("cache")}, {"exists", true}},
                                           {{"path", drive("nocache")}, {"exists", false}}}}}));
  for (const Json& f : doc.at("findings")) {
    const std::string id = f.at("id");
    // Only what --fix removes is fixable.
    const bool fixable = id == "lock-left-behind" || id == "temporary-left-behind";
    EXPECT_EQ(f.at("fixable").get<bool>(), fixable) << f.dump();
    EXPECT_FALSE(f.at("what_to_do").get<std::string>().empty());
  }

  const Json* lock = finding(doc, "lock-left-behind", conf("td_good_lsu1_tdlock"));
  ASSERT_NE(lock, nullptr);
  EXPECT_GE(lock->at("age_seconds").get<int64_t>(), 2 * 3600);
  EXPECT_LT(lock->at("age_seconds").get<int64_t>(), 2 * 3600 + 60);
  EXPECT_THAT(lock->at("detail").get<std::string>(), HasSubstr("2 h old; no process holds it"));
  const Json* temporary = finding(doc, "temporary-left-behind", conf(kOldTemporary));
  ASSERT_NE(temporary, nullptr);
  EXPECT_EQ(temporary->at("size_bytes"), config_text("good", "lsu1").size());
  EXPECT_GE(temporary->at("age_seconds").get<int64_t>(), 3600);
  const Json* orphan = finding(doc, "lock-without-file", conf("td_gone_lsu_tdlock"));
  ASSERT_NE(orphan, nullptr);
  EXPECT_THAT(orphan->at("detail").get<std::string>(),
              HasSubstr("guards td_gone_lsu, which does not exist"));
  const Json* unreadable = finding(doc, "unreadable", conf("td_broken_lsu"));
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->at("detail"), "read_config_file_to_var: Invalid input");
  const Json* collision = finding(doc, "name-collision", conf("td_x_y_z"));
  ASSERT_NE(collision, nullptr);
  EXPECT_EQ(collision->at("detail"), "formed by \"x\" / \"y_z\" and \"x_y\" / \"z\"");
  EXPECT_EQ(collision->at("configurations").size(), 2u);
  const Json* symlinked = finding(doc, "id-not-regular", drive("symlinked"));
  ASSERT_NE(symlinked, nullptr);
  EXPECT_EQ(symlinked->at("detail"), "possible attack: " + drive("symlinked") +
                                         "/td_id is a symbolic link (drive of drives / lsu)");
  EXPECT_EQ(symlinked->at("drive"), Json({{"path", drive("symlinked")}, {"id", drive_id('4')}}));
  const Json* fifo = finding(doc, "id-not-regular", drive("fifo"));
  ASSERT_NE(fifo, nullptr);
  EXPECT_THAT(fifo->at("detail").get<std::string>(), HasSubstr("is a FIFO, socket or device"));
  const Json* owner = finding(doc, "id-owner-mismatch", drive("wrongowner"));
  ASSERT_NE(owner, nullptr);
  EXPECT_THAT(owner->at("detail").get<std::string>(),
              HasSubstr("holds the ID \"" + drive_id('7') + "\" for \"other\" / \"lsu\""));
  const Json* shared = finding(doc, "drive-shared-path", drive("shared"));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->at("configurations").size(), 2u);

  // What an ID file that is not a regular file points to is never shown.
  EXPECT_THAT(table.out + table.err + json.out + json.err, Not(HasSubstr(kSecret)));

  // A dry run of the fix says what it would remove, and removes nothing.
  ToolResult dry = run_gatewayctl({"doctor", conf_, "--fix", "--dry-run", "--json"});
  EXPECT_EQ(dry.exit_code, kExitFindings) << dry.err;
  const Json plan = Json::parse(dry.out);
  std::set<std::string> would;
  for (const Json& a : plan.at("fix").at("actions")) {
    if (a.at("action") == "would-remove") would.insert(a.at("subject"));
    EXPECT_TRUE(a.at("action") == "would-remove" || a.at("action") == "refused") << a.dump();
  }
  EXPECT_EQ(would, (std::set<std::string>{conf("td_good_lsu1_tdlock"), conf(kOldTemporary)}));

  // Not a byte, name or time changed: no lock file was made, not even for
  // a moment (the directories' times would show it).
  EXPECT_EQ(snapshot(root_.path()), before);
}

TEST_F(DoctorFixture, FixRemovesExactlyTheLockLeftBehindAndTheOldTemporary) {
  build_every_finding();
  auto before = snapshot(root_.path());

  ToolResult r = run_gatewayctl({"doctor", conf_, "--fix"});
  EXPECT_EQ(r.exit_code, kExitFindings) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nfix:\n"));
  EXPECT_THAT(r.out, HasSubstr("mended 2 of 20 findings; 18 are left\n"));
  static const std::regex kRemoved("  removed +\\S+ +(\\S+) ");
  std::set<std::string> removed;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), kRemoved), end; it != end; ++it) {
    removed.insert((*it)[1]);
  }
  EXPECT_EQ(removed, (std::set<std::string>{conf("td_good_lsu1_tdlock"), conf(kOldTemporary)}));
  // What is left to do names only the findings that are left.
  EXPECT_THAT(r.out, Not(HasSubstr("  lock-left-behind: ")));
  EXPECT_THAT(r.out, HasSubstr("  lock-in-use: "));

  // Everything else is as it was, byte for byte; the configuration
  // directory's own times changed with the two names.
  auto after = snapshot(root_.path());
  for (const char* gone : {"conf/td_good_lsu1_tdlock", "conf/.tdwrite-00112233aabbccdd.tmp"}) {
    EXPECT_EQ(before.erase(gone), 1u) << gone;
  }
  before.erase("conf");
  after.erase("conf");
  EXPECT_EQ(after, before);

  // Run again, the two findings are gone and nothing more is removed.
  ToolResult again = run_gatewayctl({"doctor", conf_, "--fix", "--json"});
  EXPECT_EQ(again.exit_code, kExitFindings);
  const Json doc = Json::parse(again.out);
  EXPECT_EQ(doc.at("summary").at("findings"), 18);
  for (const Json& a : doc.at("fix").at("actions")) EXPECT_EQ(a.at("action"), "refused");
}

TEST_F(DoctorFixture, ACleanDirectoryHasNoFindingAndExitsZero) {
  build_clean();
  const auto before = snapshot(root_.path());
  ToolResult r = run_gatewayctl({"doctor", conf_});
  EXPECT_EQ(r.exit_code, kExitDone) << r.out << r.err;
  EXPECT_EQ(r.out, "doctor " + conf_ +
                       ": 1 configuration file, 1 drive: no findings\n\n"
                       "local cache drives: 1\n  " +
                       drive("cache") + "\n");
  ToolResult json = run_gatewayctl({"doctor", conf_, "--json"});
  EXPECT_EQ(json.exit_code, kExitDone);
  const Json doc = Json::parse(json.out);
  EXPECT_TRUE(doc.at("findings").empty());
  EXPECT_EQ(doc.at("summary").at("findings"), 0);
  ToolResult fix = run_gatewayctl({"doctor", conf_, "--fix"});
  EXPECT_EQ(fix.exit_code, kExitDone);
  EXPECT_EQ(snapshot(root_.path()), before);
}

// An old lock file that a running process holds open is an operation in
// progress, not a lock left behind: --fix leaves it.
TEST_F(DoctorFixture, ALockHeldOpenByARunningProcessIsNeverRemoved) {
  write_file(conf("td_srv_lsu"), config_text("srv", "lsu"));
  write_file(conf("td_srv_lsu_tdlock"), "");
  set_age(conf("td_srv_lsu_tdlock"), 3600);
  int held = ::open(conf("td_srv_lsu_tdlock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ToolResult r = run_gatewayctl({"doctor", conf_, "--fix", "--json"});
  ::close(held);
  EXPECT_EQ(r.exit_code, kExitFindings) << r.err;
  const Json doc = Json::parse(r.out);
  const std::string holder = "held open by process " + std::to_string(::getpid());
  ASSERT_EQ(doc.at("findings").size(), 1u);
  EXPECT_EQ(doc.at("findings")[0].at("id"), "lock-left-behind");
  EXPECT_THAT(doc.at("findings")[0].at("detail").get<std::string>(), HasSubstr(holder));
  EXPECT_EQ(doc.at("fix").at("actions")[0].at("action"), "refused");
  EXPECT_EQ(doc.at("fix").at("actions")[0].at("reason"), holder);
  EXPECT_TRUE(fs::exists(conf("td_srv_lsu_tdlock")));
}

TEST_F(DoctorFixture, ADirectoryThatCannotBeOpenedIsAFailure) {
  ToolResult r = run_gatewayctl({"doctor", root_.file("absent")});
  EXPECT_EQ(r.exit_code, kExitFailed);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("No such file or directory: configuration directory [" +
                               root_.file("absent") + "]"));
}

// Usage errors exit 2 before anything is examined, as with every subcommand.
TEST_F(DoctorFixture, UsageErrorsExitTwoAndExamineNothing) {
  write_file(conf("td_srv_lsu_tdlock"), "");
  set_age(conf("td_srv_lsu_tdlock"), 3600);
  const auto before = snapshot(root_.path());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"doctor", conf_, "--dry-run"}, "--dry-run requires --fix"},
      {{"doctor"}, "DIR is required"},
      {{"doctor", conf_, "--fxi"}, "did you mean \"--fix\"?"},
      {{"doctor", conf_, "--fix", "more"}, "more"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(c.args);
    EXPECT_EQ(r.exit_code, kExitUsage) << c.error;
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_THAT(r.err, HasSubstr("gatewayctl doctor: ")) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
  EXPECT_EQ(snapshot(root_.path()), before);
}

// What a user without write access to the directory sees: the same
// findings as root, by the age alone for the locks, and a fix that fails
// without changing anything. The user's part runs in a forked child as
// uid/gid 65534; without root the test is skipped.
TEST_F(DoctorFixture, AUserWithoutWriteAccessExaminesTheDirectory) {
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  build_every_finding();
  // A drive directory only root may open.
  make_drive("private", nullptr);
  ::chmod(drive("private").c_str(), 0700);
  write_file(conf("td_private_lsu"),
             config_text("private", "lsu", {{drive_id('E'), drive("private")}}));
  ::chmod(root_.path().c_str(), 0755);
  const auto before = snapshot(root_.path());

  // The child's results go to a directory it may write.
  ScratchDir out;
  ::chmod(out.path().c_str(), 0777);
  auto as_nobody = [&](const std::vector<std::string>& args, const std::string& name) {
    return run_unprivileged([&] {
      ToolResult r = run_gatewayctl(args);
      write_file(out.file(name), r.out);
      write_file(out.file(name + ".err"), r.err);
      return r.exit_code;
    });
  };
  EXPECT_EQ(as_nobody({"doctor", conf_, "--json"}, "json"), kExitFindings) << out.read("json.err");
  const Json doc = Json::parse(out.read("json"));
  Found expected = expected_;
  expected.emplace_back("drive-unreadable", drive("private"));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found_in_json(doc), expected);
  const Json* unreadable = finding(doc, "drive-unreadable", drive("private"));
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->at("detail"), "Permission denied (drive of private / lsu)");
  const Json* lock = finding(doc, "lock-left-behind", conf("td_good_lsu1_tdlock"));
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->at("fixable").get<bool>());

  EXPECT_EQ(as_nobody({"doctor", conf_, "--fix", "--dry-run"}, "dry"), kExitFindings);
  EXPECT_THAT(out.read("dry"), HasSubstr("would mend 2 of 21 findings"));
  // The removal itself is the directory owner's.
  EXPECT_EQ(as_nobody({"doctor", conf_, "--fix"}, "fix"), kExitFailed);
  EXPECT_THAT(out.read("fix.err"), HasSubstr("doctor: cannot remove " +
                                             conf("td_good_lsu1_tdlock") + ": Permission denied"));
  EXPECT_THAT(out.read("fix"), HasSubstr("  failed "));
  EXPECT_THAT(out.read("json") + out.read("dry") + out.read("fix"), Not(HasSubstr(kSecret)));
  EXPECT_EQ(snapshot(root_.path()), before);
}

// A lock that names the process that made it is stale as soon as that
// process has ended, however young it is (the store's waiters take it over
// at once); one whose maker still runs is in use.
TEST(DoctorLocks, ALockWhoseMakerHasEndedIsLeftBehindAtOnce) {
  ScratchDir dir;
  const std::string conf = dir.path();
  write_file(conf + "/td_srv_lsu1", config_text("srv", "lsu1"));
  write_file(conf + "/td_srv_lsu2", config_text("srv", "lsu2"));
  vader::platform::ProcessIdentity self;
  ASSERT_EQ(vader::platform::default_env().own_process(&self), 0);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  vader::platform::ProcessIdentity gone = self;
  gone.pid = ended;
  write_file(conf + "/td_srv_lsu1_tdlock", vader::store::format_lock_record(gone));
  write_file(conf + "/td_srv_lsu2_tdlock", vader::store::format_lock_record(self));

  ToolResult r = run_gatewayctl({"doctor", conf, "--json"});
  const Json doc = Json::parse(r.out);
  const Json* stale = finding(doc, "lock-left-behind", conf + "/td_srv_lsu1_tdlock");
  ASSERT_NE(stale, nullptr) << r.out;
  EXPECT_THAT(stale->at("detail").get<std::string>(),
              HasSubstr("made by process " + std::to_string(ended) + ", which has ended"));
  const Json* held = finding(doc, "lock-in-use", conf + "/td_srv_lsu2_tdlock");
  ASSERT_NE(held, nullptr) << r.out;
  EXPECT_THAT(held->at("detail").get<std::string>(),
              HasSubstr("made by process " + std::to_string(self.pid) + ";"));

  ToolResult fix = run_gatewayctl({"doctor", conf, "--fix"});
  EXPECT_THAT(fix.out, HasSubstr("the process that made it has ended"));
  EXPECT_FALSE(fs::exists(conf + "/td_srv_lsu1_tdlock"));
  EXPECT_TRUE(fs::exists(conf + "/td_srv_lsu2_tdlock"));
}

}  // namespace
}  // namespace vader::testing

namespace vader::testing {
namespace {

// An operation stopped between its first new ID file and its configuration
// file leaves its intent record: doctor says what finishing or rolling it
// back does (only ID files that still hold the recorded ID, storage server
// and LSU go), changes nothing without --fix, and --fix does it. A record
// is never taken for a configuration; a file named like one that is no
// record is never acted upon. ID files that a stopped writer left empty or
// partial are reported.
TEST_F(DoctorFixture, InterruptedOperationsAndIncompleteIdFiles) {
  const std::string kept_id = id_text(drive_id('1'), "srv", "lsu");
  const std::string orphan_id = id_text(drive_id('2'), "srv", "lsu");
  const std::string foreign_id = id_text(drive_id('3'), "other", "lsu");
  const std::string torn = drive_id('4') + "\nsrv\n";
  const std::string empty;
  const std::string kept = make_drive("kept", &kept_id);
  const std::string orphan = make_drive("orphan", &orphan_id);
  const std::string foreign = make_drive("foreign", &foreign_id);
  make_drive("torn", &torn);
  make_drive("empty", &empty);
  write_file(orphan + "/.tdwrite-00000000000000aa.tmp", orphan_id);
  write_file(conf("td_srv_lsu"), config_text("srv", "lsu",
                                             {{drive_id('1'), kept},
                                              {drive_id('4'), drive("torn")},
                                              {drive_id('5'), drive("empty")}}));
  write_file(conf(".tdintent-td_srv_lsu"),
             "TDINTENT:1\nconfig=td_srv_lsu\nsserver=srv\nlsu=lsu\n"
             "create=" +
                 drive_id('1') + "|.tdwrite-00000000000000bb.tmp|" + kept +
                 "\n"
                 "create=" +
                 drive_id('2') + "|.tdwrite-00000000000000aa.tmp|" + orphan +
                 "\n"
                 "create=" +
                 drive_id('3') + "|.tdwrite-00000000000000cc.tmp|" + foreign + "\nend\n");
  write_file(conf(".tdintent-td_bad_x"), "not a record\n");
  const auto before = snapshot(root_.path());

  ToolResult r = run_gatewayctl({"doctor", conf_, "--json"});
  EXPECT_EQ(r.exit_code, kExitFindings) << r.err;
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(found_in_json(doc), (Found{{"id-incomplete", drive("empty")},
                                       {"id-incomplete", drive("torn")},
                                       {"intent-left-behind", conf(".tdintent-td_srv_lsu")},
                                       {"intent-unreadable", conf(".tdintent-td_bad_x")}}));
  EXPECT_EQ(doc.at("configurations"), 1);
  const Json* left = finding(doc, "intent-left-behind", conf(".tdintent-td_srv_lsu"));
  ASSERT_NE(left, nullptr);
  const std::string detail = left->at("detail");
  EXPECT_THAT(detail,
              HasSubstr("would remove the temporary " + orphan + "/.tdwrite-00000000000000aa.tmp"));
  EXPECT_THAT(detail, HasSubstr("would keep (the configuration lists it) " + kept + "/td_id"));
  EXPECT_THAT(detail, HasSubstr("would roll back (delete) " + orphan + "/td_id"));
  EXPECT_THAT(detail, HasSubstr("would leave alone (not the recorded drive's) " + foreign));
  EXPECT_TRUE(left->at("fixable").get<bool>());
  EXPECT_EQ(snapshot(root_.path()), before);
  // td list shows the configuration alone.
  ToolResult list = run_gatewayctl({"td", "list", conf_});
  EXPECT_EQ(list.exit_code, kExitDone) << list.err;
  EXPECT_THAT(list.out, HasSubstr("configurations in " + conf_ + ": 1\n"));

  ToolResult fix = run_gatewayctl({"doctor", conf_, "--fix"});
  EXPECT_EQ(fix.exit_code, kExitFindings) << fix.out << fix.err;
  EXPECT_FALSE(fs::exists(conf(".tdintent-td_srv_lsu")));
  EXPECT_FALSE(fs::exists(orphan + "/td_id"));
  EXPECT_FALSE(fs::exists(orphan + "/.tdwrite-00000000000000aa.tmp"));
  EXPECT_EQ(slurp(kept + "/td_id"), kept_id);
  EXPECT_EQ(slurp(foreign + "/td_id"), foreign_id);
  EXPECT_TRUE(fs::exists(conf(".tdintent-td_bad_x")));
  EXPECT_FALSE(fs::exists(conf(".tdintent-td_srv_lsu_tdlock")));
}

}  // namespace
}  // namespace vader::testing
