#!/usr/bin/python3
"""A small sampler for sample sets (one audio file per recorded note and velocity layer).

  sampler.py FOLDER OUT.wav [--notes 60,64,67]   (a quick listening check)

Files are named after their note and layer, `C4v10.ogg`, `D#3v4.wav` (`v` and the layer number are
optional). A note plays the nearest recorded note resampled to its pitch, from the layer nearest its
velocity (with a brightness and level that follow the velocity inside a layer), and dies away with a
short release at its end (the damper); notes above the dampers ring on.
"""
import glob
import os
import re
import sys

import numpy as np
import scipy.signal
import soundfile

NAMES = {'C': 0, 'C#': 1, 'Db': 1, 'D': 2, 'D#': 3, 'Eb': 3, 'E': 4, 'F': 5, 'F#': 6, 'Gb': 6, 'G': 7,
         'G#': 8, 'Ab': 8, 'A': 9, 'A#': 10, 'Bb': 10, 'B': 11}
PATTERN = re.compile(r'^([A-G](?:#|b)?)(-?\d)(?:v(\d+))?$')
HIGHEST_DAMPED = 88   # E6: the strings above have no dampers on a grand piano
LONGEST = 12.0        # seconds any one note may ring


def note_of(name):
    """(MIDI note, layer) of a sample file name, or None."""
    m = PATTERN.match(os.path.splitext(os.path.basename(name))[0])
    if not m:
        return None
    return 12 * (int(m.group(2)) + 1) + NAMES[m.group(1)], int(m.group(3) or 0)


class SampleSet:
    def __init__(self, folder, rate):
        self.rate = rate
        self.samples = {}         # (note, layer) -> mono float32 at `rate`
        for path in sorted(glob.glob(os.path.join(folder, '*'))):
            key = note_of(path)
            if key is None or not path.lower().endswith(('.ogg', '.wav', '.flac')):
                continue
            audio, sr = soundfile.read(path, dtype='float32', always_2d=True)
            audio = audio.mean(axis=1)
            if sr != rate:
                g = np.gcd(int(sr), int(rate))
                audio = scipy.signal.resample_poly(audio, rate // g, sr // g).astype(np.float32)
            self.samples[key] = audio
        if not self.samples:
            raise SystemExit('sampler: no samples named like C4v10.ogg in %s' % folder)
        self.notes = np.array(sorted({k[0] for k in self.samples}))
        self.layers = sorted({k[1] for k in self.samples})

    def covers(self, midi):
        return self.notes[0] - 4 <= midi <= self.notes[-1] + 4

    def voice(self, midi, cents, velocity, seconds, rng):
        """One note: the nearest sample, resampled, shaped by velocity, with its release."""
        source = int(self.notes[np.argmin(np.abs(self.notes - midi))])
        # layers spread evenly over the velocity range; a little jitter so the boundaries move
        pos = (velocity / 127.0) * len(self.layers) + rng.normal(0, 0.15)
        layer = self.layers[int(np.clip(pos, 0, len(self.layers) - 1))]
        if (source, layer) not in self.samples:
            layer = min((k[1] for k in self.samples if k[0] == source), key=lambda v: abs(v - layer))
        sample = self.samples[(source, layer)]
        ratio = 2.0 ** ((midi - source + cents / 100.0) / 12.0)
        release = 0.0 if midi > HIGHEST_DAMPED else float(rng.uniform(0.08, 0.35)) * (1.0 - (midi - 21) / 140.0)
        ring = LONGEST if midi > HIGHEST_DAMPED else seconds + 5 * release
        n = int(min(ring, LONGEST, (len(sample) - 1) / ratio / self.rate) * self.rate)
        if n <= 0:
            return np.zeros(0, np.float32)
        pos = np.arange(n) * ratio
        out = np.interp(pos, np.arange(len(sample)), sample).astype(np.float32)
        if release > 0:
            t = np.arange(n) / self.rate - seconds
            out *= np.where(t > 0, np.exp(-np.maximum(t, 0) * 6.9 / release), 1.0).astype(np.float32)
        # inside a layer: softer notes are darker and quieter
        cutoff = 600.0 * 2 ** (5.0 * velocity / 127.0)
        if cutoff < 0.45 * self.rate:
            b, a = scipy.signal.butter(1, cutoff / (0.5 * self.rate))
            out = (0.5 * out + 0.5 * scipy.signal.lfilter(b, a, out)).astype(np.float32)
        return out * float((velocity / 127.0) ** 1.6)

    def render(self, notes, length_s, rng, cents=0.0):
        """notes: (onset s, offset s, MIDI, velocity) with the pedal already in the offsets."""
        out = np.zeros(int((length_s + LONGEST) * self.rate), np.float32)
        for on, off, midi, velocity in notes:
            v = self.voice(int(midi), cents, float(velocity), float(off - on), rng)
            a = int(on * self.rate)
            b = min(len(out), a + len(v))
            out[a:b] += v[: b - a]
        tail = np.nonzero(np.abs(out) > 1e-4)[0]
        return out[: (tail[-1] + 1) if len(tail) else int(length_s * self.rate)]


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument('folder')
    ap.add_argument('out')
    ap.add_argument('--notes', default='48,60,64,67,72')
    args = ap.parse_args()
    s = SampleSet(args.folder, 22050)
    notes = [(0.2 + 0.8 * i, 0.9 + 0.8 * i, int(m), 40 + 20 * (i % 5)) for i, m in enumerate(args.notes.split(','))]
    audio = s.render(notes, notes[-1][1] + 1, np.random.default_rng(0))
    soundfile.write(args.out, audio / (np.max(np.abs(audio)) + 1e-9) * 0.9, 22050)
    print('%d samples in %d layers, notes %d-%d' % (len(s.samples), len(s.layers), s.notes[0], s.notes[-1]))


if __name__ == '__main__':
    sys.exit(main())
