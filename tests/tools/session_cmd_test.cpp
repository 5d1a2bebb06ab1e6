// gatewayctl session: a whole host session through the built shared object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "downstream.h"
#include "support/fixtures.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs gatewayctl session as a child process and checks its text or JSON output, its exit code and
// what it leaves on disk. The first tests follow complete sessions, the next ones failures and
// refusals, then come the rules for the store directory and the catalogue copy, and last the log
// lines and a closed output pipe. Paths such as the temporary store's are read from the output
// with line_after and then looked up on disk. This expanded name serves twice: as text expected in
// the output and, through downstream_component, as the name of the server's directory in the
// store.
constexpr char kExpanded[] = "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1";

// The value printed after "label" up to the end of its line.
std::string line_after(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  // A missing label gives an empty string, so callers that go on to test for a path's absence
  // check for empty first.
  if (at == std::string::npos) return "";
  at += label.size();
  // On a last line without a newline, find returns npos. The length is then huge, and substr cuts
  // it to the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

TEST(SessionCommand, WritesReadsAndComparesThroughTheLoadedPlugin) {
  ScratchDir store;
  // Three full chunks and a short one.
  const uint64_t size = 3 * 65536 + 17;
  ToolResult r = run_gatewayctl({"session", "amazon_raw:bucket1", "--store", store.path(), "--size",
                                 std::to_string(size), "--chunk", "64KiB"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The entry table the session used is the loaded shared object's, and the
  // plug-in's host library is the build's stand-in.
  std::string table_in = line_after(r.out, "entry table at ");
  // Drops the table's address and keeps the path after " in ".
  table_in = table_in.substr(table_in.find(" in ") + 4);
  // Compares the files themselves, not the spelling of their paths, so a symbolic link or a
  // relative path to the same object passes.
  EXPECT_TRUE(fs::equivalent(table_in, VADER_PLUGIN_PATH)) << table_in;
  EXPECT_TRUE(fs::equivalent(line_after(r.out, "host:    "), VADER_STSAPI_PATH)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("claim amazon_raw:bucket1: 0 success"));
  EXPECT_THAT(r.out, HasSubstr("host 103 open session"));
  EXPECT_THAT(r.out,
              HasSubstr(std::string("open server                ") + kExpanded + " -> 0 success"));
  EXPECT_THAT(r.out, HasSubstr("server properties: 0 success  server name amazon_raw:bucket1"));
  EXPECT_THAT(r.out, HasSubstr("host 120 write image                -> 0 success  (x4)"));
  EXPECT_THAT(r.out, HasSubstr("host 110 read image                 -> 0 success  (x4)"));
  EXPECT_THAT(r.out, HasSubstr("MiB/s"));
  EXPECT_THAT(r.out, HasSubstr("compare: 196625 bytes read back equal the 196625 bytes written"));
  EXPECT_THAT(r.out, HasSubstr("list LSU: 1 listed: lsu1;"));
  EXPECT_THAT(r.out, HasSubstr("list image: 1 listed: image1 (196625 bytes);"));
  EXPECT_THAT(r.out, HasSubstr("terminate: 0 success"));
  EXPECT_THAT(r.out, Not(HasSubstr("handles left open")));

  // The image is on disk under the expanded name, with every byte written;
  // a given store stays.
  fs::path image = fs::path(store.path()) / "servers" /
                   stsapi_standin::downstream_component(kExpanded) / "lsu1" / "image1";
  // Must hold before the size is read, because file_size throws for a missing file.
  ASSERT_TRUE(fs::is_regular_file(image));
  EXPECT_EQ(fs::file_size(image), size);
  EXPECT_THAT(r.out, HasSubstr("kept"));
}

TEST(SessionCommand, TemporaryStoreIsRemovedUnlessKept) {
  ToolResult r = run_gatewayctl({"session", "amazon_raw:b", "--size", "4096"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string store = line_after(r.out, "store:   ");
  // The line goes on after the path, so the path ends at the first space.
  store = store.substr(0, store.find(' '));
  // An empty path does not exist either, so without this check the next one would pass even if no
  // store line had been printed.
  ASSERT_FALSE(store.empty());
  EXPECT_FALSE(fs::exists(store));

  r = run_gatewayctl({"session", "amazon_raw:b", "--size", "4096", "--keep"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  store = line_after(r.out, "store:   ");
  store = store.substr(0, store.find(' '));
  EXPECT_TRUE(fs::is_directory(fs::path(store) / "servers"));
  std::error_code ec;
  // With --keep the tool leaves the directory behind, so the test deletes it. The error_code
  // overload keeps a failed deletion from throwing.
  fs::remove_all(store, ec);
}

TEST(SessionCommand, EchoServerIsAnsweredByThePluginAlone) {
  ScratchDir store;
  ToolResult r = run_gatewayctl(
      {"session", "KT_echo:x", "--store", store.path(), "--size", "3000", "--chunk", "1000"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The host calls numbered 102 and 120 must not appear. An ordinary session does print host 120
  // for its image writes, so their absence shows that the plug-in passed nothing on.
  EXPECT_THAT(r.out, Not(HasSubstr("host 102")));
  EXPECT_THAT(r.out, Not(HasSubstr("host 120")));
  EXPECT_THAT(r.out, HasSubstr("ioctl GET_CONFIG: 0 success"));
  EXPECT_THAT(r.out, HasSubstr("compare: skipped"));
}

TEST(SessionCommand, GlobalServerShowsTheCatalogueTypes) {
  ScratchDir dir;
  dir.write("CloudProvider.xml",
            "<?xml version=\"1.0\"?><CloudProviders>"
            "<StorageType name=\"acme_raw\" parent=\"amazon_raw\"/>"
            "<StorageType name=\"acme_secure\" parent=\"amazon_crypt\"/>"
            "</CloudProviders>");
  ToolResult r = run_gatewayctl({"session", "cloud_global:x", "--store", dir.file("store"),
                                 "--catalogue", dir.file("CloudProvider.xml"), "--size", "10"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The two names have 8 and 11 characters, and two further bytes make up the 21.
  EXPECT_THAT(r.out, HasSubstr("ioctl GET_SUPPORTED_STYPES: 0 success  21 bytes\n"
                               "    acme_raw\n    acme_secure\n"));
}

TEST(SessionCommand, FailuresGiveTheStatusWordingAndANonZeroExit) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The rows fail at different stages: the claim, opening a server whose name is claimed, loading
  // the plug-in, checking the arguments and reading the catalogue.
  const Case cases[] = {
      {{"session", "nosuch:x"},
       "2060009 object not claimed by a plug-in: the plug-in does not claim nosuch:x"},
      {{"session", "radevovidoze:x"}, "2060016 operation not supported: open server failed"},
      {{"session", "amazon_raw:b", "--plugin", "/nonexistent/libvaderavovoririz.so"},
       "cannot load the plug-in /nonexistent/libvaderavovoririz.so"},
      {{"session", "amazon_raw:b", "--chunk", "0"},
       "gatewayctl session: --chunk must be at least 1 byte"},
      {{"session", "amazon_raw:b", "--catalogue", "/nonexistent/CloudProvider.xml"},
       "2 No such file or directory: catalogue file [/nonexistent/CloudProvider.xml]"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_gatewayctl(c.args);
    // Only a non-zero exit is required here. The wording on standard error tells the failures
    // apart.
    EXPECT_NE(r.exit_code, 0) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[1];
  }
  // After a refused claim the plug-in is still terminated.
  ToolResult r = run_gatewayctl({"session", "nosuch:x"});
  EXPECT_THAT(r.out, HasSubstr("terminate: 0 success"));
}

// Sizes take SI and IEC units; the JSON summary tells what was moved.
TEST(SessionCommand, SizesWithUnitsAndTheJsonSummary) {
  ToolResult r =
      run_gatewayctl({"session", "amazon_raw:b", "--size", "1MB", "--chunk", "300kB", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["summary"]["write"]["bytes"], 1000000);
  // 1000000 bytes in chunks of 300000 are three full calls and one of 100000.
  EXPECT_EQ(doc["summary"]["write"]["calls"], 4);
  EXPECT_EQ(doc["summary"]["read"]["bytes"], 1000000);
  EXPECT_EQ(doc["summary"]["compare"], "equal");
  // The rate depends on the machine, so only its type is checked.
  EXPECT_TRUE(doc["summary"]["write"]["mib_per_s"].is_number());
  EXPECT_EQ(doc["exit_code"], 0);
  EXPECT_TRUE(doc["store_removed"]);
  // Looks on disk as well, so store_removed is not taken at its word.
  EXPECT_FALSE(fs::exists(doc["store"].get<std::string>()));
  EXPECT_EQ(doc["plugin"], VADER_PLUGIN_PATH);
  ASSERT_FALSE(doc["steps"].empty());
  EXPECT_EQ(doc["steps"][1]["step"], "claim amazon_raw:b");
  EXPECT_EQ(doc["steps"].back()["step"], "terminate");

  r = run_gatewayctl({"session", "amazon_raw:b", "--size", "2KiB", "--chunk", "1KiB", "--json"});
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["summary"]["write"]["bytes"], 2048);
  // An exact multiple of the chunk size makes no extra empty call: 2048 / 1024 is 2.
  EXPECT_EQ(doc["summary"]["write"]["calls"], 2);
}

// An image that does not fit the store's file system is refused before
// anything is written, and the temporary store goes.
TEST(SessionCommand, ASizeThatDoesNotFitIsRefusedFirst) {
  // 1000TB is 10^15 bytes, the figure the message must spell out.
  ToolResult r = run_gatewayctl({"session", "amazon_raw:b", "--size", "1000TB"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err,
              HasSubstr("2060031 out of space: an image of 1000000000000000 bytes does not fit: "
                        "the file system of "));
  EXPECT_THAT(r.err, HasSubstr(" bytes free\n"));
  std::string store = line_after(r.out, "store:   ");
  store = store.substr(0, store.find(' '));
  ASSERT_FALSE(store.empty());
  EXPECT_FALSE(fs::exists(store));
  // The store is named in the output before the refusal, but the plug-in's init call must not
  // appear, which shows that the check comes before the session starts.
  EXPECT_THAT(r.out, Not(HasSubstr("stspi_init")));
}

// --- The store ----------------------------------------------------------------

mode_t mode_of(const std::string& path) {
  // Uses lstat, so a symbolic link would report its own mode and not its target's. If the call
  // fails, the zeroed struct makes the result 0 and the failure is recorded. EXPECT is needed
  // because ASSERT cannot be used in a function that returns a value.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  return st.st_mode & 07777;
}

// A new store is made private; nothing above it is made; a directory that is
// not the caller's own, or that others can write, is refused before the
// session starts.
TEST(SessionCommand, StoreIsTheCallersOwnOrRefused) {
  ScratchDir dir;
  ToolResult r =
      run_gatewayctl({"session", "amazon_raw:b", "--store", dir.file("new"), "--size", "10"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The tool made this directory itself, so 0700 is its choice and not the test's.
  EXPECT_EQ(mode_of(dir.file("new")), 0700u);

  // The modes are set by chmod afterwards because the umask would take bits away from a mode given
  // at creation.
  fs::create_directory(dir.file("shared"));
  ::chmod(dir.file("shared").c_str(), 0777);
  fs::create_directory(dir.file("group"));
  ::chmod(dir.file("group").c_str(), 0770);
  fs::create_directory(dir.file("foreign"));
  // Giving a directory to another user needs privileges, normally root. Without them the test
  // stops here.
  ASSERT_EQ(::chown(dir.file("foreign").c_str(), 65534, 65534), 0);
  // The link points to the private store accepted above, so being a link is the only reason left
  // to refuse it.
  fs::create_directory_symlink(dir.file("new"), dir.file("link"));
  dir.write("file", "x");
  struct Case {
    std::string store;
    std::string err;
  };
  const Case cases[] = {
      {dir.file("missing/store"), "2 No such file or directory: cannot make the store [" +
                                      dir.file("missing/store") +
                                      "]: its parent directory does not exist"},
      {"/nonexistent/x", "its parent directory does not exist"},
      {dir.file("shared"), "can be written by others (mode 0777)"},
      {dir.file("group"), "can be written by others (mode 0770)"},
      {dir.file("foreign"), "belongs to user 65534; a store must be the caller's own"},
      {dir.file("link"), "is a symbolic link"},
      {dir.file("file"), "20 Not a directory: store [" + dir.file("file") + "] is not a directory"},
  };
  for (const Case& c : cases) {
    r = run_gatewayctl({"session", "amazon_raw:b", "--store", c.store, "--size", "10"});
    EXPECT_EQ(r.exit_code, 1) << c.store;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.store;
    EXPECT_THAT(r.out, Not(HasSubstr("stspi_init"))) << c.store;
  }
  // Neither the store nor its missing parent may be left behind by a refusal.
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  EXPECT_FALSE(fs::exists("/nonexistent"));
  // The refusal must also come before anything is put into the directory.
  EXPECT_TRUE(fs::is_empty(dir.file("shared")));
  EXPECT_TRUE(fs::is_empty(dir.file("foreign")));
}

// Symbolic links planted at the downstream's own names in a store of the
// caller's own: what they point to (root-only files and directories) is
// neither written, truncated, chmodded nor deleted, and the call returns at
// once, whether the session refuses the link or replaces it.
TEST(SessionCommand, LinksPlantedInTheStoreAreNeverFollowed) {
  // The links have to sit at exactly the path the session will use, so the directory name is
  // computed with the downstream's own function.
  const std::string server = stsapi_standin::downstream_component(kExpanded);
  struct Case {
    std::string link;  // in the store
    bool to_dir;       // the victim is a directory (else a file)
  };
  const Case cases[] = {
      {"servers", true},
      {"sessions/1", true},
      {"servers/" + server, true},
      {"servers/" + server + "/lsu1", true},
      {"servers/" + server + "/lsu1/image1", false},
      {"host/CloudProvider.xml", false},
      {"host", true},
  };
  for (const Case& c : cases) {
    ScratchDir victim;
    victim.write("secret", "root only\n");
    ::chmod(victim.file("secret").c_str(), 0600);
    ::chmod(victim.path().c_str(), 0700);
    ScratchDir dir;
    dir.write("CloudProvider.xml", "<?xml version=\"1.0\"?><CloudProviders/>");
    const std::string store = dir.file("store");
    // Creates the whole path and then removes its last part, which leaves every parent in place
    // and the final name free for the link. For servers/<name>/lsu1 that means real servers and
    // <name> directories and a link called lsu1. The store is then set to 0700, since one that
    // others can write would be refused before the link was ever reached.
    fs::create_directories(fs::path(store) / c.link);
    fs::remove(fs::path(store) / c.link);
    ::chmod(store.c_str(), 0700);
    const std::string target = c.to_dir ? victim.path() : victim.file("secret");
    fs::create_symlink(target, fs::path(store) / c.link);

    auto start = std::chrono::steady_clock::now();
    ToolResult r =
        run_gatewayctl({"session", "amazon_raw:bucket1", "--store", store, "--size", "64KiB",
                        "--chunk", "4KiB", "--catalogue", dir.file("CloudProvider.xml")});
    // A generous limit that only tells a prompt return from a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.link;
    // 141 is 128 + 13, the status of a process ended by SIGPIPE. Any other exit code is accepted,
    // as the session may either refuse the link or replace it.
    EXPECT_NE(r.exit_code, 141) << c.link;
    // Exactly one name must remain: a missing one means a deletion through the link, an extra one
    // means that something was created through it.
    EXPECT_EQ(victim.list(), std::vector<std::string>{"secret"}) << c.link << r.out;
    EXPECT_TRUE(victim.read("secret") == "root only\n") << c.link;
    EXPECT_EQ(mode_of(victim.file("secret")), 0600u) << c.link;
    // The directory's own mode counts too, because the session sets modes on directories it makes.
    EXPECT_EQ(mode_of(victim.path()), 0700u) << c.link;
  }
}

// With a store given, an existing catalogue copy (of an earlier run) is
// replaced by a new private file.
TEST(SessionCommand, CatalogueCopyIsANewPrivateFile) {
  ScratchDir dir;
  dir.write("CloudProvider.xml",
            "<?xml version=\"1.0\"?><CloudProviders>"
            "<StorageType name=\"acme_raw\" parent=\"amazon_raw\"/></CloudProviders>");
  const std::string store = dir.file("store");
  // The first run creates the store and the copy, and the second finds both already there. The
  // mode must be 0600 each time.
  for (int run = 0; run < 2; ++run) {
    ToolResult r = run_gatewayctl({"session", "cloud_global:x", "--store", store, "--catalogue",
                                   dir.file("CloudProvider.xml"), "--size", "10"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("    acme_raw\n"));
    EXPECT_EQ(mode_of(store + "/host/CloudProvider.xml"), 0600u);
  }
  // Reuses the store of the successful runs, so the catalogue argument is the only thing that can
  // be refused. 21 is EISDIR.
  ToolResult r = run_gatewayctl(
      {"session", "cloud_global:x", "--store", store, "--catalogue", dir.path(), "--size", "10"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("21 Is a directory: catalogue file [" + dir.path() + "]"));
  // A FIFO given as the catalogue is refused at once, not waited on.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  r = run_gatewayctl({"session", "cloud_global:x", "--store", store, "--catalogue",
                      dir.file("fifo"), "--size", "10"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("22 Invalid argument: catalogue file [" + dir.file("fifo") + "]"));
}

// --- Output ---------------------------------------------------------------------

// Every step of --json carries its own log lines, the list steps included;
// none shows under the step after it.
TEST(SessionCommand, JsonStepsCarryTheirOwnLogLines) {
  ToolResult r = run_gatewayctl(
      {"session", "amazon_raw:b", "--size", "8KiB", "--chunk", "4KiB", "--log", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  // Keeps the test from passing without having checked anything: if no step logged stspi_list_lsu,
  // the comparison inside the loop would never run.
  bool saw_list = false;
  for (const nlohmann::json& step : doc["steps"]) {
    // step is const, and reading a missing key of a const json object is undefined, so the key
    // must be known to exist before the loop below uses it.
    ASSERT_TRUE(step.contains("log")) << step["step"];
    const std::string name = step["step"];
    for (const nlohmann::json& line : step["log"]) {
      const std::string text = line;
      if (text.find("stspi_list_lsu") != std::string::npos) {
        EXPECT_EQ(name, "list LSU") << text;
        saw_list = true;
      }
    }
    // rfind with position 0 tests for a prefix without searching the rest of the name.
    if (name.rfind("write ", 0) == 0) {
      // 8KiB in chunks of 4KiB are two writes, and their equal log lines are folded into one with
      // a count.
      EXPECT_EQ(step["log"][0], "log 3  gateway: entry stspi_write_image  (x2)");
    }
  }
  EXPECT_TRUE(saw_list);
}

// A reader that goes away (head, grep -q) ends the command as SIGPIPE would,
// silently, and its temporary directories (a session's store, the scratch
// host directory of types) go with it.
TEST(SessionCommand, ClosedPipeLeavesNoTemporaryDirectory) {
  // Serves as TMPDIR for the commands, so any temporary directory they leave behind shows up in
  // its listing.
  ScratchDir tmp;
  struct Case {
    std::vector<std::string> args;
    const char* reader;
  };
  // 2MiB in chunks of 4KiB are 512 writes, so there is plenty of session left after the first line
  // of output.
  const std::vector<std::string> session = {"session", "amazon_raw:b", "--size",
                                            "2MiB",    "--chunk",      "4KiB"};
  const Case cases[] = {
      {session, "head -n 1"},
      {session, "grep -q '^store:'"},
      {{"types"}, "head -c 1"},
  };
  for (const Case& c : cases) {
    // Whether the tool is still writing when the reader leaves depends on timing, so each case is
    // run several times.
    for (int i = 0; i < 5; ++i) {
      // The error file lies beside the directory, not in it, so that the listing can be empty.
      // PIPESTATUS[0] passes on the tool's exit status instead of the reader's; it is a bash
      // feature, hence the explicit bash -c below.
      std::string cmd = "TMPDIR=" + shell_quote(tmp.path()) + " " + gatewayctl_command(c.args) +
                        " 2>" + shell_quote(tmp.path() + ".err") + " | " + c.reader +
                        " >/dev/null; exit ${PIPESTATUS[0]}";
      int rc = run_shell("bash -c " + shell_quote(cmd));
      // 141 means that SIGPIPE ended the tool, and 0 that it had finished writing before the
      // reader closed the pipe.
      EXPECT_TRUE(rc == 141 || rc == 0) << c.args[0] << " " << c.reader << " " << rc;
      EXPECT_TRUE(tmp.list().empty()) << c.args[0] << " " << c.reader;
      EXPECT_EQ(slurp(tmp.path() + ".err"), "") << c.args[0] << " " << c.reader;
    }
  }
  // This file is outside the scratch directory, so it is deleted by name.
  fs::remove(tmp.path() + ".err");
}

}  // namespace
}  // namespace vader::testing
