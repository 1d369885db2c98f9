#include "tools/transcribe/pending_output.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rvl::tools {

namespace {

// The temporary files a signal handler removes: fixed storage, since the handler may only make
// async-signal-safe calls. A slot's name is complete before it is marked in use.
constexpr int kPendingSlots = 4;
// A temporary's name: the output's directory, then a last name far below any file system's limit.
constexpr char kTemporaryName[] = ".transcribe-XXXXXX";
constexpr std::size_t kPendingNameLength = PATH_MAX + sizeof kTemporaryName;
char pendingNames[kPendingSlots][kPendingNameLength];
std::atomic<bool> pendingInUse[kPendingSlots];

// The handlers' own stack: after a stack overflow the normal one has no room for their frame.
constexpr std::size_t kHandlerStackSize = 64 * 1024; // bytes
alignas(16) char handlerStack[kHandlerStackSize];

// Every signal that can be caught and whose default action ends the process: those of a user, a
// terminal, a closed pipe, a resource limit (SIGXFSZ under `ulimit -f`, SIGXCPU) or a timer, and
// the faults of a crash. SIGTRAP is left to debuggers; SIGKILL and SIGSTOP cannot be caught.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,
                                 SIGSTKFLT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};

sigset_t fatalSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kFatalSignals)
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

// Async-signal-safe only: the names are removed, then the signal ends the process as it would
// have (it stays blocked until the handler returns), so the exit status tells what happened.
extern "C" void removePendingAndDie(int signal)
{
    for (int i = 0; i < kPendingSlots; ++i)
        if (pendingInUse[i].load())
            unlink(pendingNames[i]);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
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

std::string temporaryBeside(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kTemporaryName;
}

// Signals are held while a temporary file is created and remembered, so none leaves it behind.
class SignalsHeld {
public:
    SignalsHeld()
    {
        const sigset_t block = fatalSignals();
        pthread_sigmask(SIG_BLOCK, &block, &previous_);
    }
    ~SignalsHeld()
    {
        const int saved = errno;
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved;
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

} // namespace

void PendingOutput::removeOnSignals()
{
    stack_t own {};
    own.ss_sp = handlerStack;
    own.ss_size = sizeof handlerStack;
    const bool ownStack = sigaltstack(&own, nullptr) == 0;
    const sigset_t all = fatalSignals();
    for (int s = 1; s <= SIGRTMAX; ++s) {
        if (sigismember(&all, s) != 1)
            continue;
        // A signal ignored by whoever started the tool (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        action.sa_mask = all;
        action.sa_flags = ownStack ? SA_ONSTACK : 0;
        sigaction(s, &action, nullptr);
    }
}

PendingOutput::PendingOutput(const std::string& path) : path_(path), temp_(temporaryBeside(path)) {}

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

bool PendingOutput::canBeWritten()
{
    std::string probe = temporaryBeside(path_);
    const SignalsHeld held;
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool PendingOutput::create()
{
    if (created_)
        return false;
    // A new output is as readable as any other new file; a replaced one keeps what it was just
    // before, whatever was done to it during the run.
    struct stat old {};
    replaces_ = stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replaces_) {
        mode_ = old.st_mode & 07777;
        owner_ = old.st_uid;
        group_ = old.st_gid;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    const SignalsHeld held;
    fd_ = mkstemp(temp_.data());
    created_ = fd_ >= 0;
    if (created_)
        slot_ = rememberPending(temp_);
    return created_;
}

// mkstemp creates the file private and the caller's. The owner goes first, since a change of owner
// clears the set-id bits.
bool PendingOutput::keepOwnerAndMode()
{
    // Only root may give a file away, and a user may keep its group only if they belong to it.
    // Neither refusal is an error: the output is then the user's, as any file they write.
    if (replaces_ && fchown(fd_, owner_, group_) != 0)
        (void)fchown(fd_, static_cast<uid_t>(-1), group_);
    return fchmod(fd_, mode_) == 0;
}

bool PendingOutput::write(const void* bytes, std::size_t size)
{
    if (!create())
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
    const bool ok = keepOwnerAndMode() && fsync(fd_) == 0;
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
