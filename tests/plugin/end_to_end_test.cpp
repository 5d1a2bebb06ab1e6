// The built shared object as a host meets it: loaded with dlopen, initialised
// through its one exported entry, and driven only through the entry table it
// hands out, against a small in-memory downstream on the programmable host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "stsapi_standin.h"
#include "support/fixtures.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

using stsapi_standin::Call;
using stsapi_standin::set_handler;

using InitFn = uint32_t (*)(uint64_t, const char*, sts_init_record*);
using ClaimFn = uint32_t (*)(const char*);
using OpenServerFn = uint32_t (*)(sts_host_context*, const char*, uint64_t, uint64_t, void**);
using CloseServerFn = uint32_t (*)(void*);
using OpenLsuListFn = uint32_t (*)(void*, void*, void**);
using ListLsuFn = uint32_t (*)(void*, void*);
using CloseLsuListFn = uint32_t (*)(void*);
using CreateImageFn = uint32_t (*)(sts_lsu_ref*, sts_image_def*, uint32_t, void**);
using ReadImageFn = uint32_t (*)(void*, void*, uint64_t, uint64_t, uint64_t*);
using WriteImageFn = uint32_t (*)(void*, void*, const void*, uint64_t, uint64_t, uint64_t*);
using CloseImageFn = uint32_t (*)(void*, uint32_t, uint32_t);
using TerminateFn = uint32_t (*)();

// Table slots are untyped const void pointers, so the const is cast away before the slot is turned
// into a function pointer. Nothing checks Fn against the slot here: the caller has to pair the
// alias with the right kEntry constant, or the call passes wrong arguments.
template <typename Fn>
Fn entry(const void* const* table, int slot) {
  return reinterpret_cast<Fn>(const_cast<void*>(table[slot]));
}

// Turns a small number into an opaque handle, so that the same number can be looked for later in
// the recorded host arguments.
sts_handle_t handle_value(uint64_t v) {
  return reinterpret_cast<sts_handle_t>(static_cast<uintptr_t>(v));
}

// A downstream that keeps LSU names and one image's bytes in memory.
struct MemoryDownstream {
  std::vector<std::string> lsus = {"lsu-a", "lsu-b"};
  // Cursor into lsus for the open list; the handlers keep a single one, so two lists open at once
  // would share it.
  size_t next_lsu = 0;
  std::string image_lsu;
  std::string data;
  // First argument of each kHostClose call in the order of arrival, which lets the test compare
  // the whole closing sequence.
  std::vector<uint64_t> closed;

  // Several handlers capture this, so the object has to stay alive as long as the host may still
  // be called.
  void install() {
    set_handler(kHostOpenSession, [](const Call& c) {
      *c.ptr<sts_handle_t*>(1) = handle_value(0x5e55);
      return 0u;
    });
    set_handler(kHostOpenServer, [](const Call& c) {
      *c.ptr<sts_handle_t*>(4) = handle_value(0xd5);
      return 0u;
    });
    set_handler(kHostOpenLsuList, [this](const Call& c) {
      // Opening a list rewinds the cursor, so a second listing starts at the first name again.
      next_lsu = 0;
      *c.ptr<sts_handle_t*>(2) = handle_value(0x1157);
      return 0u;
    });
    set_handler(kHostListLsu, [this](const Call& c) {
      // The end is tested before a name is copied: with two names, the first two calls fill the
      // buffer and the third answers kStatusNoMoreEntries without touching it.
      if (next_lsu == lsus.size()) return kStatusNoMoreEntries;
      std::strcpy(c.ptr<char*>(1), lsus[next_lsu++].c_str());
      return 0u;
    });
    set_handler(kHostCreateImage, [this](const Call& c) {
      const sts_lsu_ref* ref = c.ptr<const sts_lsu_ref*>(0);
      // The test puts the plugin's own server pointer in the reference, so this check passes only
      // when the plugin has replaced it with the downstream handle.
      if (ref->server != handle_value(0xd5)) return kStatusInvalidArgument;
      image_lsu = ref->lsu_name;
      *c.ptr<sts_handle_t*>(3) = handle_value(0x1a6e);
      return 0u;
    });
    set_handler(kHostWriteImage, [this](const Call& c) {
      // args[4] is the offset and args[3] the length. std::string::replace clamps the replaced
      // range to what exists, so 13 bytes at offset 0 of an empty string simply append; an offset
      // past the end would throw.
      data.replace(c.args[4], c.args[3], c.ptr<const char*>(2), c.args[3]);
      *c.ptr<uint64_t*>(5) = c.args[3];
      return 0u;
    });
    set_handler(kHostReadImage, [this](const Call& c) {
      // std::string::copy stops at the end of the data and adds no terminator, so the count
      // reported can be smaller than the length asked for.
      size_t n = data.copy(c.ptr<char*>(1), c.args[2], c.args[3]);
      *c.ptr<uint64_t*>(4) = n;
      return 0u;
    });
    set_handler(kHostClose, [this](const Call& c) {
      closed.push_back(c.args[0]);
      return 0u;
    });
  }
};

TEST_F(HostTest, LoadedPluginServesAServerEndToEnd) {
  // RTLD_NOW resolves the library's undefined functions at load time, so a missing one fails here
  // with a dlerror text and not in the middle of a later call.
  void* lib = dlopen(VADER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<InitFn>(dlsym(lib, "stspi_init"));
  ASSERT_NE(init, nullptr);
  MemoryDownstream downstream;
  downstream.install();

  sts_init_record record{};
  ASSERT_EQ(init(11, "/opt/host/bin/host", &record), kStatusOk);
  const void* const* table = static_cast<const void* const*>(record.entry_table);
  ASSERT_NE(table, nullptr);

  LogCapture log;
  ASSERT_EQ(entry<ClaimFn>(table, kEntryClaim)("amazon_raw:bucket1"), kStatusOk);
  void* server = nullptr;
  ASSERT_EQ(entry<OpenServerFn>(table, kEntryOpenServer)(log.context(), "amazon_raw:bucket1", 0, 0,
                                                         &server),
            kStatusOk);
  std::vector<Call> opened = stsapi_standin::calls_of(kHostOpenServer);
  ASSERT_EQ(opened.size(), 1u);
  // The host names the server "amazon_raw:bucket1", but the plugin opens this longer composed name
  // downstream.
  EXPECT_EQ(opened[0].texts[1], "KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1");

  // List the LSUs.
  void* list = nullptr;
  ASSERT_EQ(entry<OpenLsuListFn>(table, kEntryOpenLsuList)(server, nullptr, &list), kStatusOk);
  std::vector<std::string> names;
  char out[1024];
  uint32_t status;
  // The loop ends on any status but kStatusOk, so the check after it is needed to tell the normal
  // end of the list from a failure.
  while ((status = entry<ListLsuFn>(table, kEntryListLsu)(list, out)) == kStatusOk) {
    names.push_back(out);
  }
  EXPECT_EQ(status, kStatusNoMoreEntries);
  EXPECT_EQ(names, (std::vector<std::string>{"lsu-a", "lsu-b"}));
  EXPECT_EQ(entry<CloseLsuListFn>(table, kEntryCloseLsuList)(list), kStatusOk);

  // Create, write, read and close an image on the first LSU.
  sts_lsu_ref ref{};
  ref.server = server;
  copy_text(ref.lsu_name, names[0]);
  auto def = std::make_unique<sts_image_def>();
  copy_text(reinterpret_cast<char*>(def->bytes), sizeof def->bytes, "image-1");
  void* image = nullptr;
  ASSERT_EQ(entry<CreateImageFn>(table, kEntryCreateImage)(&ref, def.get(), 0, &image), kStatusOk);
  EXPECT_EQ(downstream.image_lsu, "lsu-a");
  const char payload[] = "backup bytes";
  uint64_t done = 0;
  // sizeof payload counts the terminating null, so 13 bytes travel for 12 characters, and the
  // string comparison after the read finds its terminator.
  ASSERT_EQ(entry<WriteImageFn>(table, kEntryWriteImage)(image, nullptr, payload, sizeof payload, 0,
                                                         &done),
            kStatusOk);
  EXPECT_EQ(done, sizeof payload);
  char back[sizeof payload] = {};
  ASSERT_EQ(entry<ReadImageFn>(table, kEntryReadImage)(image, back, sizeof back, 0, &done),
            kStatusOk);
  EXPECT_EQ(done, sizeof payload);
  EXPECT_STREQ(back, payload);
  EXPECT_EQ(entry<CloseImageFn>(table, kEntryCloseImage)(image, 0, 0), kStatusOk);

  EXPECT_EQ(entry<CloseServerFn>(table, kEntryCloseServer)(server), kStatusOk);
  // Closing runs list, image, server, and the session handle comes last, so the session outlasts
  // the server opened beside it.
  EXPECT_EQ(downstream.closed, (std::vector<uint64_t>{0x1157, 0x1a6e, 0xd5, 0x5e55}));
  EXPECT_TRUE(log.has("gateway: leaving stspi_close_server", 3));
  EXPECT_TRUE(log.has("gateway: End of lsu list", 3));

  // Terminate has to come before dlclose, because the table's function pointers belong to the
  // loaded library and must not be used once it is released.
  EXPECT_EQ(entry<TerminateFn>(table, kEntryTerminate)(), kStatusOk);
  EXPECT_EQ(stsapi_standin::terminate_count(), 1);
  EXPECT_EQ(sts_api, nullptr);
  dlclose(lib);
}

}  // namespace
}  // namespace vader::testing
