#include "tools/transcribe/sound_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rvl::tools {

SoundFile::SoundFile(const std::string& path, std::string& error) : path_(path)
{
    struct stat fileStat {};
    if (stat(path.c_str(), &fileStat) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return;
    }
    if (S_ISDIR(fileStat.st_mode)) {
        error = "cannot read " + path + ": it is a directory";
        return;
    }
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return;
    }
    if (info_.channels < 1) {
        error = path + " has no audio channels";
        sf_close(file_);
        file_ = nullptr;
    }
}

SoundFile::~SoundFile()
{
    if (file_)
        sf_close(file_);
}

int SoundFile::read(std::vector<std::vector<float>>& bus, int count)
{
    const auto width = static_cast<std::size_t>(info_.channels);
    interleaved_.resize(static_cast<std::size_t>(count) * width);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), count);
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR)
        return -1;
    for (std::size_t c = 0; c < bus.size(); ++c) {
        const std::size_t source = std::min(c, width - 1);
        for (sf_count_t f = 0; f < got; ++f)
            bus[c][static_cast<std::size_t>(f)] = interleaved_[static_cast<std::size_t>(f) * width + source];
    }
    return static_cast<int>(got);
}

std::string SoundFile::readError() const
{
    return "cannot read " + path_ + ": " + sf_strerror(file_);
}

} // namespace rvl::tools
