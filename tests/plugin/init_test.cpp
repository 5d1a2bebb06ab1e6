// Initialisation, termination, the init records, unsupported entries and
// gateway_log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/entries.h"
#include "plugin/log.h"
#include "plugin/state.h"
#include "support/fixtures.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

using testing::HostTest;
using testing::LogCapture;
namespace host = stsapi_standin;

class InitTest : public HostTest {};

// Gives every byte of the record a known pattern. After a call, a byte that still holds the
// pattern was not written, which separates what init fills in from what it leaves to the host.
sts_init_record filled_with(unsigned char byte) {
  sts_init_record r;
  std::memset(&r, byte, sizeof r);
  return r;
}

TEST_F(InitTest, FirstInitFillsTheRecordAndKeepsThePath) {
  sts_init_record r = filled_with(0xAB);
  ASSERT_EQ(stspi_init(11, "/opt/host/bin/hostd", &r), 0u);
  EXPECT_EQ(process_state().init_counter, 1);
  EXPECT_STREQ(process_state().host_path, "/opt/host/bin/hostd");
  EXPECT_EQ(host::init_count(), 1);
  EXPECT_EQ(host::last_init_version(), 11u);
  EXPECT_EQ(host::last_init_path(), "/opt/host/bin/hostd");

  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  auto u64 = [&](size_t off) {
    uint64_t v;
    std::memcpy(&v, bytes + off, 8);
    return v;
  };
  auto u32 = [&](size_t off) {
    uint32_t v;
    std::memcpy(&v, bytes + off, 4);
    return v;
  };
  EXPECT_EQ(u64(0), 11u);
  EXPECT_EQ(u64(8), reinterpret_cast<uint64_t>(&kEntryTable[0]));
  EXPECT_EQ(std::memcmp(bytes + 16, "radevovidoze\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 48), "Gateway Plugin");
  EXPECT_EQ(u32(528), 1u);
  EXPECT_EQ(u32(532), 0u);
  EXPECT_EQ(u64(536), 11u);
  EXPECT_EQ(u64(544), 0u);
  EXPECT_EQ(u64(552), 11u);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 560), "v1.2.1.75000_2013.0318");
  // Bytes 80..527 are the host's.
  for (size_t i = 80; i < 528; ++i) ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;
  // Behind the description's terminator the bytes are the host's as well.
  EXPECT_EQ(bytes[48 + sizeof "Gateway Plugin"], 0xAB);
}

// A version mismatch is found after the host's own init has run, and it leaves the counter at 1.
// The record and the stored host path stay as they were. This differs from a failing host init,
// which takes the counter back to 0.
TEST_F(InitTest, VersionBelowElevenFailsOnceThenTheCounterCarriesOn) {
  sts_init_record r = filled_with(0xCD);
  const sts_init_record untouched = r;
  EXPECT_EQ(stspi_init(10, "/a/b", &r), kStatusVersionMismatch);
  EXPECT_EQ(host::init_count(), 1);  // sts_init was called
  EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
  EXPECT_EQ(process_state().init_counter, 1);
  EXPECT_STREQ(process_state().host_path, "");
  // The next init finds the counter raised and succeeds without a test.
  EXPECT_EQ(stspi_init(10, "/c/d", &r), 0u);
  // The record reports the plugin's version 11 although the caller asked for 10.
  EXPECT_EQ(r.version, 11u);
  EXPECT_EQ(host::init_count(), 1);
  EXPECT_EQ(process_state().init_counter, 2);
}

// The upper 32 bits of the version are ignored. (1 << 32) | 5 is far above 11 as a 64-bit number,
// yet its low half is 5 and it is refused; (7 << 32) | 11 has the low half 11 and passes.
TEST_F(InitTest, OnlyTheLowHalfOfTheVersionCounts) {
  struct Case {
    uint64_t version;
    uint32_t status;
  } cases[] = {
      {(1ull << 32) | 5, kStatusVersionMismatch},
      {(7ull << 32) | 11, 0},
      {0xffffffff00000000ull | 12, 0},
      {0, kStatusVersionMismatch},
  };
  for (const Case& c : cases) {
    // Each case needs the counter back at 0. A refused init leaves it raised, and the next init
    // would then succeed whatever its version.
    SetUp();
    sts_init_record r{};
    EXPECT_EQ(stspi_init(c.version, "/x", &r), c.status) << std::hex << c.version;
    // stspi_init2 tests the version itself on each call: the init just above has already raised
    // the counter, and a low version is still refused here.
    sts_init2_record r2{};
    EXPECT_EQ(stspi_init2(c.version, &r2), c.status) << std::hex << c.version;
  }
}

// Null arguments are turned away before the counter moves and before the host is called, so a
// refused call needs no matching terminate.
TEST_F(InitTest, AbsentArgumentsChangeNothing) {
  sts_init_record r{};
  EXPECT_EQ(stspi_init(11, nullptr, &r), kStatusInvalidArgument);
  EXPECT_EQ(stspi_init(11, "/x", nullptr), kStatusInvalidArgument);
  EXPECT_EQ(process_state().init_counter, 0);
  EXPECT_EQ(host::init_count(), 0);
  EXPECT_EQ(stspi_init2(11, nullptr), kStatusInvalidArgument);
}

// When the host's init fails, its status is handed back, the host is terminated once and the
// counter returns to 0. The zeroed record shows that nothing was filled in.
TEST_F(InitTest, FailedHostInitIsUndone) {
  host::set_init_status(2060017);
  sts_init_record r{};
  EXPECT_EQ(stspi_init(11, "/x", &r), 2060017u);
  EXPECT_EQ(host::terminate_count(), 1);
  EXPECT_EQ(process_state().init_counter, 0);
  EXPECT_EQ(r.version, 0u);
}

// The path is kept as at most 259 characters plus a terminator, so 300 characters lose their last
// 41. A later init raises the counter but does not replace the path.
TEST_F(InitTest, LongHostPathIsCutAndTheFirstPathStays) {
  std::string long_path(300, 'p');
  sts_init_record r{};
  ASSERT_EQ(stspi_init(11, long_path.c_str(), &r), 0u);
  EXPECT_EQ(std::string(process_state().host_path), long_path.substr(0, 259));
  ASSERT_EQ(stspi_init(11, "/other", &r), 0u);
  EXPECT_EQ(std::string(process_state().host_path), long_path.substr(0, 259));
}

// Inits and terminates pair up. With two inits, the first terminate takes the counter from 2 to 1,
// and the second reaches 0 and shuts the host down. A third is refused and does not push the
// counter below 0.
TEST_F(InitTest, TerminateCountsDownToTheHostShutdown) {
  sts_init_record r{};
  ASSERT_EQ(stspi_init(11, "/x", &r), 0u);
  ASSERT_EQ(stspi_init(11, "/x", &r), 0u);
  EXPECT_EQ(stspi_terminate(), 0u);
  EXPECT_EQ(host::terminate_count(), 0);
  EXPECT_EQ(stspi_terminate(), 0u);
  EXPECT_EQ(host::terminate_count(), 1);
  EXPECT_EQ(stspi_terminate(), kStatusNotInitialized);
  EXPECT_EQ(process_state().init_counter, 0);
  EXPECT_EQ(host::terminate_count(), 1);
  // The host path outlives termination.
  EXPECT_STREQ(process_state().host_path, "/x");
}

// The second view is a pointer into the same table, not a copy, so its index 0 is slot 58 of the
// full table. Asking for it neither needs nor counts as an init.
TEST_F(InitTest, SecondViewStartsAtEntry58WithOrWithoutInit) {
  sts_init2_record r2{};
  ASSERT_EQ(stspi_init2(11, &r2), 0u);
  EXPECT_EQ(r2.version, 11u);
  const void* const* view = static_cast<const void* const*>(r2.entry_table);
  EXPECT_EQ(view, &kEntryTable[58]);
  EXPECT_EQ(process_state().init_counter, 0);
  EXPECT_EQ(host::init_count(), 0);
}

// The table holds untyped pointers, so each slot is cast back to a function type before the call.
// The lists group the slots by how many pointers they are called with; a slot that gains a real
// implementation has to leave its list.
TEST(EntryTable, UnsupportedSlotsRefuseWhateverTheyAreGiven) {
  const int one[] = {5, 52};
  const int two[] = {15, 41, 45, 47, 53, 54};
  const int many[] = {1, 2, 3, 27, 42, 43, 46, 48, 51, 55, 56};
  using F1 = uint32_t (*)(void*);
  using F2 = uint32_t (*)(void*, void*);
  using F3 = uint32_t (*)(void*, void*, void*);
  using F6 = uint32_t (*)(void*, void*, void*, void*, void*, void*);
  int junk = 0;
  for (int s : one) {
    EXPECT_EQ(reinterpret_cast<F1>(kEntryTable[s])(nullptr), kStatusNotSupported) << s;
  }
  for (int s : two) {
    EXPECT_EQ(reinterpret_cast<F2>(kEntryTable[s])(&junk, nullptr), kStatusNotSupported) << s;
  }
  EXPECT_EQ(reinterpret_cast<F3>(kEntryTable[44])(nullptr, nullptr, nullptr), kStatusNotSupported);
  for (int s : many) {
    EXPECT_EQ(reinterpret_cast<F6>(kEntryTable[s])(&junk, &junk, nullptr, nullptr, &junk, nullptr),
              kStatusNotSupported)
        << s;
  }
}

// From slot 57 on, a null pointer marks an entry that does not exist, in contrast to the
// unsupported slots, which hold a function that refuses. The two LSU slots are the exceptions in
// this range.
TEST(EntryTable, EmptySlotsStayEmpty) {
  for (int s = 57; s < kEntryCount; ++s) {
    if (s == kEntryCreateLsu || s == kEntryDeleteLsu) continue;
    EXPECT_EQ(kEntryTable[s], nullptr) << s;
  }
  EXPECT_EQ(kEntryTable[kEntryTerminate], reinterpret_cast<const void*>(&stspi_terminate));
  EXPECT_EQ(kEntryTable[kEntryClaim], reinterpret_cast<const void*>(&stspi_claim));
}

TEST(GatewayLog, PrefixesAndCutsTheLine) {
  LogCapture log;
  gateway_log(log.context(), 3, "Server Name = %s", "amazon_raw:b");
  gateway_log(log.context(), 4, "%s", std::string(2000, 'x').c_str());
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].text, "gateway: Server Name = amazon_raw:b");
  EXPECT_EQ(log.lines()[0].level, 3);
  // The prefix takes 9 characters, so 1014 of the 2000 remain: 9 + 1014 = 1023, which leaves one
  // byte of 1024 for the terminator.
  EXPECT_EQ(log.lines()[1].text, "gateway: " + std::string(1014, 'x'));
  EXPECT_EQ(log.lines()[1].text.size(), 1023u);
  EXPECT_EQ(log.lines()[1].level, 4);
}

// The progress lines are put together without formatting; they must be the
// lines the formatter makes, cut at the same place.
TEST(GatewayLog, TextLinesEqualFormattedLines) {
  const std::string long_tail(2000, 'y');
  const std::string head_1010(1010, 'h');
  struct Case {
    std::string head, tail;
  } cases[] = {{"entry ", "stspi_read_image"},
               {"leaving ", ""},
               {"entry ", long_tail},
               {head_1010, "abcdefgh"},
               {long_tail, "z"}};
  for (const Case& c : cases) {
    LogCapture log;
    gateway_log(log.context(), 3, "%s%s", c.head.c_str(), c.tail.c_str());
    gateway_log_text(log.context(), 3, c.head, c.tail);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].text, log.lines()[0].text) << c.head.size() << "+" << c.tail.size();
    EXPECT_EQ(log.lines()[1].level, 3);
  }
  gateway_log_text(nullptr, 3, "entry ", "x");  // no context: nothing happens
}

TEST(GatewayLog, HandsBackTheUserValue) {
  // Static, because a lambda has to be free of captures to convert to the plain callback pointer
  // and can still reach a static local.
  static uint64_t seen = 0;
  sts_host_context ctx{};
  // The value needs more than 32 bits, so a narrowing on the way to the callback would show.
  ctx.user_value = 0x1234567890ull;
  ctx.log = [](uint64_t user, const char*, int32_t) { seen = user; };
  gateway_log(&ctx, 3, "x");
  EXPECT_EQ(seen, 0x1234567890ull);
}

TEST(GatewayLog, WithoutContextOrCallbackNothingHappens) {
  gateway_log(nullptr, 3, "%s", "nothing");
  sts_host_context ctx{};  // log callback 0: the line is dropped
  // A format that would crash if it were formatted proves nothing is.
  gateway_log(&ctx, 3, "%s", reinterpret_cast<const char*>(1));
  SUCCEED();
}

}  // namespace
}  // namespace vader
