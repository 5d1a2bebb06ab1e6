// The store's messages, and how an exported store function sets them.
//
// Every message begins with the label of the function that writes it and
// goes into the caller's tderrmsg (when one is given), cut to its 256 bytes.
// Nothing thrown inside a store function reaches its caller: guarded() turns
// it into a status and a message.
#ifndef VADER_STORE_MESSAGES_H_
#define VADER_STORE_MESSAGES_H_

#include <cstdint>

#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// The label of the configuration file's writer, whose refusals of names
// blob application repeats before it writes anything.
inline constexpr char kConfigWriteLabel[] = "write_config_file_from_var";

inline constexpr char kMsgLockFailed[] = "%s: Accquire File lock [%s] failed with error [%d] ";
inline constexpr char kMsgOpenFailed[] = "%s: File open for file [%s] failed.";
inline constexpr char kMsgWriteFailed[] = "%s: Write to file [%s] failed with error [%d : %s].";
inline constexpr char kMsgInvalidInput[] = "%s: Invalid input";
inline constexpr char kMsgNoMemory[] = "%s: malloc failed";
// A key or value of a blob entry over 255 characters (label, key).
inline constexpr char kMsgEntryTooLong[] = "%s: Entry [%s] is longer than 255 characters";
// A file, lock or listing name over its limit (label, name).
inline constexpr char kMsgNameTooLong[] = "%s: Name [%s] is too long";
// A storage server or LSU name that would leave the directory (label, what, name).
inline constexpr char kMsgBadName[] = "%s: Invalid %s name [%s]";
// A value that would break a file's lines (label, key).
inline constexpr char kMsgLineFeed[] = "%s: Value of [%s] holds a line feed";
// A lock file that could not be deleted (label, lock, error number, its text).
inline constexpr char kMsgLockNotDeleted[] =
    "%s: Delete of file lock [%s] failed with error [%d : %s]";
// A configuration file that holds another storage server and LSU than the
// names it was asked for by (label, file, its server, its LSU, asked server,
// asked LSU).
inline constexpr char kMsgForeignConfig[] =
    "%s: Configuration file [%s] belongs to [%s / %s], not to [%s / %s]";

// Formats a message into err (when given), cut to its 256 bytes.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void set_message(tderrmsg* err, const char* format, ...);

// Runs the body of an exported store function. Nothing thrown inside (an
// allocation that fails in a std::string or std::vector) reaches the caller:
// it becomes 2060002 and, with a label and a message record, "<label>:
// malloc failed".
template <typename Body>
int32_t guarded(const char* label, tderrmsg* err, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    if (label != nullptr) set_message(err, kMsgNoMemory, label);
    return kStatusNoMemory;
  }
}

}  // namespace vader::store

#endif  // VADER_STORE_MESSAGES_H_
