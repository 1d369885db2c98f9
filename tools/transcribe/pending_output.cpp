#include "tools/transcribe/pending_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rvl::tools {

namespace {

// The temporary files a signal handler removes: fixed storage, since the handler may only make
// async-signal-safe calls. A slot's name is complete before it is marked in use.
constexpr int kPendingSlots = 4;
constexpr std::size_t kPendingNameLength = 4096;
char pendingNames[kPendingSlots][kPendingNameLength];
std::atomic<bool> pendingInUse[kPendingSlots];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingAndDie(int signal)
{
    for (int i = 0; i < kPendingSlots; ++i)
        if (pendingInUse[i].load())
            unlink(pendingNames[i]);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

int rememberPending(const std::string& name)
{
    if (name.size() >= kPendingNameLength)
        return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        if (pendingInUse[i].load())
            continue;
        std::memcpy(pendingNames[i], name.c_str(), name.size() + 1);
        pendingInUse[i].store(true);
        return i;
    }
    return -1;
}

} // namespace

void PendingOutput::removeOnSignals()
{
    for (const int s : kCleanupSignals) {
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals)
            sigaddset(&action.sa_mask, other);
        sigaction(s, &action, nullptr);
    }
}

PendingOutput::PendingOutput(const std::string& path) : path_(path), temp_(path + ".XXXXXX")
{
    // Signals are held while the file is created and remembered, so none leaves it behind.
    sigset_t block, previous;
    sigemptyset(&block);
    for (const int s : kCleanupSignals)
        sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &previous);
    fd_ = mkstemp(temp_.data());
    created_ = fd_ >= 0;
    if (created_)
        slot_ = rememberPending(temp_);
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
}

PendingOutput::~PendingOutput()
{
    if (fd_ >= 0)
        close(fd_);
    if (created_ && !committed_)
        unlink(temp_.c_str());
    forget();
}

void PendingOutput::forget()
{
    if (slot_ >= 0)
        pendingInUse[slot_].store(false);
    slot_ = -1;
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
    if (!written_)
        return false;
    // The output was checked before the run; a FIFO or device put there since is not replaced.
    struct stat there {};
    if (lstat(path_.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
        errno = EEXIST;
        return false;
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
        return false;
    committed_ = true;
    forget();
    return true;
}

} // namespace rvl::tools
