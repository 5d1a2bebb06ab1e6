// gatewayctl td apply killed at every file or descriptor system call, then
// run again with the same blob: the second run exits 0 and leaves the
// directories as one uninterrupted run leaves them, with nothing else (no
// temporaries, locks or intent records).
//
// The kill is strace's: a clean run is traced once for the sequence of its
// file and descriptor calls (from the first one that touches the scratch
// directories after the program started; memory mappings left out), and
// for each call of that sequence the command runs
// again with strace sending SIGKILL when it enters that call (the k-th
// invocation of its system call). The IDs that new drives get are drawn
// afresh by every run; trees are compared with every drive ID written as
// "{ID}", and each configuration's IDs are checked against its drives' ID
// files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "tools/blobs.h"
#include "tools/run_tool.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;

struct KillScenario {
  const char* what;
  std::function<void(const std::string& conf, const std::string& drives)> prepare;
  std::function<std::string(const std::string& drives)> blob;
};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string id_text(const std::string& id, const std::string& sserver, const std::string& lsu) {
  return id + "\n" + sserver + "\n" + lsu + "\n";
}

std::string config_text(const std::string& sserver, const std::string& lsu,
                        const std::vector<std::pair<std::string, std::string>>& drives) {
  std::string t = "TDC:stype=amazon_raw\nTDC:sserver=" + sserver + "\nTDC:LSU=" + lsu +
                  "\nTDC:mode=1\nTDC:operation=2\nTDC:state=3\nTDC:networkop=0\n"
                  "TDC:localcachemode=1\nTDC:tdlist=" +
                  std::to_string(drives.size()) + "\n";
  int sequence = 0;
  for (const auto& [id, path] : drives) {
    const std::string n = std::to_string(++sequence);
    t += "TDC:id=" + id + "\nTDC:path=" + path + "\nTDC:tdstate=0\nTDC:sequence=" + n +
         "\nTDC:description=drive" + n + "\n";
  }
  return t;
}

const std::vector<KillScenario>& scenarios() {
  static const std::vector<KillScenario> kScenarios = {
      {"a new configuration with two new drives",
       [](const std::string&, const std::string& drives) {
         fs::create_directories(drives + "/d1");
         fs::create_directories(drives + "/d2");
       },
       [](const std::string& drives) {
         return config_blob("amazon_raw", "srv", "lsu",
                            std::vector<std::string>{drives + "/d1", drives + "/d2"});
       }},
      {"a drive replacement",
       [](const std::string& conf, const std::string& drives) {
         fs::create_directories(drives + "/old");
         fs::create_directories(drives + "/new");
         write_text(drives + "/old/td_id", id_text("{OLD}", "srv", "lsu"));
         write_text(conf + "/td_srv_lsu", config_text("srv", "lsu", {{"{OLD}", drives + "/old"}}));
       },
       [](const std::string& drives) {
         return config_blob("amazon_raw", "srv", "lsu", std::vector<std::string>{drives + "/new"}) +
                drive_removal("amazon_raw|srv|lsu|{OLD}|" + drives + "/old");
       }},
      {"a configuration removal",
       [](const std::string& conf, const std::string& drives) {
         for (const char* d : {"a1", "a2"}) fs::create_directories(drives + "/" + d);
         write_text(drives + "/a1/td_id", id_text("{A1}", "srv", "lsu"));
         write_text(drives + "/a2/td_id", id_text("{A2}", "srv", "lsu"));
         write_text(
             conf + "/td_srv_lsu",
             config_text("srv", "lsu", {{"{A1}", drives + "/a1"}, {"{A2}", drives + "/a2"}}));
       },
       [](const std::string&) { return config_removal("amazon_raw|srv|lsu"); }},
  };
  return kScenarios;
}

class TdApplyKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "strace cannot trace here";
    }
    conf_ = root_.file("conf");
    drives_ = root_.file("drives");
    blob_ = root_.file("blob");
  }

  void reset(const KillScenario& sc) {
    for (const std::string& d : {conf_, drives_}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    sc.prepare(conf_, drives_);
  }

  // Run with a lock budget of 20 ms: a lock that a killed run left costs
  // the next run that, not a minute. (The leak check of a sanitizer build
  // cannot run under strace.)
  static constexpr char kTiming[] =
      "GATEWAYCTL_TEST_LOCK_TIMING=20,2,1000 "
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";
  std::string command() const {
    return gatewayctl_command({"td", "apply", conf_, blob_}) + " </dev/null";
  }
  int apply() const { return run_shell(kTiming + command() + " >/dev/null 2>&1"); }

  // The file and descriptor calls of a clean run from the first that
  // names the scratch directory: each as (system call, its invocation).
  std::vector<std::pair<std::string, int>> traced_calls() const {
    const std::string log = root_.file("trace");
    const std::string traced = std::string(kTiming) + "strace -qq -e trace=%file,%desc -o " +
                               shell_quote(log) + " " + command() + " >/dev/null 2>&1";
    EXPECT_EQ(run_shell(traced), 0);
    std::ifstream in(log);
    std::string line;
    std::map<std::string, int> count;
    std::vector<std::pair<std::string, int>> calls;
    bool started = false;
    static const std::regex kCall("^([a-z0-9_]+)\\(");
    // Memory mappings (and a sanitizer's own pipes) change no file.
    static const std::set<std::string> kSkipped = {"mmap", "munmap", "mprotect", "pipe2"};
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, kCall)) continue;
      const int nth = ++count[m[1]];
      if (m[1] == "execve" || kSkipped.count(m[1]) != 0) continue;
      started |= line.find(root_.path()) != std::string::npos;
      if (started) calls.emplace_back(m[1], nth);
    }
    return calls;
  }

  // The tree with every drive ID as "{ID}", and a check that each
  // configuration's drives carry their listed IDs.
  std::map<std::string, std::string> tree() const {
    static const std::regex kId(
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::map<std::string, std::string> files;
    for (const std::string& root : {conf_, drives_}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory() && !e.is_symlink()) continue;
        std::string bytes = e.is_regular_file() ? slurp(e.path().string()) : "(not a file)";
        if (e.is_regular_file() && fs::hard_link_count(e.path()) > 1) bytes += "(links)";
        files[e.path().string()] = std::regex_replace(bytes, kId, "{ID}");
      }
    }
    const std::string config = conf_ + "/td_srv_lsu";
    if (fs::exists(config)) {
      std::istringstream lines(slurp(config));
      std::string line;
      std::string id;
      while (std::getline(lines, line)) {
        if (line.rfind("TDC:id=", 0) == 0) id = line.substr(7);
        if (line.rfind("TDC:path=", 0) == 0) {
          EXPECT_EQ(slurp(line.substr(9) + "/td_id"), id_text(id, "srv", "lsu")) << line;
        }
      }
    }
    return files;
  }

  ScratchDir root_;
  std::string conf_;
  std::string drives_;
  std::string blob_;
};

TEST_F(TdApplyKillTest, KilledAtEveryCallThenRunAgainEndsInTheCleanStateWithExitZero) {
  for (const KillScenario& sc : scenarios()) {
    SCOPED_TRACE(sc.what);
    write_text(blob_, sc.blob(drives_));
    reset(sc);
    ASSERT_EQ(apply(), 0);
    const auto clean = tree();
    reset(sc);
    const std::vector<std::pair<std::string, int>> calls = traced_calls();
    ASSERT_GT(calls.size(), 10u);
    for (const auto& [call, nth] : calls) {
      SCOPED_TRACE("killed at " + call + " #" + std::to_string(nth));
      reset(sc);
      run_shell(std::string(kTiming) + "strace -qq -o /dev/null -e trace=" + call +
                " -e inject=" + call + ":signal=KILL:when=" + std::to_string(nth) + " " +
                command() + " >/dev/null 2>&1");
      EXPECT_EQ(apply(), 0);
      EXPECT_EQ(tree(), clean);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vader::testing
