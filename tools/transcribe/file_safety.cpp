/*
 * Decides which paths the tool may read or write by asking the system what each one names, and
 * turns refusals into one-line messages. Reading goes through openRegularFile, which checks the
 * path, opens it and checks the descriptor again; readSmallRegularFile builds on that with a size
 * bound. Writing goes through outputTarget, which settles links before anything is created.
 * Nothing is kept between calls.
 */
#include "tools/transcribe/file_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace rvl::tools {

namespace {

// "out/a.mid" gives "out", "/a.mid" gives "/", and a bare "a.mid" gives "." so that the result can
// always be passed to stat.
std::string directoryOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string describeFileType(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

// A new name is identified by its directory's device and inode plus the last name, so "out/a.mid"
// and "./out/a.mid" compare equal before either exists.
std::optional<FileIdentity> identifyPath(const std::string& path)
{
    struct stat s {};
    // stat follows links, so a link and its target get the same identity, as do two hard links to
    // one file.
    if (stat(path.c_str(), &s) == 0)
        return FileIdentity{s.st_dev, s.st_ino, {}};
    // Only ENOENT points to a free name; after another failure, such as a directory that may not
    // be searched, the identity is unknown.
    if (errno != ENOENT)
        return std::nullopt;
    if (stat(directoryOf(path).c_str(), &s) != 0)
        return std::nullopt;
    return FileIdentity{s.st_dev, s.st_ino, lastNameOf(path)};
}

// The name must take part: a new file carries its directory's device and inode, and only the name
// tells it from that directory itself.
bool operator==(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode && a.name == b.name;
}

int openRegularFile(const std::string& path, std::string& error)
{
    // A device is not even opened (opening one may act on it); non-blocking, so that a FIFO put
    // in the file's place meanwhile cannot hold the open either; fstat then decides.
    struct stat before {};
    // A failed stat is not reported here; the open below fails in its turn and supplies the
    // reason.
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        error = "cannot read " + path + ": it is " + describeFileType(before.st_mode) + ", not a regular file";
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat s {};
    if (fstat(fd, &s) != 0) {
        // The message is built before close, which may overwrite errno.
        error = "cannot read " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    // This looks at the opened file itself, so swapping the path after the first check cannot
    // change the answer.
    if (!S_ISREG(s.st_mode)) {
        error = "cannot read " + path + ": it is " + describeFileType(s.st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    // The other status flags are read first and kept; only O_NONBLOCK is dropped, so callers get
    // an ordinary blocking descriptor.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool readSmallRegularFile(const std::string& path, std::size_t largest, std::vector<char>& bytes, std::string& error)
{
    const int fd = openRegularFile(path, error);
    if (fd < 0)
        return false;
    struct stat s {};
    // The size is checked before the buffer is allocated, so a huge file costs no memory.
    if (fstat(fd, &s) != 0 || static_cast<uint64_t>(s.st_size) > largest) {
        error = path + " is " + std::to_string(static_cast<long long>(s.st_size)) + " bytes, too large for a plug-in state (at most "
            + std::to_string(largest) + ")";
        close(fd);
        return false;
    }
    // Read at most one byte beyond the bound, in case the file grows meanwhile.
    bytes.assign(largest + 1, 0);
    std::size_t done = 0;
    // With a bound of 10 the buffer holds 11 bytes: a 10-byte file ends on a read of 0 with done
    // at 10, while one that has grown fills all 11 and is refused below.
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done > largest) {
        error = path + " is too large for a plug-in state (at most " + std::to_string(largest) + " bytes)";
        return false;
    }
    // Cuts off the unused zero bytes; an empty file succeeds with an empty vector.
    bytes.resize(done);
    return true;
}

std::optional<std::string> outputTarget(const std::string& path, std::string& error)
{
    struct stat link {};
    // lstat looks at the link itself, where stat would already report its target and hide that a
    // link is there.
    if (lstat(path.c_str(), &link) != 0) {
        if (errno == ENOENT)
            return path;
        error = "cannot write " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISREG(link.st_mode))
        return path;
    if (!S_ISLNK(link.st_mode)) {
        error = "cannot write " + path + ": it is " + describeFileType(link.st_mode)
            + "; the output must be a regular file or a new name";
        return std::nullopt;
    }
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) {
        error = "cannot write " + path + ": it is a symbolic link to a missing file; name the file itself";
        return std::nullopt;
    }
    if (!S_ISREG(target.st_mode)) {
        error = "cannot write " + path + ": it is a symbolic link to " + describeFileType(target.st_mode)
            + "; the output must be a regular file or a new name";
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    // Renaming onto a link would replace the link, so the caller gets the resolved path of the
    // file behind it.
    if (!realpath(path.c_str(), resolved)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return std::string(resolved);
}

} // namespace rvl::tools
