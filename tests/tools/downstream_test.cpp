// The stand-in host's working downstream: called through its dispatch table
// as the plug-in calls it, and through the loaded plug-in end to end.
#include "downstream.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using stsapi_standin::downstream_component;

// A file that can't be opened yields an empty string rather than an error, so a missing file shows
// up as a content mismatch in the comparisons below.
std::string slurp_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Slot picks both the table entry and the signature it is cast to, so the two can't disagree. The
// cast itself is unchecked. The table is fetched anew on each call, which lets a test see other
// answers after reset().
template <int Slot, typename... Args>
uint32_t call(Args... args) {
  auto fn = reinterpret_cast<typename HostOp<Slot>::Fn>(stsapi_standin::dispatch_table()[Slot]);
  return fn(args...);
}

class DownstreamTest : public HostTest {
 protected:
  // The base fixture is set up before the downstream is installed over root_. A failed ASSERT here
  // makes GoogleTest skip the test body, so no test runs without its downstream.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(stsapi_standin::install_store_downstream(root_.path()), 0u);
  }

  // Opens a session and then a server within it, since the server call needs the session handle.
  // The caller gets only the server and must close it; the session is kept in sessions_. The
  // checks are EXPECT because ASSERT can't be used in a function that returns a value.
  sts_handle_t open_server(const std::string& name) {
    sts_handle_t session = nullptr;
    sts_handle_t server = nullptr;
    EXPECT_EQ(call<kHostOpenSession>(static_cast<sts_host_context*>(nullptr), &session), 0u);
    EXPECT_EQ(call<kHostOpenServer>(session, name.c_str(), uint64_t{0}, uint64_t{0}, &server), 0u);
    sessions_.push_back(session);
    return server;
  }
  // The record is zeroed first and the name copied without its terminator, so the zero after it
  // comes from the record. The name must therefore be shorter than lsu_name.
  sts_lsu_ref ref(sts_handle_t server, const std::string& lsu) {
    sts_lsu_ref r{};
    r.server = server;
    std::memcpy(r.lsu_name, lsu.data(), lsu.size());
    return r;
  }
  // Where the downstream should keep a server: the name goes through downstream_component, so
  // names holding slashes or dots can be looked up as well.
  fs::path server_dir(const std::string& name) {
    return fs::path(root_.path()) / "servers" / downstream_component(name);
  }

  ScratchDir root_;
  // Sessions opened by open_server, in order, for a test that checks that no handle stays open.
  std::vector<sts_handle_t> sessions_;
};

TEST_F(DownstreamTest, ImagesKeepTheirBytesAtTheirOffsets) {
  sts_handle_t server = open_server("KT_meter:amazon:b1");
  // Both creations return success; the cell tells them apart, with 1 for a new LSU and 2 for one
  // that was already there.
  uint64_t cell = 0;
  ASSERT_EQ(call<kHostCreateLsu>(server, static_cast<void*>(const_cast<char*>("lsu1")), &cell), 0u);
  EXPECT_EQ(cell, 1u);
  ASSERT_EQ(call<kHostCreateLsu>(server, static_cast<void*>(const_cast<char*>("lsu1")), &cell), 0u);
  EXPECT_EQ(cell, 2u);  // it existed

  sts_lsu_ref lsu = ref(server, "lsu1");
  auto def = std::make_unique<sts_image_def>();
  stsapi_standin::set_image_name(def.get(), "img");
  sts_handle_t image = nullptr;
  ASSERT_EQ(call<kHostCreateImage>(&lsu, def.get(), uint32_t{0}, &image), 0u);
  uint64_t moved = 0;
  char tail[] = "world";
  char head[] = "hello ";
  // The tail goes first, 5 bytes at offset 6, and the head then fills bytes 0 to 5. A downstream
  // that appended in call order instead of honouring offsets would read back "worldhello ".
  ASSERT_EQ(call<kHostWriteImage>(image, static_cast<void*>(nullptr), static_cast<void*>(tail),
                                  uint64_t{5}, uint64_t{6}, static_cast<void*>(&moved)),
            0u);
  EXPECT_EQ(moved, 5u);
  ASSERT_EQ(call<kHostWriteImage>(image, static_cast<void*>(nullptr), static_cast<void*>(head),
                                  uint64_t{6}, uint64_t{0}, static_cast<void*>(&moved)),
            0u);
  char buf[32] = {};
  // 32 bytes are asked for and 11 exist: a short read is a success, and only the moved count tells
  // how much of the buffer is valid.
  ASSERT_EQ(call<kHostReadImage>(image, static_cast<void*>(buf), uint64_t{32}, uint64_t{0},
                                 static_cast<void*>(&moved)),
            0u);
  EXPECT_EQ(moved, 11u);
  EXPECT_EQ(std::string(buf, moved), "hello world");
  ASSERT_EQ(call<kHostReadImage>(image, static_cast<void*>(buf), uint64_t{4}, uint64_t{20},
                                 static_cast<void*>(&moved)),
            0u);
  EXPECT_EQ(moved, 0u);  // past the end
  ASSERT_EQ(call<kHostClose>(image, uint32_t{0}), 0u);

  // Properties and lists see the image; the plug-in-facing records follow
  // the layout of downstream.h.
  auto info = std::make_unique<sts_image_info>();
  // The image is found by its LSU and name alone; its handle has been closed by now.
  ASSERT_EQ(call<kHostImagePropByName>(&lsu, def.get(), info.get()), 0u);
  EXPECT_EQ(stsapi_standin::image_info_name(*info), "img");
  EXPECT_EQ(stsapi_standin::image_info_size(*info), 11u);
  EXPECT_STREQ(info->server_name, "KT_meter:amazon:b1");
  sts_lsu_info lsu_info{};
  ASSERT_EQ(call<kHostLsuPropByName>(&lsu, &lsu_info), 0u);
  EXPECT_EQ(stsapi_standin::lsu_info_image_count(lsu_info), 1u);

  sts_handle_t list = nullptr;
  ASSERT_EQ(call<kHostOpenImageList>(&lsu, uint32_t{0}, &list), 0u);
  stsapi_standin::ListedImage listed{};
  ASSERT_EQ(call<kHostListImage>(list, static_cast<void*>(&listed)), 0u);
  EXPECT_STREQ(listed.name, "img");
  EXPECT_EQ(listed.size, 11u);
  // The end of a list is a status of its own, not a success with an empty record. The list handle
  // stays open after it and still has to be closed.
  EXPECT_EQ(call<kHostListImage>(list, static_cast<void*>(&listed)), kStatusNoMoreEntries);
  ASSERT_EQ(call<kHostClose>(list, uint32_t{0}), 0u);

  // An image opened again reads what was written; deleting it removes the file.
  ASSERT_EQ(call<kHostOpenImage>(&lsu, def.get(), uint32_t{0}, &image), 0u);
  ASSERT_EQ(call<kHostReadImage>(image, static_cast<void*>(buf), uint64_t{5}, uint64_t{6},
                                 static_cast<void*>(&moved)),
            0u);
  EXPECT_EQ(std::string(buf, moved), "world");
  ASSERT_EQ(call<kHostClose>(image, uint32_t{0}), 0u);
  EXPECT_EQ(slurp_file(server_dir("KT_meter:amazon:b1") / "lsu1" / "img"), "hello world");
  ASSERT_EQ(call<kHostDeleteImage>(&lsu, def.get(), uint32_t{0}), 0u);
  EXPECT_FALSE(fs::exists(server_dir("KT_meter:amazon:b1") / "lsu1" / "img"));
  // Opening a deleted image is refused and doesn't create a new one.
  EXPECT_EQ(call<kHostOpenImage>(&lsu, def.get(), uint32_t{0}, &image), kStatusInvalidArgument);

  // The count reaches zero only when the server and the sessions behind it are closed as well as
  // the images and lists. Closing the sessions must also leave nothing under the sessions
  // directory.
  ASSERT_EQ(call<kHostClose>(server, uint32_t{0}), 0u);
  for (sts_handle_t s : sessions_) ASSERT_EQ(call<kHostClose>(s, uint32_t{0}), 0u);
  EXPECT_EQ(stsapi_standin::downstream_open_handles(), 0u);
  EXPECT_TRUE(fs::is_empty(fs::path(root_.path()) / "sessions"));
}

TEST_F(DownstreamTest, NamesStayInsideTheirDirectories) {
  const std::string hostile[] = {"..", ".", "../../etc", "a/b", std::string("x\0y", 3)};
  for (const std::string& name : hostile) {
    std::string c = downstream_component(name);
    EXPECT_EQ(c.find('/'), std::string::npos) << c;
    EXPECT_NE(c, ".");
    EXPECT_NE(c, "..");
  }
  sts_handle_t server = open_server("../../escape");
  EXPECT_TRUE(fs::is_directory(server_dir("../../escape")));
  ASSERT_EQ(call<kHostCreateLsu>(server, static_cast<void*>(const_cast<char*>("..")),
                                 static_cast<uint64_t*>(nullptr)),
            0u);
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(root_.path())) top.push_back(e.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"host", "servers", "sessions"}));

  // The LSU list gives the names back as they were made.
  sts_handle_t list = nullptr;
  ASSERT_EQ(call<kHostOpenLsuList>(server, static_cast<void*>(nullptr), &list), 0u);
  stsapi_standin::ListedLsu listed{};
  ASSERT_EQ(call<kHostListLsu>(list, static_cast<void*>(&listed)), 0u);
  EXPECT_STREQ(listed.name, "..");
  EXPECT_EQ(call<kHostListLsu>(list, static_cast<void*>(&listed)), kStatusNoMoreEntries);
}

TEST_F(DownstreamTest, UnknownHandlesAndMissingObjectsAreRefused) {
  // A non-null value that no open call returned; it must be refused like a null handle.
  sts_handle_t bogus = reinterpret_cast<sts_handle_t>(uintptr_t{0x42});
  sts_handle_t out = nullptr;
  EXPECT_EQ(call<kHostClose>(bogus, uint32_t{0}), kStatusInvalidArgument);
  EXPECT_EQ(call<kHostClose>(static_cast<sts_handle_t>(nullptr), uint32_t{0}),
            kStatusInvalidArgument);
  EXPECT_EQ(call<kHostOpenServer>(bogus, "x", uint64_t{0}, uint64_t{0}, &out),
            kStatusInvalidArgument);
  sts_handle_t server = open_server("s");
  sts_lsu_ref missing = ref(server, "nolsu");
  auto def = std::make_unique<sts_image_def>();
  stsapi_standin::set_image_name(def.get(), "img");
  // Creating an image doesn't create its LSU on the way: a missing LSU is refused here, just as it
  // is on deletion.
  EXPECT_EQ(call<kHostCreateImage>(&missing, def.get(), uint32_t{0}, &out), kStatusInvalidArgument);
  EXPECT_EQ(call<kHostDeleteLsu>(&missing), kStatusInvalidArgument);
  // The server handle is a good one, so the status is about the operation and differs from the one
  // for a bad handle.
  EXPECT_EQ(call<kHostServerIoctl>(server, uint32_t{13}, static_cast<void*>(nullptr)),
            kStatusNotSupported);
  // reset() takes the downstream away again: the programmable host answers.
  stsapi_standin::reset();
  // The same call was refused above and now succeeds. The server and session opened here were
  // never closed, so the count of zero shows that reset() drops open handles too.
  EXPECT_EQ(call<kHostClose>(bogus, uint32_t{0}), 0u);
  EXPECT_EQ(stsapi_standin::downstream_open_handles(), 0u);
}

// The downstream serves only a root of the caller's own that no one else can
// write, looked at through the handle it keeps; nothing is made in another.
TEST_F(DownstreamTest, RootMustBePrivate) {
  ScratchDir dir;
  fs::create_directory(dir.file("shared"));
  fs::permissions(dir.file("shared"), fs::perms::all);
  fs::create_directory(dir.file("foreign"));
  ASSERT_EQ(::chown(dir.file("foreign").c_str(), 65534, 65534), 0);
  fs::create_directory(dir.file("real"));
  fs::create_directory_symlink(dir.file("real"), dir.file("link"));
  for (const char* root : {"shared", "foreign", "link", "missing/root"}) {
    EXPECT_EQ(stsapi_standin::install_store_downstream(dir.file(root)), kStatusSystemCallFailed)
        << root;
  }
  EXPECT_TRUE(fs::is_empty(dir.file("shared")));
  EXPECT_TRUE(fs::is_empty(dir.file("foreign")));
  EXPECT_TRUE(fs::is_empty(dir.file("real")));
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  // A new root is made private.
  ASSERT_EQ(stsapi_standin::install_store_downstream(dir.file("new")), 0u);
  EXPECT_EQ(fs::status(dir.file("new")).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Deleting an LSU and closing a session remove their trees entry by entry:
// links planted in them (to a root-only file and directory) go themselves,
// what they point to stays.
TEST_F(DownstreamTest, TreeRemovalDeletesLinksNotWhatTheyPointTo) {
  ScratchDir victim;
  victim.write("secret", "root only");
  fs::create_directory(victim.file("dir"));
  victim.write("dir/inner", "x");
  sts_handle_t server = open_server("s");
  ASSERT_EQ(call<kHostCreateLsu>(server, static_cast<void*>(const_cast<char*>("lsu1")),
                                 static_cast<uint64_t*>(nullptr)),
            0u);
  const fs::path lsu = server_dir("s") / "lsu1";
  const fs::path session = fs::path(root_.path()) / "sessions" / "1";
  for (const fs::path& dir : {lsu, session}) {
    fs::create_directories(dir / "sub");
    fs::create_directory_symlink(victim.file("dir"), dir / "to_dir");
    fs::create_symlink(victim.file("secret"), dir / "sub" / "to_file");
  }
  sts_lsu_ref r = ref(server, "lsu1");
  EXPECT_EQ(call<kHostDeleteLsu>(&r), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(lsu)));
  ASSERT_EQ(call<kHostClose>(sessions_.front(), uint32_t{0}), 0u);
  sessions_.clear();
  EXPECT_FALSE(fs::exists(fs::symlink_status(session)));
  EXPECT_EQ(victim.list(), (std::vector<std::string>{"dir", "secret"}));
  EXPECT_EQ(victim.read("secret"), "root only");
  EXPECT_EQ(victim.read("dir/inner"), "x");
}

// The host's record of calls keeps counts of every call and only the
// latest calls, so that a long session costs no more memory than a short one;
// each kept call still carries its status.
TEST_F(DownstreamTest, CallRecordKeepsCountsAndTheLatestCalls) {
  stsapi_standin::clear_calls();
  const uint64_t before = stsapi_standin::call_count();
  constexpr uint64_t kCalls = 10000;
  for (uint64_t i = 0; i < kCalls; ++i) {
    call<kHostImage46>(reinterpret_cast<sts_handle_t>(static_cast<uintptr_t>(i + 1)));
  }
  EXPECT_EQ(stsapi_standin::call_count(), before + kCalls);
  EXPECT_EQ(stsapi_standin::call_count(kHostImage46), kCalls);
  const std::vector<stsapi_standin::Call>& kept = stsapi_standin::calls();
  EXPECT_GE(kept.size(), stsapi_standin::kKeptCalls);
  EXPECT_LE(kept.size(), 2 * stsapi_standin::kKeptCalls);
  EXPECT_EQ(kept.back().args[0], kCalls);
  EXPECT_EQ(kept.back().number, before + kCalls);
  EXPECT_EQ(kept.front().number + kept.size() - 1, kept.back().number);
  // A failing call records its status.
  EXPECT_EQ(call<kHostDeleteLsu>(static_cast<sts_lsu_ref*>(nullptr)), kStatusInvalidArgument);
  EXPECT_EQ(stsapi_standin::calls().back().status, kStatusInvalidArgument);
}

// The built shared object, loaded as a host loads it, over the downstream:
// the bytes read back are the bytes written, and the file holds them.
TEST_F(DownstreamTest, PluginSessionRoundTripsItsBytes) {
  void* lib = dlopen(VADER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<uint32_t (*)(uint64_t, const char*, sts_init_record*)>(
      dlsym(lib, "stspi_init"));
  ASSERT_NE(init, nullptr);
  sts_init_record record{};
  ASSERT_EQ(init(11, (root_.path() + "/host").c_str(), &record), 0u);
  auto entries = static_cast<const void* const*>(record.entry_table);
  auto at = [&](int slot) { return const_cast<void*>(entries[slot]); };

  using OpenServer = uint32_t (*)(sts_host_context*, const char*, uint64_t, uint64_t, void**);
  using CreateLsu = uint32_t (*)(void*, void*, uint64_t**);
  using OpenImage = uint32_t (*)(sts_lsu_ref*, sts_image_def*, uint32_t, void**);
  using Write = uint32_t (*)(void*, void*, void*, uint64_t, uint64_t, void*);
  using Read = uint32_t (*)(void*, void*, uint64_t, uint64_t, void*);
  using CloseImage = uint32_t (*)(void*, uint32_t, uint32_t);
  using CloseServer = uint32_t (*)(void*);
  using Terminate = uint32_t (*)();

  sts_host_context ctx{};
  void* server = nullptr;
  ASSERT_EQ(
      reinterpret_cast<OpenServer>(at(kEntryOpenServer))(&ctx, "amazon_raw:bucket1", 0, 0, &server),
      0u);
  uint64_t* cell = nullptr;
  ASSERT_EQ(reinterpret_cast<CreateLsu>(at(kEntryCreateLsu))(
                server, static_cast<void*>(const_cast<char*>("lsu1")), &cell),
            0u);
  ASSERT_NE(cell, nullptr);
  std::free(cell);

  sts_lsu_ref lsu{};
  lsu.server = server;
  std::memcpy(lsu.lsu_name, "lsu1", 4);
  auto def = std::make_unique<sts_image_def>();
  stsapi_standin::set_image_name(def.get(), "img");
  std::vector<char> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));

  void* image = nullptr;
  ASSERT_EQ(reinterpret_cast<OpenImage>(at(kEntryCreateImage))(&lsu, def.get(), 0, &image), 0u);
  const uint64_t chunk = 65536;
  for (uint64_t off = 0; off < data.size(); off += chunk) {
    uint64_t n = std::min<uint64_t>(chunk, data.size() - off);
    uint64_t moved = 0;
    ASSERT_EQ(reinterpret_cast<Write>(at(kEntryWriteImage))(image, nullptr, data.data() + off, n,
                                                            off, &moved),
              0u);
    ASSERT_EQ(moved, n);
  }
  ASSERT_EQ(reinterpret_cast<CloseImage>(at(kEntryCloseImage))(image, 0, 0), 0u);

  ASSERT_EQ(reinterpret_cast<OpenImage>(at(kEntryOpenImage))(&lsu, def.get(), 0, &image), 0u);
  std::vector<char> back(data.size());
  uint64_t moved = 0;
  ASSERT_EQ(reinterpret_cast<Read>(at(kEntryReadImage))(image, back.data(), back.size(), 0, &moved),
            0u);
  EXPECT_EQ(moved, data.size());
  EXPECT_TRUE(back == data);
  ASSERT_EQ(reinterpret_cast<CloseImage>(at(kEntryCloseImage))(image, 0, 0), 0u);
  ASSERT_EQ(reinterpret_cast<CloseServer>(at(kEntryCloseServer))(server), 0u);
  ASSERT_EQ(reinterpret_cast<Terminate>(at(kEntryTerminate))(), 0u);
  dlclose(lib);

  fs::path file =
      server_dir("KT_throttle:amazon_raw:KT_meter:amazon_raw:amazon:bucket1") / "lsu1" / "img";
  std::string on_disk = slurp_file(file);
  EXPECT_TRUE(on_disk == std::string(data.begin(), data.end()));
  EXPECT_EQ(stsapi_standin::downstream_open_handles(), 0u);
}

}  // namespace
}  // namespace vader::testing
