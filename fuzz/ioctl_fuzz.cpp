// The configuration ioctl on fuzzed buffers: GET_CONFIG and SET_CONFIG on a
// "KT_echo" server (the local cache drive file in the host directory), the
// catalogue's storage types on a "cloud_global" server, and commands that go
// downstream, with a fuzzed catalogue and a fuzzed local cache drive file.
//
// Input: a header line "SERVER COMMAND USED [FILL [HOST]]", then the text of
// the buffer; optionally a line "#" and the catalogue file; optionally one
// more line "#" and the local cache drive file as it is on disk.
//   SERVER   KT_echo, cloud_global, or any other storage type (forwarded)
//   COMMAND  the command number (13 GET_CONFIG, 14 SET_CONFIG, 20005
//            GET_SUPPORTED_STYPES), or "-" for an absent buffer
//   USED     the buffer's used count, any 32-bit number
//   FILL     a byte that fills the area behind the text (default none: zeros)
//   HOST     the host path: "dir" (in the scratch directory, the default),
//            "bare" (no directory part) or "cut" (longer than 259)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plugin/entries.h"
#include "plugin/state.h"
#include "stsapi_standin.h"
#include "vaderavovoririz/host.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

using namespace vader;
using vader::fuzz::scratch_dir;

namespace {

constexpr char kSection[] = "\n#\n";
constexpr char kCacheFile[] = "td_local_cache_drives";
constexpr size_t kText = sizeof(sts_config_buffer::text);

struct Header {
  std::string stype = "KT_echo";
  bool absent_buffer = false;
  uint32_t command = kIoctlGetConfig;
  int32_t used = 0;
  int fill = -1;  // -1: zeros
  std::string host = "dir";
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

Header parse_header(const std::string& line) {
  Header h;
  const std::vector<std::string> w = words(line);
  if (w.size() > 0) h.stype = w[0];
  if (w.size() > 1) {
    if (w[1] == "-") {
      h.absent_buffer = true;
    } else {
      h.command = static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 10));
    }
  }
  if (w.size() > 2) h.used = static_cast<int32_t>(std::strtol(w[2].c_str(), nullptr, 10));
  if (w.size() > 3) h.fill = static_cast<unsigned char>(w[3][0]);
  if (w.size() > 4) h.host = w[4];
  return h;
}

// Splits at the first kSection; false when there is none.
bool take_section(std::string* text, std::string* rest) {
  const size_t at = text->find(kSection);
  if (at == std::string::npos) {
    rest->clear();
    return false;
  }
  *rest = text->substr(at + sizeof kSection - 1);
  text->resize(at);
  return true;
}

void check_line(uint64_t, const char* line, int32_t level) {
  FUZZ_CHECK(std::strlen(line) <= 1023);
  FUZZ_CHECK(level == STS_LOG_PROGRESS || level == STS_LOG_FAILURE);
}

uint32_t g_downstream_status = 0;
int g_forwarded = 0;

void init_with(const std::string& host) {
  while (process_state().init_counter > 0) stspi_terminate();
  std::string path = scratch_dir() + "/host";
  if (host == "bare") path = "gw";
  if (host == "cut") path = scratch_dir() + "/" + std::string(300, 'c');
  sts_init_record record{};
  FUZZ_CHECK(stspi_init(kPluginApiVersion, path.c_str(), &record) == kStatusOk);
}

// The whole buffer but the part that a successful GET_CONFIG may append.
bool same_outside(const sts_config_buffer& a, const sts_config_buffer& b, size_t from, size_t to) {
  return std::memcmp(a.text, b.text, from) == 0 &&
         std::memcmp(a.text + to, b.text + to, kText - to) == 0;
}

void check_echo(const Header& h, uint32_t status, const sts_config_buffer& before,
                const sts_config_buffer& after, bool known_dir) {
  if (h.command == kIoctlGetConfig) {
    if (status != kStatusOk) {
      FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
      if (!known_dir) FUZZ_CHECK(status == kStatusOutOfSpace);
      return;
    }
    // Appended at used, within the area, nothing else changed.
    FUZZ_CHECK(before.used >= 0 && after.used >= before.used &&
               static_cast<size_t>(after.used) <= kText);
    const size_t from = static_cast<size_t>(before.used);
    const size_t to = static_cast<size_t>(after.used);
    const size_t end = to < kText ? to + 1 : to;  // the zero behind the text
    FUZZ_CHECK(same_outside(before, after, from, end));
    FUZZ_CHECK(std::memchr(after.text + from, 0, to - from) == nullptr);
    if (to < kText) FUZZ_CHECK(after.text[to] == '\0');
    return;
  }
  // SET_CONFIG and every other command leave the buffer alone.
  FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
  if (h.command == kIoctlSetConfig) {
    if (!known_dir) FUZZ_CHECK(status == kStatusOutOfSpace);
    if (status == kStatusOk) {
      // What was stored reads back as a list.
      localcachedrive* back = nullptr;
      tderrmsg err{};
      FUZZ_CHECK(read_local_cache_drives_into_var(&back, scratch_dir().c_str(), &err) == 0);
      for (const localcachedrive* d = back; d != nullptr; d = d->next) {
        FUZZ_CHECK(vader::fuzz::terminated(d->ldrive, sizeof d->ldrive));
      }
      free_localcache_list(back);
    }
  } else {
    FUZZ_CHECK(status == kStatusOk);
  }
}

void check_global(uint32_t status, const sts_config_buffer& after) {
  FUZZ_CHECK(status == kStatusOk || status == kStatusOutOfSpace);
  FUZZ_CHECK(after.used >= 0 && static_cast<size_t>(after.used) <= kText);
  const size_t used = static_cast<size_t>(after.used);
  if (status != kStatusOk) FUZZ_CHECK(used == 0);
  // The list, then zeros to the end of the area.
  for (size_t i = used; i < kText; ++i) FUZZ_CHECK(after.text[i] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vader::fuzz::jail();
  stsapi_standin::reset();
  stsapi_standin::set_recording(false);
  stsapi_standin::set_handler(kHostServerIoctl, [](const stsapi_standin::Call&) {
    ++g_forwarded;
    return g_downstream_status;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string header_line;
  std::string text;
  vader::fuzz::split_first_line(vader::fuzz::as_text(data, size), &header_line, &text);
  const Header h = parse_header(header_line.substr(0, header_line.find('\0')));
  std::string catalogue;
  std::string cache;
  const bool has_catalogue = take_section(&text, &catalogue);
  const bool has_cache = has_catalogue && take_section(&catalogue, &cache);

  vader::fuzz::empty_scratch_dir();
  vader::fuzz::jail().reset();
  if (has_catalogue) vader::fuzz::write_scratch_file("CloudProvider.xml", catalogue);
  if (has_cache) vader::fuzz::write_scratch_file(kCacheFile, cache);
  init_with(h.host);
  const bool known_dir = h.host != "bare" && h.host != "cut";
  FUZZ_CHECK(host_directory().empty() == !known_dir);

  sts_host_context ctx{};
  ctx.log = &check_line;
  const std::string name = h.stype + ":x";
  ServerHandle* server = nullptr;
  const uint32_t opened = stspi_open_server(&ctx, name.c_str(), 0, 0, &server);
  if (server == nullptr) {
    FUZZ_CHECK(opened != kStatusOk);
    return 0;
  }

  auto* buffer = new sts_config_buffer;
  std::memset(buffer->text, h.fill < 0 ? 0 : h.fill, kText);
  std::memcpy(buffer->text, text.data(), text.size() < kText ? text.size() : kText);
  buffer->used = h.used;
  const sts_config_buffer before = *buffer;

  g_forwarded = 0;
  g_downstream_status = static_cast<uint32_t>(h.used) * 2654435761u;
  const uint32_t status =
      stspi_ioctl(server, h.command, h.absent_buffer ? nullptr : static_cast<void*>(buffer));

  // The server's type is the prefix of its name, which SERVER may hold whole.
  const bool echo = server->stype == kEchoType;
  const bool global = server->stype == kGlobalType && h.command == kIoctlGetSupportedStypes;
  if (h.absent_buffer && (echo || global)) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
  } else if (echo) {
    check_echo(h, status, before, *buffer, known_dir);
  } else if (global) {
    check_global(status, *buffer);
    if (!known_dir) FUZZ_CHECK(buffer->used == 0);
  } else {
    // Everything else goes downstream once, and its status comes back.
    FUZZ_CHECK(g_forwarded == 1);
    FUZZ_CHECK(status == g_downstream_status);
    FUZZ_CHECK(std::memcmp(buffer, &before, sizeof before) == 0);
  }
  if (echo) FUZZ_CHECK(g_forwarded == 0);

  // Without a known host directory nothing at all was written.
  if (!known_dir) {
    const std::vector<std::string> names = vader::fuzz::scratch_names();
    const bool cache_now = std::find(names.begin(), names.end(), kCacheFile) != names.end();
    FUZZ_CHECK(cache_now == has_cache);
  }
  vader::fuzz::check_no_leftovers();
  FUZZ_CHECK(vader::fuzz::jail().refused() == 0);

  delete buffer;
  stspi_close_server(server);
  return 0;
}
