// Bad input at the plug-in's boundary, reached the way a host reaches it:
// through the entry table that stspi_init hands out. Absent handles and
// records, server and LSU names at and over every bound, names with path
// separators, "..", a leading colon and bytes outside ASCII, configuration
// buffers at and over their 10240 bytes. Each call answers a clear status
// and nothing outside the test's directory is changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "names/names.h"
#include "plugin/entries.h"
#include "plugin/plugin_fixture.h"
#include "plugin/state.h"
#include "support/fixtures.h"
#include "testing/guard_env.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

class EntryBoundaryTest : public PluginTest {
 protected:
  EntryBoundaryTest() : guard(dir.path()), scoped(&guard) {}
  void SetUp() override {
    HostTest::SetUp();
    sts_init_record record{};
    ASSERT_EQ(stspi_init(kPluginApiVersion, dir.file("host").c_str(), &record), kStatusOk);
    table = static_cast<const void* const*>(record.entry_table);
  }
  void TearDown() override {
    PluginTest::TearDown();
    EXPECT_EQ(guard.outside(), std::vector<std::string>{});
  }

  // The entry at slot, as the function type of entry.
  template <typename F>
  F* at(int slot, F* /*entry*/) const {
    return reinterpret_cast<F*>(const_cast<void*>(table[slot]));
  }

  ScratchDir dir;
  GuardEnv guard;
  platform::ScopedEnv scoped;
  const void* const* table = nullptr;
};

#define ENTRY(slot, fn) at(slot, &fn)

struct EntryCase {
  int slot;
  std::function<uint32_t()> call;
};

TEST_F(EntryBoundaryTest, EveryEntryRefusesAbsentHandlesAndRecords) {
  constexpr uint32_t kInvalid = kStatusInvalidArgument;
  const std::vector<EntryCase> cases = {
      {0, [&] { return ENTRY(0, stspi_forward_image_0)(nullptr); }},
      {4, [&] { return ENTRY(4, stspi_claim)(nullptr); }},
      {6, [&] { return ENTRY(6, stspi_close_image)(nullptr, 0, 0); }},
      {7, [&] { return ENTRY(7, stspi_close_image_list)(nullptr); }},
      {8, [&] { return ENTRY(8, stspi_close_lsu_list)(nullptr); }},
      {9, [&] { return ENTRY(9, stspi_close_server)(nullptr); }},
      {10,
       [&] {
         return ENTRY(10, stspi_forward_image_pair_10)(nullptr, 0, nullptr, 0, 0, 0, nullptr);
       }},
      {11, [&] { return ENTRY(11, stspi_create_image)(nullptr, nullptr, 0, nullptr); }},
      {12, [&] { return ENTRY(12, stspi_forward_server_12)(nullptr, nullptr); }},
      {13, [&] { return ENTRY(13, stspi_forward_image_13)(nullptr, nullptr, 0); }},
      {14, [&] { return ENTRY(14, stspi_delete_image)(nullptr, nullptr, 0); }},
      {16, [&] { return ENTRY(16, stspi_forward_image_16)(nullptr, nullptr); }},
      {17, [&] { return ENTRY(17, stspi_forward_lsu_17)(nullptr, nullptr, nullptr); }},
      {18, [&] { return ENTRY(18, stspi_get_image_prop)(nullptr, nullptr); }},
      {19, [&] { return ENTRY(19, stspi_get_image_prop_byname)(nullptr, nullptr, nullptr); }},
      {20, [&] { return ENTRY(20, stspi_get_lsu_prop_byname)(nullptr, nullptr); }},
      {21, [&] { return ENTRY(21, stspi_get_server_prop)(nullptr, nullptr); }},
      {22, [&] { return ENTRY(22, stspi_get_server_prop_byname)(nullptr, nullptr, nullptr); }},
      {23,
       [&] {
         return ENTRY(23, stspi_forward_image_pair_23)(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr);
       }},
      {24, [&] { return ENTRY(24, stspi_ioctl)(nullptr, kIoctlGetConfig, nullptr); }},
      {25, [&] { return ENTRY(25, stspi_list_image)(nullptr, nullptr); }},
      {26, [&] { return ENTRY(26, stspi_list_lsu)(nullptr, nullptr); }},
      {28, [&] { return ENTRY(28, stspi_open_lsu_list)(nullptr, nullptr, nullptr); }},
      {29, [&] { return ENTRY(29, stspi_open_server)(nullptr, nullptr, 0, 0, nullptr); }},
      {30, [&] { return ENTRY(30, stspi_derive_server)(nullptr, 0, 0, 0, nullptr); }},
      {31, [&] { return ENTRY(31, stspi_open_image)(nullptr, nullptr, 0, nullptr); }},
      {32, [&] { return ENTRY(32, stspi_open_image_list2)(nullptr, nullptr, 0, nullptr); }},
      {33, [&] { return ENTRY(33, stspi_open_image_list)(nullptr, 0, nullptr); }},
      {34, [&] { return ENTRY(34, stspi_read_image)(nullptr, nullptr, 0, 0, nullptr); }},
      {36, [&] { return ENTRY(36, stspi_write_image)(nullptr, nullptr, nullptr, 0, 0, nullptr); }},
      {37, [&] { return ENTRY(37, stspi_forward_server_37)(nullptr, nullptr, nullptr); }},
      {38, [&] { return ENTRY(38, stspi_forward_lsu_38)(nullptr, nullptr); }},
      {39, [&] { return ENTRY(39, stspi_forward_image_39)(nullptr, 0, 0, 0, 0); }},
      {40, [&] { return ENTRY(40, stspi_forward_image_40)(nullptr, 0, 0, 0, 0); }},
      {49, [&] { return ENTRY(49, stspi_forward_server_49)(nullptr, nullptr, 0, nullptr); }},
      {50, [&] { return ENTRY(50, stspi_forward_server_50)(nullptr, nullptr, nullptr, 0); }},
      {62, [&] { return ENTRY(62, stspi_create_lsu)(nullptr, nullptr, nullptr); }},
      {67, [&] { return ENTRY(67, stspi_delete_lsu)(nullptr); }},
  };
  const void* const unsupported[] = {reinterpret_cast<const void*>(&stspi_unsupported_1),
                                     reinterpret_cast<const void*>(&stspi_unsupported_2),
                                     reinterpret_cast<const void*>(&stspi_unsupported_3),
                                     reinterpret_cast<const void*>(&stspi_unsupported_n)};

  std::vector<bool> covered(kEntryCount, false);
  for (const EntryCase& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    EXPECT_EQ(c.call(), kInvalid);
    covered[c.slot] = true;
  }
  // Every other filled slot but termination refuses its operation, whatever
  // its arguments.
  for (int slot = 0; slot < kEntryCount; ++slot) {
    if (table[slot] == nullptr || covered[slot] || slot == kEntryTerminate) continue;
    SCOPED_TRACE("slot " + std::to_string(slot));
    const bool refuses = std::find(std::begin(unsupported), std::end(unsupported), table[slot]) !=
                         std::end(unsupported);
    ASSERT_TRUE(refuses) << "a filled slot without a case";
    auto call = reinterpret_cast<uint32_t (*)(void*, void*, void*, void*, void*, void*)>(
        const_cast<void*>(table[slot]));
    EXPECT_EQ(call(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kStatusNotSupported);
  }
  // The initialisation entries themselves.
  sts_init_record record{};
  sts_init2_record record2{};
  EXPECT_EQ(stspi_init(kPluginApiVersion, nullptr, &record), kInvalid);
  EXPECT_EQ(stspi_init(kPluginApiVersion, "/x", nullptr), kInvalid);
  EXPECT_EQ(stspi_init2(kPluginApiVersion, nullptr), kInvalid);
  EXPECT_EQ(stspi_init2(kPluginApiVersion, &record2), kStatusOk);
}

TEST_F(EntryBoundaryTest, AbsentArgumentsBesideValidOnes) {
  ServerHandle* server = open("amazon_raw:b");
  ServerHandle* echo = open("KT_echo:b");
  ServerHandle* global = open("cloud_global:b");
  ASSERT_TRUE(server != nullptr && echo != nullptr && global != nullptr);
  sts_lsu_ref ref = lsu_ref(server);
  sts_lsu_ref no_server = lsu_ref(nullptr);
  sts_image_def def{};
  ServerHandle* out_server = nullptr;
  sts_server_info info{};
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return ENTRY(29, stspi_open_server)(nullptr, "amazon_raw:b", 0, 0, &out_server); },
      [&] { return ENTRY(29, stspi_open_server)(ctx(), nullptr, 0, 0, &out_server); },
      [&] { return ENTRY(29, stspi_open_server)(ctx(), "amazon_raw:b", 0, 0, nullptr); },
      [&] { return ENTRY(22, stspi_get_server_prop_byname)(nullptr, "amazon_raw:b", &info); },
      [&] { return ENTRY(22, stspi_get_server_prop_byname)(ctx(), nullptr, &info); },
      [&] { return ENTRY(22, stspi_get_server_prop_byname)(ctx(), "amazon_raw:b", nullptr); },
      [&] { return ENTRY(21, stspi_get_server_prop)(server, nullptr); },
      [&] { return ENTRY(20, stspi_get_lsu_prop_byname)(&ref, nullptr); },
      [&] {
        sts_lsu_info i{};
        return ENTRY(20, stspi_get_lsu_prop_byname)(&no_server, &i);
      },
      [&] { return ENTRY(28, stspi_open_lsu_list)(server, nullptr, nullptr); },
      [&] {
        uint64_t* cell = nullptr;
        return ENTRY(62, stspi_create_lsu)(server, nullptr, &cell);
      },
      [&] { return ENTRY(62, stspi_create_lsu)(server, &def, nullptr); },
      [&] { return ENTRY(67, stspi_delete_lsu)(&no_server); },
      [&] {
        ImageHandle* i = nullptr;
        return ENTRY(11, stspi_create_image)(&ref, nullptr, 0, &i);
      },
      [&] { return ENTRY(31, stspi_open_image)(&ref, &def, 0, nullptr); },
      [&] {
        ImageHandle* i = nullptr;
        return ENTRY(31, stspi_open_image)(&no_server, &def, 0, &i);
      },
      [&] { return ENTRY(19, stspi_get_image_prop_byname)(&ref, &def, nullptr); },
      [&] { return ENTRY(33, stspi_open_image_list)(&ref, 0, nullptr); },
      [&] { return ENTRY(30, stspi_derive_server)(server, 0, 0, 0, nullptr); },
      [&] { return ENTRY(24, stspi_ioctl)(echo, kIoctlGetConfig, nullptr); },
      [&] { return ENTRY(24, stspi_ioctl)(echo, kIoctlSetConfig, nullptr); },
      [&] { return ENTRY(24, stspi_ioctl)(global, kIoctlGetSupportedStypes, nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i](), kStatusInvalidArgument);
  }
  EXPECT_EQ(out_server, nullptr);
}

TEST_F(EntryBoundaryTest, ServerNamesAtAndOverEveryBound) {
  struct NameCase {
    std::string name;
    uint32_t claim;
    uint32_t open;
  };
  std::vector<NameCase> names;
  for (size_t length : {255u, 511u, 512u, 1023u, 1024u, 10240u, 10241u}) {
    names.push_back({"amazon_raw:" + std::string(length - 11, 'b'), kStatusOk, kStatusOk});
  }
  names.push_back({"amazon_raw:a/b/../../c", kStatusOk, kStatusOk});
  names.push_back({"amazon_raw:..", kStatusOk, kStatusOk});
  names.push_back({"amazon_raw:\\\\host\\share", kStatusOk, kStatusOk});
  names.push_back({"amazon_raw:\xc3\xa9\xff\xfe", kStatusOk, kStatusOk});
  names.push_back({"KT_echo:" + std::string(1100, 'e'), kStatusOk, kStatusOk});
  names.push_back({":amazon_raw", kStatusNotClaimed, kStatusNotSupported});
  names.push_back({"", kStatusNotClaimed, kStatusNotSupported});
  names.push_back({"../amazon_raw:b", kStatusNotClaimed, kStatusNotSupported});
  names.push_back({"/etc/passwd", kStatusNotClaimed, kStatusNotSupported});
  names.push_back({"\xff\xfe:b", kStatusNotClaimed, kStatusNotSupported});
  names.push_back({"radevovidoze:" + std::string(600, 'r'), kStatusOk, kStatusNotSupported});
  names.push_back({std::string(10240, 'x'), kStatusNotClaimed, kStatusNotSupported});

  for (const NameCase& n : names) {
    SCOPED_TRACE(n.name.substr(0, 40) + " (" + std::to_string(n.name.size()) + ")");
    EXPECT_EQ(ENTRY(4, stspi_claim)(n.name.c_str()), n.claim);

    clear_calls();
    ServerHandle* server = nullptr;
    EXPECT_EQ(ENTRY(29, stspi_open_server)(ctx(), n.name.c_str(), 0, 0, &server), n.open);
    std::string expanded;
    if (n.open == kStatusOk && expand_server_name(n.name, expanded) == 0 && !expanded.empty()) {
      // The downstream server is opened under the whole expanded name.
      const std::vector<Call> opened = calls_of(kHostOpenServer);
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].texts[1], expanded);
    }
    if (n.open != kStatusOk) {
      EXPECT_EQ(server, nullptr);
    }

    sts_server_info info;
    std::memset(&info, 0x5a, sizeof info);
    const uint32_t prop =
        server != nullptr ? ENTRY(21, stspi_get_server_prop)(server, &info)
                          : ENTRY(22, stspi_get_server_prop_byname)(ctx(), n.name.c_str(), &info);
    if (prop == kStatusOk) {
      // The caller's name, cut to the 512-byte field and terminated.
      EXPECT_EQ(std::string(info.server_name), n.name.substr(0, 511));
    } else {
      EXPECT_EQ(prop, n.open);
    }
    if (server != nullptr) {
      EXPECT_EQ(ENTRY(9, stspi_close_server)(server), kStatusOk);
    }
  }
}

TEST_F(EntryBoundaryTest, LsuNamesFillTheirFieldWithOrWithoutTerminator) {
  ServerHandle* server = open("amazon_raw:" + std::string(1000, 's'));
  ASSERT_NE(server, nullptr);
  for (size_t length : {255u, 1023u, 1024u}) {
    SCOPED_TRACE(length);
    sts_lsu_ref ref = lsu_ref(server, "");
    std::memset(ref.lsu_name, 'l', length);
    if (length < sizeof ref.lsu_name) ref.lsu_name[length] = '\0';
    bool same = false;
    set_handler(kHostLsuPropByName, [&](const Call& c) {
      const auto* downstream = c.ptr<const sts_lsu_ref*>(0);
      same = std::memcmp(downstream->lsu_name, ref.lsu_name, sizeof ref.lsu_name) == 0;
      return kStatusOk;
    });
    sts_lsu_info info;
    std::memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(ENTRY(20, stspi_get_lsu_prop_byname)(&ref, &info), kStatusOk);
    EXPECT_TRUE(same);
    EXPECT_EQ(std::string(info.server_name),
              ("amazon_raw:" + std::string(1000, 's')).substr(0, 511));
  }
  set_handler(kHostLsuPropByName, nullptr);
}

TEST_F(EntryBoundaryTest, ConfigurationBuffersAtAndOverTheirBounds) {
  ServerHandle* echo = open("KT_echo:x");
  ASSERT_NE(echo, nullptr);
  auto ioctl = ENTRY(24, stspi_ioctl);
  sts_config_buffer buffer;
  auto set = [&](const std::string& text) {
    std::memset(&buffer, 0, sizeof buffer);
    std::memcpy(buffer.text, text.data(), std::min(text.size(), sizeof buffer.text));
    return ioctl(echo, kIoctlSetConfig, &buffer);
  };
  const std::string count = "name=TDC:ldlist,description=d,type=int,value=1,fixed=n;";
  auto drive = [](const std::string& p) {
    return "name=TDC:ldrive,description=d,type=string,value=" + p + ",fixed=n;";
  };

  // A text that fills all 10240 bytes, without a terminator, is read to its
  // end and no further.
  EXPECT_EQ(set(std::string(10240, 'a')), kStatusOk);
  EXPECT_EQ(set(count + drive("/" + std::string(254, 'p'))), kStatusOk);
  EXPECT_EQ(set(count + drive("/" + std::string(255, 'p'))), kStatusOutOfSpace);
  EXPECT_EQ(set(count + drive("/a\nTDC:ldrive=/b")), kStatusInvalidArgument);
  // Drive paths are data: separators and ".." are stored as they are.
  EXPECT_EQ(set(count + drive("../../x") + drive("\xc3\xa9")), kStatusOk);
  std::string padded = count + drive("/c");
  padded += std::string(10240 - padded.size(), ' ');
  EXPECT_EQ(set(padded), kStatusOk);

  // The list is appended at offset used, which must lie within the area.
  for (int32_t used : {-1, 10241, 1 << 30}) {
    SCOPED_TRACE(used);
    std::memset(&buffer, 0, sizeof buffer);
    buffer.used = used;
    EXPECT_EQ(ioctl(echo, kIoctlGetConfig, &buffer), kStatusInvalidArgument);
  }
  std::memset(&buffer, 0, sizeof buffer);
  buffer.used = 10240;
  EXPECT_EQ(ioctl(echo, kIoctlGetConfig, &buffer), kStatusOutOfSpace);
  buffer.used = 0;
  EXPECT_EQ(ioctl(echo, kIoctlGetConfig, &buffer), kStatusOk);
  EXPECT_NE(std::strstr(buffer.text, "value=/c,"), nullptr);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_local_cache_drives"});
}

TEST_F(EntryBoundaryTest, SupportedTypesAtAndOverTheBuffer) {
  ServerHandle* global = open("cloud_global:x");
  ASSERT_NE(global, nullptr);
  // Ten types of 1023 characters: each listed with its line feed, 10240 in all.
  auto catalogue = [&](size_t last) {
    std::string xml = "<CloudProviders>";
    for (int i = 0; i < 10; ++i) {
      std::string name(i < 9 ? 1023 : last, static_cast<char>('a' + i));
      xml += "<StorageType name=\"" + name + "\" parent=\"amazon_raw\"/>";
    }
    dir.write("CloudProvider.xml", xml + "</CloudProviders>");
  };
  sts_config_buffer buffer;
  catalogue(1023);
  EXPECT_EQ(ENTRY(24, stspi_ioctl)(global, kIoctlGetSupportedStypes, &buffer), kStatusOk);
  EXPECT_EQ(buffer.used, 10240);
  catalogue(1024);
  EXPECT_EQ(ENTRY(24, stspi_ioctl)(global, kIoctlGetSupportedStypes, &buffer), kStatusOutOfSpace);
}

// A host path too long for its 260-byte buffer is kept cut, as the host
// asked, but the directory of the cut text is another directory: neither the
// catalogue nor the local cache drive file is looked for there.
TEST_F(EntryBoundaryTest, CutHostPathNamesNoHostDirectory) {
  ASSERT_EQ(stspi_terminate(), kStatusOk);
  const std::string parent = dir.path() + "/" + std::string(200, 'd');
  const std::string wanted = parent + "/" + std::string(100, 'e');
  const std::string host_path = wanted + "/host";
  ASSERT_TRUE(std::filesystem::create_directories(wanted));
  sts_init_record record{};
  ASSERT_EQ(stspi_init(kPluginApiVersion, host_path.c_str(), &record), kStatusOk);
  ASSERT_EQ(std::string(process_state().host_path), host_path.substr(0, 259));

  // The cut text's directory is the parent of the host's.
  const std::string xml =
      "<CloudProviders><StorageType name=\"acme_raw\" parent=\"amazon_raw\"/></CloudProviders>";
  dir.write(std::string(200, 'd') + "/CloudProvider.xml", xml);
  EXPECT_EQ(ENTRY(4, stspi_claim)("acme_raw:b"), kStatusNotClaimed);

  ServerHandle* echo = open("KT_echo:x");
  ASSERT_NE(echo, nullptr);
  sts_config_buffer buffer{};
  const std::string blob =
      "name=TDC:ldlist,description=d,type=int,value=1,fixed=n;"
      "name=TDC:ldrive,description=d,type=string,value=/c,fixed=n;";
  std::memcpy(buffer.text, blob.data(), blob.size());
  EXPECT_EQ(ENTRY(24, stspi_ioctl)(echo, kIoctlSetConfig, &buffer), kStatusOutOfSpace);
  std::memset(&buffer, 0, sizeof buffer);
  EXPECT_EQ(ENTRY(24, stspi_ioctl)(echo, kIoctlGetConfig, &buffer), kStatusOutOfSpace);
  EXPECT_FALSE(std::filesystem::exists(parent + "/td_local_cache_drives"));
  EXPECT_TRUE(std::filesystem::is_empty(wanted));

  // A host path of exactly 259 characters is whole.
  ASSERT_EQ(stspi_terminate(), kStatusOk);
  const std::string exact = parent + "/" + std::string(259 - parent.size() - 1, 'h');
  ASSERT_EQ(stspi_init(kPluginApiVersion, exact.c_str(), &record), kStatusOk);
  EXPECT_EQ(ENTRY(4, stspi_claim)("acme_raw:b"), kStatusOk);
  std::memcpy(buffer.text, blob.data(), blob.size());
  EXPECT_EQ(ENTRY(24, stspi_ioctl)(echo, kIoctlSetConfig, &buffer), kStatusOk);
  EXPECT_TRUE(std::filesystem::exists(parent + "/td_local_cache_drives"));

  // A whole host path whose directory (258 characters) does not fit the
  // splitter's buffer: refused too, rather than taken as no directory (the
  // root).
  ASSERT_EQ(stspi_terminate(), kStatusOk);
  const std::string deep = parent + "/" + std::string(258 - parent.size() - 2, 'k') + "/x";
  ASSERT_EQ(deep.size(), 259u);
  ASSERT_EQ(stspi_init(kPluginApiVersion, deep.c_str(), &record), kStatusOk);
  EXPECT_EQ(ENTRY(24, stspi_ioctl)(echo, kIoctlSetConfig, &buffer), kStatusOutOfSpace);
}

// A host path without a directory part, as a host started in its own
// directory may pass, names no host directory either: taken as "", it would
// put the catalogue and the local cache drive file (and its lock) at the
// root. Whatever the store would attempt there, the guard refuses and
// records, so the test itself never touches the root.
TEST_F(EntryBoundaryTest, HostPathWithoutDirectoryNamesNoHostDirectory) {
  ServerHandle* echo = open("KT_echo:x");
  ASSERT_NE(echo, nullptr);
  const std::string blob =
      "name=TDC:ldlist,description=d,type=int,value=1,fixed=n;"
      "name=TDC:ldrive,description=d,type=string,value=/c,fixed=n;";
  for (const char* host_path : {"gw", "C:gw"}) {
    SCOPED_TRACE(host_path);
    ASSERT_EQ(stspi_terminate(), kStatusOk);
    sts_init_record record{};
    ASSERT_EQ(stspi_init(kPluginApiVersion, host_path, &record), kStatusOk);
    EXPECT_EQ(host_directory(), "");
    EXPECT_EQ(ENTRY(4, stspi_claim)("acme_raw:b"), kStatusNotClaimed);

    sts_config_buffer buffer{};
    std::memcpy(buffer.text, blob.data(), blob.size());
    log_.clear();
    EXPECT_EQ(ENTRY(24, stspi_ioctl)(echo, kIoctlSetConfig, &buffer), kStatusOutOfSpace);
    std::memset(&buffer, 0, sizeof buffer);
    EXPECT_EQ(ENTRY(24, stspi_ioctl)(echo, kIoctlGetConfig, &buffer), kStatusOutOfSpace);
    EXPECT_EQ(buffer.used, 0);
    EXPECT_TRUE(
        log_.has("gateway: no host directory: the host path names none, or does not "
                 "fit its buffer.",
                 4));
    EXPECT_EQ(guard.outside(), std::vector<std::string>{});
  }
}

constexpr char kAcmeCatalogue[] =
    "<CloudProviders><StorageType name=\"acme_raw\" parent=\"amazon_raw\"/></CloudProviders>";
constexpr char kCacheBlob[] =
    "name=TDC:ldlist,description=d,type=int,value=1,fixed=n;"
    "name=TDC:ldrive,description=d,type=string,value=/c,fixed=n;";

// What the entries make of the host directory that stspi_init's path gives:
// the claim of a catalogue type, the catalogue's list, and SET_CONFIG and
// GET_CONFIG on the local cache drive file. known: the directory is used,
// else none is. A known directory too long for the store's file names
// (cache_fits false) reaches the store, which refuses with its own 2060031.
void expect_host_directory_used(const void* const* table, LogCapture& log, ServerHandle* echo,
                                ServerHandle* global, const std::string& host_dir, bool known,
                                bool cache_fits = true) {
  using Claim = decltype(&stspi_claim);
  using Ioctl = decltype(&stspi_ioctl);
  auto claim = reinterpret_cast<Claim>(const_cast<void*>(table[kEntryClaim]));
  auto ioctl = reinterpret_cast<Ioctl>(const_cast<void*>(table[kEntryIoctl]));
  const bool cache = known && cache_fits;
  EXPECT_EQ(host_directory(), known ? host_dir : "");
  EXPECT_EQ(claim("acme_raw:b"), known ? kStatusOk : kStatusNotClaimed);
  sts_config_buffer buffer{};
  EXPECT_EQ(ioctl(global, kIoctlGetSupportedStypes, &buffer), kStatusOk);
  EXPECT_STREQ(buffer.text, known ? "acme_raw\n" : "");

  std::memset(&buffer, 0, sizeof buffer);
  std::memcpy(buffer.text, kCacheBlob, sizeof kCacheBlob - 1);
  log.clear();
  EXPECT_EQ(ioctl(echo, kIoctlSetConfig, &buffer), cache ? kStatusOk : kStatusOutOfSpace);
  EXPECT_EQ(std::filesystem::exists(host_dir + "td_local_cache_drives"), cache);
  std::memset(&buffer, 0, sizeof buffer);
  EXPECT_EQ(ioctl(echo, kIoctlGetConfig, &buffer), cache ? kStatusOk : kStatusOutOfSpace);
  EXPECT_EQ(buffer.used > 0, cache);
  // Which side refused: the plug-in, for want of a directory, or the store.
  const bool refused_here = log.has(
      "gateway: no host directory: the host path names none, or does not fit its buffer.", 4);
  EXPECT_EQ(refused_here, !known);
  EXPECT_EQ(log.has("gateway: set config fail.", 4), known && !cache_fits);
  std::filesystem::remove(host_dir + "td_local_cache_drives");
}

// The host path's buffer holds 259 characters: a path of 259 is whole and
// its directory is the host directory; one of 260 is cut and names none,
// though here the cut falls in the file name and the directory is the same.
TEST_F(EntryBoundaryTest, HostPathOf259CharactersIsWholeAnd260IsCut) {
  ServerHandle* echo = open("KT_echo:x");
  ServerHandle* global = open("cloud_global:x");
  ASSERT_TRUE(echo != nullptr && global != nullptr);
  dir.write("CloudProvider.xml", kAcmeCatalogue);
  const std::string host_dir = dir.path() + platform::env().separator();
  for (size_t length : {259u, 260u}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(stspi_terminate(), kStatusOk);
    const std::string host_path = host_dir + std::string(length - host_dir.size(), 'h');
    sts_init_record record{};
    ASSERT_EQ(stspi_init(kPluginApiVersion, host_path.c_str(), &record), kStatusOk);
    EXPECT_EQ(std::string(process_state().host_path), host_path.substr(0, 259));
    expect_host_directory_used(table, log_, echo, global, host_dir, length == 259);
  }
}

// The splitter holds 2 drive and 255 directory characters: a host directory
// of exactly 257 characters is used, one of 258 names none (it is not cut),
// both from a whole host path.
TEST_F(EntryBoundaryTest, HostDirectoryOf257CharactersIsUsedAnd258IsNot) {
  ServerHandle* echo = open("KT_echo:x");
  ServerHandle* global = open("cloud_global:x");
  ASSERT_TRUE(echo != nullptr && global != nullptr);
  for (size_t length : {257u, 258u}) {
    SCOPED_TRACE(length);
    // dir.path(), "/", two components, "/": exactly length characters.
    const size_t filler = length - dir.path().size() - 2;
    ASSERT_GT(filler, 152u);
    const std::string host_dir = dir.path() + "/" +
                                 std::string(150, static_cast<char>('a' + length % 2)) + "/" +
                                 std::string(filler - 151, 'b') + "/";
    ASSERT_EQ(host_dir.size(), length);
    ASSERT_TRUE(std::filesystem::create_directories(host_dir));
    dir.write(host_dir.substr(dir.path().size() + 1) + "CloudProvider.xml", kAcmeCatalogue);
    ASSERT_EQ(stspi_terminate(), kStatusOk);
    const std::string host_path = host_dir + "h";
    sts_init_record record{};
    ASSERT_EQ(stspi_init(kPluginApiVersion, host_path.c_str(), &record), kStatusOk);
    ASSERT_EQ(std::string(process_state().host_path), host_path);
    // The store's own bound on its file names (255 characters) is shorter
    // than either directory with the cache file's name behind it.
    expect_host_directory_used(table, log_, echo, global, host_dir, length == 257,
                               /*cache_fits=*/false);
  }
}

// The plug-in's own prefix is never a storage type, even when a catalogue
// lists it: opening it is refused before any host call, and its properties
// are answered by the plug-in. A type of the same catalogue is served, so
// the catalogue was read.
TEST_F(EntryBoundaryTest, CatalogueListingTheOwnPrefixNeverMakesOpenCallTheHost) {
  dir.write("CloudProvider.xml",
            "<CloudProviders><StorageType name=\"radevovidoze\" parent=\"amazon_raw\"/>"
            "<StorageType name=\"acme_raw\" parent=\"amazon_raw\"/></CloudProviders>");
  for (const char* name : {"radevovidoze", "radevovidoze:x", "radevovidoze:"}) {
    SCOPED_TRACE(name);
    clear_calls();
    ServerHandle* server = reinterpret_cast<ServerHandle*>(uintptr_t{0x5a5a});
    EXPECT_EQ(ENTRY(29, stspi_open_server)(ctx(), name, 1, 2, &server), kStatusNotSupported);
    EXPECT_EQ(server, reinterpret_cast<ServerHandle*>(uintptr_t{0x5a5a}));
    sts_server_info info{};
    EXPECT_EQ(ENTRY(22, stspi_get_server_prop_byname)(ctx(), name, &info), kStatusOk);
    EXPECT_EQ(info.word_1024, 16u);
    EXPECT_STREQ(info.server_name, name);
    EXPECT_EQ(ENTRY(4, stspi_claim)(name), kStatusOk);
    EXPECT_TRUE(calls().empty());
  }
  ServerHandle* acme = open("acme_raw:b");
  EXPECT_NE(acme, nullptr);
}

}  // namespace
}  // namespace vader::testing
