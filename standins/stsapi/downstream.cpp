// The stand-in host's working downstream: sessions, servers, LSUs and images
// kept in a directory tree (layout and record conventions in downstream.h).
#include "downstream.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/status.h"

namespace stsapi_standin {

// Called by reset(): forgets the downstream and its handles.
void drop_downstream();

namespace {

namespace fs = std::filesystem;
using vader::HostSlot;

constexpr uint32_t kOk = vader::kStatusOk;
constexpr uint32_t kBad = vader::kStatusInvalidArgument;
constexpr uint32_t kFsFailed = vader::kStatusSystemCallFailed;
constexpr uint32_t kEnd = vader::kStatusNoMoreEntries;
constexpr uint32_t kUnsupported = vader::kStatusNotSupported;

// Stored in each object so that find() can refuse a valid handle of the wrong kind, such as a
// server handle passed to a read.
enum class Kind { kSession, kServer, kLsuList, kImage, kImageList };

// One record serves all five kinds, and only the fields of its own kind are filled. The two lists
// are snapshots taken when the list is opened. The unique_ptr makes the record move-only.
struct Object {
  Kind kind = Kind::kSession;
  fs::path path;     // session directory, server directory or image file
  std::string name;  // server name, for servers
  std::vector<ListedImage> images;   // image list
  std::vector<std::string> lsus;     // LSU list
  // Index of the next list entry to hand out; it stops at the list's size.
  size_t position = 0;
  std::unique_ptr<std::fstream> file;  // open image
};

// mu guards every other field. Objects sit in a std::map, so a pointer from find() survives later
// insertions and ends only when that entry is erased.
struct Downstream {
  std::mutex mu;
  fs::path root;
  std::map<uint64_t, Object> objects;
  // Not restarted by drop_downstream(), so a handle kept from before a drop is not found
  // afterwards instead of naming a newer object.
  uint64_t next_handle = 0xD0000001;
  uint64_t next_session = 1;
};

Downstream& downstream() {
  static Downstream d;
  return d;
}

// The bytes that stand for themselves in a file name. '%' is left out because it starts an escape,
// and both slashes because a name must stay a single path component. Explicit ranges keep the
// answer independent of the locale.
bool safe_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == ':' || c == '+' || c == '=' || c == '@' || c == ',' ||
         c == '-';
}

// Turns a name into one path component, writing other bytes as '%' and two hex digits: "a/b"
// becomes "a%2Fb" and "50%" becomes "50%25". An empty name stays empty, so handlers must refuse
// it.
std::string encode(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  // "." and ".." would name the directory itself or its parent, so their dots are escaped too:
  // ".." becomes "%2E%2E". Three dots or more are an ordinary name and stay as they are.
  bool all_dots = !name.empty() && name.size() <= 2 &&
                  name.find_first_not_of('.') == std::string::npos;
  std::string out;
  for (unsigned char c : name) {
    if (safe_byte(c) && !all_dots) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Gives -1 for anything but a hex digit. Lower case is accepted although encode() writes upper
// case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses encode() when directory entries are listed. A '%' without two hex digits after it is
// copied unchanged, so "%2" and "%zz" come out as they went in.
std::string decode(const std::string& component) {
  std::string out;
  for (size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '%' && i + 2 < component.size()) {
      int hi = hex_value(component[i + 1]);
      int lo = hex_value(component[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own increment skips the '%'.
        i += 2;
        continue;
      }
    }
    out.push_back(component[i]);
  }
  return out;
}

// The text of a record field, up to its zero byte or the field's end.
std::string bounded(const char* text, size_t size) {
  return std::string(text, vader::bounded_length(text, size));
}

// Uses the handle's bits as the map key. A handle is only a number from next_handle and is never
// dereferenced; as_handle() goes the other way.
uint64_t key(sts_handle_t handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

sts_handle_t as_handle(uint64_t value) {
  return reinterpret_cast<sts_handle_t>(static_cast<uintptr_t>(value));
}

// Null for an unknown handle and for one of another kind. Call it with the lock held, and don't
// use the pointer after the object is erased.
Object* find(Downstream& d, uint64_t handle, Kind kind) {
  auto it = d.objects.find(handle);
  if (it == d.objects.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Takes the object by value so that callers can move it in, which an open image needs for its
// stream. Callers finish every step that can fail first, so a failed open leaves no entry behind.
sts_handle_t hand_out(Downstream& d, Object object) {
  uint64_t h = d.next_handle++;
  d.objects.emplace(h, std::move(object));
  return as_handle(h);
}

// The LSU directory a downstream LSU reference names, or empty.
fs::path lsu_dir(Downstream& d, const sts_lsu_ref* ref) {
  if (ref == nullptr) return {};
  Object* server = find(d, key(ref->server), Kind::kServer);
  if (server == nullptr) return {};
  std::string name = bounded(ref->lsu_name, sizeof ref->lsu_name);
  // An empty name would otherwise give the server's own directory, and delete_lsu() would then
  // remove all of its LSUs.
  if (name.empty()) return {};
  return server->path / encode(name);
}

// Reads ref without a null check: callers first get a non-empty path from lsu_dir(), which refuses
// a null ref.
std::string server_name_of(Downstream& d, const sts_lsu_ref* ref) {
  Object* server = find(d, key(ref->server), Kind::kServer);
  return server != nullptr ? server->name : std::string();
}

// symlink_status does not follow links, so a link to a directory does not count as one. A path
// that can't be examined counts as no directory.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Runs a handler under the downstream's lock; nothing thrown leaves it.
template <typename F>
Handler guarded(F body) {
  // The lock is held for the whole handler, so pointers from find() stay valid and handlers run
  // one at a time. The mutex is not recursive: a handler must not call drop_downstream() or
  // anything else that takes it. Exceptions become status codes here.
  return [body](const Call& call) -> uint32_t {
    try {
      Downstream& d = downstream();
      std::lock_guard<std::mutex> lock(d.mu);
      return body(d, call);
    } catch (const std::bad_alloc&) {
      return vader::kStatusNoMemory;
    } catch (...) {
      return kFsFailed;
    }
  };
}

// --- Sessions and servers -----------------------------------------------------

uint32_t open_session(Downstream& d, const Call& c) {
  auto* out = c.ptr<sts_handle_t*>(1);
  if (out == nullptr) return kBad;
  Object session;
  session.kind = Kind::kSession;
  // The number is used up even if the directory can't be made, so the next attempt gets a new one.
  session.path = d.root / "sessions" / std::to_string(d.next_session++);
  std::error_code ec;
  fs::create_directories(session.path, ec);
  if (ec) return kFsFailed;
  *out = hand_out(d, std::move(session));
  return kOk;
}

// Needs an open session but keeps no link to it, so closing the session leaves the server handle
// usable. Opening the same name twice gives two handles on one directory; the directory is made on
// the first open.
uint32_t open_server(Downstream& d, const Call& c) {
  auto* name = c.ptr<const char*>(1);
  auto* out = c.ptr<sts_handle_t*>(4);
  if (out == nullptr || name == nullptr || *name == '\0') return kBad;
  if (find(d, c.args[0], Kind::kSession) == nullptr) return kBad;
  Object server;
  server.kind = Kind::kServer;
  server.name = name;
  server.path = d.root / "servers" / encode(server.name);
  std::error_code ec;
  fs::create_directories(server.path, ec);
  if (ec) return kFsFailed;
  *out = hand_out(d, std::move(server));
  return kOk;
}

// Copies the name and path into an independent object, so either handle can be closed without
// affecting the other.
uint32_t derive_server(Downstream& d, const Call& c) {
  auto* out = c.ptr<sts_handle_t*>(4);
  Object* server = find(d, c.args[0], Kind::kServer);
  if (out == nullptr || server == nullptr) return kBad;
  Object derived;
  derived.kind = Kind::kServer;
  derived.name = server->name;
  derived.path = server->path;
  *out = hand_out(d, std::move(derived));
  return kOk;
}

// Accepts a handle of any kind. The entry is erased even when the status is a failure, so a second
// close gets kBad. Closing a session deletes its directory; servers, LSUs and images stay on disk.
uint32_t close_handle(Downstream& d, const Call& c) {
  auto it = d.objects.find(c.args[0]);
  if (it == d.objects.end()) return kBad;
  uint32_t status = kOk;
  Object& object = it->second;
  if (object.kind == Kind::kSession) {
    std::error_code ec;
    fs::remove_all(object.path, ec);
  } else if (object.kind == Kind::kImage && object.file) {
    // Written data may still be in the stream's buffer, so a failed write can show up only at this
    // flush. It is tested before close() and reported to the caller.
    object.file->flush();
    if (!*object.file) status = kFsFailed;
    object.file->close();
  }
  d.objects.erase(it);
  return status;
}

// Echoes the name it is given; no server handle or directory is looked up.
uint32_t server_properties(Downstream&, const Call& c) {
  auto* name = c.ptr<const char*>(1);
  auto* out = c.ptr<sts_server_info*>(2);
  if (name == nullptr || out == nullptr) return kBad;
  vader::copy_field(out->server_name, name);
  return kOk;
}

// --- LSUs -------------------------------------------------------------------------

uint32_t create_lsu(Downstream& d, const Call& c) {
  Object* server = find(d, c.args[0], Kind::kServer);
  auto* name = c.ptr<const char*>(1);
  auto* cell = c.ptr<uint64_t*>(2);
  if (server == nullptr || name == nullptr || *name == '\0') return kBad;
  fs::path dir = server->path / encode(bounded(name, 1024));
  bool existed = is_dir(dir);
  if (!existed) {
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec) return kFsFailed;
  }
  // An LSU that already exists is a success too, and only this optional cell tells the cases
  // apart: 1 for newly made, 2 for already there.
  if (cell != nullptr) *cell = existed ? 2 : 1;
  return kOk;
}

uint32_t delete_lsu(Downstream& d, const Call& c) {
  fs::path dir = lsu_dir(d, c.ptr<const sts_lsu_ref*>(0));
  // remove_all treats a missing path as success, so absence has to be caught here to be reported
  // as kBad.
  if (dir.empty() || !is_dir(dir)) return kBad;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ec ? kFsFailed : kOk;
}

// Builds the list from the regular files in the directory, turning file names back into image
// names. Directory order is unspecified, so the result is sorted by name bytes to make listings
// repeatable.
std::vector<ListedImage> images_in(const fs::path& dir) {
  std::vector<ListedImage> images;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_file(it->path())) continue;
    ListedImage image{};
    vader::copy_field(image.name, decode(it->path().filename().string()));
    std::error_code size_ec;
    image.size = static_cast<uint64_t>(fs::file_size(it->path(), size_ec));
    images.push_back(image);
  }
  std::sort(images.begin(), images.end(), [](const ListedImage& a, const ListedImage& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  return images;
}

uint32_t lsu_properties(Downstream& d, const Call& c) {
  auto* ref = c.ptr<const sts_lsu_ref*>(0);
  auto* out = c.ptr<sts_lsu_info*>(1);
  fs::path dir = lsu_dir(d, ref);
  if (out == nullptr || dir.empty() || !is_dir(dir)) return kBad;
  uint64_t count = images_in(dir).size();
  // The image count goes into the first eight bytes of the reserved area; memcpy needs no
  // particular alignment there.
  std::memcpy(out->host_reserved, &count, sizeof count);
  vader::copy_field(out->server_name, server_name_of(d, ref));
  return kOk;
}

// Takes a sorted snapshot of the server's subdirectories. LSUs created or deleted later don't
// change an open list.
uint32_t open_lsu_list(Downstream& d, const Call& c) {
  Object* server = find(d, c.args[0], Kind::kServer);
  auto* out = c.ptr<sts_handle_t*>(2);
  if (server == nullptr || out == nullptr) return kBad;
  Object list;
  list.kind = Kind::kLsuList;
  std::error_code ec;
  for (fs::directory_iterator it(server->path, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_dir(it->path())) list.lsus.push_back(decode(it->path().filename().string()));
  }
  // Opening the directory and stepping through it report through the same ec, so this one test
  // covers both, and a partial list is never handed out.
  if (ec) return kFsFailed;
  std::sort(list.lsus.begin(), list.lsus.end());
  *out = hand_out(d, std::move(list));
  return kOk;
}

// Gives one name per call. With two LSUs, the calls at positions 0 and 1 succeed; from then on
// position is 2 and every call returns kEnd without touching *out.
uint32_t list_lsu(Downstream& d, const Call& c) {
  Object* list = find(d, c.args[0], Kind::kLsuList);
  auto* out = c.ptr<ListedLsu*>(1);
  if (list == nullptr || out == nullptr) return kBad;
  if (list->position >= list->lsus.size()) return kEnd;
  vader::copy_field(out->name, list->lsus[list->position++]);
  return kOk;
}

// --- Images -----------------------------------------------------------------------

uint32_t open_or_create_image(Downstream& d, const Call& c, bool create) {
  auto* ref = c.ptr<const sts_lsu_ref*>(0);
  auto* def = c.ptr<const sts_image_def*>(1);
  auto* out = c.ptr<sts_handle_t*>(3);
  fs::path dir = lsu_dir(d, ref);
  if (out == nullptr || def == nullptr || dir.empty() || !is_dir(dir)) return kBad;
  std::string name = image_name(*def);
  if (name.empty()) return kBad;
  fs::path path = dir / encode(name);
  // Opening needs an existing regular file, while creating goes on even if the image is there.
  if (!create && !is_file(path)) return kBad;
  auto mode = std::ios::in | std::ios::out | std::ios::binary;
  // With trunc the stream makes a missing file and empties an existing one; without it, in|out
  // fails on a missing file.
  if (create) mode |= std::ios::trunc;
  auto file = std::make_unique<std::fstream>(path, mode);
  // The object is built only once the stream is open, so each kImage entry has a file and reads
  // and writes may dereference it unchecked.
  if (!file->is_open()) return kFsFailed;
  Object image;
  image.kind = Kind::kImage;
  image.path = path;
  image.file = std::move(file);
  *out = hand_out(d, std::move(image));
  return kOk;
}

uint32_t create_image(Downstream& d, const Call& c) { return open_or_create_image(d, c, true); }
uint32_t open_image(Downstream& d, const Call& c) { return open_or_create_image(d, c, false); }

uint32_t read_image(Downstream& d, const Call& c) {
  Object* image = find(d, c.args[0], Kind::kImage);
  auto* buffer = c.ptr<char*>(1);
  uint64_t count = c.args[2];
  uint64_t offset = c.args[3];
  auto* moved = c.ptr<uint64_t*>(4);
  if (image == nullptr || (buffer == nullptr && count != 0)) return kBad;
  std::fstream& f = *image->file;
  // An error left from an earlier call would make the seeks and the read fail, so it is cleared
  // first. The seek is also what a file stream requires when switching from writing to reading.
  f.clear();
  f.seekg(0, std::ios::end);
  uint64_t size = static_cast<uint64_t>(f.tellg());
  // Clips the read at the end of the file: offset 90 and count 20 in a 100-byte image give 10. At
  // or past the end it is 0, still with kOk; testing offset first keeps the subtraction from
  // wrapping.
  uint64_t n = offset < size ? std::min(count, size - offset) : 0;
  if (n != 0) {
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(buffer, static_cast<std::streamsize>(n));
    // n was already clipped to the size, so fewer bytes here mean a real read failure.
    if (static_cast<uint64_t>(f.gcount()) != n) return kFsFailed;
  }
  if (moved != nullptr) *moved = n;
  return kOk;
}

// Unlike read_image(), the buffer is argument 2 and the count and offset follow it.
uint32_t write_image(Downstream& d, const Call& c) {
  Object* image = find(d, c.args[0], Kind::kImage);
  auto* buffer = c.ptr<const char*>(2);
  uint64_t count = c.args[3];
  uint64_t offset = c.args[4];
  auto* moved = c.ptr<uint64_t*>(5);
  if (image == nullptr || (buffer == nullptr && count != 0)) return kBad;
  std::fstream& f = *image->file;
  f.clear();
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(buffer, static_cast<std::streamsize>(count));
  if (!f) return kFsFailed;
  if (moved != nullptr) *moved = count;
  return kOk;
}

uint32_t delete_image(Downstream& d, const Call& c) {
  fs::path dir = lsu_dir(d, c.ptr<const sts_lsu_ref*>(0));
  auto* def = c.ptr<const sts_image_def*>(1);
  if (dir.empty() || def == nullptr) return kBad;
  std::string name = image_name(*def);
  if (name.empty()) return kBad;
  fs::path path = dir / encode(name);
  // fs::remove gives no error for a missing file, so this test is what makes deleting an unknown
  // image fail. It also keeps a directory from being removed.
  if (!is_file(path)) return kBad;
  std::error_code ec;
  fs::remove(path, ec);
  return ec ? kFsFailed : kOk;
}

uint32_t image_properties(Downstream& d, const Call& c) {
  auto* ref = c.ptr<const sts_lsu_ref*>(0);
  auto* def = c.ptr<const sts_image_def*>(1);
  auto* out = c.ptr<sts_image_info*>(2);
  fs::path dir = lsu_dir(d, ref);
  if (dir.empty() || def == nullptr || out == nullptr) return kBad;
  std::string name = image_name(*def);
  fs::path path = dir / encode(name);
  if (name.empty() || !is_file(path)) return kBad;
  std::error_code ec;
  uint64_t size = static_cast<uint64_t>(fs::file_size(path, ec));
  if (ec) return kFsFailed;
  // Reserved area layout: the name in the first kImageNameSize bytes, then the size in the next
  // eight.
  vader::copy_field(reinterpret_cast<char*>(out->host_reserved), kImageNameSize, name);
  std::memcpy(out->host_reserved + kImageNameSize, &size, sizeof size);
  vader::copy_field(out->server_name, server_name_of(d, ref));
  return kOk;
}

// Shared by the two open calls below, which differ only in the argument that holds the output
// handle: 2 or 3.
uint32_t open_image_list_at(Downstream& d, const sts_lsu_ref* ref, sts_handle_t* out) {
  fs::path dir = lsu_dir(d, ref);
  if (out == nullptr || dir.empty() || !is_dir(dir)) return kBad;
  Object list;
  list.kind = Kind::kImageList;
  list.images = images_in(dir);
  *out = hand_out(d, std::move(list));
  return kOk;
}

uint32_t open_image_list(Downstream& d, const Call& c) {
  return open_image_list_at(d, c.ptr<const sts_lsu_ref*>(0), c.ptr<sts_handle_t*>(2));
}

uint32_t open_image_list2(Downstream& d, const Call& c) {
  return open_image_list_at(d, c.ptr<const sts_lsu_ref*>(0), c.ptr<sts_handle_t*>(3));
}

// Steps through the snapshot as list_lsu() does; names and sizes are those found when the list was
// opened.
uint32_t list_image(Downstream& d, const Call& c) {
  Object* list = find(d, c.args[0], Kind::kImageList);
  auto* out = c.ptr<ListedImage*>(1);
  if (list == nullptr || out == nullptr) return kBad;
  if (list->position >= list->images.size()) return kEnd;
  *out = list->images[list->position++];
  return kOk;
}

uint32_t server_ioctl(Downstream&, const Call&) { return kUnsupported; }
// Reports success without reading its arguments, so any output cell keeps what the caller put
// there.
uint32_t pass_through(Downstream&, const Call&) { return kOk; }

// Pairs a host slot with its handler. The handler gets the downstream already locked, since
// guarded() wraps it on installation.
struct Served {
  int slot;
  uint32_t (*fn)(Downstream&, const Call&);
};

// Every slot the plug-in calls, and what this host does for it.
constexpr Served kServed[] = {
    {vader::kHostClose, close_handle},
    {vader::kHostImagePair24, pass_through},
    {vader::kHostCreateImage, create_image},
    {vader::kHostCreateLsu, create_lsu},
    {vader::kHostServer37, pass_through},
    {vader::kHostImage39, pass_through},
    {vader::kHostDeleteImage, delete_image},
    {vader::kHostDeleteLsu, delete_lsu},
    {vader::kHostServer45, pass_through},
    {vader::kHostImage46, pass_through},
    {vader::kHostLsu52, pass_through},
    {vader::kHostImage53, pass_through},
    {vader::kHostImagePropByName, image_properties},
    {vader::kHostLsuPropByName, lsu_properties},
    {vader::kHostServer62, pass_through},
    {vader::kHostServerPropByName, server_properties},
    {vader::kHostImagePair71, pass_through},
    {vader::kHostServerIoctl, server_ioctl},
    {vader::kHostLsu74, pass_through},
    {vader::kHostListImage, list_image},
    {vader::kHostListLsu, list_lsu},
    {vader::kHostOpenImageList2, open_image_list2},
    {vader::kHostOpenImageList, open_image_list},
    {vader::kHostOpenImage, open_image},
    {vader::kHostOpenLsuList, open_lsu_list},
    {vader::kHostOpenServer, open_server},
    {vader::kHostOpenSession, open_session},
    {vader::kHostDeriveServer, derive_server},
    {vader::kHostImage109, pass_through},
    {vader::kHostReadImage, read_image},
    {vader::kHostServer114, pass_through},
    {vader::kHostImage119, pass_through},
    {vader::kHostWriteImage, write_image},
};

}  // namespace

// Destroying the objects closes open images, but no flush failure is reported and session
// directories stay on disk. It takes the lock itself, so the caller must not hold it.
void drop_downstream() {
  Downstream& d = downstream();
  std::lock_guard<std::mutex> lock(d.mu);
  d.objects.clear();
  d.root.clear();
  d.next_session = 1;
}

uint32_t install_store_downstream(const std::string& root) {
  // Runs before the block below takes the same non-recursive mutex. Handles of an earlier store
  // are gone even if the new root then fails.
  drop_downstream();
  {
    Downstream& d = downstream();
    std::lock_guard<std::mutex> lock(d.mu);
    std::error_code ec;
    fs::path base(root);
    fs::create_directories(base / "sessions", ec);
    if (!ec) fs::create_directories(base / "servers", ec);
    if (ec) return kFsFailed;
    // Set only after both directories exist; on failure the root stays empty and no handler is
    // installed.
    d.root = base;
  }
  for (const Served& s : kServed) set_handler(s.slot, guarded(s.fn));
  return kOk;
}

// Counts objects of every kind, sessions and lists included, so it returns to 0 once each handle
// has been closed.
size_t downstream_open_handles() {
  Downstream& d = downstream();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.objects.size();
}

std::string downstream_component(const std::string& name) { return encode(name); }

}  // namespace stsapi_standin
