// Derived server handles and the server pass-throughs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace vader::testing {
namespace {

// Checks how a server handle is derived from an open one and how the forwarding entries reach the
// host. The fixture supplies server_, whose downstream handle is kDownstream, and echo_, which has
// none, and leaves the call record and the log empty. A test programs a host slot, calls an entry
// and then reads back what the host was asked. Derived handles are not on the fixture's closing
// list, so the tests close them themselves.
constexpr uint64_t kDerived = 0xde71;

class ServerForwardTest : public TwoServerTest {};

TEST_F(ServerForwardTest, DeriveAsksTheHostForADownstreamServerOfItsOwn) {
  set_handler(kHostDeriveServer, writes_handle(4, kDerived));
  ServerHandle* derived = nullptr;
  ASSERT_EQ(stspi_derive_server(server_, 7, 8, 9, &derived), kStatusOk);
  ASSERT_NE(derived, nullptr);
  ASSERT_NE(derived, server_);
  ASSERT_EQ(calls().size(), 1u);
  const Call& call = calls()[0];
  EXPECT_EQ(call.slot, kHostDeriveServer);
  EXPECT_EQ(call.args[0], kDownstream);
  EXPECT_EQ(call.args[1], 7u);
  EXPECT_EQ(call.args[2], 8u);
  EXPECT_EQ(call.args[3], 9u);
  // The host gets the address of the field inside the new handle, so its answer lands there
  // directly.
  EXPECT_EQ(call.args[4], addr(&derived->server));
  EXPECT_EQ(derived->server, fake_handle(kDerived));
  EXPECT_EQ(derived->session, nullptr);
  EXPECT_EQ(derived->ctx, server_->ctx);
  EXPECT_EQ(derived->full_name, server_->full_name);
  EXPECT_EQ(derived->stype, server_->stype);
  EXPECT_EQ(derived->expanded, server_->expanded);
  EXPECT_TRUE(log_.lines().empty());

  // Closing the source leaves the derived handle whole; closing the derived
  // handle closes only its own downstream server (it has no session).
  forget(server_);
  EXPECT_EQ(stspi_close_server(server_), kStatusOk);
  // Drops the closes made for the source, so the count below covers the derived handle alone.
  clear_calls();
  // Read after the source is closed: the name must not depend on the source's storage.
  EXPECT_EQ(derived->full_name, "amazon_raw:bucket1");
  EXPECT_EQ(stspi_close_server(derived), kStatusOk);
  std::vector<Call> closes = calls_of(kHostClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].args[0], kDerived);
}

TEST_F(ServerForwardTest, FailedDeriveStillHandsOutTheHandle) {
  set_handler(kHostDeriveServer, answers(kStatusSystemCallFailed));
  ServerHandle* derived = nullptr;
  EXPECT_EQ(stspi_derive_server(server_, 0, 0, 0, &derived), kStatusSystemCallFailed);
  ASSERT_NE(derived, nullptr);
  // answers() writes no handle, so this null is what the plug-in put there before asking the host.
  EXPECT_EQ(derived->server, nullptr);
  clear_calls();
  EXPECT_EQ(stspi_close_server(derived), kStatusOk);
  EXPECT_TRUE(calls().empty());

  stsapi_standin::set_table_available(false);
  // derived still holds the address of the closed handle, so the close below relies on the entry
  // storing a new one even when it fails.
  EXPECT_EQ(stspi_derive_server(server_, 0, 0, 0, &derived), sts_notinit());
  stsapi_standin::set_table_available(true);
  stspi_close_server(derived);
}

TEST_F(ServerForwardTest, DeriveOnEchoMakesAnotherEchoServer) {
  ServerHandle* derived = nullptr;
  ASSERT_EQ(stspi_derive_server(echo_, 1, 2, 3, &derived), kStatusOk);
  EXPECT_EQ(derived->server, nullptr);
  EXPECT_EQ(derived->session, nullptr);
  EXPECT_EQ(derived->stype, "KT_echo");
  LsuListHandle* list = nullptr;
  ASSERT_EQ(stspi_open_lsu_list(derived, nullptr, &list), kStatusOk);
  unsigned char entry[8];
  EXPECT_EQ(stspi_list_lsu(list, entry), kStatusNoMoreEntries);
  EXPECT_EQ(stspi_close_lsu_list(list), kStatusOk);
  EXPECT_EQ(stspi_close_server(derived), kStatusOk);
  // Covers the whole life of the derived echo server: deriving, listing and both closes stay
  // inside the plug-in.
  EXPECT_TRUE(calls().empty());
}

TEST_F(ServerForwardTest, DeriveWithAbsentArgumentsCallsNothing) {
  ServerHandle* derived = nullptr;
  EXPECT_EQ(stspi_derive_server(nullptr, 0, 0, 0, &derived), kStatusInvalidArgument);
  EXPECT_EQ(stspi_derive_server(server_, 0, 0, 0, nullptr), kStatusInvalidArgument);
  EXPECT_EQ(derived, nullptr);
  EXPECT_TRUE(calls().empty());
}

TEST_F(ServerForwardTest, PassThroughsPutTheDownstreamServerInPlace) {
  // Made-up addresses that are only compared: the entries have to hand them on unread.
  void* p1 = reinterpret_cast<void*>(uintptr_t{0xb1});
  void* p2 = reinterpret_cast<void*>(uintptr_t{0xb2});
  struct Case {
    const char* entry;
    int host_slot;
    std::function<uint32_t(ServerHandle*)> call;
    std::vector<uint64_t> args;
  };
  // The number in an entry's name is not that of its host slot: stspi_forward_server_12 goes to
  // kHostServer37, while stspi_forward_server_37 goes to kHostServer45. The table pins each
  // pairing and the argument order.
  const Case cases[] = {
      {"stspi_forward_server_12",
       kHostServer37,
       [&](ServerHandle* s) { return stspi_forward_server_12(s, p1); },
       {kDownstream, addr(p1)}},
      {"stspi_forward_server_37",
       kHostServer45,
       [&](ServerHandle* s) { return stspi_forward_server_37(s, p1, p2); },
       {kDownstream, addr(p1), addr(p2)}},
      {"stspi_forward_server_49",
       kHostServer62,
       [&](ServerHandle* s) { return stspi_forward_server_49(s, p1, 0xcafe, p2); },
       {kDownstream, addr(p1), 0xcafe, addr(p2)}},
      {"stspi_forward_server_50",
       kHostServer114,
       [&](ServerHandle* s) { return stspi_forward_server_50(s, p1, p2, 0xbeef); },
       {kDownstream, addr(p1), addr(p2), 0xbeef}},
  };
  for (const Case& c : cases) {
    clear_calls();
    // The status is built from the slot number, so an answer that came from another slot or was
    // replaced on the way would show.
    set_handler(c.host_slot, answers(2060000u + c.host_slot));
    EXPECT_EQ(c.call(server_), 2060000u + c.host_slot) << c.entry;
    ASSERT_EQ(calls().size(), 1u) << c.entry;
    EXPECT_EQ(calls()[0].slot, c.host_slot) << c.entry;
    ASSERT_EQ(calls()[0].nargs, static_cast<int>(c.args.size())) << c.entry;
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(calls()[0].args[i], c.args[i]) << c.entry << " " << i;
    }
    clear_calls();
    // Without a downstream server the entry succeeds and does nothing; a null handle is an error
    // instead.
    EXPECT_EQ(c.call(echo_), kStatusOk) << c.entry;
    EXPECT_EQ(c.call(nullptr), kStatusInvalidArgument) << c.entry;
    EXPECT_TRUE(calls().empty()) << c.entry;

    stsapi_standin::set_table_available(false);
    EXPECT_EQ(c.call(server_), sts_notinit()) << c.entry;
    stsapi_standin::set_table_available(true);
  }
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace vader::testing
