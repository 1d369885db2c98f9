// Writes the demo file the transcription tool is shown with: a short sung melody, a plucked line
// and a passage of sawtooth chords, at 44100 Hz; and, when asked, its score, in the columns the
// tool prints its notes in, so that the two can be laid side by side.

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/transcribe/melody_synth.h"

namespace {

using rvl::synth::SynthNote;
using rvl::synth::Timbre;

constexpr int kDemoRate = 44100;
constexpr double kDemoSeconds = 9.0;
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

bool writeScore(const char* path, std::vector<SynthNote> notes)
{
    std::sort(notes.begin(), notes.end(), [](const SynthNote& a, const SynthNote& b) {
        return a.start != b.start ? a.start < b.start : a.note < b.note;
    });
    FILE* out = std::fopen(path, "w");
    if (!out)
        return false;
    std::fprintf(out, "%10s %10s  %-5s %4s\n", "start (s)", "length (s)", "note", "midi");
    for (const auto& n : notes) {
        const std::string name = kNoteNames[n.note % 12] + std::to_string(n.note / 12 - 1);
        std::fprintf(out, "%10.3f %10.3f  %-5s %4d\n", n.start, n.duration, name.c_str(), n.note);
    }
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav [SCORE.txt]\n", argv[0]);
        return 2;
    }
    std::vector<float> mix(static_cast<std::size_t>(kDemoSeconds * kDemoRate), 0.0f);
    std::vector<SynthNote> score;
    auto add = [&mix, &score](const std::vector<SynthNote>& notes, Timbre timbre) {
        for (const auto& n : notes)
            rvl::synth::renderNote(mix, kDemoRate, n, timbre);
        score.insert(score.end(), notes.begin(), notes.end());
    };

    // C major phrase, sung: C4 D4 E4 G4 E4 D4 C4.
    const int sung[] = {60, 62, 64, 67, 64, 62, 60};
    std::vector<SynthNote> voice;
    for (int i = 0; i < 7; ++i)
        voice.push_back({sung[i], 0.25 + 0.4 * i, 0.33, 0.3f});
    add(voice, Timbre::Voice);

    // A plucked answer an octave lower: G3 A3 B3 D4.
    const int plucked[] = {55, 57, 59, 62};
    std::vector<SynthNote> string;
    for (int i = 0; i < 4; ++i)
        string.push_back({plucked[i], 3.2 + 0.35 * i, 0.32, 0.35f});
    add(string, Timbre::PluckedString);

    // Chords: C, F, G, C (three notes each).
    const int chords[4][3] = {{48, 52, 55}, {53, 57, 60}, {55, 59, 62}, {48, 55, 64}};
    std::vector<SynthNote> pad;
    for (int c = 0; c < 4; ++c)
        for (int note : chords[c])
            pad.push_back({note, 5.0 + 0.9 * c, 0.75, 0.12f});
    add(pad, Timbre::Sawtooth);

    SF_INFO info{};
    info.samplerate = kDemoRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t frames = static_cast<sf_count_t>(mix.size());
    const bool ok = sf_writef_float(file, mix.data(), frames) == frames;
    sf_close(file);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !writeScore(argv[2], score)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
