// A working downstream for the stand-in host: whatever server the plug-in
// opens through the host is served from a directory tree.
//
//   <root>/sessions/<n>/                 one per open session
//   <root>/servers/<server>/             one per server name ever opened
//   <root>/servers/<server>/<lsu>/       an LSU
//   <root>/servers/<server>/<lsu>/<img>  an image: its bytes
//
//   <root>/host/                         the host directory (the session's
//                                        catalogue copy goes here)
//
// Server, LSU and image names become single path components: every byte
// outside [A-Za-z0-9._:+=@,-] is written as %XX, and "." and ".." are written
// as "%2E" and "%2E%2E", so no name reaches outside its parent directory.
//
// The tree is worked on through directory handles, opened once: root and its
// three directories when the downstream is installed, a server's directory
// when it is opened, an LSU's directory for each call. Every name is opened,
// made or deleted relative to its directory's handle and never through a
// symbolic link: a link planted at one of the downstream's own names (a
// server, LSU, image or session) is refused, or deleted as the link itself,
// never followed. Directories and images are made with modes 0700 and 0600;
// an image is created by deleting what was at its name and making a new file
// exclusively, so no existing file is ever written to, truncated or chmodded.
// Trees (a session, a deleted LSU) are removed entry by entry, relative to
// their handles, without following links. A FIFO or device at an image's
// name is refused without blocking.
// Servers, LSUs and images outlive sessions; a session directory lives from
// open session to its close.
//
// The host's records are opaque to the plug-in; this host fills them as
// below (helpers further down read and write these fields):
//   image definition      bytes 0..1023: the image name, zero-terminated
//   create LSU            the description is the new LSU's name (a
//                         zero-terminated text); the new-LSU cell receives
//                         1 when the LSU was made, 2 when it existed
//   read / write image    first value: byte count; second value: offset;
//                         the out pointer (uint64_t*) receives the bytes
//                         moved; a read at or past the end moves 0 bytes
//   list LSU record       ListedLsu
//   list image record     ListedImage
//   LSU information       bytes 0..7: number of images (uint64_t);
//                         server-name field: the downstream server name
//   image information     bytes 0..1023: image name; 1024..1031: size in
//                         bytes (uint64_t); server-name field as above
//   server information    server-name field: the name asked for
// Server ioctls answer 2060016; the image, LSU and server operations that
// the plug-in only passes through answer 0. Unknown handles, missing LSUs
// or images and absent arguments answer 2060001, file system failures
// 2060017, lists at their end 2060013.
//
// Installing the downstream replaces the handlers of those slots; calls are
// still recorded, so a trace of what the plug-in asked for stays available
// through calls(). reset() removes it again.
#ifndef VADER_STANDINS_STSAPI_DOWNSTREAM_H_
#define VADER_STANDINS_STSAPI_DOWNSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "stsapi_standin.h"
#include "vaderavovoririz/host.h"

namespace stsapi_standin {

inline constexpr size_t kImageNameSize = 1024;

struct ListedLsu {
  char name[1024];
};

struct ListedImage {
  char name[1024];
  uint64_t size;
};

// Serves the slots from root: a directory, not a symbolic link, made with
// mode 0700 when missing (its parent must exist), owned by the effective
// user and writable by no one else (looked at through the handle that the
// downstream keeps). Returns 0, or 2060017 when root or one of its
// directories cannot be made or opened, or is not such a directory (on
// platforms without directory handles: 2060016).
VADER_HOST_API uint32_t install_store_downstream(const std::string& root);
// Copies the file at source into the host directory of the installed
// downstream under name: what had the name is deleted first (a file or a
// symbolic link itself, never what it points to; a directory is refused),
// and the copy is made exclusively, a new file of mode 0600, so no existing
// file is written to or chmodded. source must be a
// regular file; it is opened without blocking (a directory is EISDIR,
// anything else not regular EINVAL). 0, or the C runtime's error number.
VADER_HOST_API int copy_into_host_directory(const std::string& source, const std::string& name);
// Number of handles the downstream has handed out and not yet seen closed.
VADER_HOST_API size_t downstream_open_handles();
// The directory component a name is stored under (see the encoding above).
VADER_HOST_API std::string downstream_component(const std::string& name);

// The stand-in's own helpers for fixed-size text fields: it is built from
// its own sources and the public headers only, and this header is installed
// for hosts of their own. The stand-in's record fields and the image-name
// fields below are read and written with these two.

// The text of a field of size bytes: up to its zero byte, or all of it.
inline std::string field_text(const void* field, size_t size) {
  const char* text = static_cast<const char*>(field);
  const void* zero = std::memchr(text, 0, size);
  return std::string(text, zero != nullptr ? static_cast<const char*>(zero) - text : size);
}

// At most size-1 characters of text, and zero bytes to the end of the field.
inline void put_field(void* field, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  std::memset(static_cast<char*>(field) + n, 0, size - n);
}

// The image name of a definition, as this host reads it.
inline std::string image_name(const sts_image_def& def) {
  return field_text(def.bytes, kImageNameSize);
}

// A definition naming an image (at most 1023 characters are kept).
inline void set_image_name(sts_image_def* def, const std::string& name) {
  std::memset(def->bytes, 0, sizeof def->bytes);
  put_field(def->bytes, kImageNameSize, name);
}

inline uint64_t lsu_info_image_count(const sts_lsu_info& info) {
  uint64_t count;
  std::memcpy(&count, info.host_reserved, sizeof count);
  return count;
}

inline std::string image_info_name(const sts_image_info& info) {
  return field_text(info.host_reserved, kImageNameSize);
}

inline uint64_t image_info_size(const sts_image_info& info) {
  uint64_t size;
  std::memcpy(&size, info.host_reserved + kImageNameSize, sizeof size);
  return size;
}

}  // namespace stsapi_standin

#endif  // VADER_STANDINS_STSAPI_DOWNSTREAM_H_
