// Opening files for reading and replacing files without harm to what is not ours: a name
// that is no regular file (a folder, a FIFO, a device) is refused instead of read from,
// blocked on or written over, and a file is replaced only by renaming a complete new one
// over it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// errno of a name that is neither a folder nor a regular file (a FIFO, a device, a socket).
constexpr int kNotRegularFile = -1;

// Opens path for reading, close-on-exec, only when it is a regular file; a FIFO without a
// writer does not block the call. The descriptor, or -1 with *error (when not null) set
// to errno's value, EISDIR for a folder or kNotRegularFile for another kind of name.
int OpenRegularFile(const char* path, int* error = nullptr);

// The same as a stdio stream opened "rb"; null with *error set as above.
FILE* OpenRegularStream(const char* path, int* error = nullptr);

// The system's reason for an error of OpenRegularFile ("No such file or directory",
// "Not a regular file").
std::string OpenErrorText(int error);

// Whether two names are the same file (both exist and share device and inode; links
// followed).
bool SameFile(const char* a, const char* b);

// How a name that is a symbolic link is treated when it is replaced.
enum class LinkAtTarget {
    Refuse,  // a link is not written through and not replaced (pictures, logs)
    Replace, // the link itself is replaced by the new file; what it names stays
};

// Writes a new file in path's folder through write (which returns false when it failed)
// and renames it over path, only when path is a regular file or absent (a link as link
// says) and is not the file keep (when not null: the scene being read). A refused name or
// a failed write leaves path as it was and no new file behind. 0 or 1 with *reason (when
// not null) saying why.
int ReplaceFile(const char* path, const std::function<bool(FILE* file)>& write,
                std::string* reason = nullptr, const char* keep = nullptr,
                LinkAtTarget link = LinkAtTarget::Refuse);

// Makes path an empty log file: opened without following a link and without blocking,
// only when it is a regular file or absent and is not the file keep; then truncated. It is
// never removed. 0 or 1 with *reason saying why.
int StartLogFile(const char* path, const char* keep, std::string* reason);
