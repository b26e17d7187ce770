#!/usr/bin/python3
"""Writes face models of the real ones' shapes with random weights, for timing.

  make_face_models.py OUT_DIR

face-find.onnx: a small convolutional detector with the twelve outputs (cls_, obj_, bbox_, kps_ at
strides 8, 16 and 32, one row per cell) and roughly the published detector's cost; six cells
score above 0.7 in every picture, so the prints are timed too. face-print.onnx: a recognizer taking the
112 x 112 crop as "data" and giving a 128-value "fc1".
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

rng = np.random.default_rng(5)


def conv(nodes, inits, x, cin, cout, stride, name, relu=True):
    w = numpy_helper.from_array((rng.standard_normal((cout, cin, 3, 3)) * (1.0 / np.sqrt(9 * cin))).astype(np.float32), name + "_w")
    b = numpy_helper.from_array(np.zeros(cout, np.float32), name + "_b")
    inits += [w, b]
    nodes.append(helper.make_node("Conv", [x, name + "_w", name + "_b"], [name], kernel_shape=[3, 3],
                                  strides=[stride, stride], pads=[1, 1, 1, 1]))
    if not relu:
        return name
    nodes.append(helper.make_node("Relu", [name], [name + "_r"]))
    return name + "_r"


def head(nodes, inits, outputs, x, cin, stride):
    cells = (640 // stride) ** 2
    for kind, per in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
        name = f"{kind}_{stride}"
        y = conv(nodes, inits, x, cin, per, 1, name + "_c", relu=False)
        if kind in ("cls", "obj"):
            # Random weights would score faces everywhere: the head is computed, then a fixed
            # score map with a few faces a picture (as a crowd shot has) is what comes out.
            fixed = np.zeros((1, 1, 640 // stride, 640 // stride), np.float32)
            if kind == "obj":
                fixed[:] = 1
            elif stride == 8:
                for r, c in ((10, 10), (10, 40), (40, 20), (60, 60), (70, 15), (30, 70)):
                    fixed[0, 0, r, c] = 0.9
            zero = numpy_helper.from_array(np.zeros((1, 1, 1, 1), np.float32), name + "_zero")
            inits += [zero, numpy_helper.from_array(fixed, name + "_fixed")]
            nodes.append(helper.make_node("Sigmoid", [y], [name + "_s"]))
            nodes.append(helper.make_node("Mul", [name + "_s", name + "_zero"], [name + "_m"]))
            nodes.append(helper.make_node("Add", [name + "_m", name + "_fixed"], [name + "_a"]))
            y = name + "_a"
        nodes.append(helper.make_node("Transpose", [y], [name + "_t"], perm=[0, 2, 3, 1]))
        shape = numpy_helper.from_array(np.array([1, cells, per], np.int64), name + "_shape")
        inits.append(shape)
        nodes.append(helper.make_node("Reshape", [name + "_t", name + "_shape"], [name]))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, cells, per]))


def save(nodes, inits, inputs, outputs, path):
    model = helper.make_model(helper.make_graph(nodes, os.path.basename(path), inputs, outputs, inits),
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def detector(path):
    nodes, inits, outputs = [], [], []
    x = conv(nodes, inits, "input", 3, 16, 2, "c1")
    x = conv(nodes, inits, x, 16, 32, 2, "c2")
    s8 = conv(nodes, inits, x, 32, 64, 2, "c3")
    s16 = conv(nodes, inits, s8, 64, 64, 2, "c4")
    s32 = conv(nodes, inits, s16, 64, 64, 2, "c5")
    for feat, stride in ((s8, 8), (s16, 16), (s32, 32)):
        head(nodes, inits, outputs, feat, 64, stride)
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])
    save(nodes, inits, [inp], outputs, path)


def recognizer(path):
    nodes, inits = [], []
    x = conv(nodes, inits, "data", 3, 32, 2, "r1")
    x = conv(nodes, inits, x, 32, 64, 2, "r2")
    x = conv(nodes, inits, x, 64, 128, 2, "r3")
    nodes.append(helper.make_node("GlobalAveragePool", [x], ["pooled"]))
    shape = numpy_helper.from_array(np.array([1, 128], np.int64), "fc_shape")
    inits.append(shape)
    nodes.append(helper.make_node("Reshape", ["pooled", "fc_shape"], ["fc1"]))
    inp = helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])
    out = helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [1, 128])
    save(nodes, inits, [inp], [out], path)


if __name__ == "__main__":
    os.makedirs(sys.argv[1], exist_ok=True)
    detector(os.path.join(sys.argv[1], "face-find.onnx"))
    recognizer(os.path.join(sys.argv[1], "face-print.onnx"))
