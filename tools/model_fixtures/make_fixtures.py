#!/usr/bin/python3
"""Writes the small ONNX models the engine tests run in place of the real polyphonic model.

Every fixture ignores its input (apart from tying the outputs to it, so that nothing is folded
away) and returns fixed tensors, so a test knows exactly what each frame and semitone holds:

  fixed.onnx        the real interface; activity and onsets encode the frame number
  crossing.onnx     eight confident semitones (MIDI 60-67) whose order reverses every frame
  nan_used.onnx     as fixed, with NaN in the activity of a semitone the engine reads
  nan_unused.onnx   as fixed, with NaN only where the engine never looks
  wrong_length.onnx input [batch, 43843, 1]
  two_dims.onnx     input [batch, 43844]
  four_dims.onnx    input [batch, 43844, 1, 1]

Usage: make_fixtures.py OUTPUT_DIR  (needs Debian's python3-onnx and python3-numpy)
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WINDOW = 43844
FRAMES = 172
SEMITONES = 88
BINS = 264
BATCH = "unk__749"
FIRST_USED = 19  # MIDI note 40
USED = 49

# Contour triples (below, centre, above) for the first used semitones; the rest stay 0, 0, 0.
CONTOUR_TRIPLES = [
    (0.2, 0.5, 0.1),  # centre
    (0.6, 0.5, 0.1),  # lower
    (0.2, 0.5, 0.7),  # upper
    (0.5, 0.5, 0.5),  # all equal: centre
    (0.6, 0.5, 0.6),  # lower beats an equal upper
    (0.5, 0.5, 0.6),  # lower ties the centre, upper wins
]


def fixed_outputs():
    frames = np.arange(FRAMES, dtype=np.float32)[:, None]
    activity = np.full((FRAMES, SEMITONES), 0.05, dtype=np.float32)
    onsets = np.zeros((FRAMES, SEMITONES), dtype=np.float32)
    # Used semitone m reads (frame + m) / 1000 in the activity and (frame + 2m) / 1000 in the
    # onsets, so a record shows which frame and semitone it came from.
    m = np.arange(USED, dtype=np.float32)[None, :]
    activity[:, FIRST_USED:FIRST_USED + USED] = (frames + m) / 1000.0
    onsets[:, FIRST_USED:FIRST_USED + USED] = (frames + 2 * m) / 1000.0
    contour = np.zeros((FRAMES, BINS), dtype=np.float32)
    for m, triple in enumerate(CONTOUR_TRIPLES):
        k = FIRST_USED + m
        contour[:, 3 * k:3 * k + 3] = triple
    return activity, onsets, contour


def crossing_outputs():
    """Semitone k of the eight reads 0.60 + 0.04 k in even frames and 0.88 - 0.04 k in odd ones.
    The runner reports an even number of frames per run, so the records keep alternating."""
    activity, _, contour = fixed_outputs()
    onsets = np.zeros_like(activity)
    k = np.arange(8, dtype=np.float32)[None, :]
    even = (np.arange(FRAMES) % 2 == 0)[:, None]
    activity[:, FIRST_USED + 20:FIRST_USED + 28] = np.where(even, 0.60 + 0.04 * k, 0.88 - 0.04 * k)
    return activity, onsets, contour


def model(input_shape, activity, onsets, contour):
    x = helper.make_tensor_value_info("serving_default_input_2:0", TensorProto.FLOAT, input_shape)
    outputs = [
        helper.make_tensor_value_info("StatefulPartitionedCall:0", TensorProto.FLOAT, [BATCH, FRAMES, BINS]),
        helper.make_tensor_value_info("StatefulPartitionedCall:1", TensorProto.FLOAT, [BATCH, FRAMES, SEMITONES]),
        helper.make_tensor_value_info("StatefulPartitionedCall:2", TensorProto.FLOAT, [BATCH, FRAMES, SEMITONES]),
    ]
    constants = [
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
        numpy_helper.from_array(contour[None], "contour"),
        numpy_helper.from_array(activity[None], "activity"),
        numpy_helper.from_array(onsets[None], "onsets"),
    ]
    nodes = [
        helper.make_node("ReduceSum", ["serving_default_input_2:0"], ["total"], keepdims=0),
        helper.make_node("Mul", ["total", "zero"], ["tie"]),
        helper.make_node("Add", ["tie", "contour"], ["StatefulPartitionedCall:0"]),
        helper.make_node("Add", ["tie", "activity"], ["StatefulPartitionedCall:1"]),
        helper.make_node("Add", ["tie", "onsets"], ["StatefulPartitionedCall:2"]),
    ]
    graph = helper.make_graph(nodes, "fixture", [x], outputs, initializer=constants)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 15)], producer_name="ravenlute-fixtures")
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    activity, onsets, contour = fixed_outputs()
    fixtures = {"fixed": model([BATCH, WINDOW, 1], activity, onsets, contour),
                "crossing": model([BATCH, WINDOW, 1], *crossing_outputs())}

    a = activity.copy()
    a[:, FIRST_USED + 10] = np.nan
    fixtures["nan_used"] = model([BATCH, WINDOW, 1], a, onsets, contour)

    a, o, c = activity.copy(), onsets.copy(), contour.copy()
    a[:, FIRST_USED - 1] = np.nan
    o[:, FIRST_USED + USED] = np.nan
    c[:, 3 * (FIRST_USED + 20)] = np.nan
    fixtures["nan_unused"] = model([BATCH, WINDOW, 1], a, o, c)

    fixtures["wrong_length"] = model([BATCH, WINDOW - 1, 1], activity, onsets, contour)
    fixtures["two_dims"] = model([BATCH, WINDOW], activity, onsets, contour)
    fixtures["four_dims"] = model([BATCH, WINDOW, 1, 1], activity, onsets, contour)

    for name, m in fixtures.items():
        onnx.save(m, os.path.join(out, name + ".onnx"))


if __name__ == "__main__":
    main()
