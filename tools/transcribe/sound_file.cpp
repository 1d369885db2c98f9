/*
 * Opens a regular sound file through libsndfile and deals its interleaved frames out to the
 * channels of a bus. The constructor opens the descriptor, hands it to the library and searches
 * the library's log for chunks cut short. Callers check isOpen before read, since read uses the
 * handle unchecked.
 */
#include "tools/transcribe/sound_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/transcribe/file_safety.h"

namespace rvl::tools {

namespace {

constexpr std::size_t kLogLength = 8192;

// libsndfile reads a file whose chunk is cut short up to its end, and notes each such chunk in
// its log as "name : claimed (should be actual)".
std::string findTruncation(SNDFILE* file)
{
    std::string log(kLogLength, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    // Drops the padding after the terminating zero, so the searches see only log text.
    log.resize(std::strlen(log.c_str()));
    for (std::size_t at = log.find("(should be "); at != std::string::npos; at = log.find("(should be ", at + 1)) {
        const std::size_t lineStart = log.rfind('\n', at) + 1; // npos + 1 is 0
        const std::size_t colon = log.find(':', lineStart);
        if (colon == std::string::npos || colon > at)
            continue;
        // For "data : 4000 (should be 1000)" claimed is 4000 and actual 1000; the 11 skips the
        // length of "(should be ".
        const unsigned long long claimed = std::strtoull(log.c_str() + colon + 1, nullptr, 10);
        const unsigned long long actual = std::strtoull(log.c_str() + at + 11, nullptr, 10);
        std::string chunk = log.substr(lineStart, colon - lineStart);
        chunk.erase(chunk.find_last_not_of(' ') + 1);
        // RIFF and FORM are the outer containers, so a mismatch in their size alone is passed over
        // and the search goes on to the chunks inside.
        if (claimed > actual && chunk != "RIFF" && chunk != "FORM")
            return "its " + chunk + " chunk claims " + std::to_string(claimed) + " bytes, the file holds "
                + std::to_string(actual);
    }
    return {};
}

} // namespace

SoundFile::SoundFile(const std::string& path, std::string& error) : path_(path)
{
    fd_ = openRegularFile(path, error);
    if (fd_ < 0)
        return;
    // SF_FALSE leaves the descriptor ours: sf_close does not close it, and the destructor does,
    // even when this open fails.
    file_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
    if (!file_) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return;
    }
    if (info_.channels < 1) {
        error = path + " has no audio channels";
        sf_close(file_);
        file_ = nullptr;
        return;
    }
    truncation_ = findTruncation(file_);
}

SoundFile::~SoundFile()
{
    if (file_)
        sf_close(file_);
    if (fd_ >= 0)
        close(fd_);
}

int SoundFile::read(std::vector<std::vector<float>>& bus, int count)
{
    const auto width = static_cast<std::size_t>(info_.channels);
    interleaved_.resize(static_cast<std::size_t>(count) * width);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), count);
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR)
        return -1;
    for (std::size_t c = 0; c < bus.size(); ++c) {
        // On a stereo bus a mono file gives source 0 twice, and a six-channel file gives 0 and 1.
        const std::size_t source = std::min(c, width - 1);
        for (sf_count_t f = 0; f < got; ++f)
            bus[c][static_cast<std::size_t>(f)] = interleaved_[static_cast<std::size_t>(f) * width + source];
    }
    // Counts frames actually delivered; a failed read leaves the total as it was.
    framesRead_ += got;
    return static_cast<int>(got);
}

std::string SoundFile::readError() const
{
    return "cannot read " + path_ + ": " + sf_strerror(file_);
}

} // namespace rvl::tools
