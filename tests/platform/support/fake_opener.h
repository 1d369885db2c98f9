#pragma once
// A stand-in for the desktop's xdg-open, found first on PATH, that writes its argument count and
// arguments to a file; PATH is restored afterwards.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace rvl::test {

class FakeOpener {
public:
    FakeOpener()
    {
        dir = std::filesystem::temp_directory_path() / ("rvl-opener-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        log = dir / "opened.txt";
        std::filesystem::remove(log);
        const auto script = dir / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (dir / "partial.txt").string()
                              << "\"\nmv \"" << (dir / "partial.txt").string() << "\" \"" << log.string() << "\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    }
    ~FakeOpener()
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // What the opener was called with ("1\n<link>\n"), or empty after the timeout.
    std::string waitForCall(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(log)) {
                std::ifstream in(log);
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    void reset() const { std::filesystem::remove(log); }

    std::filesystem::path dir;
    std::filesystem::path log;
    std::string oldPath;
};

} // namespace rvl::test
