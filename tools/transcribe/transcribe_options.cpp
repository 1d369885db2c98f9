/*
 * Turns command-line arguments into a filled options struct and builds the matching help text.
 * Settings of the plug-in become a list of edits, each a parameter id with a value normalized to
 * 0..1, while file names and run switches are stored as plain fields. The parser walks the
 * arguments once, leaning on small helpers that check a number, a switch or a name, and stops at
 * the first error, which it returns as a message. No file is opened and no edit is applied here,
 * so the caller has to act on the result. The detection mode is kept apart from the edit list and
 * has its own conversion.
 */
#include "tools/transcribe/transcribe_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "engine/engine_settings.h"
#include "engine/musical_tables.h"
#include "plugin/parameter_ids.h"

namespace rvl::tools {

namespace {

using namespace rvl::plugin;

// The registered ranges and step counts of the parameters the options set.
constexpr double kLowestThresholdDb = -52.04119982655925;
constexpr double kHighestThresholdDb = -12.0;
// A step count is one less than the number of choices, so entry k normalizes to k / steps and the
// last entry lands exactly on 1.0. With the four stability names, "medium" is index 2 and becomes
// 2/3.
constexpr double kStabilitySteps = 3.0;
constexpr double kRangeSteps = 3.0;   // "Input minimum" and "Input maximum": four entries
// This and the hold count give one step per millisecond. The parser's upper bounds come from other
// constants, and the two must agree, or the largest accepted value would no longer normalize to
// 1.0.
constexpr double kMinimumDurationSteps = 150.0;
constexpr double kHoldSteps = 250.0;
constexpr double kShiftSteps = 4.0;   // -2..2 octaves
// Serves indexes 0 to 65. The lookup is bounded by kChordCount instead, so a table of another
// length needs this number and the range in the error message changed too.
constexpr double kChordSteps = 65.0;
constexpr double kPolyphonySteps = 11.0; // 1..12 voices
constexpr int kLowestSlot = 1;
constexpr int kHighestSlot = 11;
constexpr int kRangeEntries = 4;

// The position in the table is the parameter's entry number, so the order matters as much as the
// spelling. "E4" is index 2 and is sent as 2/3.
const char* const kLowestRangeNames[kRangeEntries] = {"E2", "E3", "E4", "E5"};
// Same index rule as the lowest notes, but the last entry does not continue the D# pattern.
const char* const kHighestRangeNames[kRangeEntries] = {"D#3", "D#4", "D#5", "E6"};
// The lookup passes the length 4 as a literal, so a name added here has to be counted there and in
// the step count.
const char* const kStabilityNames[] = {"off", "low", "medium", "high"};

// Used to compare option values without regard to case. Option names and file names are not passed
// through it and stay case-sensitive.
std::string lower(std::string s)
{
    // The inner cast matters because tolower is undefined for negative values other than EOF,
    // which a plain char holds for non-ASCII bytes where char is signed.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts a decimal number only if it takes up the text to its end and lies within the inclusive
// bounds, so "5ms" fails. On failure the caller's value is left untouched, which the chord lookup
// relies on when it tries a name first and a number second.
bool parseInteger(const std::string& text, long lowest, long highest, long& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol then stops at the terminator and the end check
    // alone would pass it as 0. A number too large for long comes back clamped to the limit of the
    // type and is rejected by the range test, as long as the bounds lie inside that limit.
    if (text.empty() || *end != '\0' || v < lowest || v > highest)
        return false;
    value = v;
    return true;
}

// Yields 1.0 or 0.0, so the result can go straight into an edit as a normalized value. Other words
// return false and leave the value alone.
bool parseSwitch(const std::string& text, double& value)
{
    const std::string t = lower(text);
    if (t == "on" || t == "1" || t == "yes") {
        value = 1.0;
        return true;
    }
    if (t == "off" || t == "0" || t == "no") {
        value = 0.0;
        return true;
    }
    return false;
}

// Returns the index of the first name that matches regardless of case, or -1. Callers divide that
// index by the step count, so they must reject -1 first.
int findName(const std::string& text, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (lower(text) == lower(names[i]))
            return i;
    return -1;
}

// Bit i of the mask is the switch of pitch class i: a mask of binary 101 turns on 0 and 2. Cleared
// bits are written as 0.0 rather than skipped, so a second scale applied after a first one leaves
// none of the first one's notes on.
void setNoteSwitches(std::vector<ParameterEdit>& edits, uint16_t mask)
{
    for (int pitchClass = 0; pitchClass < static_cast<int>(kPitchClassCount); ++pitchClass)
        edits.push_back({noteSwitchId(pitchClass), ((mask >> pitchClass) & 1) != 0 ? 1.0 : 0.0});
}

// Splits at the first equals sign, so the file name may contain more of them: "3=a=b.wav" is slot
// 3 with file "a=b.wav". Returns an error message, or nullopt once the entry has been added.
std::optional<std::string> parseLearn(const std::string& value, TranscribeOptions& o)
{
    const auto equals = value.find('=');
    long slot = 0;
    // The missing-separator test has to come first, since the later parts compute with the
    // position found. The last part rejects an empty file name, as in "3=".
    if (equals == std::string::npos || !parseInteger(value.substr(0, equals), kLowestSlot, kHighestSlot, slot)
        || equals + 1 == value.size())
        return "invalid value \"" + value + "\" for --learn (SLOT=FILE with a slot from 1 to 11)";
    // A slot can be learned from one file only, so a repeat is an error rather than a silent
    // replacement.
    for (const auto& earlier : o.learn)
        if (earlier.slot == slot)
            return "--learn names slot " + std::to_string(slot) + " twice";
    o.learn.push_back({static_cast<int>(slot), value.substr(equals + 1)});
    return std::nullopt;
}

} // namespace

// Linear in decibels: -12 gives 1.0 and the midpoint, about -32.02, gives 0.5. The clamp also
// absorbs the small tolerance the parser allows below the lower bound, which would otherwise
// produce a slightly negative value.
double thresholdNormalizedFromDecibels(double decibels)
{
    return std::clamp((decibels - kLowestThresholdDb) / (kHighestThresholdDb - kLowestThresholdDb), 0.0, 1.0);
}

// The defaults are those the type itself supplies. Changing one there means changing the default
// stated in the usage text as well.
TranscribeOptions defaultTranscribeOptions()
{
    return TranscribeOptions{};
}

// Converts the chosen mode into edits, separately from the list the parser builds. Both pitched
// modes switch percussion off explicitly, since a loaded state may have left it on. Percussion
// mode leaves the polyphony parameter as it was.
std::vector<ParameterEdit> modeEdits(DetectionMode mode)
{
    switch (mode) {
    case DetectionMode::Monophonic: return {{ParameterId::Percussion, 0.0}, {ParameterId::Polyphony, 0.0}};
    case DetectionMode::Polyphonic: return {{ParameterId::Percussion, 0.0}, {ParameterId::Polyphony, 1.0}};
    case DetectionMode::Percussion: return {{ParameterId::Percussion, 1.0}};
    }
    // Reached only with a value outside the three enumerators, and then changes nothing.
    return {};
}

// Returns nullopt on success or a message for the user. The arguments must not include the program
// name, because the loop starts at index 0 and would take it for the input file. Options are
// written as they are met, so after an error the struct is partly filled.
std::optional<std::string> parseTranscribeOptions(const std::vector<std::string>& args, TranscribeOptions& o)
{
    // Edits are appended in command-line order and a repeated option adds a second edit instead of
    // replacing the first, so the order has to be kept when they are applied.
    auto& edits = o.edits;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends parsing at once: later arguments are not checked and the missing-input test is
        // skipped. The caller should therefore look at this flag before using the other fields.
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
        if (arg == "--realtime") {
            o.realtime = true;
            continue;
        }
        if (arg == "--paced") {
            // Pacing implies realtime mode, so the user need not give both options.
            o.realtime = true;
            o.paced = true;
            continue;
        }
        if (arg == "--dump-parameters") {
            o.dumpParameters = true;
            continue;
        }
        // Searching backwards from position 0 tests the prefix only. A lone "-" counts as an input
        // name, while other arguments with a leading dash are treated as options.
        if (arg.rfind("-", 0) != 0 || arg == "-") {
            if (!o.input.empty())
                return "only one input file can be given (\"" + o.input + "\" and \"" + arg + "\")";
            o.input = arg;
            continue;
        }
        // From here on an option takes a value, so flags without one must be handled above this
        // point.
        if (i + 1 >= args.size())
            return "option " + arg + " needs a value";
        // The next argument is taken even if it begins with a dash, which is what lets
        // "--threshold -30" and "--shift -1" work. The reference arg still names the option after
        // the index moves on.
        const std::string value = args[++i];
        const std::string bad = "invalid value \"" + value + "\" for " + arg;
        long n = 0;
        double on = 0.0;
        const bool namesFile = arg == "-o" || arg == "--output" || arg == "--plugin" || arg == "--state-in"
            || arg == "--state-out";
        // An empty name would otherwise read as the option not given (the default output, no state).
        if (namesFile && value.empty())
            return bad + " (a file name)";
        if (arg == "-o" || arg == "--output") {
            o.output = value;
        } else if (arg == "--plugin") {
            o.plugin = value;
        } else if (arg == "--state-in") {
            o.stateIn = value;
        } else if (arg == "--state-out") {
            o.stateOut = value;
        } else if (arg == "--block") {
            if (!parseInteger(value, 1, kLargestBlockSize, n))
                return bad + " (samples per block, 1 to " + std::to_string(kLargestBlockSize) + ")";
            o.blockSize = static_cast<int>(n);
        } else if (arg == "--latency-compensation") {
            if (!parseSwitch(value, on))
                return bad + " (on or off)";
            o.latencyCompensation = on > 0.5;
        } else if (arg == "--learn") {
            // The helper's message already names the option, so it is passed on without the common
            // prefix.
            if (auto error = parseLearn(value, o))
                return error;
        } else if (arg == "--mode") {
            // Only the choice is recorded. It is not turned into edits here because, as the help
            // text says, --learn selects percussion when no mode was given, which is known only
            // after all arguments are read.
            if (lower(value) == "mono")
                o.mode = DetectionMode::Monophonic;
            else if (lower(value) == "poly")
                o.mode = DetectionMode::Polyphonic;
            else if (lower(value) == "percussion")
                o.mode = DetectionMode::Percussion;
            else
                return bad + " (mono, poly or percussion)";
        } else if (arg == "--threshold") {
            char* end = nullptr;
            const double db = std::strtod(value.c_str(), &end);
            // strtod also reads "nan" and "inf", and a NaN would slip through both range
            // comparisons, hence the finite test. The limit quoted in the message, -52.04, lies
            // just above the real one and is accepted, normalizing to about 0.00003.
            if (value.empty() || *end != '\0' || !std::isfinite(db) || db < kLowestThresholdDb - 1e-9
                || db > kHighestThresholdDb)
                return bad + " (dB from -52.04 to -12)";
            edits.push_back({ParameterId::InputThreshold, thresholdNormalizedFromDecibels(db)});
        } else if (arg == "--stability") {
            const int k = findName(value, kStabilityNames, 4);
            if (k < 0)
                return bad + " (off, low, medium or high)";
            edits.push_back({ParameterId::Stability, k / kStabilitySteps});
        } else if (arg == "--profile") {
            if (lower(value) == "general")
                edits.push_back({ParameterId::InputProfile, 0.0});
            else if (lower(value) == "plucked")
                edits.push_back({ParameterId::InputProfile, 1.0});
            else
                return bad + " (general or plucked)";
        } else if (arg == "--lowest") {
            const int k = findName(value, kLowestRangeNames, kRangeEntries);
            if (k < 0)
                return bad + " (E2, E3, E4 or E5)";
            edits.push_back({ParameterId::InputMinimum, k / kRangeSteps});
        } else if (arg == "--highest") {
            const int k = findName(value, kHighestRangeNames, kRangeEntries);
            if (k < 0)
                return bad + " (D#3, D#4, D#5 or E6)";
            edits.push_back({ParameterId::InputMaximum, k / kRangeSteps});
        } else if (arg == "--min-duration") {
            if (!parseInteger(value, 0, kMaxMinimumDurationMs, n))
                return bad + " (0 to 150 ms)";
            // 30 ms becomes 30 / 150 = 0.2. The cast keeps the division in floating point.
            edits.push_back({ParameterId::MinimumDuration, static_cast<double>(n) / kMinimumDurationSteps});
        } else if (arg == "--hold") {
            if (!parseInteger(value, 0, kMaxHoldMs, n))
                return bad + " (0 to 250 ms)";
            edits.push_back({ParameterId::Hold, static_cast<double>(n) / kHoldSteps});
        } else if (arg == "--retrigger" || arg == "--velocity" || arg == "--high-quality"
                   || arg == "--single-channel") {
            if (!parseSwitch(value, on))
                return bad + " (on or off)";
            // The last alternative stands for --single-channel without testing it, which holds
            // because the enclosing condition admits just these four names. A fifth switch has to
            // be added in both places.
            const uint32_t id = arg == "--retrigger" ? ParameterId::Retrigger
                : arg == "--velocity"                 ? ParameterId::Velocity
                : arg == "--high-quality"             ? ParameterId::HighQualityPolyphony
                                                      : ParameterId::PercussionSingleChannel;
            edits.push_back({id, on});
        } else if (arg == "--chord") {
            // Turning chords off leaves the selected chord parameter untouched.
            if (lower(value) == "off") {
                edits.push_back({ParameterId::ChordEnabled, 0.0});
                continue;
            }
            // Chord names must match in case, unlike scale names. They are tried before indexes,
            // so "7" picks the chord of that name and not entry 7.
            int k = -1;
            for (std::size_t c = 0; c < kChordCount; ++c)
                if (value == ChordTable[c].name)
                    k = static_cast<int>(c);
            if (k < 0 && parseInteger(value, 0, static_cast<long>(kChordCount) - 1, n))
                k = static_cast<int>(n);
            if (k < 0)
                return bad + " (a chord name such as Major, minor, 7, or its index 0 to 65, or off)";
            // Index 13 becomes 13 / 65 = 0.2. Naming a chord also enables the feature, so a second
            // option is not needed.
            edits.push_back({ParameterId::Chord, k / kChordSteps});
            edits.push_back({ParameterId::ChordEnabled, 1.0});
        } else if (arg == "--shift") {
            if (!parseInteger(value, -kMaxShiftOctaves, kMaxShiftOctaves, n))
                return bad + " (-2 to 2 octaves)";
            // The offset moves the range to start at zero: -1 octave becomes (-1 + 2) / 4 = 0.25,
            // and no shift is 0.5.
            edits.push_back({ParameterId::ShiftOctave, static_cast<double>(n + kMaxShiftOctaves) / kShiftSteps});
        } else if (arg == "--max-polyphony") {
            if (!parseInteger(value, 1, kMaxPolyphony, n))
                return bad + " (1 to 12)";
            // Counting starts at one voice, so one is subtracted first: 1 voice gives 0.0, 6 give
            // 5 / 11 and 12 give 1.0.
            edits.push_back({ParameterId::MaximumPolyphony, static_cast<double>(n - 1) / kPolyphonySteps});
        } else if (arg == "--scale") {
            // Handled before the table lookup, as it turns on the switches of all pitch classes
            // instead of using a table mask.
            if (lower(value) == "chromatic") {
                setNoteSwitches(edits, kAllPitchClasses);
                continue;
            }
            int k = -1;
            for (std::size_t c = 0; c < kScaleCount; ++c)
                if (lower(value) == lower(ScaleTable[c].name))
                    k = static_cast<int>(c);
            if (k < 0)
                return bad + " (a scale name such as major or dorian, or chromatic)";
            setNoteSwitches(edits, ScaleTable[static_cast<std::size_t>(k)].mask);
        } else {
            return "unknown option " + arg + " (see --help)";
        }
    }
    // Checked after the loop so that argument order does not matter. Saving a state or listing
    // parameters is allowed without an input, so a successful parse can leave the input name
    // empty.
    if (o.input.empty() && o.stateOut.empty() && !o.dumpParameters)
        return "no input file given (see --help)";
    return std::nullopt;
}

// Apart from the block sizes, the ranges and defaults are literal text and must be kept in step
// with the parser by hand. The timely block size is doubled for 88.2 and 96 kHz because the same
// duration holds twice as many samples there.
std::string transcribeUsage(const std::string& program)
{
    std::ostringstream u;
    u << "Usage: " << program << " [options] INPUT\n"
      << "Transcribes a sound file (WAV, FLAC, AIFF, Ogg, ... at 44100, 48000, 88200 or 96000 Hz) into a\n"
      << "Standard MIDI File (format 0, 480 ticks per quarter at 120 BPM) by running it through the\n"
      << "RAVENLUTE plug-in and collecting its \"Detected notes\" bus. Each setting is a parameter edit;\n"
      << "what is not given keeps the plug-in's value (the defaults below, or those of --state-in).\n"
      << "Files read (INPUT, example files, --state-in) must be regular files.\n\n"
      << "  -o, --output FILE        MIDI file to write (default: INPUT with .mid). It must be a new name\n"
      << "                           or a regular file; a symbolic link is written through to the regular\n"
      << "                           file it names (the link stays); a FIFO, a device, a directory or a\n"
      << "                           link to anything else is refused, and so is an output that is a file\n"
      << "                           the tool reads (INPUT, an example file, --state-in) or the other\n"
      << "                           output. An output is written whole or not at all: into a temporary\n"
      << "                           file beside it once the transcription is done, then renamed onto it\n"
      << "                           (removed on an error or a signal). A replaced output is thus a new\n"
      << "                           file: it keeps the old one's mode, and its owner and group where the\n"
      << "                           tool may set them (as root), but a hard link to the old output keeps\n"
      << "                           the old content\n"
      << "  --mode MODE              mono (pitch tracking), poly (the polyphonic model) or percussion\n"
      << "                           (learned sounds) (default mono)\n"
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
      << "  --single-channel on|off  percussion notes as note 60+SLOT on channel 1 instead of note 60 on\n"
      << "                           channel SLOT+1 (default off)\n"
      << "  --learn SLOT=FILE        learn percussion slot SLOT (1 to 11) from the twelve example hits in\n"
      << "                           FILE before INPUT is transcribed; repeatable; selects --mode\n"
      << "                           percussion unless --mode is given (slot k's switch is the\n"
      << "                           parameter \"Percussion k+1 enabled\")\n"
      << "  --state-in FILE          start from a saved plug-in state (settings and learned sounds); a\n"
      << "                           regular file of at most twice the state's size\n"
      << "  --state-out FILE         save the plug-in's state at the end (INPUT is then optional); it may\n"
      << "                           be the --state-in file, which is then updated\n"
      << "  --dump-parameters        list every parameter with its id, title and value at the end\n"
      << "                           (INPUT is then optional)\n"
      << "  --plugin PATH            the RAVENLUTE.vst3 bundle to load (default: the one this build made)\n"
      << "  --realtime               process in realtime mode (the polyphonic worker thread) as fast as\n"
      << "                           possible, except in polyphonic mode, which then runs at real-time\n"
      << "                           speed on its own (faster, its worker falls behind and drops audio);\n"
      << "                           the default is offline mode. A realtime polyphonic run's notes depend\n"
      << "                           on the machine keeping up, as in a host: where it does not, the\n"
      << "                           worker drops audio and notes go missing (the tool warns when it sees\n"
      << "                           itself fall behind real time)\n"
      << "  --paced                  realtime mode at real-time speed, in every mode\n"
      << "  --latency-compensation on|off\n"
      << "                           on: every note (on and off) moves earlier by the plug-in's live\n"
      << "                           delay for the mode and settings (polyphonic about 0.33 s, high\n"
      << "                           quality 0.45 s, monophonic 0.08 s, percussion 0.03 s; a polyphonic\n"
      << "                           note struck again while sounding 58 ms less), so the notes\n"
      << "                           line up with the audio; off: the live timing a host records from\n"
      << "                           the plug-in's output (default on)\n"
      << "  --block N                samples per process call (the host's block size), 1 to "
      << kLargestBlockSize << "\n"
      << "                           (the most the polyphonic worker's input ring holds in realtime\n"
      << "                           mode) (default " << kDefaultBlockSize << "). In realtime polyphonic mode blocks of\n"
      << "                           up to about 90 ms (" << kLargestTimelyRealtimeBlock << " samples at 44.1 and 48 kHz, "
      << 2 * kLargestTimelyRealtimeBlock << " at\n"
      << "                           88.2 and 96 kHz) keep the notes within about 10 ms of the offline\n"
      << "                           timing; longer ones make them late, by about 0.1 s at twice the\n"
      << "                           length and by over a second at the largest (the tool warns)\n"
      << "  --print-notes            list the notes written\n"
      << "  -q, --quiet              no progress bar and no summary\n"
      << "  -h, --help               this text\n";
    return u.str();
}

} // namespace rvl::tools
