// Fixture of the plug-in suite: an initialised plug-in on the programmable
// host, a host context that captures log lines, and helpers to open servers
// and to name LSUs on them.
#ifndef VADER_TESTS_PLUGIN_PLUGIN_FIXTURE_H_
#define VADER_TESTS_PLUGIN_PLUGIN_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "plugin/entries.h"
#include "stsapi_standin.h"
#include "support/fixtures.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {

using stsapi_standin::Call;
using stsapi_standin::calls;
using stsapi_standin::calls_of;
using stsapi_standin::clear_calls;
using stsapi_standin::set_handler;

template <typename T>
inline uint64_t addr(T* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

inline sts_handle_t fake_handle(uint64_t value) {
  return reinterpret_cast<sts_handle_t>(static_cast<uintptr_t>(value));
}

// A handler that writes handle into the out-handle argument i and answers
// status.
inline stsapi_standin::Handler writes_handle(int i, uint64_t handle, uint32_t status = 0) {
  return [=](const Call& c) {
    *c.ptr<sts_handle_t*>(i) = fake_handle(handle);
    return status;
  };
}

inline stsapi_standin::Handler answers(uint32_t status) {
  return [=](const Call&) { return status; };
}

class PluginTest : public HostTest {
 protected:
  // Downstream handles the host hands out for the standard server.
  static constexpr uint64_t kSession = 0x5e55;
  static constexpr uint64_t kDownstream = 0xd5;

  void SetUp() override {
    HostTest::SetUp();
    init_plugin();
  }

  void TearDown() override {
    for (ServerHandle* s : open_servers_) stspi_close_server(s);
    HostTest::TearDown();
  }

  sts_host_context* ctx() { return log_.context(); }

  // Opens name with the host answering kSession and kDownstream; the host's
  // record of calls and the log are cleared afterwards. Closed at the end of
  // the test unless the test closes it (then call forget()).
  ServerHandle* open(const std::string& name) {
    set_handler(kHostOpenSession, writes_handle(1, kSession));
    set_handler(kHostOpenServer, writes_handle(4, kDownstream));
    ServerHandle* server = nullptr;
    EXPECT_EQ(stspi_open_server(ctx(), name.c_str(), 1, 2, &server), kStatusOk);
    set_handler(kHostOpenSession, nullptr);
    set_handler(kHostOpenServer, nullptr);
    if (server != nullptr) open_servers_.push_back(server);
    clear_calls();
    log_.clear();
    return server;
  }

  void forget(ServerHandle* server) {
    for (auto it = open_servers_.begin(); it != open_servers_.end(); ++it) {
      if (*it == server) {
        open_servers_.erase(it);
        return;
      }
    }
  }

  // An LSU reference on server named name, with non-zero bytes behind the
  // name's zero: those bytes belong to the reference too.
  static sts_lsu_ref lsu_ref(ServerHandle* server, const char* name = "lsu1") {
    sts_lsu_ref ref;
    std::memset(&ref, 0x7e, sizeof ref);
    ref.server = server;
    copy_text(ref.lsu_name, name);
    return ref;
  }

  // Lines as "<level> <text>".
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const LogLine& l : log_.lines()) out.push_back(std::to_string(l.level) + " " + l.text);
    return out;
  }

  LogCapture log_;

 private:
  std::vector<ServerHandle*> open_servers_;
};

// The two kinds of server most tests compare: one with a downstream server
// (amazon_raw:bucket1) and a "KT_echo" one without.
class TwoServerTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    server_ = open("amazon_raw:bucket1");
    echo_ = open("KT_echo:x");
  }
  ServerHandle* server_ = nullptr;
  ServerHandle* echo_ = nullptr;
};

}  // namespace vader::testing

#endif  // VADER_TESTS_PLUGIN_PLUGIN_FIXTURE_H_
