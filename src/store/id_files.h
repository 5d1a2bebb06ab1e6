// Transfer-drive ID files: the ownership mark "<drive path><sep>td_id" that
// validation creates and removal checks and deletes.
//
// An ID file holds three lines, each ended by a line feed: the drive's ID,
// the storage server and the LSU. Its lines are compared by prefix: a line
// matches an expected text when it begins with it, so the line feed and
// anything after the expected text are not compared.
#ifndef VADER_STORE_ID_FILES_H_
#define VADER_STORE_ID_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// A drive ID: "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}" upper-case hex digits.
inline constexpr size_t kDriveIdLength = 38;
// What a drive's id holds before validation has given it one.
inline constexpr char kNoDriveId[] = "NULL";
// An ID file's lines are read into an area of this size (255 characters and
// the terminator; the line feed stays part of the line).
inline constexpr size_t kIdLineArea = 256;

// Writes a new drive ID and its terminating zero into area (at least 39
// bytes), its digits taken from the system's random source. 0, or the C
// runtime error number of the random source (area then holds "").
int generate_td_id(char* area);

// The ID file name of a drive path; false when it is longer than 255
// characters.
bool id_file_name(const char* drive_path, std::string* name);

// True when line begins with expected (and holds at least its length).
bool id_line_matches(std::string_view line, std::string_view expected);

// Reads an ID file and splits it into its lines as a line reader with a
// 256-byte area sees them. 0 or the C runtime error number; lines view text.
int read_id_file(const std::string& name, std::string* text, std::vector<std::string_view>* lines);

// For each of the first tdlist drives of the record: deletes its ID file
// when all is non-zero or the drive's id_created is 1. Failures to delete
// are ignored. Returns 0.
int32_t cleanup_td_id_file(const transferdrive_config* config, int all);

}  // namespace vader::store

#endif  // VADER_STORE_ID_FILES_H_
