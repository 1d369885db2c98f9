#include "tools/transcribe/transcribe_options.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "engine/musical_tables.h"

namespace rvl::tools {

namespace {

constexpr double kLowestThresholdDb = -52.04119982655925;
constexpr double kHighestThresholdDb = -12.0;
constexpr uint8_t kDefaultMaximumPolyphony = 6;
constexpr int kRangeSteps = 4;
constexpr int kRangeStepNotes = 12;
constexpr int kHighestRangeNotes[kRangeSteps] = {51, 63, 75, 88};
const char* const kLowestRangeNames[kRangeSteps] = {"E2", "E3", "E4", "E5"};
const char* const kHighestRangeNames[kRangeSteps] = {"D#3", "D#4", "D#5", "E6"};
const char* const kStabilityNames[] = {"off", "low", "medium", "high"};

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseInteger(const std::string& text, long lowest, long highest, long& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < lowest || v > highest)
        return false;
    value = v;
    return true;
}

bool parseSwitch(const std::string& text, uint8_t& value)
{
    const std::string t = lower(text);
    if (t == "on" || t == "1" || t == "yes") {
        value = 1;
        return true;
    }
    if (t == "off" || t == "0" || t == "no") {
        value = 0;
        return true;
    }
    return false;
}

int findName(const std::string& text, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (lower(text) == lower(names[i]))
            return i;
    return -1;
}

} // namespace

float thresholdLevelFromDecibels(double decibels)
{
    if (decibels <= kLowestThresholdDb)
        return kMinInputThreshold;
    return static_cast<float>(std::pow(10.0, decibels / 20.0));
}

TranscribeOptions defaultTranscribeOptions()
{
    TranscribeOptions o;
    o.settings.maximumPolyphony = kDefaultMaximumPolyphony;
    o.settings.stability = kStabilityLow;
    o.settings.velocity = 0;
    o.settings.retrigger = 1;
    return o;
}

std::optional<std::string> parseTranscribeOptions(const std::vector<std::string>& args, TranscribeOptions& o)
{
    EngineSettings& s = o.settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return std::nullopt;
        }
        if (arg == "--print-notes") {
            o.printNotes = true;
            continue;
        }
        if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg.rfind("-", 0) != 0 || arg == "-") {
            if (!o.input.empty())
                return "only one input file can be given (\"" + o.input + "\" and \"" + arg + "\")";
            o.input = arg;
            continue;
        }
        if (i + 1 >= args.size())
            return "option " + arg + " needs a value";
        const std::string value = args[++i];
        const std::string bad = "invalid value \"" + value + "\" for " + arg;
        long n = 0;
        if (arg == "-o" || arg == "--output") {
            o.output = value;
        } else if (arg == "--mode") {
            if (lower(value) == "mono")
                s.polyphony = 0;
            else if (lower(value) == "poly")
                s.polyphony = 1;
            else
                return bad + " (mono or poly)";
        } else if (arg == "--threshold") {
            char* end = nullptr;
            const double db = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(db) || db < kLowestThresholdDb - 1e-9
                || db > kHighestThresholdDb)
                return bad + " (dB from -52.04 to -12)";
            s.inputThreshold = thresholdLevelFromDecibels(db);
        } else if (arg == "--stability") {
            const int k = findName(value, kStabilityNames, 4);
            if (k < 0)
                return bad + " (off, low, medium or high)";
            s.stability = static_cast<uint8_t>(k);
        } else if (arg == "--profile") {
            if (lower(value) == "general")
                s.inputProfile = kProfileGeneral;
            else if (lower(value) == "plucked")
                s.inputProfile = kProfilePlucked;
            else
                return bad + " (general or plucked)";
        } else if (arg == "--lowest") {
            const int k = findName(value, kLowestRangeNames, kRangeSteps);
            if (k < 0)
                return bad + " (E2, E3, E4 or E5)";
            s.lowestNote = kLowestRangeNote + kRangeStepNotes * k;
        } else if (arg == "--highest") {
            const int k = findName(value, kHighestRangeNames, kRangeSteps);
            if (k < 0)
                return bad + " (D#3, D#4, D#5 or E6)";
            s.highestNote = kHighestRangeNotes[k];
        } else if (arg == "--min-duration") {
            if (!parseInteger(value, 0, kMaxMinimumDurationMs, n))
                return bad + " (0 to 150 ms)";
            s.minimumDurationMs = static_cast<int32_t>(n);
            s.minimumDurationOn = n != 0 ? 1 : 0;
        } else if (arg == "--hold") {
            if (!parseInteger(value, 0, kMaxHoldMs, n))
                return bad + " (0 to 250 ms)";
            s.holdMs = static_cast<int32_t>(n);
        } else if (arg == "--retrigger") {
            if (!parseSwitch(value, s.retrigger))
                return bad + " (on or off)";
        } else if (arg == "--velocity") {
            if (!parseSwitch(value, s.velocity))
                return bad + " (on or off)";
        } else if (arg == "--chord") {
            if (lower(value) == "off") {
                s.chordEnabled = 0;
                continue;
            }
            int k = -1;
            for (std::size_t c = 0; c < kChordCount; ++c)
                if (value == ChordTable[c].name)
                    k = static_cast<int>(c);
            if (k < 0 && parseInteger(value, 0, static_cast<long>(kChordCount) - 1, n))
                k = static_cast<int>(n);
            if (k < 0)
                return bad + " (a chord name such as Major, minor, 7, or its index 0 to 65, or off)";
            s.chord = k;
            s.chordEnabled = 1;
        } else if (arg == "--shift") {
            if (!parseInteger(value, -kMaxShiftOctaves, kMaxShiftOctaves, n))
                return bad + " (-2 to 2 octaves)";
            s.shiftOctave = static_cast<int32_t>(n);
        } else if (arg == "--max-polyphony") {
            if (!parseInteger(value, 1, kMaxPolyphony, n))
                return bad + " (1 to 12)";
            s.maximumPolyphony = static_cast<uint8_t>(n);
        } else if (arg == "--high-quality") {
            if (!parseSwitch(value, s.highQualityPolyphony))
                return bad + " (on or off)";
        } else if (arg == "--scale") {
            int k = -1;
            for (std::size_t c = 0; c < kScaleCount; ++c)
                if (lower(value) == lower(ScaleTable[c].name))
                    k = static_cast<int>(c);
            if (lower(value) == "chromatic") {
                s.pitchClassMask = kAllPitchClasses;
                continue;
            }
            if (k < 0)
                return bad + " (a scale name such as major or dorian, or chromatic)";
            s.pitchClassMask = ScaleTable[static_cast<std::size_t>(k)].mask;
        } else {
            return "unknown option " + arg + " (see --help)";
        }
    }
    if (o.input.empty())
        return "no input file given (see --help)";
    return std::nullopt;
}

std::string transcribeUsage(const std::string& program)
{
    std::ostringstream u;
    u << "Usage: " << program << " [options] INPUT\n"
      << "Transcribes a sound file (WAV, FLAC, AIFF, Ogg, ... at 44100, 48000, 88200 or 96000 Hz) into a\n"
      << "Standard MIDI File (format 0, 480 ticks per quarter at 120 BPM).\n\n"
      << "  -o, --output FILE        MIDI file to write (default: INPUT with .mid)\n"
      << "  --mode mono|poly         monophonic pitch tracking or the polyphonic model (default mono)\n"
      << "  --threshold DB           input threshold, -52.04 to -12 dB (default -52.04)\n"
      << "  --stability LEVEL        off, low, medium or high (default low)\n"
      << "  --profile NAME           general or plucked (default general)\n"
      << "  --lowest NOTE            lowest output note: E2, E3, E4 or E5 (default E2)\n"
      << "  --highest NOTE           highest output note: D#3, D#4, D#5 or E6 (default E6)\n"
      << "  --min-duration MS        minimum note duration, 0 to 150 ms (default 0)\n"
      << "  --hold MS                hold a note over gaps, 0 to 250 ms (default 0)\n"
      << "  --retrigger on|off       a new attack restarts a held note (default on)\n"
      << "  --velocity on|off        velocity follows the input level; off: 100 (default off)\n"
      << "  --chord NAME|off         play each note as a chord, e.g. Major, minor, 7 (default off; mono only)\n"
      << "  --scale NAME             snap to a scale, e.g. major, dorian, blues (default chromatic)\n"
      << "  --shift OCTAVES          shift the output, -2 to 2 octaves (default 0)\n"
      << "  --max-polyphony N        polyphonic voices, 1 to 12 (default 6)\n"
      << "  --high-quality on|off    high-quality polyphony (default off)\n"
      << "  --print-notes            list the notes written\n"
      << "  -q, --quiet              no progress bar and no summary\n"
      << "  -h, --help               this text\n";
    return u.str();
}

} // namespace rvl::tools
