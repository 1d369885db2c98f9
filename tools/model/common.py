"""Constants and small helpers shared by the model tools."""
import os

import numpy as np

SAMPLE_RATE = 22050
WINDOW_SAMPLES = 43844          # model input length
HOP = 256                       # samples per model frame
FRAMES = 172                    # frames per window (172 * 256 reaches past the window's end)
SEMITONES = 88                  # semitone 0 is MIDI 21 (A0)
CONTOUR_BINS = 3 * SEMITONES    # bin 3k + 1 is centred on semitone k
LOWEST_MIDI = 21

# Families of General MIDI programs (program numbers 0-based).
FAMILIES = {
    'piano': range(0, 8),
    'chromatic_percussion': range(8, 16),
    'organ': range(16, 24),
    'guitar': range(24, 32),
    'bass': range(32, 40),
    'strings': range(40, 46),    # harp and timpani left out: see generator
    'ensemble': range(48, 55),
    'brass': range(56, 64),
    'reed': range(64, 72),
    'pipe': range(72, 80),
    'synth_lead': range(80, 88),
    'synth_pad': range(88, 96),
}

SOUNDFONTS = {
    'fluid': '/usr/share/sounds/sf2/FluidR3_GM.sf2',
    'timgm': '/usr/share/sounds/sf2/TimGM6mb.sf2',
    'opl3': '/usr/share/sounds/sf2/OPL-3_FM_128M.sf2',
    # not independent of TimGM6mb: 84 of its 128 presets render TimGM6mb's own samples
    'csound': '/usr/share/sounds/sf2/sf_GMbank.sf2',
}

# GUS patch sets, played by timidity with their configuration.
PATCH_SETS = {
    # held out: no training audio comes from it (the held-out selection and test sets only)
    'freepats': '/etc/timidity/freepats.cfg',
}


def patch_programs(config):
    """The melodic programs (bank 0) a timidity configuration maps to a patch."""
    programs, bank = set(), None
    with open(config) as fh:
        for line in fh:
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            if words[0] in ('bank', 'drumset'):
                bank = (words[0], words[1] if len(words) > 1 else '')
            elif words[0].isdigit() and bank == ('bank', '0'):
                programs.add(int(words[0]))
    return sorted(programs)

# Sample sets (a folder of recorded notes, played by sampler.py), unpacked by the bootstrap script;
# they hold piano notes only.
_DEPS = os.environ.get('RVL_DEPS_DIR', os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '.deps'))
SAMPLE_SETS = {
    'salamander': os.path.join(_DEPS, 'samples', 'salamander', 'audio'),
}

# Synthesizers of our own (modal.py), with the one family each plays.
SYNTHS = {
    'modal': 'chromatic_percussion',
}


def families_of(text):
    """The families named in a comma-separated list; exits naming any unknown one."""
    families = [f for f in text.split(',') if f]
    unknown = [f for f in families if f not in FAMILIES]
    if unknown:
        raise SystemExit('unknown families: %s (known: %s)' % (', '.join(unknown), ', '.join(FAMILIES)))
    return families


def family_of(program):
    for name, programs in FAMILIES.items():
        if program in programs:
            return name
    return 'other'


def frame_labels(notes, n_frames):
    """Activity, onset and contour targets at the model's frame rate.

    notes: array of (onset_s, offset_s, midi, cents). Frame f covers samples 256 f .. 256 f + 255.
    """
    act = np.zeros((n_frames, SEMITONES), np.float32)
    ons = np.zeros((n_frames, SEMITONES), np.float32)
    con = np.zeros((n_frames, CONTOUR_BINS), np.float32)
    bins = np.arange(CONTOUR_BINS, dtype=np.float32)
    for onset, offset, midi, cents in notes:
        k = int(midi) - LOWEST_MIDI
        if k < 0 or k >= SEMITONES:
            continue
        f0 = int(onset * SAMPLE_RATE) // HOP
        f1 = max(f0 + 1, int(np.ceil(offset * SAMPLE_RATE / HOP)))
        if f0 >= n_frames or f1 <= 0:
            continue
        a, b = max(f0, 0), min(f1, n_frames)
        act[a:b, k] = 1.0
        if 0 <= f0 < n_frames:
            ons[f0, k] = 1.0
        centre = 3.0 * (midi + cents / 100.0 - LOWEST_MIDI) + 1.0
        blob = np.exp(-0.5 * ((bins - centre) / 0.6) ** 2)
        blob[blob < 0.02] = 0.0
        con[a:b] = np.maximum(con[a:b], blob[None, :])
    return act, ons, con


def sources_of(text):
    """[(source, weight)] of 'fluid:0.6,timgm:0.4'; exits naming any unknown source."""
    out = []
    for item in [i for i in text.split(',') if i]:
        name, _, weight = item.partition(':')
        known = list(SOUNDFONTS) + list(SAMPLE_SETS) + list(PATCH_SETS) + list(SYNTHS)
        if name not in known:
            raise SystemExit('unknown source: %s (known: %s)' % (name, ', '.join(known)))
        out.append((name, float(weight or 1.0)))
    return out
