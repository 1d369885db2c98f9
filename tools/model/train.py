#!/usr/bin/python3
"""Trains the polyphonic network on rendered pieces (CPU).

  train.py --data DIR --val DIR --out DIR [--minutes M] [--threads 10]

Every window is a random 43,844-sample excerpt (with the silence before and after a piece), so the
network learns the frame geometry of the plug-in's window, edges included. Writes OUT/latest.pt and
OUT/latest.onnx every few minutes and at the end, so a usable model exists at any time.
"""
import argparse
import glob
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export as exporter  # noqa: E402
import net as netmod  # noqa: E402
from common import FRAMES, HOP, SAMPLE_RATE, SOUNDFONTS, WINDOW_SAMPLES, frame_labels  # noqa: E402


def load_set(folder, exclude=()):
    pieces = []
    for path in sorted(glob.glob(os.path.join(folder, '*.npz'))):
        d = np.load(path)
        # the left-out presets are the soundfonts' own: other sources sound at the written pitch
        if 'program' in d and int(d['program']) in exclude and \
                (str(d['soundfont']) if 'soundfont' in d else 'fluid') in SOUNDFONTS:
            continue
        pieces.append((d['audio'], d['notes'].astype(np.float64)))
    return pieces


def window(piece, start, gain):
    audio, notes = piece
    x = np.zeros(WINDOW_SAMPLES, np.float32)
    a, b = max(start, 0), min(start + WINDOW_SAMPLES, len(audio))
    if b > a:
        x[a - start: b - start] = audio[a:b].astype(np.float32) * (gain / 32767.0)
    t0 = start / SAMPLE_RATE
    rel = notes.copy()
    if len(rel):
        rel[:, 0] -= t0
        rel[:, 1] -= t0
        rel = rel[(rel[:, 1] > 0) & (rel[:, 0] < FRAMES * HOP / SAMPLE_RATE)]
    act, ons, con = frame_labels([(n[0], n[1], n[2], n[3]) for n in rel], FRAMES)
    ons2 = ons.copy()
    ons2[1:] = np.maximum(ons2[1:], ons[:-1])   # onsets two frames wide
    return x, act, ons2, con


def batch(sets, rng, size):
    """sets: one list of pieces per data folder; every folder is drawn equally often."""
    if sets and not isinstance(sets[0], list):
        sets = [sets]
    xs, acts, onss, cons = [], [], [], []
    for _ in range(size):
        pieces = sets[int(rng.integers(0, len(sets)))]
        p = pieces[int(rng.integers(0, len(pieces)))]
        start = int(rng.integers(-WINDOW_SAMPLES // 2, max(1, len(p[0]) - WINDOW_SAMPLES // 2)))
        gain = float(np.exp(rng.uniform(math.log(0.3), math.log(3.0))))
        x, a, o, c = window(p, start, gain)
        peak = float(np.max(np.abs(x)))
        if peak > 1.0:
            x /= peak
        xs.append(x)
        acts.append(a)
        onss.append(o)
        cons.append(c)
    return (torch.from_numpy(np.stack(xs))[:, :, None], torch.from_numpy(np.stack(acts)),
            torch.from_numpy(np.stack(onss)), torch.from_numpy(np.stack(cons)))


NOTE_POS_WEIGHT = torch.tensor(1.5)
ONSET_POS_WEIGHT = torch.tensor(4.0)
HELD_ONSET_WEIGHT = 1.0
RESTRIKE_WEIGHT = 1.0
HELD_MARGIN = 4          # frames after an onset label left out of the held-onset weighting
START_WEIGHT = 1.0
START_FRAMES = 10        # frames from an onset label that count as the start of a note


def onset_within(ons, frames):
    """[B, T, K]: the largest onset label of the last `frames` frames, this one included."""
    return F.max_pool2d(F.pad(ons, (0, 0, frames - 1, 0)).unsqueeze(1), (frames, 1), stride=1).squeeze(1)


def losses(model, x, act, ons, con):
    n, o, c = model(x)
    a, b = model.first, model.first + model.count      # outside the trunk's semitones nothing is learnt
    n, o, c, act, ons, con = n[:, :, a:b], o[:, :, a:b], c[:, :, 3 * a:3 * b], act[:, :, a:b], ons[:, :, a:b], \
        con[:, :, 3 * a:3 * b]
    # the tracker confirms a note only after several confident frames from its start, and offsets do
    # not count, so the first frames of a note matter most (short or quickly damped notes above all)
    starting = ((act >= 0.5) & (onset_within(ons, START_FRAMES) >= 0.5)).float()
    ln = F.binary_cross_entropy_with_logits(n, act, pos_weight=NOTE_POS_WEIGHT,
                                            weight=1.0 + (START_WEIGHT - 1.0) * starting)
    # an onset inside a note that is already sounding is a false restrike (they come mostly where
    # another note starts), so those frames count more; the first frames after a note's own onset
    # are left alone, or the onset peak would be squeezed below the tracker's threshold
    held = ((act >= 0.5) & (onset_within(ons, HELD_MARGIN + 1) < 0.5)).float()
    # and a real restrike of a note still sounding is the case that weighting makes hard
    before = F.pad(act, (0, 0, 2, 0))[:, :-2]
    restrike = ((ons >= 0.5) & (before >= 0.5)).float()
    lo = F.binary_cross_entropy_with_logits(
        o, ons, pos_weight=ONSET_POS_WEIGHT,
        weight=1.0 + (HELD_ONSET_WEIGHT - 1.0) * held + (RESTRIKE_WEIGHT - 1.0) * restrike)
    lc = F.binary_cross_entropy_with_logits(c, con)
    return ln, lo, lc, n, o


def validate(model, val, rng_seed=5):
    model.eval()
    rng = np.random.default_rng(rng_seed)
    tp = fp = fn = 0
    otp = ofp = ofn = 0
    total = 0.0
    with torch.no_grad():
        for _ in range(8):
            x, a, o, c = batch(val, rng, 8)
            ln, lo, lc, n, on = losses(model, x, a, o, c)
            total += float(ln + lo + lc)
            f0 = 19 - model.first
            pred = torch.sigmoid(n[:, :, f0:f0 + 49]) >= 0.5
            ref = a[:, :, 19:68] >= 0.5
            tp += int((pred & ref).sum()); fp += int((pred & ~ref).sum()); fn += int((~pred & ref).sum())
            op = torch.sigmoid(on[:, :, f0:f0 + 49]) >= 0.5
            orf = o[:, :, 19:68] >= 0.5
            otp += int((op & orf).sum()); ofp += int((op & ~orf).sum()); ofn += int((~op & orf).sum())
    model.train()
    f = 2 * tp / max(1, 2 * tp + fp + fn)
    of = 2 * otp / max(1, 2 * otp + ofp + ofn)
    return total / 8, f, of


def state_from_onnx(model, path, pieces, windows=256):
    """The trained weights of an exported model, with its folded input normalisations undone.

    The export folds each normalisation into the stem; here the normalisations get statistics
    measured on training windows and the stem weights are unfolded to match, so training goes on
    from the same function in the usual parametrisation."""
    import onnx
    from onnx import numpy_helper
    state = {i.name[len('net.'):]: torch.from_numpy(numpy_helper.to_array(i).copy())
             for i in onnx.load(path).graph.initializer
             if i.name.startswith('net.') and not i.name.startswith('net.front.')}
    rng = np.random.default_rng(0)
    with torch.no_grad():
        x = batch(pieces, rng, windows)[0]
        hs, o = model.features(x)
        bias = state['stem.bias'].clone()
        for name, conv, inp in (('in_norm', 'stem', hs), ('onset_norm', 'stem_onset', o)):
            bn = getattr(model, name)
            mean, var = inp.mean(dim=(0, 2, 3)), inp.var(dim=(0, 2, 3))
            std = torch.sqrt(var + bn.eps)
            w = state[conv + '.weight']
            bias += (w * mean.view(1, -1, 1, 1)).sum(dim=(1, 2, 3))
            state[conv + '.weight'] = w * std.view(1, -1, 1, 1)
            state.update({name + '.weight': torch.ones_like(mean), name + '.bias': torch.zeros_like(mean),
                          name + '.running_mean': mean, name + '.running_var': var,
                          name + '.num_batches_tracked': torch.tensor(0)})
        state['stem.bias'] = bias
    for k, v in model.state_dict().items():
        if k.startswith('front.'):
            state[k] = v
    return state


def widened(model, state):
    """A narrower network's weights placed into this network's larger tensors.

    The old weights fill the leading slice of each tensor; connections from new input channels into
    old output channels are zero, so the old outputs do not change, while everything new keeps its
    fresh initialisation and learns from the first step."""
    fresh = model.state_dict()
    out = {}
    for k, old in state.items():
        new = fresh.get(k)
        if new is None or new.shape == old.shape or new.dim() != old.dim() or \
                any(a < b for a, b in zip(new.shape, old.shape)):
            out[k] = old
            continue
        grown = new.clone()
        if grown.dim() >= 2 and grown.shape[1] > old.shape[1]:
            grown[:old.shape[0], old.shape[1]:] = 0
        grown[tuple(slice(0, n) for n in old.shape)] = old
        out[k] = grown
    return out


def save(model, opt, step, out, tag='latest'):
    ckpt = {'model': model.state_dict(), 'config': model.config, 'step': step}
    torch.save(ckpt, os.path.join(out, tag + '.pt'))
    m = netmod.PolyNet(**model.config)
    m.load_state_dict(model.state_dict())
    exporter.export(m, os.path.join(out, tag + '.onnx'))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--data', required=True, help='training folders, comma separated, drawn equally')
    ap.add_argument('--val', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--minutes', type=float, default=60)
    ap.add_argument('--threads', type=int, default=10)
    ap.add_argument('--batch', type=int, default=16)
    ap.add_argument('--lr', type=float, default=4e-3)
    ap.add_argument('--channels', type=int, default=16)
    ap.add_argument('--expansion', type=int, default=3)
    ap.add_argument('--save-minutes', type=float, default=8)
    ap.add_argument('--stop-minutes', type=float, default=0, help='stop early, keeping the schedule of --minutes')
    ap.add_argument('--resume', default='', help='checkpoint (.pt) or exported model (.onnx) to go on from')
    ap.add_argument('--resume-shift', default='0:0',
                    help='note and onset logit shifts the exported model given to --resume was calibrated with '
                         '(taken back out, so training goes on from the uncalibrated head)')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--onset-weight', type=float, default=4.0, help='weight of the onset positives')
    ap.add_argument('--held-onset-weight', type=float, default=1.0,
                    help='weight of the onset negatives inside sounding notes')
    ap.add_argument('--held-margin', type=int, default=4,
                    help='frames after an onset label left out of the held-onset weighting')
    ap.add_argument('--restrike-weight', type=float, default=1.0,
                    help='weight of the onsets of a note that was still sounding')
    ap.add_argument('--start-weight', type=float, default=1.0,
                    help='weight of the note frames at the start of a note, where the tracker confirms it')
    ap.add_argument('--first', type=int, default=0, help='first semitone the trunk computes')
    ap.add_argument('--count', type=int, default=88, help='semitones the trunk computes')
    ap.add_argument('--extra', type=int, default=0, help='residual blocks after the first two')
    ap.add_argument('--exclude-programs', default='',
                    help='leave out these programs (presets that do not sound at the written pitch)')
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    global ONSET_POS_WEIGHT, HELD_ONSET_WEIGHT, RESTRIKE_WEIGHT, HELD_MARGIN, START_WEIGHT
    ONSET_POS_WEIGHT = torch.tensor(args.onset_weight)
    HELD_ONSET_WEIGHT = args.held_onset_weight
    RESTRIKE_WEIGHT = args.restrike_weight
    HELD_MARGIN = args.held_margin
    START_WEIGHT = args.start_weight
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    exclude = {int(p) for p in args.exclude_programs.split(',') if p}
    train = [load_set(folder, exclude) for folder in args.data.split(',')]
    val = load_set(args.val, exclude)
    for folder, pieces in zip(args.data.split(','), train):
        hours = sum(len(p[0]) for p in pieces) / SAMPLE_RATE / 3600
        print('%s: %d pieces (%.2f h)' % (folder, len(pieces), hours), flush=True)
    print('val pieces %d' % len(val), flush=True)
    model_config = {'channels': args.channels, 'expansion': args.expansion, 'first': args.first,
                    'count': args.count, 'extra': args.extra}
    model = netmod.PolyNet(**model_config)
    model.config = model_config
    if args.resume.endswith('.onnx'):
        state = state_from_onnx(model, args.resume, train[0])
        note_shift, onset_shift = (float(v) for v in args.resume_shift.split(':'))
        state['head.bias'][0] -= note_shift
        state['head.bias'][1] -= onset_shift
        missing, unexpected = model.load_state_dict(widened(model, state), strict=False)
        if unexpected or missing:
            sys.exit('model %s does not fit: missing %s, unexpected %s' % (args.resume, missing, unexpected))
        print('resumed from %s' % args.resume, flush=True)
    elif args.resume:
        # a checkpoint of a smaller network fills the layers it has; new blocks start as the identity
        # and new channels are cut off from the old ones, so training goes on from the same function
        missing, unexpected = model.load_state_dict(widened(model, torch.load(args.resume)['model']),
                                                    strict=False)
        if unexpected or any(not k.startswith('extra.') for k in missing):
            sys.exit('checkpoint %s does not fit: missing %s, unexpected %s' % (args.resume, missing, unexpected))
        print('resumed from %s' % args.resume, flush=True)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    rng = np.random.default_rng(args.seed)
    begin = time.time()
    last_save = begin
    budget = args.minutes * 60
    step = 0
    best = -1.0
    run = np.zeros(3)
    while True:
        elapsed = time.time() - begin
        if elapsed > budget or (args.stop_minutes and elapsed > args.stop_minutes * 60):
            break
        frac = elapsed / budget
        lr = args.lr * (0.5 * (1 + math.cos(math.pi * frac)) * 0.95 + 0.05) * min(1.0, (step + 1) / 100)
        for g in opt.param_groups:
            g['lr'] = lr
        x, a, o, c = batch(train, rng, args.batch)
        ln, lo, lc, _, _ = losses(model, x, a, o, c)
        loss = ln + lo + 0.5 * lc
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        run = 0.98 * run + 0.02 * np.array([float(ln), float(lo), float(lc)])
        step += 1
        if step % 50 == 0:
            print('step %d  %.1f min  lr %.5f  note %.4f onset %.4f contour %.4f' %
                  (step, elapsed / 60, lr, *(run / (1 - 0.98 ** step))), flush=True)
        if time.time() - last_save > args.save_minutes * 60:
            vl, vf, vof = validate(model, val)
            print('val loss %.4f  frame F %.4f  onset-frame F %.4f' % (vl, vf, vof), flush=True)
            save(model, opt, step, args.out)
            if vf > best:
                best = vf
                save(model, opt, step, args.out, 'best')
            last_save = time.time()
    vl, vf, vof = validate(model, val)
    print('final val loss %.4f  frame F %.4f  onset-frame F %.4f  steps %d  minutes %.1f' %
          (vl, vf, vof, step, (time.time() - begin) / 60), flush=True)
    save(model, opt, step, args.out)
    if vf > best:
        save(model, opt, step, args.out, 'best')


if __name__ == '__main__':
    main()
