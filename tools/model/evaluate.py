#!/usr/bin/python3
"""End-to-end evaluation of the ONNX model on held-out rendered pieces.

  evaluate.py --model polyphonic.onnx --data DIR [--ort-run BIN] [--jobs 4] [--json OUT]
  evaluate.py --plugin-model polyphonic.onnx --data DIR [--fit-delay | --delay SECONDS] [--jobs 4]
  evaluate.py --transcribe build/bin/transcribe --data DIR [--fit-delay | --delay SECONDS]

Every path runs at the plug-in's default voice limit, 6, unless --max-polyphony says otherwise.

The audio runs through the plug-in's own path, re-implemented here: the runner's gate wakes on the
first sample at or above the threshold (and restarts after four quiet seconds), the window starts
with 39,424 zero samples and slides by 1,536 samples, each run reports frames 154..159, an all-silent
window skips the model, and the records (level, 49 note and onset probabilities, contour-refined
pitch) feed the polyphonic note tracker with its state machine and voice selection. Notes are the
note ids of the tracker's lists. The audio is already at 22,050 Hz, so no resampling happens.

Note F-measure: mir_eval, onset within 50 ms, exact MIDI note, offsets ignored. The tracker confirms
a note some frames after it starts and remembers how many (confirmDelay); the main figure dates each
note-on back by that many frames, the "fixed" figure moves every note-on back by the fast path's
FAST_CONFIRM frames only, and a restart (a re-attack) by none, as the transcription tool's latency
compensation does: it is the figure the
plug-in itself reaches, and the one to choose models on.
Frame F-measure: the model's note activity >= 0.5 per frame and the tracker's sounding notes, both
against the reference notes, MIDI 40..88. "ghosts": the share of the false notes (no reference note
matched at 50 ms) that lie an octave, a twelfth, two octaves or a fifth above, or an octave below, a
reference note sounding at their onset: the ranks of an organ stop or a section reported as notes.

With --plugin-model or --transcribe the plug-in itself decodes: each piece is resampled to 44,100 Hz,
transcribed offline by the transcription host (tools/transcribe) with the settings below, and its
MIDI file is scored. --plugin-model builds that host, once, in a tree of its own that embeds MODEL.
The plug-in reports no latency: its note-ons come a constant pipeline delay plus the tracker's
confirmation delay late. The main note figure subtracts --delay from every note (fit it on the
calibration set with --fit-delay: the median lag from reference onsets to the plug-in's onsets of the
same MIDI note), the "raw" figure uses the times of the MIDI file. Frame F is the notes' piano roll
(delay removed); there is no model activity to score.
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys
import tempfile
import functools
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import mir_eval
import numpy as np
import scipy.signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (FAMILIES, FRAMES, HOP, SAMPLE_RATE, SEMITONES, WINDOW_SAMPLES,  # noqa: E402
                    families_of, frame_labels)

MARGIN_FRAMES = 12
HOP_FRAMES = 6
FIRST_REPORTED = FRAMES - (HOP_FRAMES + MARGIN_FRAMES)           # 154
WRITE_START = FRAMES * HOP - (MARGIN_FRAMES + HOP_FRAMES) * HOP   # 39,424
RUN_SAMPLES = HOP_FRAMES * HOP                                    # 1,536
SILENCE = 1e-7
LOW_NOTE = 40
NOTES = 49
FIRST_SEMITONE = LOW_NOTE - 21
FAST_CONFIRM = 5     # frames from a run's start to a note-on through the onset path
DEFAULT_VOICES = 6   # the plug-in's default "Maximum polyphony"


# ---------------------------------------------------------------- tracker

class Settings:
    def __init__(self, threshold=0.0025, stability=0, minimum_ms=0, hold_ms=0, retrigger=1,
                 polyphony=DEFAULT_VOICES):
        self.input_threshold = threshold
        self.stability = stability
        self.minimum_duration_on = 1 if minimum_ms != 0 else 0
        self.minimum_duration_ms = minimum_ms
        self.hold_ms = hold_ms
        self.retrigger = retrigger
        self.maximum_polyphony = polyphony


def f32(x):
    return float(np.float32(x))


def gate_of(threshold):
    if not math.isfinite(threshold):
        return f32(0.0025)
    return min(max(f32(threshold), f32(0.0025)), f32(0.25118864))


def ms_to_frames(ms, limit):
    ms = int(min(max(ms, 0), limit))
    return int(math.ceil(np.float32(ms * SAMPLE_RATE) / np.float32(256000.0)))


class Track:
    __slots__ = ('pitch', 'probability', 'on_count', 'quiet_count', 'frames_since_note_on', 'strong_count',
                 'frames_since_onset', 'run_start', 'confirm_delay', 'release_start', 'releasing',
                 'forced_release', 'new_note', 'note_id', 'active', 'prev_onset_high', 'retrigger', 'onset_seen',
                 'voiced', 'voice_lost')

    def __init__(self):
        self.pitch = 0.0
        self.probability = 0.0
        self.on_count = 0
        self.quiet_count = 0
        self.frames_since_note_on = 0
        self.strong_count = 0
        self.frames_since_onset = 1000
        self.run_start = 0
        self.confirm_delay = 0
        self.release_start = 0
        self.releasing = False
        self.forced_release = False
        self.new_note = False
        self.note_id = -1
        self.active = False
        self.prev_onset_high = False
        self.retrigger = False
        self.onset_seen = False
        self.voiced = False
        self.voice_lost = False


class Tracker:
    def __init__(self):
        self.tracks = [Track() for _ in range(NOTES)]
        self.frame_counter = 0
        self.next_note_id = 1

    def reset(self):
        self.tracks = [Track() for _ in range(NOTES)]
        self.frame_counter = 0

    def take_id(self):
        nid = self.next_note_id
        self.next_note_id = 1 if self.next_note_id >= 0x7FFFFFFE else self.next_note_id + 1
        return nid

    def update(self, level, note_p, onset_p, pitch, s, restart=False):
        """Returns the list of (note, noteId, pitch, confidence, retrigger, newNote, confirmDelay)."""
        if restart:
            self.reset()
            return []
        self.frame_counter += 1
        now = self.frame_counter
        gate = gate_of(s.input_threshold)
        tau = {1: 0.018, 2: 0.032, 3: 0.05}.get(s.stability)
        coef = f32(-math.expm1(-256.0 / (tau * 22050.0))) if tau else 1.0
        min_frames = ms_to_frames(s.minimum_duration_ms, 150) if s.minimum_duration_on == 1 else 0
        h = ms_to_frames(s.hold_ms, 250)
        limit = min(max(s.maximum_polyphony, 1), 12)
        retrig = s.retrigger != 0
        min_on = s.minimum_duration_on == 1
        for i, t in enumerate(self.tracks):
            p = float(note_p[i]) if level >= gate else 0.0
            onset_high = float(onset_p[i]) >= 0.5
            old_fso = t.frames_since_onset
            t.frames_since_onset = min(t.frames_since_onset + 1, 1000)
            t.new_note = False
            t.retrigger = False
            if onset_high and not t.prev_onset_high and p >= 0.3 and old_fso >= 8:
                if min_on and retrig:
                    if t.active and not t.releasing:
                        t.releasing, t.forced_release, t.release_start = True, True, now
                    if t.active or t.on_count > 0:
                        t.strong_count, t.on_count, t.onset_seen = 0, 0, False
                t.frames_since_onset = 0
            if p >= 0.5:
                if t.on_count == 0:
                    t.run_start = now
                t.on_count = min(t.on_count + 1, 32)
            else:
                t.on_count = 0
            t.strong_count = min(t.strong_count + 1, 32) if p >= 0.6 else 0
            t.onset_seen = (t.onset_seen or onset_high) if t.on_count > 0 else False
            t.quiet_count = min(t.quiet_count + 1, 32) if p < 0.3 else 0
            old_fsn = t.frames_since_note_on
            t.frames_since_note_on = min(t.frames_since_note_on + 1, 1000)
            if t.active and not t.releasing and t.quiet_count >= h + 8:
                t.releasing, t.forced_release = True, False
                t.release_start = now - (t.quiet_count - 1)
            ended = False
            if t.releasing:
                if not t.forced_release and p >= 0.3 and now - t.release_start < h + 8:
                    t.releasing = False
                else:
                    wait = t.confirm_delay if t.forced_release else max(t.confirm_delay, h + 7)
                    if now >= t.release_start + wait:
                        t.releasing = False
                        t.active = False
                        ended = True
            if (not min_on and retrig and t.active and not t.releasing and onset_high and not t.prev_onset_high
                    and old_fsn >= 8 and p >= 0.3):
                t.note_id = self.take_id()
                t.retrigger = True
                t.frames_since_note_on = 0
                t.confirm_delay = 0
            if not t.active or t.releasing:
                if (t.on_count >= 12 or (t.strong_count >= 6 and t.onset_seen)) and t.on_count >= min_frames:
                    t.new_note = t.active or ended
                    t.active = True
                    t.releasing = False
                    t.note_id = self.take_id()
                    t.frames_since_note_on = 0
                    t.confirm_delay = now - t.run_start
                    t.pitch = float(pitch[i])
            t.prev_onset_high = onset_high
            t.probability = p
            if t.active:
                t.pitch = f32((f32(pitch[i]) - f32(t.pitch)) * f32(coef) + f32(t.pitch))
        self.select_voices(limit)
        return [(LOW_NOTE + i, t.note_id, t.pitch, t.probability, t.retrigger, t.new_note, t.confirm_delay)
                for i, t in enumerate(self.tracks) if t.voiced]

    def select_voices(self, limit):
        """A sounding note keeps its voice; a note starting in this frame competes for one; a voice
        still free goes to a confirmed note without one that has not lost one during this note."""
        order = sorted(range(NOTES), key=lambda i: (-self.tracks[i].probability, i))
        for t in self.tracks:
            t.voiced = t.voiced and t.active
            t.voice_lost = t.voice_lost and t.active
        voiced = [i for i in order if self.tracks[i].voiced]   # strongest first
        while len(voiced) > limit:                             # the limit was lowered
            lost = self.tracks[voiced.pop()]
            lost.voiced, lost.voice_lost = False, True
        for i in order:
            t = self.tracks[i]
            if not t.active or t.frames_since_note_on != 0:
                continue
            t.voice_lost = False
            if t.voiced:
                continue
            if len(voiced) < limit:
                t.voiced = True
            else:
                weakest = max(voiced, key=lambda k: (-self.tracks[k].probability, k))
                if t.probability <= self.tracks[weakest].probability:
                    continue
                self.tracks[weakest].voiced, self.tracks[weakest].voice_lost = False, True
                voiced.remove(weakest)
                t.voiced = True
            voiced.append(i)
        for i in order:
            if len(voiced) >= limit:
                break
            t = self.tracks[i]
            confirmed_now = t.on_count >= 12 or t.strong_count >= 6   # the onset aside
            if t.active and not t.releasing and not t.voiced and not t.voice_lost and confirmed_now:
                t.voiced = True
                voiced.append(i)


# ---------------------------------------------------------------- runner

def segments(audio, gate, quiet_limit):
    """Generations of the runner: (first sample, end) from the waking sample to four quiet seconds."""
    loud = np.abs(audio) >= gate
    out = []
    i = 0
    n = len(audio)
    while i < n:
        idx = np.flatnonzero(loud[i:])
        if len(idx) == 0:
            break
        start = i + int(idx[0])
        end = n
        # find the first run of quiet_limit quiet samples after start
        lidx = np.flatnonzero(loud[start:]) + start
        gaps = np.diff(np.concatenate([lidx, [n]]))
        big = np.flatnonzero(gaps > quiet_limit)
        if len(big):
            end = int(lidx[big[0]]) + quiet_limit + 1
        out.append((start, min(end, n)))
        i = min(end, n)
    return out


def windows_of(stream):
    """The model windows of one generation and their count of runs."""
    padded = np.concatenate([np.zeros(WRITE_START, np.float32), stream])
    runs = max(0, (len(padded) - WINDOW_SAMPLES) // RUN_SAMPLES + 1)
    wins = np.stack([padded[r * RUN_SAMPLES: r * RUN_SAMPLES + WINDOW_SAMPLES] for r in range(runs)]) \
        if runs else np.zeros((0, WINDOW_SAMPLES), np.float32)
    return wins


def run_model(ort_run, model, wins):
    out = np.zeros((len(wins), FRAMES * (2 * SEMITONES + 3 * SEMITONES)), np.float32)
    loud = np.max(np.abs(wins), axis=1) >= SILENCE if len(wins) else np.zeros(0, bool)
    if loud.any():
        with tempfile.TemporaryDirectory() as tmp:
            wins[loud].astype(np.float32).tofile(os.path.join(tmp, 'in.f32'))
            subprocess.run([ort_run, model, os.path.join(tmp, 'in.f32'), os.path.join(tmp, 'out.f32')], check=True)
            out[loud] = np.fromfile(os.path.join(tmp, 'out.f32'), np.float32).reshape(int(loud.sum()), -1)
    return out


def records(wins, out):
    """Per reported frame: level, note probabilities, onset probabilities, pitches (49 each)."""
    n_act = FRAMES * SEMITONES
    recs = []
    for w, o in zip(wins, out):
        act = o[:n_act].reshape(FRAMES, SEMITONES)
        ons = o[n_act:2 * n_act].reshape(FRAMES, SEMITONES)
        con = o[2 * n_act:].reshape(FRAMES, 3 * SEMITONES)
        for j in range(HOP_FRAMES):
            f = FIRST_REPORTED + j
            level = f32(np.sum(np.abs(w[HOP * f: HOP * f + HOP]), dtype=np.float32) * np.float32(0.00390625))
            c = con[f, 3 * FIRST_SEMITONE: 3 * (FIRST_SEMITONE + NOTES)].reshape(NOTES, 3)
            o_idx = np.where(c[:, 0] > c[:, 1], 0, 1)
            o_idx = np.where(c[:, 2] > c[np.arange(NOTES), o_idx], 2, o_idx)
            pitch = ((o_idx - 1) / 3.0 + (LOW_NOTE + np.arange(NOTES))).astype(np.float32)
            recs.append((level, act[f, FIRST_SEMITONE:FIRST_SEMITONE + NOTES],
                         ons[f, FIRST_SEMITONE:FIRST_SEMITONE + NOTES], pitch))
    return recs


def oracle_outputs(notes, first_sample, count):
    """Model outputs made from the reference notes: checks the stitching and the tracker alone."""
    out = np.zeros((count, FRAMES * 5 * SEMITONES), np.float32)
    for r in range(count):
        t0 = (first_sample + r * RUN_SAMPLES - WRITE_START) / SAMPLE_RATE
        rel = [(n[0] - t0, n[1] - t0, n[2], 0.0) for n in notes]
        a, o, c = frame_labels(rel, FRAMES)
        o[1:] = np.maximum(o[1:], o[:-1])
        out[r] = np.concatenate([a.ravel() * 0.9, o.ravel() * 0.9, c.ravel()])
    return out


def shifted(p, shift):
    """Probabilities with their logits moved by shift (a calibration the exporter can bake in)."""
    if shift == 0:
        return p
    q = np.clip(p.astype(np.float64), 1e-7, 1 - 1e-7)
    return (1.0 / (1.0 + np.exp(-(np.log(q / (1 - q)) + shift)))).astype(np.float32)


def predict(audio, model, ort_run, settings, oracle=None):
    """The records of every generation of one piece: [(first sample, records)]."""
    gate = gate_of(settings.input_threshold)
    out = []
    for start, end in segments(audio, gate, 4 * SAMPLE_RATE):
        stream = np.concatenate([audio[start:end], np.zeros(RUN_SAMPLES * 2, np.float32)])
        wins = windows_of(stream)
        outs = oracle_outputs(oracle, start, len(wins)) if oracle is not None else run_model(ort_run, model, wins)
        out.append((start, records(wins, outs)))
    return out


def transcribe(audio, generations, settings, note_shift=0.0, onset_shift=0.0):
    """Notes (onset dated, onset at the fixed delay, offset, MIDI) and per-frame activity of one piece."""
    tracker = Tracker()
    notes = []
    n_frames = int(math.ceil(len(audio) / HOP)) + 1
    model_act = np.zeros((n_frames, NOTES), bool)
    tracker_act = np.zeros((n_frames, NOTES), bool)
    for start, recs in generations:
        recs = [(lv, shifted(p, note_shift), shifted(o, onset_shift), pt) for lv, p, o, pt in recs]
        tracker.update(0, None, None, None, settings, restart=True)
        open_notes = {}
        for n, (level, p, o, pitch) in enumerate(recs):
            lst = tracker.update(level, p, o, pitch, settings)
            t_frame = (start + HOP * n + HOP / 2) / SAMPLE_RATE
            gf = (start + HOP * n) // HOP
            if gf < n_frames:
                model_act[gf] |= p >= 0.5
            ids = {}
            for note, nid, _, _, retrig, fresh, delay in lst:
                ids[nid] = note
                if gf < n_frames:
                    tracker_act[gf, note - LOW_NOTE] = True
                if nid not in open_notes:
                    dated = t_frame - (0 if retrig else delay) * HOP / SAMPLE_RATE
                    # a restart (the same pitch ending and starting in one frame) is, with these
                    # settings, a re-attack: the tool moves it by the record's delay only
                    restart = (retrig or fresh) and settings.retrigger and not settings.minimum_duration_on
                    fixed = t_frame - (0 if restart else FAST_CONFIRM) * HOP / SAMPLE_RATE
                    open_notes[nid] = [dated, fixed, None, note]
            for nid in list(open_notes):
                if nid not in ids:
                    open_notes[nid][2] = t_frame
                    notes.append(open_notes.pop(nid))
        t_end = (start + HOP * len(recs)) / SAMPLE_RATE
        for nid, v in open_notes.items():
            v[2] = t_end
            notes.append(v)
    return notes, model_act, tracker_act


def note_f(ref, est, dated=True):
    if len(ref) == 0:
        return 0.0, 0.0, 0.0
    ri = np.array([[r[0], max(r[1], r[0] + 0.02)] for r in ref])
    rp = mir_eval.util.midi_to_hz(np.array([r[2] for r in ref]))
    if len(est) == 0:
        return 0.0, 0.0, 0.0
    on = np.array([e[0] if dated else e[1] for e in est])
    ei = np.stack([on, np.maximum(np.array([e[2] for e in est]), on + 0.02)], axis=1)
    ep = mir_eval.util.midi_to_hz(np.array([e[3] for e in est], float))
    p, r, f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ri, rp, ei, ep, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)
    return p, r, f


GHOST_INTERVALS = (12, 19, 24, 7, -12)   # octave and fifth ranks an organ stop or a section sounds


def ghosts(ref, est, dated=True):
    """(false notes, octave/fifth ghosts): the estimated notes no reference note matches at 50 ms, and
    those of them a rank away (an octave, a twelfth, two octaves or a fifth up, an octave down) from a
    reference note sounding at their onset."""
    if len(est) == 0:
        return 0, 0
    on = np.array([e[0] if dated else e[1] for e in est])
    matched = set()
    if len(ref):
        ri = np.array([[r[0], max(r[1], r[0] + 0.02)] for r in ref])
        rp = mir_eval.util.midi_to_hz(np.array([r[2] for r in ref]))
        ei = np.stack([on, np.maximum(np.array([e[2] for e in est]), on + 0.02)], axis=1)
        ep = mir_eval.util.midi_to_hz(np.array([e[3] for e in est], float))
        matched = {j for _, j in mir_eval.transcription.match_notes(
            ri, rp, ei, ep, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)}
    false = [j for j in range(len(est)) if j not in matched]
    n_ghost = 0
    for j in false:
        t, pitch = on[j], int(est[j][3])
        if any(r[0] - 0.05 <= t <= r[1] and pitch - int(r[2]) in GHOST_INTERVALS for r in ref):
            n_ghost += 1
    return len(false), n_ghost


def counts(pred, ref):
    return int((pred & ref).sum()), int((pred & ~ref).sum()), int((~pred & ref).sum())


def evaluate_piece(path, model, ort_run, settings, oracle=False, shifts=((0.0, 0.0),)):
    d = np.load(path)
    audio = d['audio'].astype(np.float32) / 32767.0
    ref = reference_of(d)
    generations = predict(audio, model, ort_run, settings, ref if oracle else None)
    return [score_piece(path, d, audio, ref, generations, settings, ns, os_) for ns, os_ in shifts]


def score_piece(path, d, audio, ref, generations, settings, note_shift, onset_shift):
    est, model_act, tracker_act = transcribe(audio, generations, settings, note_shift, onset_shift)
    act, _, _ = frame_labels([(r[0], r[1], r[2], 0.0) for r in ref], len(model_act))
    ref_act = act[:, FIRST_SEMITONE:FIRST_SEMITONE + NOTES] >= 0.5
    dated = note_f(ref, est, True)
    undated = note_f(ref, est, False)
    return {
        'piece': os.path.basename(path), 'family': str(d['family']), 'program': int(d['program']),
        'soundfont': str(d['soundfont']), 'seconds': len(audio) / SAMPLE_RATE, 'ref_notes': len(ref),
        'est_notes': len(est), 'note_prf': dated, 'note_prf_undated': undated,
        'frame_model': counts(model_act, ref_act), 'frame_tracker': counts(tracker_act, ref_act),
        'false_ghosts': ghosts(ref, est, True),
    }


def f_of(c):
    tp, fp, fn = c
    return 2 * tp / max(1, 2 * tp + fp + fn)


def summarise(results):
    fams = {}
    for r in results:
        fams.setdefault(r['family'], []).append(r)
    table = {}
    for fam in [f for f in FAMILIES if f in fams]:
        rs = fams[fam]
        # note F over the family: pooled by weighting each piece's precision/recall with its note counts
        tp_r = sum(r['note_prf'][1] * r['ref_notes'] for r in rs)
        n_ref = sum(r['ref_notes'] for r in rs)
        n_est = sum(r['est_notes'] for r in rs)
        tp_p = sum(r['note_prf'][0] * r['est_notes'] for r in rs)
        prec = tp_p / max(1, n_est)
        rec = tp_r / max(1, n_ref)
        f = 2 * prec * rec / max(1e-9, prec + rec)
        tp_u = sum(r['note_prf_undated'][1] * r['ref_notes'] for r in rs)
        tpp_u = sum(r['note_prf_undated'][0] * r['est_notes'] for r in rs)
        pu, ru = tpp_u / max(1, n_est), tp_u / max(1, n_ref)
        fu = 2 * pu * ru / max(1e-9, pu + ru)
        fm = f_of(np.sum([r['frame_model'] for r in rs], axis=0)) \
            if all(r['frame_model'] is not None for r in rs) else float('nan')
        ft = f_of(np.sum([r['frame_tracker'] for r in rs], axis=0))
        false = sum(r.get('false_ghosts', (0, 0))[0] for r in rs)
        ghost = sum(r.get('false_ghosts', (0, 0))[1] for r in rs)
        table[fam] = {'pieces': len(rs), 'minutes': sum(r['seconds'] for r in rs) / 60, 'notes': n_ref,
                      'est_notes': n_est, 'note_precision': prec, 'note_recall': rec, 'note_f': f,
                      'note_f_undated': fu, 'frame_f_model': fm, 'frame_f_tracker': ft,
                      'false_notes': false, 'ghost_share': ghost / max(1, false)}
    return table


# ---------------------------------------------------------------- the plug-in itself

PLUGIN_RATE = 44100
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIT_WINDOW = 0.3       # s either side of the running lag estimate
FIT_SEARCH = 1.0       # s after a reference onset where the first estimate is looked for
LOWEST_THRESHOLD_DB = -52.04119982655925   # the host refuses anything below; it is the gate's 0.0025


def transcribe_args(s):
    """The host's options for the settings of the re-implementation."""
    db = max(20 * math.log10(gate_of(s.input_threshold)), LOWEST_THRESHOLD_DB)
    return ['--mode', 'poly', '--quiet', '--threshold', '%.12f' % db,
            '--stability', ['off', 'low', 'medium', 'high'][s.stability], '--retrigger', 'on' if s.retrigger else 'off',
            '--min-duration', str(s.minimum_duration_ms), '--hold', str(s.hold_ms),
            '--max-polyphony', str(s.maximum_polyphony)]


def build_transcribe(model, build_dir, jobs):
    """The host and the bundle it loads, built with MODEL embedded; reconfigured only for a new model."""
    model = os.path.abspath(model)
    if not os.path.exists(model):
        sys.exit('evaluate.py: no model %s' % model)
    deps = os.environ.get('RVL_DEPS_DIR', '/work/main/.deps')
    cache = os.path.join(build_dir, 'CMakeCache.txt')
    cached = {}
    if os.path.exists(cache):
        with open(cache) as fh:
            cached = dict(ln.strip().split('=', 1) for ln in fh if '=' in ln and not ln.startswith(('#', '//')))
        source = cached.get('CMAKE_HOME_DIRECTORY:INTERNAL', REPO)
        if os.path.realpath(source) != os.path.realpath(REPO):
            sys.exit('evaluate.py: %s was configured for the sources in %s; give another --plugin-build'
                     % (build_dir, source))
    if cached.get('RVL_POLYPHONIC_MODEL:FILEPATH') != model:
        subprocess.run(['cmake', '-S', REPO, '-B', build_dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                        '-DRVL_DEPS_DIR=' + deps, '-DRVL_POLYPHONIC_MODEL=' + model, '-DRVL_BUILD_TESTS=OFF',
                        '-DRVL_BUILD_BENCHMARKS=OFF'], check=True, stdout=subprocess.DEVNULL)
    # ninja rebuilds the engine when the model file changed since the last build
    subprocess.run(['cmake', '--build', build_dir, '--target', 'rvl_transcribe', '-j', str(jobs)], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, 'bin', 'transcribe')


def midi_notes(path):
    """(onset, offset, MIDI note) of a Standard MIDI File, in seconds."""
    import mido
    notes, sounding, t = [], {}, 0.0
    for msg in mido.MidiFile(path):
        t += msg.time
        if msg.type == 'note_on' and msg.velocity > 0:
            sounding.setdefault((msg.channel, msg.note), []).append(t)
        elif msg.type in ('note_on', 'note_off') and sounding.get((msg.channel, msg.note)):
            notes.append((sounding[(msg.channel, msg.note)].pop(0), t, msg.note))
    notes += [(on, t, note) for (_, note), ons in sounding.items() for on in ons]
    return sorted(notes)


def run_plugin(path, tool, settings):
    """The plug-in's notes for one piece, at the times of its MIDI file."""
    import soundfile
    d = np.load(path)
    audio = d['audio'].astype(np.float32) / 32767.0
    up = scipy.signal.resample_poly(audio, PLUGIN_RATE // SAMPLE_RATE, 1).astype(np.float32)
    with tempfile.TemporaryDirectory() as tmp:
        wav, mid = os.path.join(tmp, 'in.wav'), os.path.join(tmp, 'out.mid')
        soundfile.write(wav, up, PLUGIN_RATE, subtype='FLOAT')
        subprocess.run([tool, wav, '-o', mid] + transcribe_args(settings), check=True)
        return midi_notes(mid)


def reference_of(d):
    return [(float(n[0]), float(n[1]), int(n[2])) for n in d['notes'] if LOW_NOTE <= n[2] < LOW_NOTE + NOTES]


def fit_delay(pairs):
    """Median lag from reference onsets to the nearest estimated onset of the same MIDI note.

    The lag is first placed at the peak of all same-note lags up to FIT_SEARCH, then the match
    window follows the median until it settles, so repeated notes do not pull it."""
    def lags(centre, width):
        out = []
        for ref, est in pairs:
            by_note = {}
            for on, _, note in est:
                by_note.setdefault(note, []).append(on)
            for r in ref:
                ons = np.array(by_note.get(r[2], []))
                lag = ons - r[0] - centre
                lag = lag[np.abs(lag) <= width]
                if len(lag):
                    out.append(centre + lag[np.argmin(np.abs(lag))])
        return np.array(out)
    every = lags(FIT_SEARCH / 2, FIT_SEARCH / 2)
    if len(every) == 0:
        sys.exit('evaluate.py: no estimated onset near any reference onset; cannot fit a delay')
    hist, edges = np.histogram(every, bins=int(FIT_SEARCH * 100), range=(0.0, FIT_SEARCH))
    delay = float(edges[np.argmax(hist)] + 0.005)
    for _ in range(20):
        matched = lags(delay, FIT_WINDOW)
        new = float(np.median(matched))
        if abs(new - delay) < 1e-4:
            break
        delay = new
    q1, q3 = np.percentile(matched, [25, 75])
    print('fitted delay %.4f s (median lag of %d of %d reference onsets matched within %.0f ms; quartiles %.4f, %.4f)'
          % (delay, len(matched), sum(len(r) for r, _ in pairs), FIT_WINDOW * 1000, q1, q3))
    hist, edges = np.histogram(matched, bins=12, range=(delay - FIT_WINDOW, delay + FIT_WINDOW))
    print('lag histogram (50 ms bins from %.2f s): %s' % (edges[0], ' '.join(str(int(h)) for h in hist)))
    return delay


def score_plugin(path, d, ref, est_raw, delay):
    """The report's figures for the plug-in's notes, with `delay` removed from them."""
    audio_len = len(d['audio'])
    n_frames = int(math.ceil(audio_len / HOP)) + 1
    est = [(on - delay, on, off - delay, note) for on, off, note in est_raw]
    centres = (np.arange(n_frames) * HOP + HOP / 2) / SAMPLE_RATE
    note_act = np.zeros((n_frames, NOTES), bool)
    for on, _, off, note in est:
        if LOW_NOTE <= note < LOW_NOTE + NOTES:
            note_act[(centres >= on) & (centres < off), note - LOW_NOTE] = True
    act, _, _ = frame_labels([(r[0], r[1], r[2], 0.0) for r in ref], n_frames)
    ref_act = act[:, FIRST_SEMITONE:FIRST_SEMITONE + NOTES] >= 0.5
    return {
        'piece': os.path.basename(path), 'family': str(d['family']), 'program': int(d['program']),
        'soundfont': str(d['soundfont']), 'seconds': audio_len / SAMPLE_RATE, 'ref_notes': len(ref),
        'est_notes': len(est), 'note_prf': note_f(ref, est, True), 'note_prf_undated': note_f(ref, est, False),
        'frame_model': None, 'frame_tracker': counts(note_act, ref_act), 'false_ghosts': ghosts(ref, est, True),
    }


def plugin_results(paths, tool, settings, jobs, delay, fit):
    with ThreadPoolExecutor(jobs) as pool:
        raw = list(pool.map(lambda p: run_plugin(p, tool, settings), paths))
    pieces = [np.load(p) for p in paths]
    refs = [reference_of(d) for d in pieces]
    if fit:
        fitted = fit_delay(list(zip(refs, raw)))
        if delay is None:
            delay = fitted
    delay = delay or 0.0
    print('delay removed: %.4f s' % delay)
    return [score_plugin(p, d, ref, est, delay) for p, d, ref, est in zip(paths, pieces, refs, raw)], delay


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--model', help='ONNX model run through the re-implementation')
    ap.add_argument('--data', required=True)
    ap.add_argument('--plugin-model', default='', help='build the transcription host with this model and score it')
    ap.add_argument('--plugin-build', default='/work/modeldata/plugin-build', help='build tree for --plugin-model')
    ap.add_argument('--transcribe', default='', help='score this already built transcription host')
    ap.add_argument('--delay', type=float, default=None, help='seconds subtracted from the plug-in\'s notes')
    ap.add_argument('--fit-delay', action='store_true', help='fit the plug-in\'s delay on DATA (calibration set only)')
    ap.add_argument('--ort-run', default='/work/modeldata/bin/ort_run')
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--limit', type=int, default=0)
    ap.add_argument('--json', default='')
    ap.add_argument('--oracle', action='store_true', help='reference notes in place of the model')
    ap.add_argument('--shifts', default='0:0',
                    help='note:onset logit shifts to try, comma separated (--shifts=-0.5:0 when the first is negative)')
    ap.add_argument('--families', default='', help='score only the pieces of these families, comma separated')
    ap.add_argument('--exclude-programs', default='',
                    help='also report without these programs (presets that sound away from the written pitch)')
    ap.add_argument('--max-polyphony', type=int, default=DEFAULT_VOICES,
                    help='voices, 1 to 12 (default %d, the plug-in\'s)' % DEFAULT_VOICES)
    args = ap.parse_args()
    if not 1 <= args.max_polyphony <= 12:
        ap.error('--max-polyphony takes 1 to 12')
    paths = sorted(glob.glob(os.path.join(args.data, '*.npz')))
    if args.families:
        wanted = set(families_of(args.families))
        paths = [p for p in paths if str(np.load(p)['family']) in wanted]
    if args.limit:
        paths = paths[:args.limit]
    settings = Settings(polyphony=args.max_polyphony)
    print('%d voices' % settings.maximum_polyphony)
    plugin = bool(args.plugin_model or args.transcribe)
    if plugin == bool(args.model) or (args.plugin_model and args.transcribe):
        ap.error('give one of --model, --plugin-model and --transcribe')
    if not plugin and (args.delay is not None or args.fit_delay):
        ap.error('--delay and --fit-delay belong to the plug-in\'s path')
    if plugin and (args.oracle or args.shifts != '0:0'):
        ap.error('--oracle and --shifts belong to the re-implementation')
    if plugin:
        tool = args.transcribe or build_transcribe(args.plugin_model, args.plugin_build, args.jobs)
        if not os.access(tool, os.X_OK):
            ap.error('no transcription host at %s' % tool)
        results, delay = plugin_results(paths, tool, settings, args.jobs, args.delay, args.fit_delay)
        report(results, args.json, delay, settings.maximum_polyphony)
        if args.exclude_programs:
            print('-- without programs %s' % args.exclude_programs)
            report(without(results, args.exclude_programs), '', delay)
        return
    if not os.path.exists(args.ort_run):
        build_ort_run(args.ort_run)
    shifts = [tuple(float(v) for v in s.split(':')) for s in args.shifts.split(',')]
    # the tracker is pure Python: processes, not threads, run it in parallel
    with ProcessPoolExecutor(args.jobs) as pool:
        per_piece = list(pool.map(functools.partial(evaluate_piece, model=args.model, ort_run=args.ort_run,
                                                    settings=settings, oracle=args.oracle, shifts=shifts), paths))
    for k, (ns, os_) in enumerate(shifts):
        results = [r[k] for r in per_piece]
        if len(shifts) > 1:
            print('== note shift %.2f, onset shift %.2f' % (ns, os_))
        report(results, args.json if k == 0 else '', voices=settings.maximum_polyphony)
        if args.exclude_programs:
            print('-- without programs %s' % args.exclude_programs)
            report(without(results, args.exclude_programs), '')


def without(results, programs):
    drop = {int(p) for p in programs.split(',')}
    return [r for r in results if r['program'] not in drop]


def build_ort_run(path):
    deps = os.environ.get('RVL_DEPS_DIR', '/work/main/.deps')
    ort = os.path.join(deps, 'onnxruntime')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ort_run.cpp')
    subprocess.run(['g++', '-O2', '-std=c++17', src, '-I', os.path.join(ort, 'include'), '-L', os.path.join(ort, 'lib'),
                    '-l:libonnxruntime.so.1', '-Wl,-rpath,' + os.path.join(ort, 'lib'), '-o', path], check=True)


def report(results, json_path, delay=None, voices=DEFAULT_VOICES):
    """delay: the plug-in's path (its \"raw\" F has no delay removed), None for the re-implementation."""
    table = summarise(results)
    minutes = sum(r['seconds'] for r in results) / 60
    print('%d pieces, %.1f minutes' % (len(results), minutes))
    print('%-22s %6s %6s %6s %6s %7s %7s %7s %9s %8s %8s %6s' % (
        'family', 'pieces', 'min', 'notes', 'found', 'note P', 'note R', 'note F',
        'fixed F' if delay is None else 'raw F', 'frame F', 'trk fr F', 'ghosts'))
    for fam, t in table.items():
        print('%-22s %6d %6.1f %6d %6d %7.3f %7.3f %7.3f %9.3f %8.3f %8.3f %6.3f' % (
            fam, t['pieces'], t['minutes'], t['notes'], t['est_notes'], t['note_precision'], t['note_recall'],
            t['note_f'], t['note_f_undated'], t['frame_f_model'], t['frame_f_tracker'], t['ghost_share']))
    mean = {k: float(np.mean([t[k] for t in table.values()])) for k in (
        'note_f', 'note_f_undated', 'frame_f_model', 'frame_f_tracker', 'note_precision', 'note_recall')}
    false = sum(t['false_notes'] for t in table.values())
    ghost = sum(t['ghost_share'] * t['false_notes'] for t in table.values())
    mean['ghost_share'] = ghost / max(1, false)
    print('mean over families: note F %.3f (P %.3f, R %.3f; %s %.3f), frame F %.3f (tracker %.3f); '
          'octave/fifth ghosts %.3f of %d false notes' % (
              mean['note_f'], mean['note_precision'], mean['note_recall'], 'fixed' if delay is None else 'raw',
              mean['note_f_undated'], mean['frame_f_model'], mean['frame_f_tracker'], mean['ghost_share'], false))
    by_program = {}
    for r in results:
        by_program.setdefault((r['family'], r['program']), []).append(r)
    line = []
    for (fam, prog), rs in sorted(by_program.items(), key=lambda kv: kv[0][1]):
        t = summarise([dict(r, family=fam) for r in rs])[fam]
        line.append('%d:%.2f' % (prog, t['note_f']))
    print('note F per program: ' + ' '.join(line))
    if json_path:
        with open(json_path, 'w') as fh:
            json.dump({'families': table, 'mean': mean, 'minutes': minutes, 'pieces': results,
                       'path': 'reimplementation' if delay is None else 'plugin', 'delay': delay,
                       'voices': voices}, fh, indent=1)


if __name__ == '__main__':
    main()
