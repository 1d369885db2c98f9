#!/usr/bin/python3
"""Monophonic melody evaluation: rendered General MIDI melodies with octave, twelfth and
two-octave leaps, transcribed by the built tool in mono mode and scored.

  render DIR                 write the melody set (MIDI, WAV, note lists)
  calibrate DIR --tool BIN   median onset delay on isolated clean sine tones (E2 to E6)
  calibrate --realistic DIR [DIR ...] --tool BIN
                             median note-on delay per rate on the melodies of the sets, the tool's
                             compensation off: the tool's monophonic delay constants
  score DIR --tool BIN       wrong-octave share, note F at 50 ms and median onset delay

render options: --seed N (22), --renderer fluidsynth (FluidR3_GM) or timidity (the freepats
patches), --rates R,R,... (without it the melodies alternate between 44100 and 48000 Hz; with it
every melody is rendered at every rate given). Without options the set is the one this script has
always written. The sets the monophonic delay constants come from, each family at every rate:

  for r in fluidsynth timidity; do for s in 22 23; do
    melody_eval.py render D/$r-$s --renderer $r --seed $s --rates 44100,48000,88200,96000; done; done
  melody_eval.py calibrate --realistic D/fluidsynth-22 D/fluidsynth-23 D/timidity-22 D/timidity-23 \
    --tool build/bin/transcribe

The tool runs with the plug-in's defaults (General profile, Stability Low, no hold). An
estimated note is a wrong octave when the reference note sounding at its onset lies an octave,
a twelfth or two octaves away. The generated audio is large; keep DIR outside the repository.
Run with /usr/bin/python3 (needs mido, numpy, soundfile and mir_eval; timidity and freepats for
the second renderer).
"""

import argparse
import json
import os
import random
import shlex
import subprocess
import sys
import tempfile

import mido
import mir_eval
import numpy as np
import soundfile

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
PATCH_SET = "/etc/timidity/freepats.cfg"  # every program below has a patch there
RENDERERS = ("fluidsynth", "timidity")
DEFAULT_SEED = 22
TICKS_PER_BEAT = 480
TEMPO = 500000  # microseconds per beat, 120 BPM

# family: (General MIDI program, lowest note, highest note); all within E2..E6.
FAMILIES = {
    "guitar": (25, 40, 76),
    "piano": (0, 45, 84),
    "flute": (73, 60, 88),
    "violin": (40, 55, 88),
    "voice": (53, 48, 76),
    "bass": (33, 40, 62),
}
MELODIES_PER_FAMILY = 4
NOTES_PER_MELODY = 40
RATES = (44100, 48000)  # alternated from melody to melody unless --rates is given
SUPPORTED_RATES = (44100, 48000, 88200, 96000)  # the plug-in's

ORDINARY_STEPS = (0, 1, 2, 3, 4, 5, 7)  # 0: a repeated note
LEAPS = (12, 19, 24)
LEAP_SHARE = 0.3
REST_SECONDS = 0.35
SHORT_GAP_SECONDS = 0.1

ONSET_TOLERANCE = 0.05  # s
WRONG_OCTAVE_INTERVALS = (12, 19, 24)  # semitones, either direction
CLEAN_RAMP_SECONDS = 0.005
CALIBRATION_TOLERANCE = 0.15  # s, generous: the delay itself is being measured

# Median onset delay of the tool measured with `calibrate` on the clean tones before the
# octave mend (49.0 ms after it); removed from every estimated note so that onsets can be
# matched at 50 ms, the same constant for every build compared.
TOOL_LATENCY = 0.0604  # s


def make_melody(rng, lowest, highest):
    """Notes as (pitch, onset s, offset s) and the articulation before each."""
    notes = []
    pitch = rng.randint(lowest + (highest - lowest) // 4, highest - (highest - lowest) // 4)
    t = 0.3
    for i in range(NOTES_PER_MELODY):
        duration = rng.uniform(0.3, 0.7)
        if i > 0:
            candidates = []
            if rng.random() < LEAP_SHARE:
                leap = rng.choice(LEAPS)
                candidates = [s * leap for s in (1, -1) if lowest <= pitch + s * leap <= highest]
            if not candidates:
                step = rng.choice(ORDINARY_STEPS)
                candidates = [s * step for s in (1, -1) if lowest <= pitch + s * step <= highest]
            pitch += rng.choice(candidates)
            kind = rng.random()
            gap = REST_SECONDS if kind < 0.35 else (0.0 if kind < 0.7 else SHORT_GAP_SECONDS)
            t += gap
        notes.append((pitch, t, t + duration, rng.randint(64, 110)))
        t += duration
    return notes


def clean_tones(lowest, highest):
    """Isolated notes across the range, each after half a second of silence."""
    notes = []
    t = 0.3
    for pitch in range(lowest, highest + 1, 3):
        notes.append((pitch, t, t + 0.5, 96))
        t += 1.0
    return notes


def write_sine_tones(path, notes, rate):
    """Pure tones with a 5 ms attack and release: the tool's own delay, free of any instrument's."""
    end = notes[-1][2] + 0.5
    x = np.zeros(int(end * rate))
    ramp = int(CLEAN_RAMP_SECONDS * rate)
    for pitch, on, off, velocity in notes:
        first, count = int(round(on * rate)), int(round((off - on) * rate))
        n = np.arange(count)
        envelope = np.minimum(1.0, np.minimum(n, count - 1 - n) / ramp)
        x[first:first + count] += 0.3 * envelope * np.sin(2 * np.pi * mir_eval.util.midi_to_hz(pitch) * n / rate)
    soundfile.write(path, x.astype(np.float32), rate, subtype="FLOAT")


def write_midi(path, program, notes):
    mid = mido.MidiFile(type=0, ticks_per_beat=TICKS_PER_BEAT)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=TEMPO, time=0))
    track.append(mido.Message("program_change", program=program, channel=0, time=0))
    events = []
    for pitch, on, off, velocity in notes:
        # Offs sort before ons at the same tick so that legato notes do not overlap.
        events.append((round(mido.second2tick(on, TICKS_PER_BEAT, TEMPO)), 1, pitch, velocity))
        events.append((round(mido.second2tick(off, TICKS_PER_BEAT, TEMPO)), 0, pitch, 0))
    events.sort()
    now = 0
    for tick, is_on, pitch, velocity in events:
        kind = "note_on" if is_on else "note_off"
        track.append(mido.Message(kind, note=pitch, velocity=velocity, channel=0, time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=round(mido.second2tick(1.0, TICKS_PER_BEAT, TEMPO))))
    mid.save(path)


def synthesize(renderer, midi_path, wav_path, rate):
    if renderer == "fluidsynth":
        command = ["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(rate),
                   "-T", "wav", "-F", wav_path, SOUNDFONT, midi_path]
    else:
        # Without --preserve-silence timidity drops the lead-in and every onset moves.
        command = ["timidity", "-c", PATCH_SET, "-Ow", "--output-mono", "-s", str(rate), "--preserve-silence",
                   "-EFreverb=0", "-EFchorus=0", "-o", wav_path, midi_path]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def render(directory, seed, renderer, rates):
    """`rates` None: each melody at one of RATES in turn; otherwise each melody at every rate."""
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(seed)
    items = []
    for family, (program, lowest, highest) in FAMILIES.items():
        pieces = [("melody%d" % k, make_melody(rng, lowest, highest)) for k in range(MELODIES_PER_FAMILY)]
        for index, (kind, notes) in enumerate(pieces):
            for rate in [RATES[index % len(RATES)]] if rates is None else rates:
                name = "%s_%s_%d" % (family, kind, rate)
                midi_path = os.path.join(directory, name + ".ref.mid")
                wav_path = os.path.join(directory, name + ".wav")
                write_midi(midi_path, program, notes)
                synthesize(renderer, midi_path, wav_path, rate)
                items.append({"name": name, "family": family, "kind": "melody", "rate": rate,
                              "notes": [list(n[:3]) for n in notes]})
    for rate in RATES if rates is None else rates:
        notes = clean_tones(40, 88)
        name = "sine_clean_%d" % rate
        write_sine_tones(os.path.join(directory, name + ".wav"), notes, rate)
        items.append({"name": name, "family": "sine", "kind": "clean", "rate": rate,
                      "notes": [list(n[:3]) for n in notes]})
    with open(os.path.join(directory, "set.json"), "w") as f:
        json.dump(items, f, indent=1)
    # Beside set.json, which stays as it always was for the default set.
    with open(os.path.join(directory, "render.json"), "w") as f:
        json.dump({"seed": seed, "renderer": renderer, "rates": list(RATES if rates is None else rates)}, f)
    print("rendered %d files into %s" % (len(items), directory))


def set_renderer(directory):
    """The renderer a set was made with; a set from before render.json was fluidsynth's."""
    try:
        with open(os.path.join(directory, "render.json")) as f:
            return json.load(f)["renderer"]
    except FileNotFoundError:
        return "fluidsynth"


def read_notes(path):
    """Notes of a Standard MIDI File as (pitch, onset s, offset s)."""
    mid = mido.MidiFile(path)
    notes, open_notes, t = [], {}, 0.0
    for message in mid:  # iteration yields delta times in seconds
        t += message.time
        if message.type == "note_on" and message.velocity > 0:
            open_notes.setdefault(message.note, []).append(t)
        elif message.type in ("note_off", "note_on"):
            starts = open_notes.get(message.note)
            if starts:
                notes.append((message.note, starts.pop(0), t))
    for pitch, starts in open_notes.items():
        notes.extend((pitch, s, t) for s in starts)
    notes.sort(key=lambda n: n[1])
    return notes


def transcribe(tool, tool_args, wav_path, out_dir):
    out = os.path.join(out_dir, os.path.basename(wav_path)[:-4] + ".est.mid")
    subprocess.run([tool, "--mode", "mono", "-q"] + tool_args + ["-o", out, wav_path], check=True)
    return read_notes(out)


def to_arrays(notes):
    if not notes:
        return np.zeros((0, 2)), np.zeros(0)
    intervals = np.array([[on, max(off, on + 1e-3)] for _, on, off in notes])
    pitches = np.array([mir_eval.util.midi_to_hz(p) for p, _, _ in notes])
    return intervals, pitches


def sounding_at(reference, t):
    """The reference note sounding at t (onsets taken up to the tolerance early), or None."""
    best = None
    for pitch, on, off in reference:
        if on - ONSET_TOLERANCE <= t < off and (best is None or on > best[1]):
            best = (pitch, on, off)
    return best


def describe_wrong(name, reference, pitch, on, off, sounding):
    """One line on a wrong-octave note: where it starts in the reference note and what came before."""
    index = reference.index(sounding)
    before = reference[index - 1] if index > 0 else None
    gap = sounding[1] - before[2] if before else float("nan")
    old = "old pitch" if before and pitch == before[0] else ""
    print("  %-24s est %3d at %7.3f-%7.3f (%+4.0f ms)  ref %3d at %7.3f  before %s gap %3.0f ms %s" % (
        name, pitch, on, off, 1000 * (on - sounding[1]), sounding[0], sounding[1],
        "%3d" % before[0] if before else "  -", 1000 * gap, old))


def score_item(reference, estimated, latency, tolerance, name=None):
    shifted = [(p, on - latency, off - latency) for p, on, off in estimated]
    wrong = 0
    for pitch, on, off in shifted:
        sounding = sounding_at(reference, on)
        if sounding is not None and abs(pitch - sounding[0]) in WRONG_OCTAVE_INTERVALS:
            wrong += 1
            if name:
                describe_wrong(name, reference, pitch, on, off, sounding)
    ref_i, ref_p = to_arrays(reference)
    est_i, est_p = to_arrays(shifted)
    matches = mir_eval.transcription.match_notes(ref_i, ref_p, est_i, est_p, onset_tolerance=tolerance,
                                                 offset_ratio=None) if len(shifted) else []
    delays = [estimated[e][1] - reference[r][1] for r, e in matches]
    return {"reference": len(reference), "estimated": len(estimated), "matched": len(matches),
            "wrong_octave": wrong, "delays": delays}


def summarise(rows):
    reference = sum(r["reference"] for r in rows)
    estimated = sum(r["estimated"] for r in rows)
    matched = sum(r["matched"] for r in rows)
    wrong = sum(r["wrong_octave"] for r in rows)
    precision = matched / estimated if estimated else 0.0
    recall = matched / reference if reference else 0.0
    f = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    delays = [d for r in rows for d in r["delays"]]
    return {"notes": reference, "estimated": estimated, "wrong_octave": wrong,
            "wrong_share": wrong / estimated if estimated else 0.0, "precision": precision, "recall": recall,
            "f": f, "median_delay": float(np.median(delays)) if delays else float("nan")}


def run_tool(directory, tool, tool_args, kind, latency, tolerance, dump=False, key=lambda item: item["family"]):
    """Scored items of one kind, grouped by `key`."""
    with open(os.path.join(directory, "set.json")) as f:
        items = [item for item in json.load(f) if item["kind"] == kind]
    rows = {}
    with tempfile.TemporaryDirectory() as out_dir:
        for item in items:
            reference = [tuple(n) for n in item["notes"]]
            estimated = transcribe(tool, tool_args, os.path.join(directory, item["name"] + ".wav"), out_dir)
            rows.setdefault(key(item), []).append(score_item(reference, estimated, latency, tolerance,
                                                             item["name"] if dump else None))
    return rows


def calibrate_realistic(directories, tool, tool_args):
    """The median note-on delay of every rate over the melodies of all sets (all families and
    renderers), the tool's compensation off and no latency removed: the values for the tool's
    monophonic delay table."""
    args = tool_args + ["--latency-compensation", "off"]
    rows = {}  # (rate, renderer, family) -> scored items
    for directory in directories:
        renderer = set_renderer(directory)
        for k, v in run_tool(directory, tool, args, "melody", 0.0, CALIBRATION_TOLERANCE,
                             key=lambda item: (item["rate"], renderer, item["family"])).items():
            rows.setdefault(k, []).extend(v)

    def delays(match):
        return [d for k, v in rows.items() if match(k) for r in v for d in r["delays"]]

    def counts(match):
        return sum(r["reference"] for k, v in rows.items() if match(k) for r in v), len(delays(match))

    rates = sorted({k[0] for k in rows})
    renderers = sorted({k[1] for k in rows})
    families = [f for f in FAMILIES if any(k[2] == f for k in rows)]
    print("melodies of %s (%s), the tool's compensation off, no latency removed, onsets matched within %.0f ms:"
          % (", ".join(directories), ", ".join(renderers), 1000 * CALIBRATION_TOLERANCE))
    print("%-6s %6s %8s %10s %8s %8s" % ("rate", "notes", "matched", "median ms", "p25 ms", "p75 ms"))
    table = []
    for rate in rates:
        d = delays(lambda k: k[0] == rate)
        notes, matched = counts(lambda k: k[0] == rate)
        median = float(np.median(d)) if d else float("nan")
        print("%-6d %6d %8d %10.1f %8.1f %8.1f" % (rate, notes, matched, 1000 * median,
                                                    1000 * np.percentile(d, 25), 1000 * np.percentile(d, 75)))
        table.append("{%.1f, %.4f}," % (rate, median))
    print("monophonic delays (s): " + " ".join(table))
    print("median ms per renderer and family:")
    print("%-6s %-10s" % ("rate", "renderer") + "".join(" %8s" % f for f in families + ["all"]))
    for rate in rates:
        for renderer in renderers:
            cells = []
            for family in families + [None]:
                d = delays(lambda k: k[0] == rate and k[1] == renderer and family in (None, k[2]))
                cells.append(" %8.1f" % (1000 * np.median(d)) if d else " %8s" % "-")
            print("%-6d %-10s" % (rate, renderer) + "".join(cells))


def print_table(rows):
    print("%-8s %6s %6s %6s %8s %6s %6s %6s %9s" % ("family", "notes", "est", "wrong", "wrong%", "P", "R", "F",
                                                   "delay ms"))
    families = list(rows) + ["overall"]
    for family in families:
        s = summarise(rows[family] if family in rows else [r for v in rows.values() for r in v])
        print("%-8s %6d %6d %6d %7.2f%% %6.3f %6.3f %6.3f %9.1f" % (
            family, s["notes"], s["estimated"], s["wrong_octave"], 100 * s["wrong_share"], s["precision"],
            s["recall"], s["f"], 1000 * s["median_delay"]))


def rate_list(text):
    try:
        rates = [int(r) for r in text.split(",")]
    except ValueError:
        rates = []
    if not rates or any(r not in SUPPORTED_RATES for r in rates) or len(set(rates)) != len(rates):
        raise argparse.ArgumentTypeError("%r: give distinct rates out of %s, comma-separated" % (
            text, ",".join(map(str, SUPPORTED_RATES))))
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("render", "calibrate", "score"))
    parser.add_argument("directory", nargs="+", help="one set; several for calibrate --realistic")
    parser.add_argument("--tool", help="the built transcribe program")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="melodies drawn from this seed (render)")
    parser.add_argument("--renderer", choices=RENDERERS, default="fluidsynth", help="render with (render)")
    parser.add_argument("--rates", type=rate_list,
                        help="e.g. 44100,48000,88200,96000: every melody at each (render; default: "
                             "alternating between 44100 and 48000)")
    parser.add_argument("--realistic", action="store_true",
                        help="calibrate on the melodies of every set given, the tool's compensation off")
    parser.add_argument("--latency", type=float, default=TOOL_LATENCY, help="s removed from estimated notes")
    parser.add_argument("--tool-args", default="",
                        help='further options for the tool, e.g. "--latency-compensation off" for a build that '
                             "compensates by itself")
    parser.add_argument("--dump", action="store_true", help="list every wrong-octave note (score)")
    args = parser.parse_args()
    if len(args.directory) > 1 and not (args.command == "calibrate" and args.realistic):
        parser.error("only calibrate --realistic takes several sets")
    directory = args.directory[0]
    if args.command == "render":
        render(directory, args.seed, args.renderer, args.rates)
        return 0
    if not args.tool:
        parser.error("--tool is needed")
    if args.command == "calibrate" and args.realistic:
        calibrate_realistic(args.directory, args.tool, shlex.split(args.tool_args))
        return 0
    if args.command == "calibrate":
        rows = run_tool(directory, args.tool, shlex.split(args.tool_args), "clean", 0.0, CALIBRATION_TOLERANCE)
        print("clean tones, no latency removed, onsets matched within %.0f ms:" % (1000 * CALIBRATION_TOLERANCE))
    else:
        rows = run_tool(directory, args.tool, shlex.split(args.tool_args), "melody", args.latency, ONSET_TOLERANCE,
                        args.dump)
        print("melodies, %.1f ms removed from estimated notes, onsets matched within %.0f ms:" % (
            1000 * args.latency, 1000 * ONSET_TOLERANCE))
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
