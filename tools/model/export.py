#!/usr/bin/python3
"""Exports a training checkpoint to the ONNX model the plug-in embeds.

  export.py CHECKPOINT.pt OUT.onnx [--note-shift S] [--onset-shift S]
"""
import os
import sys

import onnx
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import net as netmod  # noqa: E402
from common import CONTOUR_BINS, FRAMES, SEMITONES, WINDOW_SAMPLES  # noqa: E402

INPUT = 'serving_default_input_2:0'
OUTPUTS = ['StatefulPartitionedCall:0', 'StatefulPartitionedCall:1', 'StatefulPartitionedCall:2']
BATCH = 'unk__749'


def fold_batchnorm(model):
    """Folds the input normalisations into the stem convolutions."""
    import torch.nn as nn
    model.eval()
    with torch.no_grad():
        for bn, conv in ((model.in_norm, model.stem), (model.onset_norm, model.stem_onset)):
            scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
            shift = bn.bias - bn.running_mean * scale
            w = conv.weight
            extra = (w * shift.view(1, -1, 1, 1)).sum(dim=(1, 2, 3))
            # the stem's zero padding is absent (no padding), so the shift folds exactly into a bias
            model.stem.bias.add_(extra)
            w.mul_(scale.view(1, -1, 1, 1))
        model.in_norm = nn.Identity()
        model.onset_norm = nn.Identity()
    return model


def export(model, path):
    model = fold_batchnorm(model)
    wrapped = netmod.Exported(model).eval()
    dummy = torch.zeros(1, WINDOW_SAMPLES, 1)
    torch.onnx.export(wrapped, dummy, path, opset_version=17, input_names=[INPUT], output_names=OUTPUTS,
                      dynamic_axes={INPUT: {0: BATCH}, OUTPUTS[0]: {0: BATCH}, OUTPUTS[1]: {0: BATCH},
                                    OUTPUTS[2]: {0: BATCH}},
                      do_constant_folding=False)
    m = onnx.load(path)
    widths = {OUTPUTS[0]: CONTOUR_BINS, OUTPUTS[1]: SEMITONES, OUTPUTS[2]: SEMITONES}
    for out in m.graph.output:
        dims = out.type.tensor_type.shape.dim
        dims[0].ClearField('dim_value')
        dims[0].dim_param = BATCH
        dims[1].dim_value = FRAMES
        dims[2].dim_value = widths[out.name]
    m.ir_version = min(m.ir_version, 8)
    m.producer_name = 'ravenlute-train'
    m.doc_string = 'Polyphonic note model trained from scratch on synthesized audio.'
    onnx.checker.check_model(m)
    onnx.save(m, path)
    return os.path.getsize(path)


def calibrate(model, note_shift, onset_shift):
    """Moves the note and onset logits (chosen on a validation set for the tracker's thresholds)."""
    with torch.no_grad():
        model.head.bias[0] += note_shift
        model.head.bias[1] += onset_shift
    return model


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument('checkpoint')
    ap.add_argument('out')
    ap.add_argument('--note-shift', type=float, default=0.0)
    ap.add_argument('--onset-shift', type=float, default=0.0)
    args = ap.parse_args()
    ckpt = torch.load(args.checkpoint, map_location='cpu')
    model = netmod.PolyNet(**ckpt.get('config', {}))
    model.load_state_dict(ckpt['model'])
    calibrate(model, args.note_shift, args.onset_shift)
    size = export(model, args.out)
    print('exported %s (%d bytes)' % (args.out, size))


if __name__ == '__main__':
    main()
