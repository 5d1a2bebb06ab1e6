// LSU entries: what reaches the host, what comes back, and the log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace vader::testing {
namespace {

// The tests use two servers from the base fixture: server_ has a downstream server behind it,
// while echo_ has none and has to be answered without the host.
class LsuTest : public TwoServerTest {};

// The downstream reference the host saw during its call: the downstream
// server handle and every byte of the name.
void expect_downstream_ref(const sts_lsu_ref& seen, const sts_lsu_ref& caller, uint64_t server) {
  EXPECT_EQ(addr(seen.server), server);
  EXPECT_EQ(std::memcmp(seen.lsu_name, caller.lsu_name, sizeof seen.lsu_name), 0);
}

// ---------------------------------------------------------------- properties

TEST_F(LsuTest, PropertiesGoDownstreamAndCarryThePluginServerName) {
  sts_lsu_ref ref = lsu_ref(server_);
  sts_lsu_info record;
  // A non-zero fill shows which bytes the call really wrote; the zeros expected behind the server
  // name cannot be left over from set-up.
  std::memset(&record, 0xcd, sizeof record);
  sts_lsu_ref seen{};
  set_handler(kHostLsuPropByName, [&](const Call& c) {
    // The reference is copied while the host call runs, because the plugin passes a record of its
    // own that need not outlive the call.
    seen = *c.ptr<sts_lsu_ref*>(0);
    sts_lsu_info* r = c.ptr<sts_lsu_info*>(1);
    r->host_reserved[0] = 0x11;
    // The host fills in its long downstream name. The plugin has to replace it afterwards with the
    // name the caller opened, without leaving a tail of the longer text behind.
    copy_text(r->server_name, "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1");
    return 0u;
  });
  EXPECT_EQ(stspi_get_lsu_prop_byname(&ref, &record), kStatusOk);
  std::vector<Call> asked = calls_of(kHostLsuPropByName);
  ASSERT_EQ(asked.size(), 1u);
  // The reference must be a different record, since it carries another server handle and the
  // caller's must not be altered. The property record, by contrast, is the caller's own, so the
  // host's other fields arrive without copying.
  EXPECT_NE(asked[0].args[0], addr(&ref));
  EXPECT_EQ(asked[0].args[1], addr(&record));
  expect_downstream_ref(seen, ref, kDownstream);

  EXPECT_EQ(record.host_reserved[0], 0x11);
  EXPECT_STREQ(record.server_name, "amazon_raw:bucket1");
  for (size_t i = std::strlen("amazon_raw:bucket1"); i < sizeof record.server_name; ++i) {
    ASSERT_EQ(record.server_name[i], 0) << i;
  }
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_get_lsu_prop_byname",
                                      "3 gateway: leaving stspi_get_lsu_prop_byname"}));
}

// The server name is written whatever the host answers, so a caller finds it after a failure too.
// The failure line goes out at level 3 here, while the list and close failures use level 4.
TEST_F(LsuTest, FailedPropertiesStillCarryTheServerName) {
  sts_lsu_ref ref = lsu_ref(server_);
  sts_lsu_info record{};
  set_handler(kHostLsuPropByName, answers(kStatusSystemCallFailed));
  EXPECT_EQ(stspi_get_lsu_prop_byname(&ref, &record), kStatusSystemCallFailed);
  EXPECT_STREQ(record.server_name, "amazon_raw:bucket1");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "3 gateway: entry stspi_get_lsu_prop_byname",
                             "3 gateway: Failed to get lsu prop by name, error code = 2060017",
                             "3 gateway: leaving stspi_get_lsu_prop_byname"}));
}

// With no downstream server the call succeeds without the host and fills in the name field alone,
// padded with zeros. The other fields keep what the caller had there, so they must not be taken as
// results.
TEST_F(LsuTest, EchoPropertiesWriteOnlyTheServerNameField) {
  sts_lsu_ref ref = lsu_ref(echo_);
  sts_lsu_info record;
  std::memset(&record, 0xcd, sizeof record);
  EXPECT_EQ(stspi_get_lsu_prop_byname(&ref, &record), kStatusOk);
  EXPECT_TRUE(calls().empty());
  for (unsigned char b : record.host_reserved) EXPECT_EQ(b, 0xcd);
  EXPECT_STREQ(record.server_name, "KT_echo:x");
  for (size_t i = std::strlen("KT_echo:x"); i < sizeof record.server_name; ++i) {
    ASSERT_EQ(record.server_name[i], 0) << i;
  }
}

// The name has 8 + 592 = 600 characters and the field 512 bytes: 511 characters are kept and the
// last byte becomes the terminator, which the 0xcd fill proves was written.
TEST_F(LsuTest, LongServerNamesAreCutTo511CharactersAndAZero) {
  std::string name = "KT_echo:" + std::string(600 - 8, 'q');
  ServerHandle* server = open(name);
  sts_lsu_ref ref = lsu_ref(server);
  sts_lsu_info record;
  std::memset(&record, 0xcd, sizeof record);
  EXPECT_EQ(stspi_get_lsu_prop_byname(&ref, &record), kStatusOk);
  EXPECT_EQ(std::string(record.server_name, 511), name.substr(0, 511));
  EXPECT_EQ(record.server_name[511], 0);
}

// ---------------------------------------------------------------- lists

TEST_F(LsuTest, ListOpensStepsAndClosesTheDownstreamList) {
  constexpr uint64_t kList = 0x1157;
  // The host stores its list handle through argument 2, which is the list member of the plugin's
  // own handle. Later steps and the close pass that value on.
  set_handler(kHostOpenLsuList, writes_handle(2, kList));
  int left = 2;
  // Succeeds twice and then reports the end, so three steps make three host calls; the plugin does
  // not count entries itself.
  set_handler(kHostListLsu, [&](const Call&) { return left-- > 0 ? 0u : kStatusNoMoreEntries; });
  int marker = 0;
  LsuListHandle* list = nullptr;
  ASSERT_EQ(stspi_open_lsu_list(server_, &marker, &list), kStatusOk);
  ASSERT_NE(list, nullptr);
  std::vector<Call> opened = calls_of(kHostOpenLsuList);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].args[0], kDownstream);
  EXPECT_EQ(opened[0].args[1], addr(&marker));
  EXPECT_EQ(opened[0].args[2], addr(&list->list));

  unsigned char entry[64];
  EXPECT_EQ(stspi_list_lsu(list, entry), kStatusOk);
  EXPECT_EQ(stspi_list_lsu(list, entry), kStatusOk);
  EXPECT_EQ(stspi_list_lsu(list, entry), kStatusNoMoreEntries);
  std::vector<Call> listed = calls_of(kHostListLsu);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].args[0], kList);
  EXPECT_EQ(listed[0].args[1], addr(entry));

  // The downstream list is closed through the host's general close slot, with its handle and a
  // second argument of 0.
  EXPECT_EQ(stspi_close_lsu_list(list), kStatusOk);
  std::vector<Call> closed = calls_of(kHostClose);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].args[0], kList);
  EXPECT_EQ(closed[0].args[1], 0u);
  // Reaching the end is logged at level 3 as a normal event and gets no failure line, although the
  // status is not OK.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "3 gateway: entry stspi_open_lsu_list", "3 gateway: leaving stspi_open_lsu_list",
                "3 gateway: entry stspi_list_lsu", "3 gateway: leaving stspi_list_lsu",
                "3 gateway: entry stspi_list_lsu", "3 gateway: leaving stspi_list_lsu",
                "3 gateway: entry stspi_list_lsu", "3 gateway: End of lsu list",
                "3 gateway: leaving stspi_list_lsu", "3 gateway: entry stspi_close_lsu_list",
                "3 gateway: leaving stspi_close_lsu_list"}));
}

// Stepping and closing hand the host's status back unchanged and log failures at level 4. Clearing
// the log before each call keeps its lines apart from the earlier ones.
TEST_F(LsuTest, ListStatusesComeBackUnchangedWithTheirLines) {
  LsuListHandle* list = nullptr;
  ASSERT_EQ(stspi_open_lsu_list(server_, nullptr, &list), kStatusOk);
  set_handler(kHostListLsu, answers(kStatusSystemCallFailed));
  unsigned char entry[8];
  log_.clear();
  EXPECT_EQ(stspi_list_lsu(list, entry), kStatusSystemCallFailed);
  EXPECT_TRUE(log_.has("gateway: Failed to call list lsu, error code = 2060017", 4));

  set_handler(kHostClose, answers(2061000));
  log_.clear();
  EXPECT_EQ(stspi_close_lsu_list(list), 2061000u);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"3 gateway: entry stspi_close_lsu_list",
                                      "4 gateway: Failed to close lsu list, error code = 2061000",
                                      "3 gateway: leaving stspi_close_lsu_list"}));
}

// Even a failed open hands out a handle, and the caller has to close it. It has no downstream
// list, so stepping reports the end at once and closing succeeds, both without the host.
TEST_F(LsuTest, FailedListOpenHandsOutAnEmptyList) {
  set_handler(kHostOpenLsuList, answers(2061000));
  LsuListHandle* list = nullptr;
  EXPECT_EQ(stspi_open_lsu_list(server_, nullptr, &list), 2061000u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "3 gateway: entry stspi_open_lsu_list",
                             "3 gateway: Failed to open a new lsu list, error code = 2061000",
                             "3 gateway: leaving stspi_open_lsu_list"}));
  unsigned char entry[8];
  EXPECT_EQ(stspi_list_lsu(list, entry), kStatusNoMoreEntries);
  EXPECT_EQ(stspi_close_lsu_list(list), kStatusOk);
  EXPECT_EQ(calls().size(), 1u);  // only the failed open
}

// The echo server's list behaves like the one from a failed open, except that the open itself
// succeeds. The end of the list comes from the plugin here, and the line for it is not logged.
TEST_F(LsuTest, EchoListIsEmptyWithoutTheHost) {
  LsuListHandle* list = nullptr;
  ASSERT_EQ(stspi_open_lsu_list(echo_, nullptr, &list), kStatusOk);
  unsigned char entry[8];
  EXPECT_EQ(stspi_list_lsu(list, entry), kStatusNoMoreEntries);
  EXPECT_EQ(stspi_close_lsu_list(list), kStatusOk);
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(log_.has("gateway: End of lsu list", 3));
  EXPECT_TRUE(log_.has("gateway: leaving stspi_list_lsu", 3));
}

// ---------------------------------------------------------------- create, delete

TEST_F(LsuTest, CreateHandsOutAHeapCellTheHostWritesInto) {
  char description[] = "new lsu";
  set_handler(kHostCreateLsu, [](const Call& c) {
    // The cell must already be zero when the host sees it. If the host fails without writing, the
    // caller then reads 0 and not a random number.
    EXPECT_EQ(*c.ptr<uint64_t*>(2), 0u);
    *c.ptr<uint64_t*>(2) = 0x42;
    return 0u;
  });
  uint64_t* cell = nullptr;
  EXPECT_EQ(stspi_create_lsu(server_, description, &cell), kStatusOk);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(*cell, 0x42u);
  std::vector<Call> created = calls_of(kHostCreateLsu);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].args[0], kDownstream);
  EXPECT_EQ(created[0].args[1], addr(description));
  // The host writes straight into the cell that the caller receives; no value is copied
  // afterwards.
  EXPECT_EQ(created[0].args[2], addr(cell));
  std::free(cell);  // the caller's to release with free()

  set_handler(kHostCreateLsu, answers(2061000));
  // Reset to null so that the check below proves that the failing call handed out a new cell. The
  // caller must free that one as well, and the failure shows in the status alone, as no line is
  // logged for it.
  cell = nullptr;
  log_.clear();
  EXPECT_EQ(stspi_create_lsu(server_, description, &cell), 2061000u);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(*cell, 0u);
  std::free(cell);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"3 gateway: entry stspi_create_lsu",
                                                   "3 gateway: leaving stspi_create_lsu"}));
}

TEST_F(LsuTest, EchoCreateAndDeleteDoNothing) {
  char description[] = "d";
  // A marker address that is compared but not read. Creating on the echo server reports success
  // without setting the output, so a caller should preset its pointer to null before it relies on
  // it or frees it.
  uint64_t* const kUntouched = reinterpret_cast<uint64_t*>(uintptr_t{0x5a5a});
  uint64_t* cell = kUntouched;
  EXPECT_EQ(stspi_create_lsu(echo_, description, &cell), kStatusOk);
  EXPECT_EQ(cell, kUntouched);
  sts_lsu_ref ref = lsu_ref(echo_);
  EXPECT_EQ(stspi_delete_lsu(&ref), kStatusOk);
  EXPECT_TRUE(calls().empty());
}

// Deleting hands the host a reference of the plugin's own and returns the host's status as it is.
// The caller's record is neither changed nor released, wherever it lives.
TEST_F(LsuTest, DeleteForwardsTheDownstreamReferenceAndLeavesTheCallersRecord) {
  // On the stack: freeing it would abort the test.
  sts_lsu_ref ref = lsu_ref(server_, "doomed");
  const sts_lsu_ref before = ref;
  sts_lsu_ref seen{};
  set_handler(kHostDeleteLsu, [&](const Call& c) {
    seen = *c.ptr<sts_lsu_ref*>(0);
    return 2061000u;
  });
  EXPECT_EQ(stspi_delete_lsu(&ref), 2061000u);
  expect_downstream_ref(seen, ref, kDownstream);
  EXPECT_EQ(std::memcmp(&ref, &before, sizeof ref), 0);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"3 gateway: entry stspi_delete_lsu",
                                                   "3 gateway: leaving stspi_delete_lsu"}));

  // A record from the heap stays the caller's too.
  sts_lsu_ref* heap = new sts_lsu_ref(ref);
  set_handler(kHostDeleteLsu, nullptr);
  EXPECT_EQ(stspi_delete_lsu(heap), kStatusOk);
  EXPECT_EQ(std::memcmp(heap, &before, sizeof ref), 0);
  delete heap;
}

// ---------------------------------------------------------------- pass-throughs

TEST_F(LsuTest, PassThroughsForwardTheDownstreamReferenceAndPointers) {
  // Describes one entry and what it should cause downstream: the host slot and the number of
  // pointers that follow the reference.
  struct Case {
    const char* entry;
    int host_slot;
    int pointers;
    uint32_t (*call)(sts_lsu_ref*, void*, void*);
  };
  // The lambdas give both entries one signature, so a single loop can test them. The second one
  // drops the pointer its entry does not take.
  const Case cases[] = {
      {"stspi_forward_lsu_17", kHostLsu52, 2,
       [](sts_lsu_ref* r, void* a, void* b) { return stspi_forward_lsu_17(r, a, b); }},
      {"stspi_forward_lsu_38", kHostLsu74, 1,
       [](sts_lsu_ref* r, void* a, void*) { return stspi_forward_lsu_38(r, a); }},
  };
  int first = 0;
  int second = 0;
  for (const Case& c : cases) {
    clear_calls();
    sts_lsu_ref ref = lsu_ref(server_);
    sts_lsu_ref seen{};
    set_handler(c.host_slot, [&](const Call& call) {
      seen = *call.ptr<sts_lsu_ref*>(0);
      // The status is built from the slot number, so each case expects a different value and a
      // mix-up of slots would show.
      return 2060000u + c.host_slot;
    });
    EXPECT_EQ(c.call(&ref, &first, &second), 2060000u + c.host_slot) << c.entry;
    ASSERT_EQ(calls().size(), 1u) << c.entry;
    const Call& call = calls()[0];
    EXPECT_EQ(call.slot, c.host_slot) << c.entry;
    // The argument count is the reference plus the pointers, so 3 for the first case and 2 for the
    // second. The second pointer is checked just where it was passed.
    EXPECT_EQ(call.nargs, 1 + c.pointers) << c.entry;
    EXPECT_EQ(call.args[1], addr(&first)) << c.entry;
    if (c.pointers == 2) {
      EXPECT_EQ(call.args[2], addr(&second)) << c.entry;
    }
    expect_downstream_ref(seen, ref, kDownstream);

    // Without a downstream server nothing is called.
    clear_calls();
    sts_lsu_ref echo_ref = lsu_ref(echo_);
    EXPECT_EQ(c.call(&echo_ref, &first, &second), kStatusOk) << c.entry;
    EXPECT_TRUE(calls().empty()) << c.entry;
    // A null reference is an error, while a server without a downstream side, just above, is a
    // success.
    EXPECT_EQ(c.call(nullptr, &first, &second), kStatusInvalidArgument) << c.entry;
  }
  // These entries write no log lines at all, not even the entry and leaving lines that the others
  // have.
  EXPECT_TRUE(log_.lines().empty());
}

// ---------------------------------------------------------------- arguments, no host

TEST_F(LsuTest, AbsentArgumentsAnswerInvalidWithoutLogOrHostCall) {
  sts_lsu_ref ref = lsu_ref(server_);
  sts_lsu_ref no_server = lsu_ref(nullptr);
  sts_lsu_info record;
  LsuListHandle* list = nullptr;
  uint64_t* cell = nullptr;
  char description[] = "d";
  unsigned char entry[8];
  // A real list is opened first, so that the call with a null entry fails for that reason alone.
  // Its traces are then cleared, because the checks below expect no calls and no lines.
  ASSERT_EQ(stspi_open_lsu_list(server_, nullptr, &list), kStatusOk);
  clear_calls();
  log_.clear();

  // The calls run in the order written, as braces guarantee, so the index printed on a failure
  // finds the call in this list. Each one has a single argument at fault, or a reference whose
  // server is null.
  const uint32_t results[] = {
      stspi_get_lsu_prop_byname(nullptr, &record),
      stspi_get_lsu_prop_byname(&ref, nullptr),
      stspi_get_lsu_prop_byname(&no_server, &record),
      stspi_open_lsu_list(server_, nullptr, nullptr),
      stspi_open_lsu_list(nullptr, nullptr, &list),
      stspi_list_lsu(list, nullptr),
      stspi_list_lsu(nullptr, entry),
      stspi_close_lsu_list(nullptr),
      stspi_create_lsu(server_, nullptr, &cell),
      stspi_create_lsu(server_, description, nullptr),
      stspi_create_lsu(nullptr, description, &cell),
      stspi_delete_lsu(nullptr),
      stspi_delete_lsu(&no_server),
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    EXPECT_EQ(results[i], kStatusInvalidArgument) << i;
  }
  // The refused create calls did not write to the output pointer, so there is nothing to free.
  EXPECT_EQ(cell, nullptr);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log_.lines().empty());
  stspi_close_lsu_list(list);
}

TEST_F(LsuTest, WithoutHostTableEntriesReportNotInitWithTheirFailureLines) {
  LsuListHandle* list = nullptr;
  // The list is opened while the host table is still there, so it holds a downstream list.
  // Stepping and closing it later really need the host.
  ASSERT_EQ(stspi_open_lsu_list(server_, nullptr, &list), kStatusOk);
  stsapi_standin::set_table_available(false);
  const std::string notinit = std::to_string(sts_notinit());

  sts_lsu_ref ref = lsu_ref(server_);
  sts_lsu_info record{};
  EXPECT_EQ(stspi_get_lsu_prop_byname(&ref, &record), sts_notinit());
  // The server name is filled in here as well, since it does not come from the host.
  EXPECT_STREQ(record.server_name, "amazon_raw:bucket1");
  EXPECT_TRUE(log_.has("gateway: Failed to get lsu prop by name, error code = " + notinit, 3));

  unsigned char entry[8];
  EXPECT_EQ(stspi_list_lsu(list, entry), sts_notinit());
  EXPECT_TRUE(log_.has("gateway: Failed to call list lsu, error code = " + notinit, 4));

  LsuListHandle* second = nullptr;
  EXPECT_EQ(stspi_open_lsu_list(server_, nullptr, &second), sts_notinit());
  EXPECT_TRUE(log_.has("gateway: Failed to open a new lsu list, error code = " + notinit, 3));
  // This handle came from the failed open just above, so closing it succeeds without the table.
  // The first list does have a downstream side, and its close below reports the failure.
  EXPECT_EQ(stspi_close_lsu_list(second), kStatusOk);  // nothing to close downstream

  EXPECT_EQ(stspi_close_lsu_list(list), sts_notinit());
  EXPECT_TRUE(log_.has("gateway: Failed to close lsu list, error code = " + notinit, 4));
  // The table is shared by the whole test program, so it is put back before the test ends.
  stsapi_standin::set_table_available(true);
}

}  // namespace
}  // namespace vader::testing
