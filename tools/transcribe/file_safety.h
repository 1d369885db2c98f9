#pragma once
// The checks that keep the user's files whole: what the tool reads must be a regular file (a FIFO
// would block it, a device could be endless), and what it writes must not be a file it reads, the
// other output, or anything but a regular file.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rvl::tools {

// Which file a path names, compared by device and inode: the file itself (through symbolic
// links), or for a path that does not exist yet its directory and last name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name; // empty for an existing file
};

std::optional<FileIdentity> identifyPath(const std::string& path);
bool operator==(const FileIdentity& a, const FileIdentity& b);

// Opens a file for reading only if it is a regular file (following symbolic links), without ever
// blocking on a FIFO. Returns the descriptor, or -1 with `error` set to a one-line message.
int openRegularFile(const std::string& path, std::string& error);

// Reads a whole regular file of at most `largest` bytes.
bool readSmallRegularFile(const std::string& path, std::size_t largest, std::vector<char>& bytes, std::string& error);

// Where an output path is written: the path itself when nothing is there, the file when it is a
// regular one, and the regular file a symbolic link leads to (written through, the link stays).
// Anything else (a FIFO, a device, a directory, a socket, a link to nothing) is refused.
std::optional<std::string> outputTarget(const std::string& path, std::string& error);

// "a FIFO", "a directory", ... for a refusal.
std::string describeFileType(mode_t mode);

} // namespace rvl::tools
