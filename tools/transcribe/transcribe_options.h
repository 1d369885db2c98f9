#pragma once
// The command line of the transcription host. Every setting becomes an edit of a plug-in parameter
// (its id and normalized value, as the parameter defines them); what is not given keeps the
// plug-in's own value (its defaults, or those of a state loaded with --state-in).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/polyphonic_runner.h"

namespace rvl::tools {

struct ParameterEdit {
    uint32_t id;
    double normalized;
};

enum class DetectionMode { Monophonic, Polyphonic, Percussion };

// Samples per process call, as a host would hand them; the plug-in takes any block of at least one
// sample. The upper bound is the longest block the polyphonic runner's input ring takes whole in
// realtime processing (a longer one can make it drop audio), and it keeps the host's buffers modest.
constexpr int kDefaultBlockSize = 512;
constexpr int kLargestBlockSize = kLargestHostBlock;
// In realtime polyphonic processing the notes keep the offline timing with blocks of up to about
// 90 ms; longer ones make them late, up to a second at the largest (measured on the demo file).
constexpr int kLargestTimelyRealtimeBlock = 4096; // samples at 44.1 and 48 kHz, twice at 88.2 and 96
constexpr int largestTimelyRealtimeBlock(double sampleRate)
{
    return sampleRate > 48000.0 ? 2 * kLargestTimelyRealtimeBlock : kLargestTimelyRealtimeBlock;
}

// One --learn SLOT=FILE: twelve example hits in FILE teach percussion slot SLOT (1 to 11).
struct LearnRequest {
    int slot;
    std::string file;
};

struct TranscribeOptions {
    std::string input;    // empty only with --state-out or --dump-parameters
    std::string output;   // empty: the input's name with ".mid"
    std::string plugin;   // empty: the bundle this build made
    std::string stateIn;
    std::string stateOut;
    std::optional<DetectionMode> mode;
    std::vector<ParameterEdit> edits; // in the order given, the mode's own edits excluded
    std::vector<LearnRequest> learn;
    int blockSize = kDefaultBlockSize;
    bool latencyCompensation = true; // off: the live timing a host records
    bool realtime = false;
    bool paced = false;
    bool dumpParameters = false;
    bool printNotes = false;
    bool quiet = false;
    bool help = false;
};

TranscribeOptions defaultTranscribeOptions();

// Fills `options` from argv[1..]; on a bad argument returns the message to show.
std::optional<std::string> parseTranscribeOptions(const std::vector<std::string>& args, TranscribeOptions& options);

// The parameter edits that select a detection mode.
std::vector<ParameterEdit> modeEdits(DetectionMode mode);

std::string transcribeUsage(const std::string& program);

// "Input threshold" is a range parameter over -52.04..-12 dB.
double thresholdNormalizedFromDecibels(double decibels);

} // namespace rvl::tools
