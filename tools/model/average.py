#!/usr/bin/python3
"""Weighted average of exported models of the same network (a fine-tuned model and the one it came from).

  average.py OUT.onnx A.onnx:WEIGHT:SHIFT B.onnx:WEIGHT:SHIFT ... [--note-shift S]

Every trained tensor is averaged with the given weights; SHIFT is the note logit shift a model was
exported with, taken out before averaging, and --note-shift puts the chosen one into the result. The
fixed front end is taken from the first model (it is the same in all). A narrower model (fewer channels
or a smaller expansion, as train.py widens it) may follow a wider first one: it counts as zeros where
it has no weights.
"""
import argparse
import os

import numpy as np
import onnx
from onnx import numpy_helper


def padded(value, shape, name):
    """A narrower network's tensor in the first model's shape. The widening in train.py cuts new
    channels off from the old outputs, so a narrower model is the wider one with zeros there."""
    if value.ndim != len(shape) or any(a > b for a, b in zip(value.shape, shape)):
        raise SystemExit('average.py: %s has shape %s, %s in the first model' % (name, value.shape, shape))
    out = np.zeros(shape)
    out[tuple(slice(0, n) for n in value.shape)] = value
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('models', nargs='+', help='MODEL.onnx:WEIGHT:NOTE_SHIFT')
    ap.add_argument('--note-shift', type=float, default=0.0)
    args = ap.parse_args()
    parts = []
    for item in args.models:
        path, weight, shift = (item.split(':') + ['1', '0'])[:3]
        parts.append((onnx.load(path), float(weight), float(shift)))
    total = sum(w for _, w, _ in parts)
    if total <= 0:
        raise SystemExit('average.py: the weights must add up to more than zero')
    base = parts[0][0]
    tensors = {}
    for model, weight, shift in parts:
        for init in model.graph.initializer:
            if not init.name.startswith('net.') or init.name.startswith('net.front.'):
                continue
            value = numpy_helper.to_array(init).astype(np.float64).copy()
            if init.name == 'net.head.bias':
                value[0] -= shift
            if init.name in tensors and tensors[init.name].shape != value.shape:
                value = padded(value, tensors[init.name].shape, init.name)
            tensors[init.name] = tensors.get(init.name, 0.0) + value * (weight / total)
    if len({len([i for i in m.graph.initializer if i.name in tensors]) for m, _, _ in parts}) != 1:
        raise SystemExit('average.py: the models do not have the same trained tensors')
    tensors['net.head.bias'][0] += args.note_shift
    for i, init in enumerate(base.graph.initializer):
        if init.name in tensors:
            old = numpy_helper.to_array(init)
            base.graph.initializer[i].CopyFrom(numpy_helper.from_array(tensors[init.name].astype(old.dtype), init.name))
    onnx.checker.check_model(base)
    onnx.save(base, args.out)
    print('%s: %d bytes' % (args.out, os.path.getsize(args.out)))


if __name__ == '__main__':
    main()
