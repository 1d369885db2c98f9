#!/usr/bin/python3
"""Struck bars, tines, plates, tubes and strings as sums of decaying modes: a chromatic-percussion source
of our own.

  modal.py PROGRAM OUT.wav [--notes 60,64,67]   (a quick listening check)

The two training soundfonts give one sample per key range, and their glockenspiel and tubular bells
put little or no energy at the written note, so the network never learnt those from them. Here each
General MIDI chromatic-percussion program has the modes its kind of resonator has (ratios to the
written note's frequency), and every note draws its own balance of them, decays, mistuning and
mallet, so that the network learns the written note from many balances of the same modes. Tubular
bells sound no mode at the written note: their fourth to sixth modes lie near 2, 3 and 4 times it,
which is where a listener places the strike note.
"""
import argparse
import sys

import numpy as np
import scipy.signal

LONGEST = 5.0   # seconds any one note may ring


# Tubes: the free-free bending modes 2-9 go as (2n + 1)^2, with the fourth an octave above the strike
# note; made tubes (and the training soundfonts' bells) are tuned nearer 2 : 3 : 4. Each note lies
# somewhere between the two.
TUBE_IDEAL = [2.0 * (2 * n + 1) ** 2 / 81.0 for n in (2, 3, 4, 5, 6, 7, 8, 9)]
TUBE_TUNED = [0.62, 1.23, 2.0, 2.93, 4.0, 5.2, 6.6, 8.1]
TUBE = 14
# Share of tubes whose low modes radiate little and whose top modes die at once: only the 2 : 3 : 4
# of the fourth to sixth modes is left to name the strike note, an octave under the strongest mode.
BARE_TUBES = 0.35


# Bars: the thin-bar ratios 1 : 2.76 : 5.40 : 8.93 fall as a bar gets thicker for its length (shear and
# rotary inertia); each celesta and glockenspiel note draws where between thin and thick its bar lies.
BAR_THIN = [1.0, 2.76, 5.40, 8.93]
BAR_THICK = dict(zip(BAR_THIN, [1.0, 2.62, 4.95, 7.9]))   # thin-bar ratio -> thick-bar ratio
BARS = (8, 9)

# program -> (mode ratios, (lowest, highest) level of each mode relative to the first listed,
#             decay exponent range (higher modes die faster), damped at note-off)
KINDS = {
    8: ([1.0, 2.76, 4.0, 5.40], [(1, 1), (0.02, 0.35), (0, 0.15), (0, 0.15)], (0.6, 1.2), True),     # celesta
    9: (BAR_THIN, [(1, 1), (0.05, 0.9), (0.1, 2.5), (0, 0.5)], (0.3, 0.8), False),                  # glockenspiel
    10: ([1.0, 6.27, 17.55], [(1, 1), (0.05, 0.6), (0, 0.2)], (0.5, 1.0), False),                     # music box
    11: ([1.0, 4.0, 10.0], [(1, 1), (0.05, 0.5), (0, 0.2)], (0.8, 1.5), True),                        # vibraphone
    12: ([1.0, 3.93, 9.9], [(1, 1), (0.05, 0.6), (0, 0.25)], (1.0, 1.8), False),                      # marimba
    13: ([1.0, 3.0, 6.0, 9.9], [(1, 1), (0.1, 0.8), (0.02, 0.4), (0, 0.2)], (0.8, 1.5), False),       # xylophone
    14: (TUBE_TUNED, [(0, 0.15), (0, 0.5), (1, 1), (0.3, 1.2), (0.2, 1.3), (0, 0.8), (0, 0.5), (0, 0.4)],
         (0.2, 0.7), True),                                                                            # bells
}
DULCIMER = 15


def _decays(f0, exponent, ratios, rng):
    """T60 of each mode: long low notes, shorter high ones, higher modes shorter still."""
    base = float(np.clip(6.0 * (220.0 / f0) ** 0.6, 0.25, 6.0)) * float(rng.uniform(0.5, 1.5))
    return [base / r ** exponent for r in ratios]


def _mallet(n, rate, velocity, rng):
    """A few milliseconds of band-passed noise: the stick, brighter when harder."""
    k = int(rate * float(rng.uniform(0.002, 0.008)))
    if k < 4 or n < k:
        return np.zeros(n, np.float32)
    centre = min(0.8, float(rng.uniform(0.05, 0.3)) * (0.5 + velocity / 127.0))
    b, a = scipy.signal.butter(2, [centre * 0.5, min(0.95, centre * 1.5)], btype='band')
    burst = scipy.signal.lfilter(b, a, rng.normal(0, 1, k)) * np.hanning(k)
    out = np.zeros(n, np.float32)
    out[:k] = burst * float(rng.uniform(0.0, 0.15))
    return out


def voice(program, midi, cents, velocity, seconds, rate, rng):
    """One note of `program` at MIDI `midi` (plus `cents`), `seconds` long before the dampers act."""
    f0 = 440.0 * 2.0 ** ((midi - 69 + cents / 100.0) / 12.0)
    nyquist = 0.45 * rate
    bright = velocity / 127.0
    if program == DULCIMER:
        # a course of two or three struck strings a few cents apart, slightly stiff
        stiffness = float(np.exp(rng.uniform(np.log(1e-5), np.log(4e-4))))
        where = float(rng.uniform(0.08, 0.3))        # hammer position along the string
        ratios, levels = [], []
        for k in range(1, 16):
            ratios.append(k * np.sqrt(1.0 + stiffness * k * k))
            levels.append(abs(np.sin(np.pi * k * where)) / k ** float(rng.uniform(0.6, 1.4) - 0.3 * bright))
        courses = [float(rng.normal(0, 2.5)) for _ in range(int(rng.integers(2, 4)))]
        exponent, damped = float(rng.uniform(0.4, 0.9)), bool(rng.uniform() < 0.5)
    else:
        ratios, spans, (lo, hi), damped = KINDS[program]
        if program == TUBE:
            w = float(rng.uniform())
            ratios = [w * a + (1 - w) * b for a, b in zip(TUBE_IDEAL, TUBE_TUNED)]
        elif program in BARS:
            w = float(rng.uniform()) ** 2
            ratios = [r + w * (BAR_THICK[r] - r) if r in BAR_THICK else r for r in ratios]
        ratios = [r * (1.0 + float(rng.normal(0, 0.01))) for r in ratios]
        levels = [float(rng.uniform(a, b)) * (1.0 if i == 0 else 0.5 + bright) for i, (a, b) in enumerate(spans)]
        if program == TUBE and rng.uniform() < BARE_TUBES:
            levels = [v if 2 <= i <= 4 else v * float(rng.uniform(0, 0.3)) for i, v in enumerate(levels)]
        courses = [0.0]
        exponent = float(rng.uniform(lo, hi))
        damped = damped and rng.uniform() < 0.7
    if not any(f0 * r < nyquist and v > 0 for r, v in zip(ratios, levels)):
        return np.zeros(0, np.float32)
    decays = _decays(f0, exponent, ratios, rng)
    release = float(rng.uniform(0.06, 0.4))
    ring = min(LONGEST, seconds + 5 * release) if damped else min(LONGEST, max(decays))
    n = int(max(ring, 0.05) * rate)
    t = np.arange(n) / rate
    out = np.zeros(n, np.float64)
    for ratio, level, t60 in zip(ratios, levels, decays):
        for detune in courses:
            f = f0 * ratio * 2.0 ** (detune / 1200.0)
            if f >= nyquist or level <= 0:
                continue
            out += level * np.exp(-6.9 * t / t60) * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
    attack = int(rate * float(rng.uniform(0.0005, 0.004)))
    if attack > 1:
        out[:attack] *= np.linspace(0, 1, attack)
    out = out / (np.max(np.abs(out)) + 1e-9) + _mallet(n, rate, velocity, rng)
    if damped:
        after = t - seconds
        out *= np.where(after > 0, np.exp(-np.maximum(after, 0) * 6.9 / release), 1.0)
    return (out * (velocity / 127.0) ** 1.5).astype(np.float32)


def render(program, notes, length_s, rate, rng, cents=0.0):
    """notes: (onset s, offset s, MIDI, velocity) with the pedal already in the offsets."""
    last = max([on for on, _, _, _ in notes] + [length_s])
    out = np.zeros(int((last + LONGEST) * rate) + 1, np.float32)
    for on, off, midi, velocity in notes:
        v = voice(program, int(midi), cents, float(velocity), float(off - on), rate, rng)
        a = int(on * rate)
        b = min(len(out), a + len(v))
        out[a:b] += v[: b - a]
    tail = np.nonzero(np.abs(out) > 1e-4)[0]
    return out[: (tail[-1] + 1) if len(tail) else int(length_s * rate)]


class Synth:
    """One program, played like a sample set (covers, render), so that gen_data treats both alike."""

    def __init__(self, program, rate):
        if not 8 <= program <= 15:
            raise ValueError('modal.py: chromatic percussion only (programs 8-15), not %d' % program)
        self.program, self.rate = program, rate

    def covers(self, midi):
        return 21 <= midi <= 108

    def render(self, notes, length_s, rng, cents=0.0):
        return render(self.program, notes, length_s, self.rate, rng, cents)


def main():
    import soundfile
    ap = argparse.ArgumentParser()
    ap.add_argument('program', type=int)
    ap.add_argument('out')
    ap.add_argument('--notes', default='60,64,67,72')
    args = ap.parse_args()
    if not 8 <= args.program <= 15:
        sys.exit('modal.py: chromatic percussion only (programs 8-15)')
    notes = [(0.6 * i, 0.6 * i + 0.4, int(m), 100) for i, m in enumerate(args.notes.split(','))]
    audio = render(args.program, notes, notes[-1][1] + 1.0, 22050, np.random.default_rng(1))
    soundfile.write(args.out, audio / (np.max(np.abs(audio)) + 1e-9) * 0.8, 22050)


if __name__ == '__main__':
    main()
