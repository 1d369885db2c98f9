/*
 * Rebuilds the wanted set of output notes from the detected ones at each update and sends just the
 * difference from what is already held. Sources are folded into the playing range, snapped to the
 * enabled pitch classes, spread over the chord and shifted by octaves, and the results are
 * gathered with one entry per MIDI note. Held notes that are unwanted or retriggered are ended
 * first, then the remaining candidates refresh a held note or start a new one. The held notes and
 * the source ids of the last update carry the state between calls, and a slot is filled or emptied
 * during an update only once its event is in the buffer.
 */
#include "engine/note_output_stage.h"

#include "engine/engine_settings.h"

#include <algorithm>
#include <cmath>

namespace rvl {

namespace {

constexpr float kFixedVelocity = 100.0f / 127.0f; // velocity switch off
constexpr int64_t kOctave = 12;
constexpr int64_t kLowestMidiNote = 0;
constexpr int64_t kHighestMidiNote = 127;
constexpr float kHighestMidiPitch = 127.0f;
constexpr int64_t kSnapBelow = 11; // semitones searched under the pitch
constexpr int64_t kSnapAbove = 12; // semitones searched over the pitch
constexpr uint16_t kPitchClassBits = 0x0FFF;

// Bit 0 stands for C, as MIDI note 0 is a C. The note must not be negative, since the remainder,
// and so the shift count, would be negative too.
bool pitchClassEnabled(uint16_t mask, int64_t note)
{
    return (mask >> (note % kOctave)) & 1u;
}

// The highest note of the range in n's pitch class (n above the range).
int64_t foldDown(int64_t n, int64_t highest)
{
    // With highest 76, note 79 gives 65 + 14 % 12 = 67. The result lies in the top twelve notes up
    // to highest, so in a range narrower than an octave it can fall below lowest; callers check
    // for that.
    return highest - (kOctave - 1) + (n - highest + kOctave - 1) % kOctave;
}

// The lowest note of the range in n's pitch class (n below the range).
int64_t foldUp(int64_t n, int64_t lowest)
{
    return lowest + (kOctave - 1) - (lowest - n + kOctave - 1) % kOctave;
}

bool inMidiRange(int64_t n)
{
    return n >= kLowestMidiNote && n <= kHighestMidiNote;
}

struct CandidateSet {
    OutputCandidate items[kMaxNotes];
    std::size_t count = 0;

    OutputCandidate* find(int16_t note)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (items[i].note.note == note)
                return &items[i];
        return nullptr;
    }
};

} // namespace

NoteOutputStage::NoteOutputStage()
{
    // The record arrays have no initializers of their own, so they must be filled before isFree()
    // is asked.
    reset();
}

void NoteOutputStage::reset()
{
    for (auto& n : heldNotes)
        n = kEmptyNoteRecord;
    for (auto& id : sourceIds)
        id = kFreeNoteId;
}

bool NoteOutputStage::isKnownSource(int32_t noteId) const
{
    return std::find(std::begin(sourceIds), std::end(sourceIds), noteId) != std::end(sourceIds);
}

bool NoteOutputStage::releaseSlot(std::size_t slot, int32_t sampleOffset, NoteEventBuffer& buffer)
{
    // The copy keeps the output id given at note-on, so the note-off can be matched to it. The
    // slot is emptied only after the append succeeds.
    NoteRecord off = heldNotes[slot];
    off.retrigger = 0;
    if (!buffer.append(kNoteOff, sampleOffset, off))
        return false;
    heldNotes[slot] = kEmptyNoteRecord;
    return true;
}

void NoteOutputStage::endAllNotes(int32_t sampleOffset, NoteEventBuffer& buffer)
{
    for (std::size_t slot = 0; slot < kMaxNotes; ++slot)
        if (!heldNotes[slot].isFree())
            releaseSlot(slot, sampleOffset, buffer);
}

void NoteOutputStage::update(const NoteList& detected, uint16_t pitchClassMask, int32_t sampleOffset,
                             NoteEventBuffer& buffer, int32_t lowestNote, int32_t highestNote, bool retrigger,
                             bool velocity, int32_t shiftOctave, const ChordShape* chord)
{
    const int64_t lowest = lowestNote;
    const int64_t highest = highestNote;
    const std::size_t listed = static_cast<std::size_t>(std::min<uint64_t>(detected.count, kMaxNotes));
    // A chord is built on the first listed note alone.
    const std::size_t sources = chord ? std::min<std::size_t>(listed, 1) : listed;
    const int64_t shift = std::clamp(shiftOctave, -kMaxShiftOctaves, kMaxShiftOctaves) * kOctave;

    const uint8_t singleInterval[1] = {0};
    const uint8_t* intervals = chord ? chord->intervals : singleInterval;
    const std::size_t intervalCount =
        chord ? static_cast<std::size_t>(std::min<uint64_t>(chord->count, std::size(chord->intervals))) : 1;

    CandidateSet candidates;
    for (std::size_t s = 0; s < sources; ++s) {
        const NoteRecord& src = detected.notes[s];
        // A source counts as fresh only if its id was absent from the previous update, so a flag
        // that stays set over several updates does not restart the note each time.
        const bool fresh = (src.newNote != 0 || (retrigger && src.retrigger != 0)) && !isKnownSource(src.noteId);

        const int64_t v = src.note;
        int64_t m = v;
        if (v < lowest)
            m = foldUp(v, lowest);
        else if (v > highest)
            m = foldDown(v, highest);
        if (m < lowest || m > highest || !inMidiRange(m))
            continue;

        const float vel = velocity ? src.velocity : kFixedVelocity;
        // The fractional pitch moves by the same whole octaves as the note, which keeps its
        // detuning.
        const float H = src.pitch + static_cast<float>(m - v);

        int64_t h = m;
        if (!pitchClassEnabled(pitchClassMask, m)) {
            // The finite and range checks must come before the floor, because converting NaN or a
            // huge float to an integer is undefined.
            if ((pitchClassMask & kPitchClassBits) == 0 || !std::isfinite(H) || H < 0.0f || H > kHighestMidiPitch)
                continue;
            const int64_t base = static_cast<int64_t>(std::floor(H));
            const int64_t lo = std::max({base - kSnapBelow, lowest, kLowestMidiNote});
            const int64_t hi = std::min({base + kSnapAbove, highest, kHighestMidiNote});
            int64_t best = -1;
            float bestDistance = 0.0f;
            // With H = 61.0 and both 60 and 62 enabled, each is 1.0 away and 62 wins. An empty
            // window leaves best at -1 and the source is dropped.
            for (int64_t n = lo; n <= hi; ++n) {
                if (!pitchClassEnabled(pitchClassMask, n))
                    continue;
                const float d = std::fabs(H - static_cast<float>(n));
                if (best < 0 || d <= bestDistance) { // ascending, so a tie goes to the higher note
                    best = n;
                    bestDistance = d;
                }
            }
            if (best < 0)
                continue;
            h = best;
        }
        const bool snapped = h != m;

        for (std::size_t i = 0; i < intervalCount; ++i) {
            int64_t t = h + intervals[i];
            if (t > highest)
                t = foldDown(t, highest);
            if (t < lowest || t > highest)
                continue;
            // The shift comes after the fold, so the played note may leave lowest..highest and is
            // bound only by the MIDI range: 79 folded to 67 under highest 76 returns to 79 with a
            // shift of +1 octave.
            t += shift;
            if (!inMidiRange(t))
                continue;
            const float pitch = H + static_cast<float>(t - h);
            const int16_t note = static_cast<int16_t>(t);

            // Sources or chord tones that land on the same note share one entry. The more
            // confident source supplies its data, a tie keeps the earlier one, and a fresh start
            // from either is kept.
            if (OutputCandidate* c = candidates.find(note)) {
                c->note.retrigger = (c->note.retrigger != 0 || fresh) ? 1 : 0;
                if (src.confidence > c->note.confidence) {
                    c->note.noteId = src.noteId;
                    c->note.reserved = src.reserved;
                    c->note.pitch = pitch;
                    c->note.confidence = src.confidence;
                    c->note.velocity = vel;
                    c->note.newNote = src.newNote;
                    c->note.channel = src.channel;
                    c->snapped = snapped;
                }
            } else if (candidates.count < kMaxNotes) {
                NoteRecord r = src;
                r.note = note;
                r.pitch = pitch;
                r.velocity = vel;
                r.retrigger = fresh ? 1 : 0;
                candidates.items[candidates.count++] = OutputCandidate{r, snapped};
            }
        }
    }

    // Must follow the candidate loop, which still compares against the previous ids. All listed
    // notes are stored, even those a chord ignores, so one that later moves to first place is not
    // taken for fresh.
    for (auto& id : sourceIds)
        id = kFreeNoteId;
    for (std::size_t s = 0; s < listed; ++s)
        sourceIds[s] = detected.notes[s].noteId;

    // Releasing before starting frees slots for new notes and puts the note-off of a retriggered
    // note ahead of its new note-on.
    for (std::size_t slot = 0; slot < kMaxNotes; ++slot) {
        if (heldNotes[slot].isFree())
            continue;
        const OutputCandidate* c = candidates.find(heldNotes[slot].note);
        if (c && c->note.retrigger == 0)
            continue;
        releaseSlot(slot, sampleOffset, buffer); // a full buffer keeps it held until the next update
    }

    for (std::size_t i = 0; i < candidates.count; ++i) {
        const OutputCandidate& c = candidates.items[i];
        NoteRecord* held = nullptr;
        NoteRecord* freeSlot = nullptr;
        for (auto& slot : heldNotes) {
            if (!slot.isFree() && slot.note == c.note.note) {
                held = &slot;
                break;
            }
            if (!freeSlot && slot.isFree())
                freeSlot = &slot;
        }
        if (held) {
            // The held id stays as it is, since the later note-off must carry the id of the
            // note-on.
            held->pitch = c.note.pitch;
            held->confidence = c.note.confidence;
            held->velocity = c.note.velocity;
            held->newNote = c.note.newNote;
            held->channel = c.note.channel;
            held->retrigger = 0;
            continue;
        }
        if (!freeSlot)
            break;
        NoteRecord on = c.note;
        on.noteId = nextNoteId;
        on.retrigger = 1;
        // A snapped note starts exactly on its semitone, for example 62.0 for a source at 61.0.
        // The slot then stores the real 61.0, the same kind of value later updates write into it.
        on.pitch = c.snapped ? static_cast<float>(c.note.note) : c.note.pitch;
        if (!buffer.append(kNoteOn, sampleOffset, on))
            continue; // stays free; the candidate comes back at the next update
        on.pitch = c.note.pitch;
        *freeSlot = on;
        // The id advances only after a successful note-on, so a refused one uses up no id.
        nextNoteId = nextNoteIdAfter(nextNoteId);
    }
}

NoteList NoteOutputStage::heldList() const
{
    NoteList list;
    for (const auto& n : heldNotes)
        if (!n.isFree())
            list.append(n);
    return list;
}

} // namespace rvl
