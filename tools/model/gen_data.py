#!/usr/bin/python3
"""Procedural MIDI pieces rendered with fluidsynth (timidity for patch sets, the sampler for sample sets,
modal.py for chromatic percussion) into labelled training or test audio.

  gen_data.py --out DIR --pieces N --seed S [--test] [--families F,G] [--sources fluid:0.6,timgm:0.4]
              [--programs P,Q] [--augment] [--jobs J]

Each piece becomes DIR/NNNNN.npz with `audio` (int16 at 22,050 Hz), `notes` (onset s, offset s,
MIDI note, cents of detune, velocity), `program` and `soundfont`. Training and test sets differ by seed;
the test set keeps every note inside MIDI 40..88 and is balanced over the families.
--sources draws each piece's soundfont or sample set by weight (default FluidR3 0.6, TimGM 0.4).
--augment adds timbres the sources do not have: notes spread over channels with their own detune and
attack time, octave and fifth ranks sounding with organ, ensemble and pad notes (not labelled: the
written note is the label), a random EQ tilt with resonances, mild saturation and more rooms.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import mido
import numpy as np
import scipy.signal
import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (FAMILIES, PATCH_SETS, SAMPLE_RATE, SAMPLE_SETS, SOUNDFONTS, SYNTHS,  # noqa: E402
                    families_of, patch_programs, sources_of)

SCALES = [
    [0, 2, 4, 5, 7, 9, 11], [0, 2, 3, 5, 7, 8, 10], [0, 2, 3, 5, 7, 8, 11], [0, 2, 4, 7, 9],
    [0, 2, 3, 5, 7, 9, 10], list(range(12)),
]
CHORDS = [[0, 4, 7], [0, 3, 7], [0, 4, 7, 11], [0, 3, 7, 10], [0, 4, 7, 10], [0, 3, 6], [0, 5, 7],
          [0, 4, 8], [0, 2, 7], [0, 4, 7, 14], [0, 3, 7, 10, 14], [0, 7, 12], [0, 4, 7, 9]]


TEST_SHORTEST = 0.12   # seconds: a sixteenth at 125 bpm; shorter notes cannot be confirmed by the tracker


class Piece:
    def __init__(self, rng, lo, hi, shortest=0.03):
        self.shortest = shortest
        self.rng = rng
        self.lo, self.hi = lo, hi
        self.notes = []       # (on_s, off_s, midi, velocity)
        self.pedal = []       # (down_s, up_s)
        self.root = int(rng.integers(0, 12))
        self.scale = SCALES[int(rng.integers(0, len(SCALES)))]
        self.beat = 60.0 / float(rng.uniform(60, 170))
        self.vel_mean = float(rng.uniform(45, 115))
        self.vel_spread = float(rng.uniform(5, 30))
        self.legato = float(rng.uniform(0.3, 1.05))

    def velocity(self):
        return int(np.clip(self.rng.normal(self.vel_mean, self.vel_spread), 15, 127))

    def add(self, on, dur, midi, vel=None):
        if self.shortest > 0.03:
            dur = max(dur, self.shortest)
        if self.lo <= midi <= self.hi and dur > 0.03:
            self.notes.append((on, on + dur, int(midi), vel if vel is not None else self.velocity()))

    def in_scale(self, centre):
        """A scale note near centre."""
        for _ in range(24):
            m = int(round(centre + self.rng.normal(0, 1.0)))
            if (m - self.root) % 12 in self.scale:
                return m
        return int(round(centre))

    def chord_notes(self, centre, size):
        shape = CHORDS[int(self.rng.integers(0, len(CHORDS)))]
        base = self.in_scale(centre - 6)
        notes = [base + iv for iv in shape]
        inv = int(self.rng.integers(0, len(notes)))
        for i in range(inv):
            notes[i] += 12
        while len(notes) < size:
            notes.append(notes[int(self.rng.integers(0, len(notes)))] + 12 * int(self.rng.choice([-1, 1])))
        notes = sorted(set(notes))
        self.rng.shuffle(notes)
        return sorted(notes[:size])

    def centre(self, width=1.0):
        span = self.hi - self.lo
        return self.lo + span * (0.5 + (self.rng.uniform(-0.5, 0.5) * width))


def style_chords(p, t, end):
    strum = p.rng.uniform() < 0.4
    while t < end:
        size = int(p.rng.integers(2, 7))
        dur = p.beat * float(p.rng.choice([0.5, 1, 1, 2, 2, 3, 4]))
        notes = p.chord_notes(p.centre(0.7), size)
        vel = p.velocity()
        gap = p.rng.uniform(0.008, 0.04) if strum else 0.0
        for i, m in enumerate(notes):
            p.add(t + i * gap, dur * p.legato, m, int(np.clip(vel + p.rng.normal(0, 6), 15, 127)))
        t += dur
    return t


def style_arpeggio(p, t, end):
    step = p.beat * float(p.rng.choice([0.25, 0.333, 0.5, 0.5, 1]))
    hold = p.rng.uniform() < 0.5
    while t < end:
        notes = p.chord_notes(p.centre(0.6), int(p.rng.integers(3, 6)))
        pattern = notes + notes[-2:0:-1] if p.rng.uniform() < 0.5 else notes
        reps = int(p.rng.integers(1, 3))
        for _ in range(reps):
            for i, m in enumerate(pattern):
                d = step * (len(pattern) - i) if hold else step * p.legato
                p.add(t, min(d, 4.0), m)
                t += step
    return t


def style_scale(p, t, end):
    while t < end:
        step = p.beat * float(p.rng.choice([0.125, 0.25, 0.25, 0.5, 1]))
        step = max(step, 0.07)
        m = p.in_scale(p.centre(0.8))
        direction = int(p.rng.choice([-1, 1]))
        for _ in range(int(p.rng.integers(4, 16))):
            p.add(t, step * p.legato, m)
            t += step
            m += direction
            while (m - p.root) % 12 not in p.scale:
                m += direction
            if m < p.lo or m > p.hi:
                direction = -direction
                m += 2 * direction
        t += p.beat * float(p.rng.choice([0, 0.5, 1]))
    return t


def style_melody_bass(p, t, end):
    span = p.hi - p.lo
    bass_c = p.lo + span * 0.2
    mel_c = p.lo + span * 0.7
    m = p.in_scale(mel_c)
    bar = 4 * p.beat
    pad = p.rng.uniform() < 0.4
    while t < end:
        b = p.in_scale(bass_c)
        for k in range(int(p.rng.choice([1, 2, 4]))):
            n = int(p.rng.choice([1, 2, 4]))
            p.add(t + k * bar / n, bar / n * p.legato, b if k % 2 == 0 else b + 7)
        if pad:
            for c in p.chord_notes(p.lo + span * 0.45, 3):
                p.add(t, bar * 0.95, c, max(15, p.velocity() - 20))
        u = 0.0
        while u < bar:
            d = p.beat * float(p.rng.choice([0.25, 0.5, 0.5, 1, 1.5, 2]))
            if p.rng.uniform() < 0.85:
                p.add(t + u, d * p.legato, m)
            m = p.in_scale(m + p.rng.normal(0, 2.5))
            m = int(np.clip(m, p.lo + span * 0.4, p.hi))
            u += d
        t += bar
    return t


def style_repeated(p, t, end):
    while t < end:
        notes = [p.in_scale(p.centre())] if p.rng.uniform() < 0.5 else p.chord_notes(p.centre(0.6), 3)
        step = max(0.09, p.beat * float(p.rng.choice([0.25, 0.5, 1])))
        for _ in range(int(p.rng.integers(3, 10))):
            vel = p.velocity()
            for m in notes:
                p.add(t, step * p.rng.uniform(0.5, 0.95), m, vel)
            t += step
    return t


def style_random(p, t, end):
    maxpoly = int(p.rng.integers(1, 7))
    active = []
    while t < end:
        active = [a for a in active if a > t]
        if len(active) < maxpoly:
            d = float(np.exp(p.rng.uniform(np.log(0.08), np.log(3.0))))
            p.add(t, d, int(p.rng.integers(p.lo, p.hi + 1)))
            active.append(t + d)
        t += float(np.exp(p.rng.uniform(np.log(0.03), np.log(0.8))))
    return t


KEYMAP = None

STYLES = [style_chords, style_arpeggio, style_scale, style_melody_bass, style_repeated, style_random]


def limit_polyphony(notes, most):
    """Drop notes that would exceed the polyphony limit or overlap a note of the same pitch."""
    kept = []
    for n in sorted(notes):
        sounding = [k for k in kept if k[0] <= n[0] < k[1]]
        if len(sounding) >= most:
            continue
        same = [k for k in sounding if k[2] == n[2]]
        for k in same:  # shorten the earlier note of the same pitch
            kept[kept.index(k)] = (k[0], n[0] - 0.005, k[2], k[3])
        kept.append(n)
    return [k for k in kept if k[1] - k[0] > 0.03]


def make_piece(seed, test, families=None, only_programs=None):
    rng = np.random.default_rng(seed)
    names = list(families or FAMILIES)
    family = names[seed % len(names)] if test else names[int(rng.integers(0, len(names)))]
    programs = [q for q in FAMILIES[family] if not only_programs or q in only_programs]
    if test:  # every program of the family in turn, so a family's figure covers all its instruments
        program = programs[(seed // len(names)) % len(programs)]
    else:
        program = int(rng.choice(programs))
    if test:
        lo, hi = 40, 88
    elif family == 'bass':
        lo, hi = int(rng.integers(28, 40)), int(rng.integers(60, 76))
    else:
        lo, hi = int(rng.integers(28, 48)), int(rng.integers(76, 101))
    if hi - lo > 30 and rng.uniform() < 0.5:  # a narrower register for part of the pieces
        c = int(rng.integers(lo + 12, hi - 12))
        lo, hi = max(lo, c - 18), min(hi, c + 18)
    p = Piece(rng, lo, hi, TEST_SHORTEST if test else 0.03)
    length = float(rng.uniform(18, 34))
    t = 0.3 + float(rng.uniform(0, 0.5))
    while t < length:
        style = STYLES[int(rng.integers(0, len(STYLES)))]
        t = style(p, t, t + float(rng.uniform(3, 10)))
        t += float(rng.choice([0, 0, 0.3, 1.0]))
    notes = limit_polyphony(p.notes, 6)
    if test:
        notes = [n for n in notes if n[1] - n[0] >= TEST_SHORTEST - 1e-6]
    if family in ('piano', 'chromatic_percussion', 'guitar') and rng.uniform() < 0.35:
        pedal = []
        u = 0.5
        while u < t:
            d = float(rng.uniform(1.0, 4.0))
            pedal.append((u, u + d))
            u += d + float(rng.uniform(0.05, 0.3))
        p.pedal = pedal
    return family, program, notes, p.pedal, t


def effective_offsets(notes, pedal):
    out = []
    for on, off, m, v in notes:
        for a, b in pedal:
            if a <= off < b:
                off = b
                break
        out.append((on, off, m, v))
    # a held (sustained) note ends when its pitch is struck again
    out.sort()
    fixed = []
    for i, (on, off, m, v) in enumerate(out):
        nxt = [o for (o, _, mm, _) in out[i + 1:] if mm == m and o > on]
        if nxt and nxt[0] < off:
            off = nxt[0]
        fixed.append((on, off, m, v))
    return fixed


def write_midi(path, program, notes, pedal, end, channels=None, setup=()):
    """channels: one MIDI channel per note (default all on 0); setup: (channel, message) sent first."""
    mid = mido.MidiFile(ticks_per_beat=960)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    tempo = 500000  # 120 bpm: one tick = 1/1920 s
    track.append(mido.MetaMessage('set_tempo', tempo=tempo, time=0))
    channels = list(channels) if channels is not None else [0] * len(notes)
    used = sorted(set(channels) | {0})
    events = [(0.0, 0, mido.Message('program_change', program=program, channel=c)) for c in used]
    events += [(0.0, 0, msg.copy(channel=c)) for c, msg in setup]
    for (on, off, m, v), c in zip(notes, channels):
        events.append((on, 2, mido.Message('note_on', note=m, velocity=v, channel=c)))
        events.append((off, 1, mido.Message('note_off', note=m, velocity=0, channel=c)))
    for a, b in pedal:
        for c in used:
            events.append((a, 3, mido.Message('control_change', control=64, value=127, channel=c)))
            events.append((b, 0, mido.Message('control_change', control=64, value=0, channel=c)))
    events.append((end + 2.0, 0, mido.Message('control_change', control=7, value=100, channel=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    last = 0
    for time_s, _, msg in events:
        tick = int(round(time_s * 1920))
        msg.time = tick - last
        last = tick
        track.append(msg)
    mid.save(path)


def room_impulse(rng):
    rt60 = float(rng.uniform(0.15, 1.4))
    n = int(rt60 * SAMPLE_RATE)
    t = np.arange(n) / SAMPLE_RATE
    ir = rng.normal(0, 1, n) * np.exp(-6.9 * t / rt60)
    ir = scipy.signal.lfilter([1.0], [1.0, -float(rng.uniform(0.0, 0.7))], ir)  # darker tail
    ir[: int(0.005 * SAMPLE_RATE)] *= np.linspace(0, 1, int(0.005 * SAMPLE_RATE))
    ir /= np.sqrt(np.sum(ir ** 2)) + 1e-9
    return ir


KEYMAP_PATH = os.environ.get('RVL_KEYMAP', '/work/modeldata/keymap.npz')
KEY_STEP = 0.7  # seconds between the probe notes


def probe_program(job):
    font, program = job
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, 'k.mid')
        wav = os.path.join(tmp, 'k.wav')
        notes = [(0.2 + KEY_STEP * i, 0.2 + KEY_STEP * i + 0.4, 21 + i, 100) for i in range(88)]
        write_midi(mid, program, notes, [], notes[-1][1])
        subprocess.run(['fluidsynth', '-ni', '-q', '-g', '0.5', '-R', '0', '-C', '0', '-r', str(SAMPLE_RATE),
                        '-F', wav, '-T', 'wav', SOUNDFONTS[font], mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        audio, _ = soundfile.read(wav, dtype='float32', always_2d=True)
    audio = audio.mean(axis=1)
    rms = np.zeros(88)
    for i in range(88):
        a = int((0.2 + KEY_STEP * i + 0.02) * SAMPLE_RATE)
        seg = audio[a: a + int(0.35 * SAMPLE_RATE)]
        rms[i] = np.sqrt(np.mean(seg ** 2)) if len(seg) else 0.0
    return rms


def load_keymap(jobs=10):
    """Which (soundfont, program, note) actually sound: some presets cover only part of the keyboard.

    Probed once per soundfont and kept in KEYMAP_PATH; a soundfont added later is probed then."""
    out = {}
    if os.path.exists(KEYMAP_PATH):
        d = np.load(KEYMAP_PATH)
        out = {k: d[k] for k in d.files}
    fonts = [f for f in SOUNDFONTS if f not in out]
    if not fonts:
        return out
    probes = [(f, p) for f in fonts for p in range(128)]
    with Pool(jobs) as pool:
        levels = pool.map(probe_program, probes)
    for f in fonts:
        rows = np.array([levels[probes.index((f, p))] for p in range(128)])
        ref = np.median(rows, axis=1, keepdims=True) + 1e-9
        out[f] = (rows > 0.05 * ref) & (rows > 1e-4)
    np.savez(KEYMAP_PATH, **out)
    return out


SAMPLERS = {}
DEFAULT_SOURCES = [('fluid', 0.6), ('timgm', 0.4)]
RANKED = ('organ', 'ensemble', 'synth_pad')   # families whose presets sound octave and fifth ranks


def pick_source(u, sources):
    """The source whose share of the weights holds u (one uniform draw, as the default's)."""
    total = sum(w for _, w in sources)
    edge = 0.0
    for name, w in sources:
        edge += w / total
        if u < edge:
            return name
    return sources[-1][0]


def spread_channels(notes, family, aug):
    """Notes spread over a few channels, each with its own detune (cents) and attack time, and
    unlabelled octave/fifth ranks for the families whose stops and sections sound them."""
    n_ch = int(aug.integers(1, 7))
    chans = [c for c in range(16) if c != 9][:n_ch]
    spread = float(aug.uniform(0, 12))
    detune = {c: (float(aug.normal(0, spread)) if n_ch > 1 else 0.0) for c in chans}
    slow = aug.uniform() < 0.4
    setup = []
    for c in chans:
        bend = int(np.clip(round(detune[c] / 200.0 * 8192), -8192, 8191))
        setup.append((c, mido.Message('pitchwheel', pitch=bend)))
        if slow:  # the SoundFont NRPN of attackVolEnv: 2 timecents per step, 2,000 steps ~ x10
            value = 8192 + int(aug.uniform(0, 3200) * aug.uniform() ** 0.5)
            for cc, v in ((99, 120), (98, 34), (6, value >> 7), (38, value & 127)):
                setup.append((c, mido.Message('control_change', control=cc, value=v)))
    assigned = [chans[int(aug.integers(0, n_ch))] for _ in notes]
    ghosts, ghost_ch = [], []
    if family in RANKED and aug.uniform() < 0.3:
        interval = int(aug.choice([12, 19, 24, -12], p=[0.45, 0.25, 0.15, 0.15]))
        level = float(aug.uniform(0.35, 0.75))
        for (on, off, m, v), c in zip(notes, assigned):
            if 21 <= m + interval <= 108:
                ghosts.append((on, off, m + interval, max(1, int(v * level))))
                ghost_ch.append(c)
    return assigned, detune, setup, ghosts, ghost_ch


def tone_colour(audio, aug):
    """A random EQ tilt with a few resonances or notches (zero phase), then mild saturation."""
    spectrum = np.fft.rfft(audio)
    f = np.fft.rfftfreq(len(audio), 1.0 / SAMPLE_RATE)
    lf = np.log2(np.maximum(f, 20.0) / 1000.0)
    gain_db = float(aug.uniform(-4, 4)) * lf if aug.uniform() < 0.7 else np.zeros_like(lf)  # dB per octave
    for _ in range(int(aug.integers(0, 4))):
        centre = np.log2(float(np.exp(aug.uniform(np.log(120), np.log(6000)))) / 1000.0)
        width = 1.0 / float(aug.uniform(1, 10))          # octaves: Q 1-10
        gain_db = gain_db + float(aug.uniform(-10, 14)) * np.exp(-0.5 * ((lf - centre) / width) ** 2)
    gain_db = np.clip(gain_db, -30, 20)
    audio = np.fft.irfft(spectrum * 10 ** (gain_db / 20), n=len(audio)).astype(np.float32)
    if aug.uniform() < 0.3:
        peak = float(np.max(np.abs(audio))) + 1e-9
        drive = float(aug.uniform(1.5, 4))
        mix = float(aug.uniform(0.3, 1.0))
        x = audio / peak
        audio = peak * ((1 - mix) * x + mix * np.tanh(drive * x) / np.tanh(drive))
    return audio.astype(np.float32)


def room_of(aug):
    """One of several rooms: a diffuse tail (RT60 0.1-2.5 s) with a few early reflections."""
    ir = room_impulse(aug)
    rt60 = float(np.exp(aug.uniform(np.log(0.1), np.log(2.5))))
    n = int(rt60 * SAMPLE_RATE)
    t = np.arange(n) / SAMPLE_RATE
    tail = aug.normal(0, 1, n) * np.exp(-6.9 * t / rt60)
    if len(tail) > len(ir):
        ir = np.pad(ir, (0, len(tail) - len(ir)))
    ir[: len(tail)] += tail / (np.sqrt(np.sum(tail ** 2)) + 1e-9) * float(aug.uniform(0.3, 1.0))
    for _ in range(int(aug.integers(2, 8))):
        k = int(aug.uniform(0.002, 0.05) * SAMPLE_RATE)
        if k < len(ir):
            ir[k] += float(aug.uniform(0.1, 0.6)) * float(aug.choice([-1, 1])) * np.sqrt(np.sum(ir ** 2))
    ir[0] += np.sqrt(np.sum(ir ** 2)) * float(aug.uniform(0.5, 2.0))   # the direct sound
    return ir / (np.sqrt(np.sum(ir ** 2)) + 1e-9)


def render(job):
    global KEYMAP
    if KEYMAP is None:
        KEYMAP = load_keymap()
    index, seed, test, families, out_dir, sources, augment, only_programs = job
    out = os.path.join(out_dir, '%05d.npz' % index)
    if os.path.exists(out):
        return out
    family, program, notes, pedal, end = make_piece(seed, test, families, only_programs)
    rng = np.random.default_rng(seed + 7919)
    aug = np.random.default_rng(seed + 104729)    # augmentation draws of their own: the default sets stay as they were
    font = pick_source(rng.uniform(), sources)
    if (font in SAMPLE_SETS and family != 'piano') or (font in SYNTHS and family != SYNTHS[font]):
        # the sample sets are pianos, a synthesizer plays its one family: the rest from a soundfont
        font = next((f for f, _ in sources if f in SOUNDFONTS), 'fluid')
    if font in PATCH_SETS:  # a patch set lacks some programs: another of the family, in turn for a test set
        have = [q for q in patch_programs(PATCH_SETS[font]) if q in FAMILIES[family]]
        if program not in have:
            program = have[(seed // len(FAMILIES)) % len(have)] if test else have[int(aug.integers(0, len(have)))]
    audible = KEYMAP[font][program] if font in SOUNDFONTS else np.ones(88, bool)
    notes = [n for n in notes if 21 <= n[2] <= 108 and audible[n[2] - 21]]
    cents = float(rng.uniform(-30, 30)) if rng.uniform() < 0.7 else 0.0
    render_rate = SAMPLE_RATE * 2.0 ** (-cents / 1200.0)  # played back at 22,050 Hz: shifted by cents
    scale = render_rate / SAMPLE_RATE                     # and stretched in time by this factor
    note_cents = [cents] * len(notes)
    fx = ['-R', '1', '-C', '1'] if rng.uniform() < 0.5 else ['-R', '0', '-C', '0']
    if font in SAMPLE_SETS or font in SYNTHS:
        if font in SYNTHS:
            import modal
            player = modal.Synth(program, SAMPLE_RATE)
        else:
            if font not in SAMPLERS:
                import sampler
                SAMPLERS[font] = sampler.SampleSet(SAMPLE_SETS[font], SAMPLE_RATE)
            player = SAMPLERS[font]
        notes = [n for n in notes if player.covers(n[2])]
        scale = 1.0
        audio = player.render(effective_offsets(notes, pedal), end, aug, cents)
    else:
        channels, setup, extra, extra_ch = None, (), [], []
        if augment:
            channels, detune, setup, extra, extra_ch = spread_channels(notes, family, aug)
            extra_ch = [c for n, c in zip(extra, extra_ch) if audible[n[2] - 21]]
            extra = [n for n in extra if audible[n[2] - 21]]
            note_cents = [cents + detune[c] for c in channels]
        with tempfile.TemporaryDirectory() as tmp:
            mid = os.path.join(tmp, 'p.mid')
            wav = os.path.join(tmp, 'p.wav')
            write_midi(mid, program, notes + extra, pedal, end,
                       None if channels is None else channels + extra_ch, setup)
            if font in PATCH_SETS:
                # timidity plays at whole rates: the detune is what the rounded rate gives
                rate = int(round(render_rate))
                scale = rate / SAMPLE_RATE
                note_cents = [c - cents - 1200.0 * np.log2(scale) for c in note_cents]
                cents = -1200.0 * float(np.log2(scale))
                effects = ['-EFreverb=0', '-EFchorus=0'] if fx[1] == '0' else []
                subprocess.run(['timidity', '-c', PATCH_SETS[font], '-Ow', '--output-mono', '-s', str(rate),
                                '-p', '256' if augment else '128', '--preserve-silence', *effects, '-o', wav, mid],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                subprocess.run(['fluidsynth', '-ni', '-q', '-g', '0.5', *fx, '-o',
                                'synth.polyphony=%d' % (256 if augment else 128),
                                '-r', '%.3f' % render_rate, '-F', wav, '-T', 'wav', SOUNDFONTS[font], mid],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            audio, _ = soundfile.read(wav, dtype='float32', always_2d=True)
        audio = audio.mean(axis=1)
    if augment:
        audio = tone_colour(audio, aug)
        if aug.uniform() < 0.6:
            wet = scipy.signal.fftconvolve(audio, room_of(aug))[: len(audio)]
            mix = float(aug.uniform(0.15, 0.7))
            audio = ((1 - mix) * audio + mix * wet * (np.std(audio) / (np.std(wet) + 1e-9))).astype(np.float32)
    if not test or rng.uniform() < 0.5:
        if rng.uniform() < 0.5:
            wet = scipy.signal.fftconvolve(audio, room_impulse(rng))[: len(audio)]
            mix = float(rng.uniform(0.1, 0.5))
            audio = (1 - mix) * audio + mix * wet * (np.std(audio) / (np.std(wet) + 1e-9))
        if rng.uniform() < 0.5:
            snr_db = float(rng.uniform(20, 60))
            noise = rng.normal(0, 1, len(audio))
            if rng.uniform() < 0.5:
                noise = scipy.signal.lfilter([1.0], [1.0, -0.95], noise)
            noise *= np.std(audio) / (np.std(noise) + 1e-9) * 10 ** (-snr_db / 20)
            audio = audio + noise
    peak = float(np.max(np.abs(audio))) + 1e-9
    # training covers quiet input too; the test set is at a working level above the input gate
    lowest_peak = 0.2 if test else 0.03
    audio = audio / peak * float(np.exp(rng.uniform(np.log(lowest_peak), np.log(0.95))))
    cents_of = {}
    for n, c in zip(notes, note_cents):
        cents_of.setdefault((n[0], n[2]), c)
    eff = effective_offsets(notes, pedal)
    labels = np.array([(on * scale, off * scale, m, cents_of.get((on, m), cents), v) for on, off, m, v in eff],
                      np.float32)
    np.savez(out, audio=np.round(np.clip(audio, -1, 1) * 32767).astype(np.int16), notes=labels.reshape(-1, 5),
             program=program, family=family, soundfont=font, augmented=bool(augment))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--pieces', type=int, required=True)
    ap.add_argument('--seed', type=int, required=True)
    ap.add_argument('--test', action='store_true')
    ap.add_argument('--jobs', type=int, default=10)
    ap.add_argument('--families', default='', help='only these families, comma separated (default all)')
    ap.add_argument('--sources', default='', help='soundfonts and sample sets with weights, e.g. opl3:1,salamander:1')
    ap.add_argument('--augment', action='store_true', help='timbre augmentation beyond the sources')
    ap.add_argument('--programs', default='', help='only these programs of the families, comma separated')
    args = ap.parse_args()
    families = families_of(args.families)
    only = {int(q) for q in args.programs.split(',') if q}
    empty = [f for f in (families or FAMILIES) if only and not any(q in only for q in FAMILIES[f])]
    if empty:
        ap.error('--programs %s: no program of %s (name the families with --families)' % (args.programs, ', '.join(empty)))
    sources = sources_of(args.sources) if args.sources else DEFAULT_SOURCES
    os.makedirs(args.out, exist_ok=True)
    load_keymap(args.jobs)
    jobs = [(i, args.seed + i, args.test, families, args.out, sources, args.augment, only)
            for i in range(args.pieces)]
    with Pool(args.jobs) as pool:
        for n, _ in enumerate(pool.imap_unordered(render, jobs), 1):
            if n % 50 == 0 or n == len(jobs):
                print('rendered %d/%d' % (n, len(jobs)), flush=True)


if __name__ == '__main__':
    main()
