#pragma once
// The command line of the offline transcription tool: every engine setting a user cares about,
// with the plug-in parameters' defaults.

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_settings.h"

namespace rvl::tools {

struct TranscribeOptions {
    std::string input;
    std::string output;   // empty: the input's name with ".mid"
    EngineSettings settings;
    bool printNotes = false;
    bool quiet = false;
    bool help = false;
};

// The plug-in's defaults: stability Low, velocity off, maximum polyphony 6, retrigger on.
TranscribeOptions defaultTranscribeOptions();

// Fills `options` from argv[1..]; on a bad argument returns the message to show.
std::optional<std::string> parseTranscribeOptions(const std::vector<std::string>& args, TranscribeOptions& options);

std::string transcribeUsage(const std::string& program);

// The processor's linear level for a threshold in dB (-52.04..-12).
float thresholdLevelFromDecibels(double decibels);

} // namespace rvl::tools
