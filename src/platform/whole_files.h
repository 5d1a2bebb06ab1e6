// Whole files by path, for callers that hold no directory: tools and tests,
// and the store's one question whether a drive path that cannot be opened
// names anything (which message it gives).
//
// Each is made of the calls of an Env (platform.h), the backend in force
// unless another is given: the directory part of the path is opened with
// open_dir (symbolic links in it followed), the file is created, read,
// looked at or deleted relative to that handle, and the handle is closed
// again. A wrapper of the backend thus sees, and can break, every call of
// which they are made. read_file and exists open and look through
// open_read and stat_path: a wrapper sees them as those calls (open_dir,
// open_read_at or stat_at, close_dir), the POSIX backend makes each one
// system call, which needs no right to read the directory.
//
// The file's own name is taken as the handle calls take it: a symbolic
// link there is not followed (exists() alone follows it), and on Windows a
// name that the system would read otherwise is not read so (a trailing "."
// or blank is refused with EINVAL; "NUL" is a file of that name in the
// directory, not the device). An empty path names no file (ENOENT), nor
// does one that holds a zero byte (EINVAL). The calls return 0 or the C
// runtime's error number.
#ifndef VADER_PLATFORM_WHOLE_FILES_H_
#define VADER_PLATFORM_WHOLE_FILES_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vader::platform {

// Creates path exclusively (EEXIST when the name is taken by anything, a
// dangling symbolic link included) and writes data to it in text mode,
// flushed to disk when sync is set. On failure nothing stays behind: a
// file that was created is deleted again.
int write_new_file(const std::string& path, std::string_view data, bool sync, Env& e = env());

// Reads the whole file in text mode into *data. A symbolic link at the
// file's name is refused (ELOOP), and a FIFO does not block the open.
int read_file(const std::string& path, std::string* data, Env& e = env());

// Deletes the file at path: a symbolic link itself, not what it points to;
// a directory is refused.
int remove_file(const std::string& path, Env& e = env());

// Whether anything is at path, a symbolic link followed: one that leads
// nowhere is not. A path without a file name ("dir/", "") is a directory or
// nothing. Where the system refuses to show what a link or such a path
// leads to (EACCES), something is there.
bool exists(const std::string& path, Env& e = env());

}  // namespace vader::platform

#endif  // VADER_PLATFORM_WHOLE_FILES_H_
