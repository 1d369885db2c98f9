#include "tools/transcribe/pending_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace rvl::tools {

PendingOutput::PendingOutput(const std::string& path) : path_(path), temp_(path + ".XXXXXX")
{
    fd_ = mkstemp(temp_.data());
    created_ = fd_ >= 0;
}

PendingOutput::~PendingOutput()
{
    if (fd_ >= 0)
        close(fd_);
    if (created_ && !committed_)
        unlink(temp_.c_str());
}

bool PendingOutput::write(const void* bytes, std::size_t size)
{
    if (fd_ < 0)
        return false;
    const auto* data = static_cast<const uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file private; the output is as readable as any other new file.
    const mode_t mask = umask(0);
    umask(mask);
    const bool ok = fchmod(fd_, 0666 & ~mask) == 0 && fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    written_ = true;
    return ok && closed;
}

bool PendingOutput::commit()
{
    if (!written_ || std::rename(temp_.c_str(), path_.c_str()) != 0)
        return false;
    committed_ = true;
    return true;
}

} // namespace rvl::tools
