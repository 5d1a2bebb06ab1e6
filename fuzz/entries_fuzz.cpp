// Every entry of the entry table that stspi_init hands out, called in an
// order and with arguments that the input chooses, on a host that answers
// each operation with a status and outputs that the input chooses too.
//
// Input: a program and its data. The first byte counts the steps, and the
// next that many bytes pick one entry each. The bytes after them are read
// as the steps need them: which handle of those open, names, values,
// whether an argument is absent; and every host operation an entry makes
// takes its status and outputs (out handles, records) from them too. Data
// that runs out reads as zeros, and zeros are the plain choices: the first
// name or handle, nothing absent, status 0, a handle written. At the end every handle still open is
// closed through its close entry.
//
// Checked, besides memory safety: every plug-in handle is freed exactly once
// (ASan, LeakSanitizer; every handle is closed at the end); every downstream
// handle the host handed out is used only while open, closed exactly once,
// and closed by the end; every text field the plug-in writes is terminated
// and holds the server's name; the statuses the entries make are the ones
// they promise.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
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

using namespace vader;
using stsapi_standin::Call;

namespace {

// The input, read front to back; zeros once it is used up.
class Reader {
 public:
  // Keeps only the pointer, so the input buffer must outlive the run. Both members are replaced
  // together, which lets the one global reader serve run after run.
  void reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
  }
  uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // The first byte read becomes the highest. Bytes 00 00 01 02 give 258, while a lone last byte 01
  // gives 0x01000000, because the missing ones are shifted in as zeros.
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  uint64_t u64() { return (static_cast<uint64_t>(u32()) << 32) | u32(); }
  // A text of up to max bytes (a length byte, then the bytes), without
  // zero bytes: what a C caller can pass.
  std::string text(size_t max) {
    // A length above max is cut, and the bytes beyond it stay in the input for the next read. Zero
    // bytes count towards n but are dropped, so the text can be shorter than n: 03 41 00 42 gives
    // "AB".
    size_t n = byte();
    if (n > max) n = max;
    std::string s;
    for (size_t i = 0; i < n && size_ > 0; ++i) {
      const char c = static_cast<char>(byte());
      if (c != '\0') s.push_back(c);
    }
    return s;
  }
  // Picks one of count (count > 0).
  size_t pick(size_t count) { return byte() % count; }
  // True about one time in sixteen: an argument left absent (zeros, the
  // bytes of an exhausted input, leave nothing absent).
  bool absent() { return byte() >= 240; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Shared by the steps and the host's handlers. An entry that calls the host therefore consumes
// bytes in the middle of a step, and the order of those calls decides what the later reads see.
Reader g_in;

// --- The host ----------------------------------------------------------------

// Downstream handles handed out and not yet closed.
std::set<uint64_t> g_live;
// Not reset between runs, so a value is not handed out twice. A handle that was closed earlier can
// then never pass for one that is open now.
uint64_t g_next_handle = 0xA0000000u;

uint64_t arg_handle(const Call& c, int i) { return c.args[i]; }

// Zero passes, because out_handle may leave the plug-in without a handle and the plug-in may send
// that empty value on. Any other value has to be in g_live at this moment.
void check_live(uint64_t handle) {
  if (handle != 0) FUZZ_CHECK(g_live.count(handle) == 1);
}

// The reference itself must be there, though the server in it may be empty. On this side of the
// plug-in that member carries a downstream handle, not the plug-in handle that lsu_ref puts in.
void check_lsu(const Call& c, int i) {
  const auto* ref = c.ptr<const sts_lsu_ref*>(i);
  FUZZ_CHECK(ref != nullptr);
  check_live(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ref->server)));
}

// Of the 256 byte values, 176 give success, 24 the end of a listing, 24 a failed system call, and
// the last 32 take four more bytes as an arbitrary status, which may equal one of the named ones
// again.
uint32_t host_status() {
  const uint8_t b = g_in.byte();
  if (b < 176) return kStatusOk;
  if (b < 200) return kStatusNoMoreEntries;
  if (b < 224) return kStatusSystemCallFailed;
  return g_in.u32();
}

// Most answers write a fresh handle into the out argument; some leave it
// empty, whatever the status.
void out_handle(const Call& c, int i) {
  // Values 232 to 255, 24 of 256, leave the caller's variable untouched. The status was drawn
  // separately, so success without a handle and failure with one both occur. A handle written
  // beside a failure is recorded as live too, and the plug-in still has to close it.
  if (g_in.byte() >= 232) return;
  const uint64_t handle = g_next_handle;
  g_next_handle += 0x10;
  g_live.insert(handle);
  *c.ptr<sts_handle_t*>(i) = reinterpret_cast<sts_handle_t>(static_cast<uintptr_t>(handle));
}

// The host's part of a record: bytes of one value, no terminator in sight.
void fill_record(void* record, size_t size) { std::memset(record, g_in.byte() | 1, size); }

// The numbers are argument positions in the call, counted from 0; -1 in lsu_ref or out means that
// the operation has no such argument.
struct HostSlot {
  int slot;
  std::vector<int> handles;  // arguments that are downstream handles
  int lsu_ref;               // argument that is a downstream LSU reference
  int out;                   // argument that receives a handle
};

const HostSlot kHostSlots[] = {
    {kHostImagePair24, {0, 2}, -1, -1},  {kHostCreateImage, {}, 0, 3},
    {kHostCreateLsu, {0}, -1, -1},       {kHostServer37, {0}, -1, -1},
    {kHostImage39, {0}, -1, -1},         {kHostDeleteImage, {}, 0, -1},
    {kHostDeleteLsu, {}, 0, -1},         {kHostServer45, {0}, -1, -1},
    {kHostImage46, {0}, -1, -1},         {kHostLsu52, {}, 0, -1},
    {kHostImage53, {0}, -1, -1},         {kHostImagePropByName, {}, 0, -1},
    {kHostLsuPropByName, {}, 0, -1},     {kHostServer62, {0}, -1, -1},
    {kHostServerPropByName, {}, -1, -1}, {kHostImagePair71, {0, 2}, -1, -1},
    {kHostServerIoctl, {0}, -1, -1},     {kHostLsu74, {}, 0, -1},
    {kHostListImage, {0}, -1, -1},       {kHostListLsu, {0}, -1, -1},
    {kHostOpenImageList2, {}, 0, 3},     {kHostOpenImageList, {}, 0, 2},
    {kHostOpenImage, {}, 0, 3},          {kHostOpenLsuList, {0}, -1, 2},
    {kHostOpenServer, {0}, -1, 4},       {kHostOpenSession, {}, -1, 1},
    {kHostDeriveServer, {0}, -1, 4},     {kHostImage109, {0}, -1, -1},
    {kHostReadImage, {0}, -1, -1},       {kHostServer114, {0}, -1, -1},
    {kHostImage119, {0}, -1, -1},        {kHostWriteImage, {0}, -1, -1},
};

// Checks the handles before it draws anything, then reads the status, the out handle and the
// payload in that order. The order is part of the input format: changing it changes what a saved
// input does.
uint32_t answer(const HostSlot& s, const Call& c) {
  for (int i : s.handles) check_live(arg_handle(c, i));
  if (s.lsu_ref >= 0) check_lsu(c, s.lsu_ref);
  const uint32_t status = host_status();
  if (s.out >= 0) out_handle(c, s.out);
  // Payloads are written whatever the status is, so the plug-in also meets filled outputs beside a
  // failure.
  switch (s.slot) {
    case kHostCreateLsu:
      *c.ptr<uint64_t*>(2) = g_in.byte();
      break;
    case kHostLsuPropByName:
      fill_record(c.ptr<sts_lsu_info*>(1), sizeof(sts_lsu_info));
      break;
    case kHostImagePropByName:
      fill_record(c.ptr<sts_image_info*>(2), sizeof(sts_image_info));
      break;
    case kHostServerPropByName:
      fill_record(c.ptr<sts_server_info*>(2), sizeof(sts_server_info));
      break;
    default:
      break;
  }
  return status;
}

uint32_t answer_close(const Call& c) {
  const uint64_t handle = arg_handle(c, 0);
  // Empty handles are never handed to the close; a handle is closed once.
  FUZZ_CHECK(handle != 0);
  // erase returns 0 for a handle that was never handed out or is already closed, and either one
  // stops the run. The handle counts as closed even when the status drawn below is a failure, so a
  // second attempt by the plug-in would trip this check.
  FUZZ_CHECK(g_live.erase(handle) == 1);
  return host_status();
}

void install_host() {
  // The lambda captures s by reference, which stays valid after the loop because s names an
  // element of the static table and not a copy.
  for (const HostSlot& s : kHostSlots) {
    stsapi_standin::set_handler(s.slot, [&s](const Call& c) { return answer(s, c); });
  }
  stsapi_standin::set_handler(kHostClose, &answer_close);
}

// --- The plug-in's side ------------------------------------------------------

const void* const* g_table = nullptr;

// The second parameter is there only so that F can be deduced from a function of the right
// signature; its value is ignored. The function called is the one found in the table, so an entry
// placed in the wrong slot is exercised as the host would meet it.
template <typename F>
F* at(int slot, F* /*type*/) {
  return reinterpret_cast<F*>(const_cast<void*>(g_table[slot]));
}
#define ENTRY(slot, fn) at(slot, &fn)

// The log callback that the plug-in gets through g_ctx. A line may have at most 1023 characters,
// which is 1024 bytes with its terminator, and only the two levels below are accepted.
void check_line(uint64_t, const char* line, int32_t level) {
  FUZZ_CHECK(std::strlen(line) <= 1023);
  FUZZ_CHECK(level == STS_LOG_PROGRESS || level == STS_LOG_FAILURE);
}

sts_host_context g_ctx;

// The pool's record of a server handle. It copies the name, since the records that the plug-in
// fills later are compared with it after the caller's own string is gone.
struct OpenServer {
  ServerHandle* handle;
  std::string name;  // the full name it was opened under
};

// A handle that lives on a server: LSU lists, images, image lists.
template <typename H>
struct OnServer {
  H* handle;
  // Lets close_server find what depends on a server. The name is copied beside it, not reached
  // through the servers pool, whose elements move when it grows or loses an entry.
  ServerHandle* server;
  std::string server_name;
};

// What the plug-in has handed out and the steps have not yet given back. close_everything empties
// it, so each run starts with empty pools.
struct Pools {
  std::vector<OpenServer> servers;
  std::vector<OnServer<LsuListHandle>> lsu_lists;
  std::vector<OnServer<ImageHandle>> images;
  std::vector<OnServer<ImageListHandle>> image_lists;
  std::vector<uint64_t*> cells;
};

Pools g_pools;

// The first four are also the stems of the long names in server_name. acme_raw and radevovidoze
// are storage types declared by the CloudProvider.xml that LLVMFuzzerInitialize writes; nosuch is
// not declared there.
const char* const kNames[] = {"amazon_raw:b", "KT_echo:x",      "cloud_global:g",
                              "acme_raw:c",   "radevovidoze:x", "nosuch:y"};

// Six of eight picks give a fixed name, one a fixed name with up to 510 bytes added to overrun
// name buffers, and one free text that may be empty. An exhausted input picks 0 every time, which
// is "amazon_raw:b".
std::string server_name() {
  const size_t kind = g_in.pick(8);
  if (kind < 6) return kNames[kind];
  if (kind == 6) return std::string(kNames[g_in.pick(4)]) + g_in.text(255) + g_in.text(255);
  return g_in.text(255);
}

// Accepts a name cut to fit: with a size of 4, "abcdef" must be stored as "abc". The terminator is
// tested first, because building the string from an unterminated field would read past its end.
void check_field(const char* field, size_t size, const std::string& name) {
  FUZZ_CHECK(vader::fuzz::terminated(field, size));
  FUZZ_CHECK(std::string(field) == name.substr(0, size - 1));
}

// An LSU reference on one of the open servers (or naming none), with a
// name that may fill its 1024 bytes without a terminator.
struct Ref {
  sts_lsu_ref ref;
  // Points into g_pools.servers, so it holds only until that vector changes. Null means that the
  // reference names no server, and the steps then expect the entry to refuse it.
  const OpenServer* server = nullptr;
};

std::unique_ptr<Ref> lsu_ref() {
  auto r = std::make_unique<Ref>();
  std::memset(r->ref.lsu_name, g_in.byte(), sizeof r->ref.lsu_name);
  const std::string name = g_in.text(64);
  // Copies the text without a terminator over the fill byte. With a fill of 0 the name ends after
  // the text; with any other fill it runs on to the end of the array.
  std::memcpy(r->ref.lsu_name, name.data(), name.size());
  // With no server open the test stops at the first half and reads no byte, so the same input
  // bytes can mean different things depending on the servers open at the time.
  if (!g_pools.servers.empty() && !g_in.absent()) {
    r->server = &g_pools.servers[g_in.pick(g_pools.servers.size())];
    r->ref.server = r->server->handle;
  } else {
    r->ref.server = nullptr;
  }
  return r;
}

// Repeats one byte over the whole definition, so unless that byte is 0 there is no terminator
// anywhere in it. As a heap block of its own, it lets ASan catch a read beyond its end.
std::unique_ptr<sts_image_def> image_def() {
  auto def = std::make_unique<sts_image_def>();
  std::memset(def->bytes, g_in.byte(), sizeof def->bytes);
  return def;
}

// One of the pool's entries, or nullptr when the pool is empty or the input
// leaves the argument absent.
template <typename T>
T* choose(std::vector<T>& pool) {
  // An empty pool costs no input byte. The pointer returned goes into the vector, so it must not
  // be used after something is added to or removed from that pool.
  if (pool.empty() || g_in.absent()) return nullptr;
  return &pool[g_in.pick(pool.size())];
}

// An opaque value that is never null and points to nothing. The harness's host does not look at
// it, so an entry that dereferences it instead of passing it on would most likely crash.
void* pass_through() { return reinterpret_cast<void*>(static_cast<uintptr_t>(g_in.u32() | 1)); }

// Removes the first entry with this handle. Not finding one means that the harness itself has lost
// track of a handle, so that stops the run as well.
template <typename H>
void drop(std::vector<OnServer<H>>& pool, H* handle) {
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (it->handle == handle) {
      pool.erase(it);
      return;
    }
  }
  FUZZ_CHECK(false);
}

// The handle is passed by value because callers read it from the very pool entry that drop erases.
// The status returned comes partly from the host's random answer, so the callers leave it
// unchecked.
uint32_t close_lsu_list(LsuListHandle* h) {
  drop(g_pools.lsu_lists, h);
  return ENTRY(kEntryCloseLsuList, stspi_close_lsu_list)(h);
}
uint32_t close_image(ImageHandle* h, uint32_t first, uint32_t second) {
  drop(g_pools.images, h);
  return ENTRY(kEntryCloseImage, stspi_close_image)(h, first, second);
}
uint32_t close_image_list(ImageListHandle* h) {
  drop(g_pools.image_lists, h);
  return ENTRY(kEntryCloseImageList, stspi_close_image_list)(h);
}

// Closes what lives on server, then the server: the host closes a server's
// lists and images before the server.
void close_server(ServerHandle* server) {
  // Goes from the back because each close erases its entry. With three lists, erasing index 1
  // moves the last one from 2 to 1, but that one has been looked at already and the loop goes on
  // at 0.
  for (size_t i = g_pools.lsu_lists.size(); i-- > 0;) {
    if (g_pools.lsu_lists[i].server == server) close_lsu_list(g_pools.lsu_lists[i].handle);
  }
  for (size_t i = g_pools.images.size(); i-- > 0;) {
    if (g_pools.images[i].server == server) close_image(g_pools.images[i].handle, 0, 0);
  }
  for (size_t i = g_pools.image_lists.size(); i-- > 0;) {
    if (g_pools.image_lists[i].server == server) close_image_list(g_pools.image_lists[i].handle);
  }
  for (auto it = g_pools.servers.begin(); it != g_pools.servers.end(); ++it) {
    if (it->handle == server) {
      g_pools.servers.erase(it);
      break;
    }
  }
  ENTRY(kEntryCloseServer, stspi_close_server)(server);
}

void check_init_record(const sts_init_record& r) {
  // Every initialisation in a run must hand out the same table. init_once sets g_table before it
  // calls this, so there the comparison holds by itself; it has force for the repeated inits in
  // step_init.
  FUZZ_CHECK(r.entry_table == g_table);
  FUZZ_CHECK(std::strcmp(r.prefix, kPluginPrefix) == 0);
  FUZZ_CHECK(vader::fuzz::terminated(r.description, sizeof r.description));
  FUZZ_CHECK(vader::fuzz::terminated(r.build_version, sizeof r.build_version));
}

void init_once() {
  sts_init_record record{};
  const std::string host_path = vader::fuzz::scratch_dir() + "/host";
  FUZZ_CHECK(stspi_init(kPluginApiVersion, host_path.c_str(), &record) == kStatusOk);
  g_table = static_cast<const void* const*>(record.entry_table);
  check_init_record(record);
}

// --- The steps -------------------------------------------------------------

using Step = void (*)();

void step_open_server() {
  const std::string name = server_name();
  ServerHandle* out = nullptr;
  const bool absent = g_in.absent();
  const uint32_t status = ENTRY(kEntryOpenServer, stspi_open_server)(
      &g_ctx, name.c_str(), g_in.u64(), g_in.u64(), absent ? nullptr : &out);
  if (absent) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
    return;
  }
  // The handle decides, not the status: one that was written goes into the pool even beside a
  // failure, because it has to be closed later. Without a handle, success would be a false report.
  if (out != nullptr) {
    g_pools.servers.push_back({out, name});
  } else {
    FUZZ_CHECK(status != kStatusOk);
  }
}

void step_close_server() {
  OpenServer* s = choose(g_pools.servers);
  if (s == nullptr) {
    // Nothing chosen is used to test that the close entry refuses a null handle. The list and
    // image close steps do nothing in that case.
    FUZZ_CHECK(ENTRY(kEntryCloseServer, stspi_close_server)(nullptr) == kStatusInvalidArgument);
    return;
  }
  close_server(s->handle);
}

void step_server_prop() {
  auto record = std::make_unique<sts_server_info>();
  // 0x5a is not zero, so a name field that the plug-in reports as filled but did not write fails
  // the terminator test in check_field.
  std::memset(record.get(), 0x5a, sizeof *record);
  const bool by_name = g_in.byte() & 1;
  std::string name;
  uint32_t status;
  if (by_name) {
    name = server_name();
    status = ENTRY(kEntryGetServerPropByName, stspi_get_server_prop_byname)(&g_ctx, name.c_str(),
                                                                            record.get());
  } else {
    OpenServer* s = choose(g_pools.servers);
    if (s == nullptr) return;
    name = s->name;
    status = ENTRY(kEntryGetServerProp, stspi_get_server_prop)(s->handle, record.get());
  }
  // Only success promises a name here. The by-name queries for LSUs and images are held to more:
  // their server name must be right even when the host's answer was a failure.
  if (status == kStatusOk) check_field(record->server_name, sizeof record->server_name, name);
}

void step_derive_server() {
  OpenServer* s = choose(g_pools.servers);
  ServerHandle* out = nullptr;
  const bool absent = g_in.absent();
  const uint32_t status = ENTRY(kEntryDeriveServer, stspi_derive_server)(
      s != nullptr ? s->handle : nullptr, g_in.u64(), g_in.u64(), g_in.u64(),
      absent ? nullptr : &out);
  if (s == nullptr || absent) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
    return;
  }
  // The new handle is demanded whatever the host answered, so a failed host call must still yield
  // a plug-in handle that can be closed.
  FUZZ_CHECK(out != nullptr);
  // s points into the vector that is being extended. The braces build the new element, with its
  // copy of the name, before push_back can move the storage.
  g_pools.servers.push_back({out, s->name});
}

void step_forward_server() {
  OpenServer* s = choose(g_pools.servers);
  ServerHandle* h = s != nullptr ? s->handle : nullptr;
  uint32_t status = 0;
  switch (g_in.pick(4)) {
    case 0:
      status = ENTRY(kEntryForwardServer12, stspi_forward_server_12)(h, pass_through());
      break;
    case 1:
      status =
          ENTRY(kEntryForwardServer37, stspi_forward_server_37)(h, pass_through(), pass_through());
      break;
    case 2:
      status = ENTRY(kEntryForwardServer49, stspi_forward_server_49)(h, pass_through(), g_in.u32(),
                                                                     pass_through());
      break;
    default:
      status = ENTRY(kEntryForwardServer50, stspi_forward_server_50)(h, pass_through(),
                                                                     pass_through(), g_in.u32());
      break;
  }
  if (h == nullptr) FUZZ_CHECK(status == kStatusInvalidArgument);
}

void step_ioctl() {
  OpenServer* s = choose(g_pools.servers);
  if (s == nullptr) return;
  static const uint32_t kCommands[] = {kIoctlGetConfig, kIoctlSetConfig, kIoctlGetSupportedStypes};
  // Three quarters of the byte values choose one of the known commands; the rest try any 32-bit
  // number, so unknown commands are reached as well.
  const uint32_t command = g_in.byte() < 192 ? kCommands[g_in.pick(3)] : g_in.u32();
  auto buffer = std::make_unique<sts_config_buffer>();
  std::memset(buffer.get(), 0, sizeof *buffer);
  const std::string text = g_in.text(255);
  std::memcpy(buffer->text, text.data(), text.size());
  // A length from 0 to 255 that need not agree with the text copied above, so the entry cannot
  // rely on the two matching.
  buffer->used = static_cast<int32_t>(g_in.byte());
  ENTRY(kEntryIoctl, stspi_ioctl)(s->handle, command, g_in.absent() ? nullptr : buffer.get());
  // Holds for every command and status, also when the entry got no buffer: a caller may read used
  // bytes of text, so the count must never be negative or exceed the array.
  FUZZ_CHECK(buffer->used >= 0 && static_cast<size_t>(buffer->used) <= sizeof buffer->text);
}

void step_lsu_prop() {
  auto r = lsu_ref();
  auto record = std::make_unique<sts_lsu_info>();
  std::memset(record.get(), 0x5a, sizeof *record);
  const bool absent = g_in.absent();
  const uint32_t status = ENTRY(kEntryGetLsuPropByName, stspi_get_lsu_prop_byname)(
      &r->ref, absent ? nullptr : record.get());
  if (r->server == nullptr || absent) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
    return;
  }
  // Whatever the host answered.
  check_field(record->server_name, sizeof record->server_name, r->server->name);
}

void step_open_lsu_list() {
  OpenServer* s = choose(g_pools.servers);
  LsuListHandle* out = nullptr;
  const bool absent = g_in.absent();
  const uint32_t status = ENTRY(kEntryOpenLsuList, stspi_open_lsu_list)(
      s != nullptr ? s->handle : nullptr, pass_through(), absent ? nullptr : &out);
  if (s == nullptr || absent) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
    return;
  }
  // As with derived servers, a list handle must come back even when the host's open failed or gave
  // no handle; the later list and close steps then work on such a half-open list.
  FUZZ_CHECK(out != nullptr);
  g_pools.lsu_lists.push_back({out, s->handle, s->name});
}

void step_list_lsu() {
  auto* l = choose(g_pools.lsu_lists);
  // 64 bytes for the entry to fill. The harness's host writes nothing into it, and only the
  // refusal of a null list is checked afterwards.
  uint64_t record[8] = {};
  const uint32_t status =
      ENTRY(kEntryListLsu, stspi_list_lsu)(l != nullptr ? l->handle : nullptr, record);
  if (l == nullptr) FUZZ_CHECK(status == kStatusInvalidArgument);
}

void step_close_lsu_list() {
  auto* l = choose(g_pools.lsu_lists);
  if (l != nullptr) close_lsu_list(l->handle);
}

void step_create_lsu() {
  OpenServer* s = choose(g_pools.servers);
  uint64_t* cell = nullptr;
  const bool absent = g_in.absent();
  const uint32_t status = ENTRY(kEntryCreateLsu, stspi_create_lsu)(
      s != nullptr ? s->handle : nullptr, pass_through(), absent ? nullptr : &cell);
  if (s == nullptr || absent) FUZZ_CHECK(status == kStatusInvalidArgument);
  // The cell is the caller's, from the C heap.
  if (cell != nullptr) g_pools.cells.push_back(cell);
}

void step_lsu_by_ref() {
  auto r = lsu_ref();
  uint32_t status = 0;
  switch (g_in.pick(3)) {
    case 0:
      status = ENTRY(kEntryDeleteLsu, stspi_delete_lsu)(&r->ref);
      break;
    case 1:
      status =
          ENTRY(kEntryForwardLsu17, stspi_forward_lsu_17)(&r->ref, pass_through(), pass_through());
      break;
    default:
      status = ENTRY(kEntryForwardLsu38, stspi_forward_lsu_38)(&r->ref, pass_through());
      break;
  }
  if (r->server == nullptr) FUZZ_CHECK(status == kStatusInvalidArgument);
}

void step_make_image() {
  auto r = lsu_ref();
  auto def = image_def();
  ImageHandle* out = nullptr;
  const bool absent = g_in.absent();
  const bool create = g_in.byte() & 1;
  const uint32_t value = g_in.u32();
  const uint32_t status = create ? ENTRY(kEntryCreateImage, stspi_create_image)(
                                       &r->ref, def.get(), value, absent ? nullptr : &out)
                                 : ENTRY(kEntryOpenImage, stspi_open_image)(
                                       &r->ref, def.get(), value, absent ? nullptr : &out);
  if (r->server == nullptr || absent) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
    return;
  }
  FUZZ_CHECK(out != nullptr);
  g_pools.images.push_back({out, r->server->handle, r->server->name});
}

void step_read_write_image() {
  auto* i = choose(g_pools.images);
  ImageHandle* h = i != nullptr ? i->handle : nullptr;
  char buffer[64];
  uint64_t out = 0;
  const bool absent = g_in.absent();
  const uint32_t status =
      (g_in.byte() & 1)
          ? ENTRY(kEntryReadImage, stspi_read_image)(h, buffer, g_in.u64(), g_in.u64(),
                                                     absent ? nullptr : &out)
          : ENTRY(kEntryWriteImage, stspi_write_image)(h, pass_through(), buffer, g_in.u64(),
                                                       g_in.u64(), absent ? nullptr : &out);
  if (h == nullptr || absent) FUZZ_CHECK(status == kStatusInvalidArgument);
}

void step_close_image() {
  auto* i = choose(g_pools.images);
  if (i != nullptr) close_image(i->handle, g_in.u32(), g_in.u32());
}

void step_image_by_ref() {
  auto r = lsu_ref();
  auto def = image_def();
  auto record = std::make_unique<sts_image_info>();
  std::memset(record.get(), 0x5a, sizeof *record);
  // One flag serves both branches: it drops the definition for a deletion and the record for a
  // query. The check at the end can therefore expect the same refusal from both.
  const bool absent = g_in.absent();
  uint32_t status;
  if (g_in.byte() & 1) {
    status = ENTRY(kEntryDeleteImage, stspi_delete_image)(&r->ref, absent ? nullptr : def.get(),
                                                          g_in.u32());
  } else {
    status = ENTRY(kEntryGetImagePropByName, stspi_get_image_prop_byname)(
        &r->ref, def.get(), absent ? nullptr : record.get());
    if (r->server != nullptr && !absent) {
      check_field(record->server_name, sizeof record->server_name, r->server->name);
    }
  }
  if (r->server == nullptr || absent) FUZZ_CHECK(status == kStatusInvalidArgument);
}

void step_image_prop() {
  auto* i = choose(g_pools.images);
  auto record = std::make_unique<sts_image_info>();
  std::memset(record.get(), 0x5a, sizeof *record);
  const bool absent = g_in.absent();
  const uint32_t status = ENTRY(kEntryGetImageProp, stspi_get_image_prop)(
      i != nullptr ? i->handle : nullptr, absent ? nullptr : record.get());
  if (i == nullptr || absent) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
    return;
  }
  // Compared with the copy kept in the pool, so the image has to report the full name its server
  // was opened under, cut to the field, whatever the host drew.
  check_field(record->server_name, sizeof record->server_name, i->server_name);
}

void step_open_image_list() {
  auto r = lsu_ref();
  ImageListHandle* out = nullptr;
  const bool absent = g_in.absent();
  const uint32_t status = (g_in.byte() & 1)
                              ? ENTRY(kEntryOpenImageList, stspi_open_image_list)(
                                    &r->ref, g_in.u32(), absent ? nullptr : &out)
                              : ENTRY(kEntryOpenImageList2, stspi_open_image_list2)(
                                    &r->ref, pass_through(), g_in.u32(), absent ? nullptr : &out);
  if (r->server == nullptr || absent) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
    return;
  }
  FUZZ_CHECK(out != nullptr);
  g_pools.image_lists.push_back({out, r->server->handle, r->server->name});
}

void step_list_image() {
  auto* l = choose(g_pools.image_lists);
  uint64_t record[8] = {};
  const uint32_t status =
      ENTRY(kEntryListImage, stspi_list_image)(l != nullptr ? l->handle : nullptr, record);
  if (l == nullptr) FUZZ_CHECK(status == kStatusInvalidArgument);
}

void step_close_image_list() {
  auto* l = choose(g_pools.image_lists);
  if (l != nullptr) close_image_list(l->handle);
}

void step_forward_image() {
  auto* i = choose(g_pools.images);
  ImageHandle* h = i != nullptr ? i->handle : nullptr;
  // Chosen separately from the first, so the pair entries may get two images, the same image
  // twice, or a null on either side.
  auto* j = choose(g_pools.images);
  ImageHandle* h2 = j != nullptr ? j->handle : nullptr;
  uint32_t status = 0;
  // Set for the two pair entries only. For the others a missing second image is no reason to
  // expect a refusal, as they are not given it.
  bool second_tested = false;
  switch (g_in.pick(7)) {
    case 0:
      status = ENTRY(kEntryForwardImage0, stspi_forward_image_0)(h);
      break;
    case 1:
      status = ENTRY(kEntryForwardImage13, stspi_forward_image_13)(h, pass_through(), g_in.u32());
      break;
    case 2:
      status = ENTRY(kEntryForwardImage16, stspi_forward_image_16)(h, pass_through());
      break;
    case 3:
      status = ENTRY(kEntryForwardImage39, stspi_forward_image_39)(h, g_in.u64(), g_in.u64(),
                                                                   g_in.u64(), g_in.u64());
      break;
    case 4:
      status = ENTRY(kEntryForwardImage40, stspi_forward_image_40)(h, g_in.u64(), g_in.u64(),
                                                                   g_in.u64(), g_in.u64());
      break;
    case 5:
      second_tested = true;
      status = ENTRY(kEntryForwardImagePair10, stspi_forward_image_pair_10)(
          h, g_in.u64(), h2, g_in.u64(), g_in.u64(), g_in.u32(), pass_through());
      break;
    default:
      second_tested = true;
      status = ENTRY(kEntryForwardImagePair23, stspi_forward_image_pair_23)(
          h, pass_through(), h2, pass_through(), pass_through(), pass_through());
      break;
  }
  if (h == nullptr || (second_tested && h2 == nullptr)) {
    FUZZ_CHECK(status == kStatusInvalidArgument);
  }
}

void step_claim() {
  const std::string name = server_name();
  const uint32_t status = ENTRY(kEntryClaim, stspi_claim)(name.c_str());
  // The name may be anything, even empty or longer than 500 characters, and still the entry may
  // answer only claimed or not claimed.
  FUZZ_CHECK(status == kStatusOk || status == kStatusNotClaimed);
}

// The slots that refuse their operation, by the number of arguments the
// host passes.
void step_unsupported() {
  static const int kOne[] = {5, 52};
  static const int kTwo[] = {15, 41, 45, 47, 53, 54};
  static const int kMore[] = {1, 2, 3, 27, 42, 43, 46, 48, 51, 55, 56};
  void* a = pass_through();
  uint32_t status = 0;
  switch (g_in.pick(4)) {
    case 0:
      status = reinterpret_cast<decltype(&stspi_unsupported_1)>(
          const_cast<void*>(g_table[kOne[g_in.pick(2)]]))(a);
      break;
    case 1:
      status = reinterpret_cast<decltype(&stspi_unsupported_2)>(
          const_cast<void*>(g_table[kTwo[g_in.pick(6)]]))(a, a);
      break;
    case 2:
      status =
          reinterpret_cast<decltype(&stspi_unsupported_3)>(const_cast<void*>(g_table[44]))(a, a, a);
      break;
    default:
      status = reinterpret_cast<decltype(&stspi_unsupported_n)>(
          const_cast<void*>(g_table[kMore[g_in.pick(11)]]))(a, a, a, a, a, a);
      break;
  }
  FUZZ_CHECK(status == kStatusNotSupported);
}

// Initialisation and termination while handles are open: another init only
// counts and refills the record; a terminate that brings the count to 0
// shuts the host down, and the next init brings it back.
void step_init() {
  switch (g_in.pick(3)) {
    case 0: {
      sts_init_record record;
      // Filled with a non-zero byte, so the fields that check_init_record looks at pass only if
      // this init wrote them. Any version number is expected to be accepted here, unlike in the
      // init2 branch.
      std::memset(&record, 0x5a, sizeof record);
      const std::string host_path = vader::fuzz::scratch_dir() + "/host";
      FUZZ_CHECK(stspi_init(g_in.u64(), host_path.c_str(), &record) == kStatusOk);
      check_init_record(record);
      break;
    }
    case 1: {
      sts_init2_record record{};
      const uint64_t version = g_in.u64();
      const uint32_t status = stspi_init2(version, &record);
      // Only the low 32 bits count: a version of 0x100000000 reads as 0. The comparison is made on
      // the same truncated value that the entry is expected to use.
      const bool old = static_cast<uint32_t>(version) < kPluginApiVersion;
      FUZZ_CHECK(status == (old ? kStatusVersionMismatch : kStatusOk));
      // The second interface shares the table and starts further into it, so its pointer must land
      // inside the table already known.
      if (!old) FUZZ_CHECK(record.entry_table == &g_table[kEntrySecondView]);
      break;
    }
    default:
      FUZZ_CHECK(ENTRY(kEntryTerminate, stspi_terminate)() == kStatusOk);
      // The later steps and the closes at the end need an initialised plug-in, so the count may
      // not stay at 0. The handles opened before the shutdown remain in the pools and go on being
      // used.
      if (process_state().init_counter == 0) init_once();
      break;
  }
}

const Step kSteps[] = {
    step_open_server,    step_open_server,
    step_close_server,   step_server_prop,
    step_derive_server,  step_forward_server,
    step_ioctl,          step_lsu_prop,
    step_open_lsu_list,  step_list_lsu,
    step_close_lsu_list, step_create_lsu,
    step_lsu_by_ref,     step_make_image,
    step_make_image,     step_read_write_image,
    step_close_image,    step_image_by_ref,
    step_image_prop,     step_open_image_list,
    step_list_image,     step_close_image_list,
    step_forward_image,  step_claim,
    step_unsupported,    step_init,
};

void close_everything() {
  while (!g_pools.servers.empty()) close_server(g_pools.servers.back().handle);
  FUZZ_CHECK(g_pools.lsu_lists.empty() && g_pools.images.empty() && g_pools.image_lists.empty());
  for (uint64_t* cell : g_pools.cells) std::free(cell);
  g_pools.cells.clear();
}

}  // namespace

// Runs once per process. The host's handlers and the log callback are in place before init_once,
// so whatever the initialisation asks of the host is already answered. The plug-in then stays
// initialised across the runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vader::fuzz::jail();
  stsapi_standin::reset();
  stsapi_standin::set_recording(false);
  install_host();
  vader::fuzz::write_scratch_file(
      "CloudProvider.xml",
      "<CloudProviders><StorageType name=\"acme_raw\" parent=\"amazon_raw\"/>"
      "<StorageType name=\"radevovidoze\" parent=\"amazon_crypt\"/></CloudProviders>");
  g_ctx.log = &check_line;
  init_once();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The step count is cut to the bytes there are. With size 10 and a first byte of 2, bytes 1 and
  // 2 are the program and the other 7 are data; with size 4 and a first byte of 10, there are 3
  // steps and no data.
  const size_t steps = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* program = data + 1;
  g_in.reset(program + steps, size - 1 - steps);
  // Clears what was counted before this run, so that the check at the end speaks for this input
  // alone.
  vader::fuzz::jail().reset();
  for (size_t i = 0; i < steps; ++i) kSteps[program[i] % (sizeof kSteps / sizeof kSteps[0])]();
  close_everything();
  // Every downstream handle the host handed out has been closed.
  FUZZ_CHECK(g_live.empty());
  // step_init may have raised the count, and the loop below brings it back to exactly 1, so every
  // run starts from the same state. It may not have dropped to 0, because the closes above needed
  // the plug-in initialised.
  FUZZ_CHECK(process_state().init_counter >= 1);
  while (process_state().init_counter > 1) stspi_terminate();
  FUZZ_CHECK(vader::fuzz::jail().refused() == 0);
  return 0;
}
