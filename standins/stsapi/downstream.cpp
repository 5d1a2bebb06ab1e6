// The stand-in host's working downstream: sessions, servers, LSUs and images
// kept in a directory tree (layout and record conventions in downstream.h),
// worked on through directory handles with the POSIX *at calls.
#include "downstream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "component.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/status.h"

namespace stsapi_standin {

// Called by reset(): forgets the downstream and its handles.
void drop_downstream();

namespace {

using component::decode;
using component::encode;
using vader::HostSlot;

constexpr uint32_t kOk = vader::kStatusOk;
constexpr uint32_t kBad = vader::kStatusInvalidArgument;
constexpr uint32_t kFsFailed = vader::kStatusSystemCallFailed;
constexpr uint32_t kEnd = vader::kStatusNoMoreEntries;
constexpr uint32_t kUnsupported = vader::kStatusNotSupported;

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// How deep a tree removal goes; the downstream's own trees are three deep.
constexpr int kMaxTreeDepth = 16;
constexpr char kHostDir[] = "host";
constexpr char kSessionsDir[] = "sessions";
constexpr char kServersDir[] = "servers";

// An open descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes the descriptor; the close's error number, or 0.
  int reset() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    fd_ = -1;
    return err;
  }

 private:
  int fd_ = -1;
};

// The directory name of dir, never through a symbolic link.
Fd open_dir_at(int dir, const std::string& name) {
  return Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Makes the directory name of dir (mode 0700) unless a directory is there,
// and opens it; a symbolic link or anything else at the name is refused.
Fd make_dir_at(int dir, const std::string& name, bool* made = nullptr) {
  bool created = ::mkdirat(dir, name.c_str(), kDirMode) == 0;
  if (made != nullptr) *made = created;
  if (!created && errno != EEXIST) return Fd();
  return open_dir_at(dir, name);
}

// What name of dir is, not followed.
bool stat_at(int dir, const std::string& name, struct stat* st) {
  return ::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_dir_at(int dir, const std::string& name) {
  struct stat st;
  return stat_at(dir, name, &st) && S_ISDIR(st.st_mode);
}

// The names of an open directory ("." and ".." left out), and the error
// number of listing it.
int names_in(int dir, std::vector<std::string>* names) {
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    int err = errno;
    ::close(copy);
    return err;
  }
  ::rewinddir(d);
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  return err;
}

// Deletes name of dir: a file or a symbolic link itself, or a directory with
// everything in it, entry by entry through handles; no link is followed.
int remove_tree_at(int dir, const std::string& name, int depth = 0) {
  if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
  if (errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth >= kMaxTreeDepth) return ELOOP;
  Fd sub = open_dir_at(dir, name);
  if (!sub.ok()) return errno;
  std::vector<std::string> names;
  if (int err = names_in(sub.get(), &names)) return err;
  for (const std::string& n : names) {
    if (int err = remove_tree_at(sub.get(), n, depth + 1)) return err;
  }
  sub.reset();
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Stored in each object so that find() can refuse a valid handle of the wrong kind, such as a
// server handle passed to a read.
enum class Kind { kSession, kServer, kLsuList, kImage, kImageList };

struct Object {
  Kind kind = Kind::kSession;
  Fd fd;                            // server directory, or image file
  std::string name;                 // server name, for servers; directory name, for sessions
  std::vector<ListedImage> images;  // image list
  std::vector<std::string> lsus;    // LSU list
  size_t position = 0;
};

struct Downstream {
  std::mutex mu;
  Fd root;
  Fd host;
  Fd sessions;
  Fd servers;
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

// The server and the LSU's component that a downstream LSU reference names;
// nullptr when it names none.
Object* lsu_of(Downstream& d, const sts_lsu_ref* ref, std::string* lsu) {
  if (ref == nullptr) return nullptr;
  Object* server = find(d, key(ref->server), Kind::kServer);
  if (server == nullptr) return nullptr;
  std::string name = field_text(ref->lsu_name, sizeof ref->lsu_name);
  if (name.empty()) return nullptr;
  *lsu = encode(name);
  return server;
}

// The LSU directory a downstream LSU reference names, opened; not ok() when
// there is none (or a symbolic link is at its name).
Fd lsu_dir(Downstream& d, const sts_lsu_ref* ref) {
  std::string lsu;
  Object* server = lsu_of(d, ref, &lsu);
  if (server == nullptr) return Fd();
  return open_dir_at(server->fd.get(), lsu);
}

// Reads ref without a null check: callers first get a non-empty path from lsu_dir(), which refuses
// a null ref.
std::string server_name_of(Downstream& d, const sts_lsu_ref* ref) {
  Object* server = find(d, key(ref->server), Kind::kServer);
  return server != nullptr ? server->name : std::string();
}

// Runs a handler under the downstream's lock; nothing thrown leaves it.
template <typename F>
Handler guarded(F body) {
  return [body](const Call& call) -> uint32_t {
    try {
      Downstream& d = downstream();
      std::lock_guard<std::mutex> lock(d.mu);
      if (!d.root.ok()) return kBad;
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
  session.name = std::to_string(d.next_session++);
  // A directory left by a session that was never closed is taken again.
  if (!make_dir_at(d.sessions.get(), session.name).ok()) return kFsFailed;
  *out = hand_out(d, std::move(session));
  return kOk;
}

uint32_t open_server(Downstream& d, const Call& c) {
  auto* name = c.ptr<const char*>(1);
  auto* out = c.ptr<sts_handle_t*>(4);
  if (out == nullptr || name == nullptr || *name == '\0') return kBad;
  if (find(d, c.args[0], Kind::kSession) == nullptr) return kBad;
  Object server;
  server.kind = Kind::kServer;
  server.name = name;
  server.fd = make_dir_at(d.servers.get(), encode(server.name));
  if (!server.fd.ok()) return kFsFailed;
  *out = hand_out(d, std::move(server));
  return kOk;
}

uint32_t derive_server(Downstream& d, const Call& c) {
  auto* out = c.ptr<sts_handle_t*>(4);
  Object* server = find(d, c.args[0], Kind::kServer);
  if (out == nullptr || server == nullptr) return kBad;
  Object derived;
  derived.kind = Kind::kServer;
  derived.name = server->name;
  derived.fd = Fd(::fcntl(server->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!derived.fd.ok()) return kFsFailed;
  *out = hand_out(d, std::move(derived));
  return kOk;
}

uint32_t close_handle(Downstream& d, const Call& c) {
  auto it = d.objects.find(c.args[0]);
  if (it == d.objects.end()) return kBad;
  uint32_t status = kOk;
  Object& object = it->second;
  if (object.kind == Kind::kSession) {
    remove_tree_at(d.sessions.get(), object.name);
  } else if (object.kind == Kind::kImage) {
    if (object.fd.reset() != 0) status = kFsFailed;
  }
  d.objects.erase(it);
  return status;
}

uint32_t server_properties(Downstream&, const Call& c) {
  auto* name = c.ptr<const char*>(1);
  auto* out = c.ptr<sts_server_info*>(2);
  if (name == nullptr || out == nullptr) return kBad;
  put_field(out->server_name, sizeof out->server_name, name);
  return kOk;
}

// --- LSUs -------------------------------------------------------------------------

uint32_t create_lsu(Downstream& d, const Call& c) {
  Object* server = find(d, c.args[0], Kind::kServer);
  auto* name = c.ptr<const char*>(1);
  auto* cell = c.ptr<uint64_t*>(2);
  if (server == nullptr || name == nullptr || *name == '\0') return kBad;
  bool made = false;
  if (!make_dir_at(server->fd.get(), encode(field_text(name, 1024)), &made).ok()) return kFsFailed;
  if (cell != nullptr) *cell = made ? 1 : 2;
  return kOk;
}

uint32_t delete_lsu(Downstream& d, const Call& c) {
  std::string lsu;
  Object* server = lsu_of(d, c.ptr<const sts_lsu_ref*>(0), &lsu);
  if (server == nullptr || !is_dir_at(server->fd.get(), lsu)) return kBad;
  return remove_tree_at(server->fd.get(), lsu) == 0 ? kOk : kFsFailed;
}

// The images of an open LSU directory (regular files only), by name.
std::vector<ListedImage> images_in(int dir) {
  std::vector<ListedImage> images;
  std::vector<std::string> names;
  names_in(dir, &names);
  for (const std::string& n : names) {
    struct stat st;
    if (!stat_at(dir, n, &st) || !S_ISREG(st.st_mode)) continue;
    ListedImage image{};
    put_field(image.name, sizeof image.name, decode(n));
    image.size = static_cast<uint64_t>(st.st_size);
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
  Fd dir = lsu_dir(d, ref);
  if (out == nullptr || !dir.ok()) return kBad;
  uint64_t count = images_in(dir.get()).size();
  std::memcpy(out->host_reserved, &count, sizeof count);
  put_field(out->server_name, sizeof out->server_name, server_name_of(d, ref));
  return kOk;
}

uint32_t open_lsu_list(Downstream& d, const Call& c) {
  Object* server = find(d, c.args[0], Kind::kServer);
  auto* out = c.ptr<sts_handle_t*>(2);
  if (server == nullptr || out == nullptr) return kBad;
  Object list;
  list.kind = Kind::kLsuList;
  std::vector<std::string> names;
  if (names_in(server->fd.get(), &names) != 0) return kFsFailed;
  for (const std::string& n : names) {
    if (is_dir_at(server->fd.get(), n)) list.lsus.push_back(decode(n));
  }
  std::sort(list.lsus.begin(), list.lsus.end());
  *out = hand_out(d, std::move(list));
  return kOk;
}

uint32_t list_lsu(Downstream& d, const Call& c) {
  Object* list = find(d, c.args[0], Kind::kLsuList);
  auto* out = c.ptr<ListedLsu*>(1);
  if (list == nullptr || out == nullptr) return kBad;
  if (list->position >= list->lsus.size()) return kEnd;
  put_field(out->name, sizeof out->name, list->lsus[list->position++]);
  return kOk;
}

// --- Images -----------------------------------------------------------------------

// A new image replaces whatever had its name: that is deleted (a file or a
// symbolic link itself; a directory is refused) and a new file is made
// exclusively, so nothing that was there is written to. An image opened
// again must be a regular file; it is opened without following a link and
// without blocking on a FIFO.
Fd open_image_file(int dir, const std::string& name, bool create) {
  if (create) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return Fd();
    return Fd(
        ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  }
  Fd file(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  return file;
}

uint32_t open_or_create_image(Downstream& d, const Call& c, bool create) {
  auto* ref = c.ptr<const sts_lsu_ref*>(0);
  auto* def = c.ptr<const sts_image_def*>(1);
  auto* out = c.ptr<sts_handle_t*>(3);
  Fd dir = lsu_dir(d, ref);
  if (out == nullptr || def == nullptr || !dir.ok()) return kBad;
  std::string name = image_name(*def);
  if (name.empty()) return kBad;
  const std::string component = encode(name);
  struct stat st;
  if (!create && (!stat_at(dir.get(), component, &st) || !S_ISREG(st.st_mode))) return kBad;
  Object image;
  image.kind = Kind::kImage;
  image.fd = open_image_file(dir.get(), component, create);
  if (!image.fd.ok()) return kFsFailed;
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
  uint64_t done = 0;
  while (done < count) {
    ssize_t n =
        ::pread(image->fd.get(), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kFsFailed;
    if (n == 0) break;  // the end of the image
    done += static_cast<uint64_t>(n);
  }
  if (moved != nullptr) *moved = done;
  return kOk;
}

uint32_t write_image(Downstream& d, const Call& c) {
  Object* image = find(d, c.args[0], Kind::kImage);
  auto* buffer = c.ptr<const char*>(2);
  uint64_t count = c.args[3];
  uint64_t offset = c.args[4];
  auto* moved = c.ptr<uint64_t*>(5);
  if (image == nullptr || (buffer == nullptr && count != 0)) return kBad;
  uint64_t done = 0;
  while (done < count) {
    ssize_t n =
        ::pwrite(image->fd.get(), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kFsFailed;
    done += static_cast<uint64_t>(n);
  }
  if (moved != nullptr) *moved = count;
  return kOk;
}

uint32_t delete_image(Downstream& d, const Call& c) {
  Fd dir = lsu_dir(d, c.ptr<const sts_lsu_ref*>(0));
  auto* def = c.ptr<const sts_image_def*>(1);
  if (!dir.ok() || def == nullptr) return kBad;
  std::string name = image_name(*def);
  if (name.empty()) return kBad;
  const std::string component = encode(name);
  struct stat st;
  if (!stat_at(dir.get(), component, &st) || !S_ISREG(st.st_mode)) return kBad;
  return ::unlinkat(dir.get(), component.c_str(), 0) == 0 ? kOk : kFsFailed;
}

uint32_t image_properties(Downstream& d, const Call& c) {
  auto* ref = c.ptr<const sts_lsu_ref*>(0);
  auto* def = c.ptr<const sts_image_def*>(1);
  auto* out = c.ptr<sts_image_info*>(2);
  Fd dir = lsu_dir(d, ref);
  if (!dir.ok() || def == nullptr || out == nullptr) return kBad;
  std::string name = image_name(*def);
  struct stat st;
  if (name.empty() || !stat_at(dir.get(), encode(name), &st) || !S_ISREG(st.st_mode)) return kBad;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  put_field(out->host_reserved, kImageNameSize, name);
  std::memcpy(out->host_reserved + kImageNameSize, &size, sizeof size);
  put_field(out->server_name, sizeof out->server_name, server_name_of(d, ref));
  return kOk;
}

uint32_t open_image_list_at(Downstream& d, const sts_lsu_ref* ref, sts_handle_t* out) {
  Fd dir = lsu_dir(d, ref);
  if (out == nullptr || !dir.ok()) return kBad;
  Object list;
  list.kind = Kind::kImageList;
  list.images = images_in(dir.get());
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

void drop_downstream() {
  Downstream& d = downstream();
  std::lock_guard<std::mutex> lock(d.mu);
  d.objects.clear();
  d.host.reset();
  d.sessions.reset();
  d.servers.reset();
  d.root.reset();
  d.next_session = 1;
}

uint32_t install_store_downstream(const std::string& root) {
  drop_downstream();
  if (root.empty()) return kFsFailed;
  {
    Downstream& d = downstream();
    std::lock_guard<std::mutex> lock(d.mu);
    if (::mkdir(root.c_str(), kDirMode) != 0 && errno != EEXIST) return kFsFailed;
    Fd base(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!base.ok()) return kFsFailed;
    // The directory actually opened must be the caller's own and writable
    // by no one else: whoever could change it could steer what is done here.
    struct stat st;
    if (::fstat(base.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return kFsFailed;
    }
    Fd host = make_dir_at(base.get(), kHostDir);
    Fd sessions = make_dir_at(base.get(), kSessionsDir);
    Fd servers = make_dir_at(base.get(), kServersDir);
    if (!host.ok() || !sessions.ok() || !servers.ok()) return kFsFailed;
    d.root = std::move(base);
    d.host = std::move(host);
    d.sessions = std::move(sessions);
    d.servers = std::move(servers);
  }
  for (const Served& s : kServed) set_handler(s.slot, guarded(s.fn));
  return kOk;
}

int copy_into_host_directory(const std::string& source, const std::string& name) {
  Downstream& d = downstream();
  std::lock_guard<std::mutex> lock(d.mu);
  if (!d.host.ok()) return EBADF;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return EINVAL;
  }
  Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // What had the name goes first (a file or a link itself, never what a
  // link points to), so that the copy is a new file of its own.
  if (::unlinkat(d.host.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  Fd out(::openat(d.host.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kFileMode));
  if (!out.ok()) return errno;
  int err = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = errno;
        break;
      }
      done += w;
    }
    if (err != 0) break;
  }
  if (int close_err = out.reset(); err == 0) err = close_err;
  // A copy that failed half-way is not left behind as a catalogue.
  if (err != 0) ::unlinkat(d.host.get(), name.c_str(), 0);
  return err;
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
