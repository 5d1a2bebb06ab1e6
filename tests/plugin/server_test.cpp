// Claim, open, close and server properties against the programmable host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace vader::testing {
namespace {

// Exercises claiming, opening, closing and querying servers while programmable slots stand in for
// the host. A test sets handlers for the host's answers, calls an entry, then checks the status,
// the recorded calls and the log lines. The host sees a server under its expanded name, as
// amazon_raw:bucket1 becomes the text below, while callers keep seeing the name they gave. Tests
// that need a catalogue build on HostTest and initialise the plug-in themselves; the others use
// PluginTest, which has already done so.
constexpr char kAmazonExpanded[] = "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1";
// Radevovidoze differs from the plug-in's own prefix only in its capital letter, so it can be
// claimed through this catalogue but not through the prefix.
constexpr char kCatalogue[] =
    "<?xml version=\"1.0\"?>\n<CloudProviders>\n"
    "  <StorageType name=\"acme_raw\" parent=\"amazon_raw\"/>\n"
    "  <StorageType name=\"Radevovidoze\" parent=\"amazon_raw\"/>\n"
    "</CloudProviders>\n";

// A marker that is compared and not dereferenced. Finding it unchanged proves that the out-handle
// was not written, which a null start could not tell from a null being stored.
ServerHandle* const kUntouched = reinterpret_cast<ServerHandle*>(uintptr_t{0x5a5a});

// ---------------------------------------------------------------- claim

TEST_F(PluginTest, ClaimAcceptsOwnPrefixAndBuiltInTypesOnly) {
  struct Case {
    const char* name;
    uint32_t status;
  };
  // Case counts, since radevovidoze is claimed and Radevovidoze is not, and the part after the
  // colon is optional: amazon_raw alone is enough.
  const Case cases[] = {
      {"radevovidoze", kStatusOk},       {"radevovidoze:x", kStatusOk},
      {"amazon_raw:bucket1", kStatusOk}, {"amazon_raw", kStatusOk},
      {"KT_echo:x", kStatusOk},          {"Radevovidoze:x", kStatusNotClaimed},
      {"nosuch:x", kStatusNotClaimed},   {"", kStatusNotClaimed},
  };
  for (const Case& c : cases) EXPECT_EQ(stspi_claim(c.name), c.status) << c.name;
  EXPECT_EQ(stspi_claim(nullptr), kStatusInvalidArgument);
  EXPECT_TRUE(calls().empty());
}

TEST_F(HostTest, ClaimAcceptsTypesTheCatalogueKnows) {
  ScratchDir dir;
  dir.write("CloudProvider.xml", kCatalogue);
  // The catalogue is written next to the host path first, so it is in place when the plug-in is
  // initialised.
  init_plugin(dir.file("host"));
  EXPECT_EQ(stspi_claim("acme_raw:b"), kStatusOk);
  // Refused in the test above, where no catalogue lists it; the entry in kCatalogue makes the
  // difference.
  EXPECT_EQ(stspi_claim("Radevovidoze:x"), kStatusOk);
  EXPECT_EQ(stspi_claim("nosuch:x"), kStatusNotClaimed);
}

// ---------------------------------------------------------------- open

TEST_F(PluginTest, OpenOpensSessionThenServerUnderTheExpandedName) {
  // The fixture's open() would clear the calls and the log this test inspects, so the handlers are
  // set and the entry is called directly. The handle is therefore not on the closing list and is
  // closed at the end.
  set_handler(kHostOpenSession, writes_handle(1, kSession));
  set_handler(kHostOpenServer, writes_handle(4, kDownstream));
  ServerHandle* server = nullptr;
  ASSERT_EQ(stspi_open_server(ctx(), "amazon_raw:bucket1", 0x1111, 0x2222, &server), kStatusOk);
  ASSERT_NE(server, nullptr);

  ASSERT_EQ(calls().size(), 2u);
  const Call& session = calls()[0];
  EXPECT_EQ(session.slot, kHostOpenSession);
  EXPECT_EQ(session.args[0], addr(ctx()));
  EXPECT_EQ(session.args[1], addr(&server->session));
  const Call& open = calls()[1];
  EXPECT_EQ(open.slot, kHostOpenServer);
  // The session handle written by the first call is the first argument of the second, which is why
  // the session has to be opened first.
  EXPECT_EQ(open.args[0], kSession);
  EXPECT_EQ(open.texts[1], kAmazonExpanded);
  // The two caller values differ, so swapping them on the way to the host would be noticed.
  EXPECT_EQ(open.args[2], 0x1111u);
  EXPECT_EQ(open.args[3], 0x2222u);
  EXPECT_EQ(open.args[4], addr(&server->server));

  EXPECT_EQ(server->full_name, "amazon_raw:bucket1");
  EXPECT_EQ(server->stype, "amazon_raw");
  EXPECT_EQ(server->expanded, kAmazonExpanded);
  EXPECT_EQ(server->session, fake_handle(kSession));
  EXPECT_EQ(server->server, fake_handle(kDownstream));
  EXPECT_EQ(server->ctx, ctx());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"3 gateway: entry stspi_open_server",
                                                   "3 gateway: Server Name = amazon_raw:bucket1",
                                                   "3 gateway: leaving stspi_open_server"}));
  EXPECT_EQ(stspi_close_server(server), kStatusOk);
}

TEST_F(HostTest, OpenExpandsCatalogueTypesByRule) {
  ScratchDir dir;
  dir.write("CloudProvider.xml", kCatalogue);
  init_plugin(dir.file("host"));
  LogCapture log;
  ServerHandle* server = nullptr;
  ASSERT_EQ(stspi_open_server(log.context(), "acme_raw:b", 0, 0, &server), kStatusOk);
  // A catalogue type keeps its full name at the end of the expansion: acme_raw:b ends in
  // amazon:acme_raw:b, whereas the built-in amazon_raw:bucket1 ends in amazon:bucket1.
  ASSERT_EQ(stsapi_standin::calls_of(kHostOpenServer).size(), 1u);
  EXPECT_EQ(stsapi_standin::calls_of(kHostOpenServer)[0].texts[1],
            "KT_throttle:acme_raw:KT_meter:acme_raw:amazon:acme_raw:b");
  EXPECT_EQ(server->stype, "acme_raw");
  stspi_close_server(server);
}

TEST_F(PluginTest, EchoServerOpensAndClosesWithoutTheHost) {
  ServerHandle* server = nullptr;
  ASSERT_EQ(stspi_open_server(ctx(), "KT_echo:anything", 1, 2, &server), kStatusOk);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->expanded, "");
  EXPECT_EQ(server->stype, "KT_echo");
  EXPECT_EQ(server->session, nullptr);
  EXPECT_EQ(server->server, nullptr);
  EXPECT_EQ(stspi_close_server(server), kStatusOk);
  // The two open values 1 and 2 go nowhere, as there is neither a session nor a downstream server
  // to open.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "3 gateway: entry stspi_open_server", "3 gateway: Server Name = KT_echo:anything",
                "3 gateway: leaving stspi_open_server", "3 gateway: entry stspi_close_server",
                "3 gateway: leaving stspi_close_server"}));
}

TEST_F(PluginTest, OpenRefusesOwnNameAndUnknownTypesWithoutFailureLine) {
  // Claiming and opening differ for the plug-in's own name: stspi_claim accepts radevovidoze, yet
  // it cannot be opened as a server.
  for (const char* name : {"radevovidoze", "radevovidoze:x", "nosuch:x"}) {
    log_.clear();
    ServerHandle* server = kUntouched;
    EXPECT_EQ(stspi_open_server(ctx(), name, 0, 0, &server), kStatusNotSupported) << name;
    EXPECT_EQ(server, kUntouched) << name;
    // The log ends with the name line. A refused type gets neither a leaving line nor a level 4
    // failure line, unlike a host failure.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"3 gateway: entry stspi_open_server",
                                        std::string("3 gateway: Server Name = ") + name}));
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(PluginTest, FailedSessionOpenHandsOutTheHandleWithoutSession) {
  set_handler(kHostOpenSession, answers(kStatusSystemCallFailed));
  ServerHandle* server = nullptr;
  EXPECT_EQ(stspi_open_server(ctx(), "amazon_raw:b", 0, 0, &server), kStatusSystemCallFailed);
  // A failed open still yields a handle, and the caller has to close it.
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->session, nullptr);
  // The session failure ends the open at once, so the host is not asked for a server.
  EXPECT_EQ(calls_of(kHostOpenServer).size(), 0u);
  // 2060017 is kStatusSystemCallFailed in decimal, the status the handler answered.
  EXPECT_TRUE(log_.has("gateway: Failed to open a new session, return: 2060017", 4));
  // The leaving line marks success in an open; the failure path returns before it.
  EXPECT_FALSE(log_.has("gateway: leaving stspi_open_server", 3));

  // Nothing was opened, so closing hands nothing to the host's close.
  clear_calls();
  EXPECT_EQ(stspi_close_server(server), kStatusOk);
  EXPECT_TRUE(calls_of(kHostClose).empty());
}

TEST_F(PluginTest, FailedServerOpenKeepsTheSessionForClose) {
  set_handler(kHostOpenSession, writes_handle(1, kSession));
  set_handler(kHostOpenServer, answers(2061234));
  ServerHandle* server = nullptr;
  EXPECT_EQ(stspi_open_server(ctx(), "amazon_raw:b", 0, 0, &server), 2061234u);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->session, fake_handle(kSession));
  EXPECT_EQ(server->server, nullptr);
  EXPECT_TRUE(log_.has("gateway: Failed to open a new session, return: 2061234", 4));
  EXPECT_FALSE(log_.has("gateway: leaving stspi_open_server", 3));

  clear_calls();
  EXPECT_EQ(stspi_close_server(server), kStatusOk);
  // Only the session goes to the host's close. The server field is null and is skipped, so one
  // call is recorded rather than two.
  ASSERT_EQ(calls_of(kHostClose).size(), 1u);
  EXPECT_EQ(calls_of(kHostClose)[0].args[0], kSession);
}

TEST_F(PluginTest, OpenWithoutHostTableReportsNotInit) {
  stsapi_standin::set_table_available(false);
  ServerHandle* server = nullptr;
  EXPECT_EQ(stspi_open_server(ctx(), "amazon_raw:b", 0, 0, &server), sts_notinit());
  // The expected line is built from sts_notinit() at run time, so it follows whatever status that
  // call reports.
  EXPECT_TRUE(log_.has(
      "gateway: Failed to open a new session, return: " + std::to_string(sts_notinit()), 4));
  // Even with no host table a handle comes out, and closing it must work in that state.
  ASSERT_NE(server, nullptr);
  stspi_close_server(server);
}

TEST_F(PluginTest, AbsentArgumentsAnswerInvalidWithoutLogOrHostCall) {
  ServerHandle* server = nullptr;
  sts_server_info record;
  // Opened before the refused calls because open() clears the record and the log. The empty checks
  // at the end then speak for those calls alone.
  ServerHandle* echo = open("KT_echo:x");
  EXPECT_EQ(stspi_open_server(nullptr, "amazon_raw:b", 0, 0, &server), kStatusInvalidArgument);
  EXPECT_EQ(stspi_open_server(ctx(), nullptr, 0, 0, &server), kStatusInvalidArgument);
  EXPECT_EQ(stspi_open_server(ctx(), "amazon_raw:b", 0, 0, nullptr), kStatusInvalidArgument);
  EXPECT_EQ(stspi_close_server(nullptr), kStatusInvalidArgument);
  EXPECT_EQ(stspi_get_server_prop_byname(nullptr, "amazon_raw:b", &record), kStatusInvalidArgument);
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), nullptr, &record), kStatusInvalidArgument);
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), "amazon_raw:b", nullptr), kStatusInvalidArgument);
  EXPECT_EQ(stspi_get_server_prop(nullptr, &record), kStatusInvalidArgument);
  EXPECT_EQ(stspi_get_server_prop(echo, nullptr), kStatusInvalidArgument);
  // Still null after the refused opens: bad arguments are turned down before the out-handle is
  // written.
  EXPECT_EQ(server, nullptr);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log_.lines().empty());
}

// ---------------------------------------------------------------- close

TEST_F(PluginTest, CloseClosesServerThenSessionAndReturnsTheSessionStatus) {
  struct Case {
    uint32_t server_close;
    uint32_t session_close;
    uint32_t result;
    std::vector<std::string> failure_lines;
  };
  // The result follows the session close alone. In the second row the server close fails with
  // 2060017 and the entry still returns 0; in the last row 2061111 is only logged and 2062222 is
  // returned.
  const Case cases[] = {
      {0, 0, 0, {}},
      {2060017, 0, 0, {"3 gateway: Close server handle returned: 2060017"}},
      {0, 2060017, 2060017, {"3 gateway: Close session handle returned: 2060017"}},
      {2061111,
       2062222,
       2062222,
       {"3 gateway: Close server handle returned: 2061111",
        "3 gateway: Close session handle returned: 2062222"}},
  };
  for (const Case& c : cases) {
    ServerHandle* server = open("amazon_raw:b");
    // The entry under test closes this handle, so it must leave the list or TearDown would close
    // it again.
    forget(server);
    // Both closes arrive at the same host slot, so the handler tells them apart by the handle in
    // argument 0.
    set_handler(kHostClose, [&](const Call& call) {
      return call.args[0] == kDownstream ? c.server_close : c.session_close;
    });
    EXPECT_EQ(stspi_close_server(server), c.result);
    std::vector<Call> closes = calls_of(kHostClose);
    // A failing server close does not stop the session close: both calls are made in every row.
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].args[0], kDownstream);
    EXPECT_EQ(closes[0].args[1], 0u);
    EXPECT_EQ(closes[1].args[0], kSession);
    EXPECT_EQ(closes[1].args[1], 0u);
    std::vector<std::string> expected = {"3 gateway: entry stspi_close_server"};
    // Failure lines stand between entry and leaving, server before session. Unlike an open, a
    // close logs its leaving line even after a failure.
    expected.insert(expected.end(), c.failure_lines.begin(), c.failure_lines.end());
    expected.push_back("3 gateway: leaving stspi_close_server");
    EXPECT_EQ(log_lines(), expected);
  }
}

// ---------------------------------------------------------------- properties

TEST_F(PluginTest, OwnNameAndEchoPropertiesAreAnsweredLocally) {
  struct Case {
    const char* name;
    uint32_t word_1024;
  };
  for (const Case& c :
       {Case{"radevovidoze", 16}, Case{"radevovidoze:x", 16}, Case{"KT_echo:x", 0}}) {
    sts_server_info record;
    // The filler makes any byte the entry fails to set visible in the check below.
    std::memset(&record, 0xab, sizeof record);
    EXPECT_EQ(stspi_get_server_prop_byname(ctx(), c.name, &record), kStatusOk);
    EXPECT_STREQ(record.server_name, c.name);
    EXPECT_EQ(record.word_1024, c.word_1024);
    // Every other byte is zero.
    record.word_1024 = 0;
    // Blanks the name, the last part expected to be non-zero. The loop can then demand zeros over
    // the whole record, including the part of server_name behind the text.
    std::memset(record.server_name, 0, std::strlen(c.name));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0) << c.name << " " << i;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(PluginTest, PropertiesAskTheHostUnderTheExpandedNameAndRewriteTheName) {
  constexpr char kHostName[] = "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1";
  sts_server_info record;
  std::memset(&record, 0xab, sizeof record);
  set_handler(kHostServerPropByName, [&](const Call& c) {
    sts_server_info* r = c.ptr<sts_server_info*>(2);
    // The plug-in hands over a cleared record.
    EXPECT_EQ(r->host_reserved_1028[0], 0);
    copy_text(r->server_name, kHostName);
    // A mark far from the name, to show that rewriting the name leaves the rest of the host's
    // answer alone.
    r->host_reserved_1028[100] = 0x42;
    return 0u;
  });
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), "amazon_raw:bucket1", &record), kStatusOk);
  std::vector<Call> asked = calls_of(kHostServerPropByName);
  ASSERT_EQ(asked.size(), 1u);
  const Call& call = asked[0];
  EXPECT_EQ(call.args[0], addr(ctx()));
  EXPECT_EQ(call.texts[1], kAmazonExpanded);
  // The host fills the caller's own record; no copy stands between them.
  EXPECT_EQ(call.args[2], addr(&record));

  EXPECT_STREQ(record.server_name, "amazon_raw:bucket1");
  // Behind the zero the field keeps the host's bytes.
  size_t cut = std::strlen("amazon_raw:bucket1") + 1;
  // The name fills indices 0 to 17 and its zero index 18, so cut is 19. From there the host's text
  // still reads raw:KT_meter:amazon_raw:amazon:bucket1.
  EXPECT_EQ(std::string(record.server_name + cut), std::string(kHostName + cut));
  EXPECT_EQ(record.host_reserved_1028[100], 0x42);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_get_server_prop_byname()",
                                      "3 gateway: Server Name = amazon_raw:bucket1",
                                      "3 gateway: leave stspi_get_server_prop_byname()"}));
}

TEST_F(PluginTest, FailedPropertyRequestLeavesTheHostAnswer) {
  // The host writes a name and then fails, which shows that the plug-in puts the caller's name
  // back only after success.
  set_handler(kHostServerPropByName, [](const Call& c) {
    copy_text(c.ptr<sts_server_info*>(2)->server_name, "downstream");
    return 2061000u;
  });
  sts_server_info record;
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), "amazon_raw:bucket1", &record), 2061000u);
  EXPECT_STREQ(record.server_name, "downstream");
  // The level 4 line takes the place of the leave line.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_get_server_prop_byname()",
                                      "3 gateway: Server Name = amazon_raw:bucket1",
                                      "4 gateway: Failed to pass property request."}));
}

TEST_F(PluginTest, PropertiesOfAnUnknownTypeAreNotSupportedWithTheRecordZeroed) {
  sts_server_info record;
  std::memset(&record, 0xab, sizeof record);
  // The record is cleared even though the type is refused, so a caller finds zeros and not its old
  // contents.
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), "nosuch:x", &record), kStatusNotSupported);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_TRUE(calls().empty());
  // One line fewer than a successful query logs.
  EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(PluginTest, LongServerNamesAreCutTo511Characters) {
  // The 8 characters of the prefix and 592 of filler make 600; 511 are kept and the terminating
  // zero follows them.
  std::string name = "KT_echo:" + std::string(600 - 8, 'n');
  sts_server_info record;
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), name.c_str(), &record), kStatusOk);
  EXPECT_EQ(std::string(record.server_name), name.substr(0, 511));

  // The second half takes the path through the host, where the name is rewritten after the answer.
  // Refilling the record keeps the first result from passing for the second.
  std::memset(&record, 0xab, sizeof record);
  name = "amazon_raw:" + std::string(600 - 11, 'n');
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), name.c_str(), &record), kStatusOk);
  EXPECT_EQ(std::string(record.server_name), name.substr(0, 511));
}

TEST_F(PluginTest, ServerPropOfAHandleAsksAgainByName) {
  ServerHandle* server = open("amazon_raw:bucket1");
  sts_server_info record;
  EXPECT_EQ(stspi_get_server_prop(server, &record), kStatusOk);
  // open() cleared its own calls, so the property request is the only one on record.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].slot, kHostServerPropByName);
  // The entry takes no context; it uses the one stored in the handle when the server was opened.
  EXPECT_EQ(calls()[0].args[0], addr(ctx()));
  EXPECT_EQ(calls()[0].texts[1], kAmazonExpanded);
  EXPECT_STREQ(record.server_name, "amazon_raw:bucket1");
  // This line belongs to the by-name entry, which shows that the handle's query runs through the
  // same path.
  EXPECT_TRUE(log_.has("gateway: leave stspi_get_server_prop_byname()", 3));

  set_handler(kHostServerPropByName, answers(2061000));
  EXPECT_EQ(stspi_get_server_prop(server, &record), 2061000u);
}

TEST_F(PluginTest, PropertiesWithoutHostTableReportNotInit) {
  stsapi_standin::set_table_available(false);
  sts_server_info record;
  EXPECT_EQ(stspi_get_server_prop_byname(ctx(), "amazon_raw:b", &record), sts_notinit());
  // An absent host table is logged with the same text as a request the host refused; the returned
  // status tells them apart.
  EXPECT_TRUE(log_.has("gateway: Failed to pass property request.", 4));
}

}  // namespace
}  // namespace vader::testing
