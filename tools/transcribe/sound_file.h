#pragma once
// A sound file open for reading, handed out in blocks of separate channels for a mono or stereo bus.

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rvl::tools {

class SoundFile {
public:
    // Empty `error` and isOpen() on success; otherwise a message naming the file. Only regular
    // files are read.
    SoundFile(const std::string& path, std::string& error);
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    int sampleRate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    int64_t frames() const { return info_.frames; }
    int64_t framesRead() const { return framesRead_; }
    const std::string& path() const { return path_; }

    // Non-empty when the file ends before its header says: the header's claim and what is there.
    const std::string& truncation() const { return truncation_; }

    // Reads up to `count` frames into `bus` (one buffer per bus channel, at least `count` long). A
    // mono file feeds every bus channel; of a wider file the first channels are taken. Returns the
    // frames read, 0 at the end, -1 on a read error.
    int read(std::vector<std::vector<float>>& bus, int count);
    std::string readError() const;

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    int64_t framesRead_ = 0;
    std::string truncation_;
    std::vector<float> interleaved_;
};

} // namespace rvl::tools
