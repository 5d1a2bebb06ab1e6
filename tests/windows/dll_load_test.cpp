// The built DLL, loaded as a host loads it: LoadLibrary and GetProcAddress.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

// Loads the DLL anew for each test, after the base fixture is set up, and frees it before that is
// torn down.
class LoadedDll : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    module_ = LoadLibraryA(VADER_PLUGIN_PATH);
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp has failed, and then there is no module to
    // free.
    if (module_ != nullptr) FreeLibrary(module_);
    HostTest::TearDown();
  }
  template <typename T>
  T sym(const char* name) {
    // Serves functions and data alike, as stspi_ismt is a variable. The result is null for a name
    // that the DLL does not export.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HMODULE module_ = nullptr;
};

TEST_F(LoadedDll, InitHandsOutTheEntryTable) {
  auto init = sym<uint32_t (*)(uint64_t, const char*, sts_init_record*)>("stspi_init");
  auto init2 = sym<uint32_t (*)(uint64_t, sts_init2_record*)>("stspi_init2");
  auto* ismt = sym<int32_t*>("stspi_ismt");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(init2, nullptr);
  ASSERT_NE(ismt, nullptr);
  EXPECT_EQ(*ismt, 0);

  sts_init_record record{};
  ASSERT_EQ(init(11, "C:\\host\\bin\\hostd.exe", &record), 0u);
  EXPECT_STREQ(record.prefix, "radevovidoze");
  // The DLL and this program share one libstsapi.dll.
  EXPECT_EQ(stsapi_standin::init_count(), 1);
  EXPECT_EQ(stsapi_standin::last_init_path(), "C:\\host\\bin\\hostd.exe");
  const auto* entries = static_cast<const void* const*>(record.entry_table);

  // Claim and terminate are not exported, so a host reaches them through the table that init hands
  // out, by index.
  auto claim = reinterpret_cast<uint32_t (*)(const char*)>(entries[kEntryClaim]);
  EXPECT_EQ(claim("amazon_raw:bucket1"), 0u);
  EXPECT_EQ(claim("nosuch:bucket1"), kStatusNotClaimed);

  sts_init2_record second{};
  ASSERT_EQ(init2(11, &second), 0u);
  // The second table is no copy: it points into the first one, at kEntrySecondView.
  EXPECT_EQ(second.entry_table, &entries[kEntrySecondView]);

  auto terminate = reinterpret_cast<uint32_t (*)()>(entries[kEntryTerminate]);
  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(stsapi_standin::terminate_count(), 1);
  // The first call ended the initialised state, so a repeated one is answered with a status.
  EXPECT_EQ(terminate(), kStatusNotInitialized);
}

TEST_F(LoadedDll, NothingButTheExportsIsVisible) {
  EXPECT_EQ(sym<void*>("stspi_terminate"), nullptr);
  EXPECT_EQ(sym<void*>("stspi_claim"), nullptr);
  EXPECT_EQ(sym<void*>("gateway_log"), nullptr);
}

}  // namespace
}  // namespace vader
