#!/usr/bin/python3
"""Writes a CLIP ViT-B/32-shaped model pair with random weights for timing, never for quality.

  make_vit.py OUT_DIR TOKENIZER.json

OUT_DIR gets clip-vision.onnx (patches of 32, 12 layers of width 768, output image_embeds),
clip-text.onnx (12 layers of width 512 over input_ids, output text_embeds) and a copy of the
tokenizer as clip-tokenizer.json: the "clip-b32" layout of a models folder.
"""

import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

rng = np.random.default_rng(5)
inits, nodes = [], []
counter = [0]


def name(p):
    counter[0] += 1
    return f"{p}{counter[0]}"


def const(arr, p="w"):
    n = name(p)
    inits.append(numpy_helper.from_array(np.asarray(arr), n))
    return n


def op(kind, inputs, **attrs):
    out = name(kind.lower())
    nodes.append(helper.make_node(kind, inputs, [out], **attrs))
    return out


def weight(*shape):
    return const((rng.standard_normal(shape) * 0.02).astype(np.float32))


def layer_norm(x, width):
    mean = op("ReduceMean", [x], axes=[-1])
    d = op("Sub", [x, mean])
    var = op("ReduceMean", [op("Mul", [d, d])], axes=[-1])
    std = op("Sqrt", [op("Add", [var, const(np.float32(1e-5), "eps")])])
    return op("Add", [op("Mul", [op("Div", [d, std]), const(np.ones(width, np.float32), "g")]),
                      const(np.zeros(width, np.float32), "b")])


def block(x, width, heads):
    hd = width // heads
    h = layer_norm(x, width)
    qkv = op("Add", [op("MatMul", [h, weight(width, 3 * width)]), const(np.zeros(3 * width, np.float32), "b")])
    q, k, v = (name("split") for _ in range(3))
    nodes.append(helper.make_node("Split", [qkv, const(np.array([width] * 3, np.int64), "s")], [q, k, v], axis=-1))
    shape = const(np.array([1, -1, heads, hd], np.int64), "shape")
    q, k, v = (op("Transpose", [op("Reshape", [t, shape])], perm=[0, 2, 1, 3]) for t in (q, k, v))
    att = op("Softmax", [op("Div", [op("MatMul", [q, op("Transpose", [k], perm=[0, 1, 3, 2])]),
                                    const(np.float32(np.sqrt(hd)), "scale")])], axis=-1)
    o = op("Reshape", [op("Transpose", [op("MatMul", [att, v])], perm=[0, 2, 1, 3]),
                       const(np.array([1, -1, width], np.int64), "shape")])
    x = op("Add", [x, op("MatMul", [o, weight(width, width)])])
    h = layer_norm(x, width)
    h = op("MatMul", [h, weight(width, 4 * width)])
    h = op("Mul", [h, op("Sigmoid", [op("Mul", [h, const(np.float32(1.702), "k")])])])
    return op("Add", [x, op("MatMul", [h, weight(4 * width, width)])])


def save(graph_inputs, output, out_name, path):
    nodes[-1].output[0] = out_name
    graph = helper.make_graph(nodes, "bench", graph_inputs,
                              [helper.make_tensor_value_info(out_name, TensorProto.FLOAT, [1, 512])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.save(model, path)


def vision(path):
    inits.clear(), nodes.clear()
    x = op("Conv", ["pixel_values", weight(768, 3, 32, 32)], strides=[32, 32])
    x = op("Transpose", [op("Reshape", [x, const(np.array([1, 768, 49], np.int64), "shape")])], perm=[0, 2, 1])
    x = op("Concat", [weight(1, 1, 768), x], axis=1)
    x = layer_norm(op("Add", [x, weight(1, 50, 768)]), 768)
    for _ in range(12):
        x = block(x, 768, 12)
    cls = layer_norm(op("Gather", [x, const(np.array(0, np.int64), "i")], axis=1), 768)
    op("MatMul", [cls, weight(768, 512)])
    save([helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])], None, "image_embeds", path)


def text(path, vocab):
    inits.clear(), nodes.clear()
    x = op("Gather", [weight(vocab, 512), "input_ids"], axis=0)
    for _ in range(12):
        x = block(x, 512, 8)
    pooled = layer_norm(op("ReduceMean", [x], axes=[1], keepdims=0), 512)
    op("MatMul", [pooled, weight(512, 512)])
    save([helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, None])], None, "text_embeds", path)


def main():
    out, tokenizer = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    import json
    with open(tokenizer, encoding="utf-8") as f:
        vocab = len(json.load(f)["model"]["vocab"]) + 8
    vision(os.path.join(out, "clip-vision.onnx"))
    text(os.path.join(out, "clip-text.onnx"), vocab)
    shutil.copy(tokenizer, os.path.join(out, "clip-tokenizer.json"))


if __name__ == "__main__":
    main()
