#pragma once
// A temporary file beside the output, renamed onto it only once it is complete: a failed run never
// leaves a partial file and never spoils an existing one, and a run ended by a signal (an
// interrupt, a closed pipe, a file size limit, a crash, ...) removes its temporary files first.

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

    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Writes and syncs the temporary file; false (with errno set) on failure.
    bool write(const void* bytes, std::size_t size);
    // Moves it onto the output, unless something other than a regular file has taken the output's
    // place meanwhile (then false with errno EEXIST).
    bool commit();

    // Installs the handlers that remove pending temporary files when a signal ends the tool.
    static void removeOnSignals();

private:
    void forget();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool created_ = false;
    bool written_ = false;
    bool committed_ = false;
};

} // namespace rvl::tools
