#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/entries.h"
#include "plugin/state.h"
#include "support/fixtures.h"
#include "support/text_mode.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

constexpr char kFile[] = "td_local_cache_drives";

// Builds the configuration text as the store produces it: comma-separated fields closed by a
// semicolon. One count entry comes first, followed by one drive entry per path; tests compare
// against this text byte for byte, so a change in the store's wording has to be made here too.
std::string count_entry(int n) {
  return "name=TDC:ldlist,description=No. of drive path for local cache,type=int,value=" +
         std::to_string(n) + ",fixed=n;";
}
std::string drive_entry(const std::string& path) {
  return "name=TDC:ldrive,description=drive path for local cache,type=string,value=" + path +
         ",fixed=n;";
}

class IoctlTest : public HostTest {
 protected:
  // The base set-up runs first and the plugin is initialised on top of it. The last part of the
  // path names the host program and need not exist; the directory before it is where the tests put
  // their files.
  void SetUp() override {
    HostTest::SetUp();
    init_plugin(host.file("host"));
    server.ctx = log.context();
    // An invented handle that the tests compare but do not open; it shows that the downstream
    // handle is what reaches the host.
    server.server = reinterpret_cast<sts_handle_t>(uintptr_t{0x5eed});
    std::memset(&buffer, 0, sizeof buffer);
  }
  void serve(const std::string& stype) {
    server.stype = stype;
    server.full_name = stype + ":x";
  }
  uint32_t ioctl(uint32_t command) { return stspi_ioctl(&server, command, &buffer); }
  // Clears the whole area first, so no rest of an earlier text follows the new one. The text must
  // fit into the area, as nothing here checks its length. The used count leaves out the
  // terminator.
  void set_text(const std::string& text) {
    std::memset(buffer.text, 0, sizeof buffer.text);
    std::memcpy(buffer.text, text.data(), text.size());
    buffer.used = static_cast<int32_t>(text.size());
  }
  // Writes the local cache drive file in the host directory.
  void configure(const std::vector<std::string>& paths) {
    std::string blob = count_entry(static_cast<int>(paths.size()));
    for (const std::string& p : paths) blob += drive_entry(p);
    tderrmsg err{};
    // The file is written by the store's own writer, so the tests read back the real format. A
    // failing ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(write_local_cache_drives_from_buf(blob.c_str(), host.path().c_str(), nullptr, &err),
              0);
  }

  ScratchDir host;
  LogCapture log;
  ServerHandle server;
  sts_config_buffer buffer;
};

TEST_F(IoctlTest, SitsInSlot24) {
  EXPECT_EQ(kEntryTable[kEntryIoctl], reinterpret_cast<const void*>(&stspi_ioctl));
}

// --- KT_echo: GET_CONFIG -------------------------------------------------------------

TEST_F(IoctlTest, GetConfigWithoutDrivesAppendsNothing) {
  serve("KT_echo");
  set_text("kept");
  EXPECT_EQ(ioctl(kIoctlGetConfig), 0u);
  EXPECT_STREQ(buffer.text, "kept");
  EXPECT_EQ(buffer.used, 4);
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"gateway: gateway  enter.", "gateway: get config OK."}));
  EXPECT_TRUE(log.has("gateway: gateway  enter.", 3));
  EXPECT_TRUE(log.has("gateway: get config OK.", 3));
}

// Each call appends one more copy behind the last one and moves the used count along: from 5 to 5
// + n, then to 5 + 2n for a configuration of n bytes. A caller that wants a fresh answer has to
// reset the count itself.
TEST_F(IoctlTest, GetConfigAppendsAtUsedEveryTime) {
  serve("KT_echo");
  configure({"/cache/a", "/cache/b"});
  const std::string blob = count_entry(2) + drive_entry("/cache/a") + drive_entry("/cache/b");
  set_text("head;");
  ASSERT_EQ(ioctl(kIoctlGetConfig), 0u);
  EXPECT_EQ(std::string(buffer.text), "head;" + blob);
  EXPECT_EQ(buffer.used, static_cast<int32_t>(5 + blob.size()));
  ASSERT_EQ(ioctl(kIoctlGetConfig), 0u);
  EXPECT_EQ(std::string(buffer.text), "head;" + blob + blob);
  EXPECT_EQ(buffer.used, static_cast<int32_t>(5 + 2 * blob.size()));
}

// The used count decides the place, not the terminator. With 2 in use out of "abcdef", the output
// starts at offset 2 and overwrites "cdef".
TEST_F(IoctlTest, GetConfigWritesAtOffsetUsedNotAtTheTextsEnd) {
  serve("KT_echo");
  configure({"/a"});
  std::strcpy(buffer.text, "abcdef");
  buffer.used = 2;
  ASSERT_EQ(ioctl(kIoctlGetConfig), 0u);
  EXPECT_EQ(std::string(buffer.text), "ab" + count_entry(1) + drive_entry("/a"));
}

TEST_F(IoctlTest, GetConfigRoomAndUsedBoundaries) {
  serve("KT_echo");
  // A configuration of exactly 240 bytes.
  const size_t frame = count_entry(1).size() + drive_entry("").size();
  const std::string path = "/" + std::string(240 - frame - 1, 'p');
  configure({path});
  const std::string blob = count_entry(1) + drive_entry(path);
  ASSERT_EQ(blob.size(), 240u);
  struct Case {
    int32_t used;
    uint32_t status;
    int32_t used_after;
    const char* log_line;  // the failure line, at level 4
  };
  // With 240 bytes to add, 10000 in use ends exactly at 10240 and passes, while 10001 would end at
  // 10241 and is refused for lack of room. A count of 10240 is still a valid position without
  // room, but -1 and 10241 lie outside the buffer and get the other status.
  const Case cases[] = {
      {10000, 0, 10240, nullptr},
      {10001, 2060031, 10001, "gateway: the buffer space is not enough."},
      {10240, 2060031, 10240, "gateway: the buffer space is not enough."},
      {-1, 2060001, -1, "gateway: get config fail: used [-1] outside the buffer."},
      {10241, 2060001, 10241, "gateway: get config fail: used [10241] outside the buffer."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.used);
    // Filling the area and keeping a copy makes a stray write visible: a refused call must leave
    // the whole buffer as it was, and a successful one must not touch the bytes before the used
    // count.
    std::memset(buffer.text, 'x', sizeof buffer.text);
    buffer.used = k.used;
    sts_config_buffer before = buffer;
    log.clear();
    EXPECT_EQ(ioctl(kIoctlGetConfig), k.status);
    EXPECT_EQ(buffer.used, k.used_after);
    if (k.status == 0) {
      // The length is given because a completely filled area has no terminator to stop at.
      EXPECT_EQ(std::string(buffer.text + k.used, 240), blob);
      EXPECT_EQ(std::memcmp(buffer.text, before.text, k.used), 0);
    } else {
      EXPECT_EQ(std::memcmp(&buffer, &before, sizeof buffer), 0);
    }
    if (k.log_line != nullptr) {
      EXPECT_TRUE(log.has(k.log_line, 4));
    }
  }
}

// An empty configuration needs no room, not even for a terminator, so a full buffer is accepted
// and its count stays at 10240.
TEST_F(IoctlTest, GetConfigEmptyAtFullBufferSucceeds) {
  serve("KT_echo");
  std::memset(buffer.text, 'x', sizeof buffer.text);
  buffer.used = 10240;
  EXPECT_EQ(ioctl(kIoctlGetConfig), 0u);
  EXPECT_EQ(buffer.used, 10240);
}

TEST_F(IoctlTest, GetConfigPassesTheStoresFailureBack) {
  // The host directory is missing: the store cannot make its lock file.
  process_state() = ProcessState();
  init_plugin(host.file("missing/host"));
  serve("KT_echo");
  // The store's errno value becomes the status as it is, so a caller can meet small system codes
  // as well as the 2060000 range.
  EXPECT_EQ(ioctl(kIoctlGetConfig), static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(log.has("gateway: get config fail.", 4));
  EXPECT_EQ(buffer.used, 0);
}

// --- KT_echo: SET_CONFIG ---------------------------------------------------------------

TEST_F(IoctlTest, SetConfigWritesTheFileInTheHostDirectory) {
  serve("KT_echo");
  set_text(count_entry(2) + drive_entry("/a") + drive_entry("/b"));
  ASSERT_EQ(ioctl(kIoctlSetConfig), 0u);
  EXPECT_EQ(host.read(kFile), on_disk("TDC:ldlist=   2\nTDC:ldrive=/a\nTDC:ldrive=/b\n"));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"gateway: gateway  enter.", "gateway: [] \n",
                                                   "gateway: set config OK."}));
  EXPECT_TRUE(log.has("gateway: [] \n", 4));
  EXPECT_TRUE(log.has("gateway: set config OK.", 3));
}

// The text ends at its first zero byte. Here that is byte 0, so the entry placed behind it is not
// looked at, and no file is created.
TEST_F(IoctlTest, SetConfigWithEmptyTextIsRefused) {
  serve("KT_echo");
  std::strcpy(buffer.text + 1, "name=TDC:ldlist,value=1,");  // behind the zero byte
  EXPECT_EQ(ioctl(kIoctlSetConfig), 2060001u);
  EXPECT_TRUE(log.has("gateway: set config fail because empty buffer.", 4));
  EXPECT_FALSE(host.exists(kFile));
}

TEST_F(IoctlTest, SetConfigPassesTheStoresFailureAndMessageBack) {
  serve("KT_echo");
  set_text(count_entry(1) + drive_entry(std::string(256, 'p')));
  EXPECT_EQ(ioctl(kIoctlSetConfig), 2060031u);
  EXPECT_TRUE(
      log.has("gateway: error : [write_local_cache_drives_from_buf: Entry [TDC:ldrive] "
              "is longer than 255 characters] \n",
              4));
  EXPECT_TRUE(log.has("gateway: set config fail.", 4));
  EXPECT_FALSE(host.exists(kFile));
}

TEST_F(IoctlTest, SetConfigReadsAtMost10240Bytes) {
  serve("KT_echo");
  // The text fills the whole area without a zero byte; its last entry lacks
  // the comma after its value, and the bytes behind the area are commas.
  const std::string head = count_entry(2) + drive_entry("/a");
  const std::string tail = "name=TDC:ldrive,value=/b";
  std::string text = head + std::string(10240 - head.size() - tail.size(), ' ') + tail;
  ASSERT_EQ(text.size(), 10240u);
  std::memcpy(buffer.text, text.data(), text.size());
  std::memset(&buffer.used, ',', sizeof buffer.used);
  ASSERT_EQ(ioctl(kIoctlSetConfig), 0u);
  EXPECT_EQ(host.read(kFile), on_disk("TDC:ldlist=   1\nTDC:ldrive=/a\n"));
}

// --- KT_echo: everything else -----------------------------------------------------------

TEST_F(IoctlTest, OtherCommandsOnKtEchoDoNothing) {
  serve("KT_echo");
  for (uint32_t command : {kIoctlGetSupportedStypes, 0u, 99u}) {
    log.clear();
    std::strcpy(buffer.text, "kept");
    buffer.used = 4;
    EXPECT_EQ(ioctl(command), 0u) << command;
    EXPECT_STREQ(buffer.text, "kept");
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"gateway: gateway  enter.", "gateway: leave."}));
  }
  EXPECT_TRUE(stsapi_standin::calls_of(kHostServerIoctl).empty());
}

// A null buffer is refused for the commands the plugin answers itself, even for one that would do
// nothing, and no enter line is written. Forwarded commands differ: there the null pointer goes on
// to the host.
TEST_F(IoctlTest, AbsentBufferIsRefusedBeforeAnythingIsLogged) {
  serve("KT_echo");
  for (uint32_t command : {kIoctlGetConfig, kIoctlSetConfig, 99u}) {
    EXPECT_EQ(stspi_ioctl(&server, command, nullptr), 2060001u) << command;
  }
  serve("cloud_global");
  EXPECT_EQ(stspi_ioctl(&server, kIoctlGetSupportedStypes, nullptr), 2060001u);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(stsapi_standin::calls_of(kHostServerIoctl).empty());
}

// --- cloud_global -------------------------------------------------------------------------

TEST_F(IoctlTest, SupportedStypesReplaceTheText) {
  serve("cloud_global");
  host.write("CloudProvider.xml",
             "<?xml version=\"1.0\"?><CloudProviders>"
             "<StorageType name=\"acme_raw\" parent=\"amazon_raw\"/>"
             "<StorageType name=\"acme_secure\" parent=\"amazon_crypt\"/>"
             "</CloudProviders>");
  std::memset(buffer.text, 'x', sizeof buffer.text);
  buffer.used = 77;
  ASSERT_EQ(ioctl(kIoctlGetSupportedStypes), 0u);
  EXPECT_STREQ(buffer.text, "acme_raw\nacme_secure\n");
  EXPECT_EQ(buffer.used, 21);
  for (size_t i = 21; i < sizeof buffer.text; ++i) ASSERT_EQ(buffer.text[i], '\0') << i;
  EXPECT_TRUE(log.lines().empty());
}

// A missing catalogue counts as an empty list, not as an error, and the old text is still wiped.
TEST_F(IoctlTest, SupportedStypesWithoutACatalogueIsEmpty) {
  serve("cloud_global");
  std::memset(buffer.text, 'x', sizeof buffer.text);
  buffer.used = 5;
  ASSERT_EQ(ioctl(kIoctlGetSupportedStypes), 0u);
  EXPECT_STREQ(buffer.text, "");
  EXPECT_EQ(buffer.used, 0);
}

TEST_F(IoctlTest, SupportedStypesRoomBoundary) {
  serve("cloud_global");
  // Names of 19 characters and a line feed: 512 of them make 10240 bytes.
  auto catalogue = [&](int count, const std::string& last) {
    std::string xml = "<?xml version=\"1.0\"?><CloudProviders>";
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "type_raw_%010d", i);
      xml += "<StorageType name=\"" + std::string(name) + "\" parent=\"amazon_raw\"/>";
    }
    if (!last.empty()) xml += "<StorageType name=\"" + last + "\" parent=\"amazon_raw\"/>";
    host.write("CloudProvider.xml", xml + "</CloudProviders>");
  };
  // 512 names of 20 bytes each fill the area to its last byte, which is allowed although no
  // terminator fits.
  catalogue(512, "");
  ASSERT_EQ(ioctl(kIoctlGetSupportedStypes), 0u);
  EXPECT_EQ(buffer.used, 10240);
  EXPECT_EQ(std::string(buffer.text, 20), "type_raw_0000000000\n");

  // The extra "z" and its line feed bring the total to 10242. The list is then refused as a whole:
  // the text is zeroed and the count set to 0, so a caller does not get a shortened list.
  catalogue(512, "z");
  log.clear();
  EXPECT_EQ(ioctl(kIoctlGetSupportedStypes), 2060031u);
  EXPECT_EQ(buffer.used, 0);
  for (size_t i = 0; i < sizeof buffer.text; ++i) ASSERT_EQ(buffer.text[i], '\0') << i;
  EXPECT_TRUE(log.has("gateway: the buffer space is not enough.", 4));
}

// --- Forwarded commands ----------------------------------------------------------------------

TEST_F(IoctlTest, EverythingElseGoesDownstreamUnchanged) {
  stsapi_standin::set_handler(kHostServerIoctl,
                              [](const stsapi_standin::Call&) -> uint32_t { return 777; });
  struct Case {
    const char* stype;
    uint32_t command;
  };
  const Case cases[] = {
      {"cloud_global", kIoctlGetConfig},
      {"cloud_global", kIoctlSetConfig},
      {"cloud_global", 5},
      {"amazon_raw", kIoctlGetSupportedStypes},
      {"amazon_raw", kIoctlGetConfig},
      {"amazon_raw", kIoctlSetConfig},
      {"KT_echo_not", kIoctlGetConfig},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.stype) + " " + std::to_string(k.command));
    stsapi_standin::clear_calls();
    serve(k.stype);
    EXPECT_EQ(ioctl(k.command), 777u);
    std::vector<stsapi_standin::Call> calls = stsapi_standin::calls_of(kHostServerIoctl);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ptr<sts_handle_t>(0), server.server);
    EXPECT_EQ(calls[0].args[1], k.command);
    EXPECT_EQ(calls[0].ptr<void*>(2), static_cast<void*>(&buffer));
  }
  // An absent buffer is passed on as it is.
  stsapi_standin::clear_calls();
  serve("amazon_raw");
  EXPECT_EQ(stspi_ioctl(&server, 42, nullptr), 777u);
  ASSERT_EQ(stsapi_standin::calls_of(kHostServerIoctl).size(), 1u);
  EXPECT_EQ(stsapi_standin::calls_of(kHostServerIoctl)[0].args[2], 0u);
  EXPECT_TRUE(log.lines().empty());
}

// When the host's function table cannot be had, a forwarded command ends with a status of its own
// instead of a call through a null pointer.
TEST_F(IoctlTest, ForwardWithoutHostTableGivesNotInitialised) {
  stsapi_standin::set_table_available(false);
  serve("amazon_raw");
  EXPECT_EQ(ioctl(kIoctlGetConfig), 2060010u);
}

}  // namespace
}  // namespace vader::testing
