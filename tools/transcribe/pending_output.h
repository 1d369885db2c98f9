#pragma once
// A temporary file beside the output, renamed onto it only once it is complete: a failed run never
// leaves a partial file and never spoils an existing one. The temporary exists only while the
// output is written, under a short name of its own (so any output name that fits, fits it too),
// and a run ended by a signal (an interrupt, a closed pipe, a file size limit, a crash, a stack
// overflow, ...) meanwhile removes it first. A replaced output keeps its mode, and its owner and
// group where the process may set them.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rvl::tools {

class PendingOutput {
public:
    // `path` is where the output goes: a new name or a regular file (see outputTarget).
    explicit PendingOutput(const std::string& path);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& path() const { return path_; }

    // Whether a temporary can be created beside the output, checked by creating one and removing it
    // at once; false with errno set.
    bool canBeWritten();
    // Creates the temporary file, writes and syncs it; false (with errno set) on failure.
    bool write(const void* bytes, std::size_t size);
    // Moves it onto the output, unless something other than a regular file has taken the output's
    // place meanwhile (then false with errno EEXIST).
    bool commit();

    // Installs the handlers that remove pending temporary files when a signal ends the tool; the
    // calling thread's handlers run on a stack of their own, so a stack overflow is handled too.
    static void removeOnSignals();

private:
    bool create();
    bool keepOwnerAndMode();
    void forget();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool created_ = false;
    bool written_ = false;
    bool committed_ = false;
    // The output replaced, as it was just before the temporary was created.
    bool replaces_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

} // namespace rvl::tools
