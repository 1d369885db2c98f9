#pragma once
// The CoreMIDI device: every backend of the process sends into one shared virtual source
// "RAVENLUTE", owned by the process that holds the user's lock file.

#include <memory>
#include <string>

#include "midi/backend.h"

namespace rvl::midi {

// The lock file when none is given: "/tmp/com.ravenlute.midi-<uid>.lock".
std::unique_ptr<Backend> createCoreMidiBackend();

// Same, with another lock file. The path applies when this call creates the process's shared
// source; while one is alive the new backend shares it, lock file and all.
std::unique_ptr<Backend> createCoreMidiBackendWithLockFile(const std::string& lockFilePath);

} // namespace rvl::midi
