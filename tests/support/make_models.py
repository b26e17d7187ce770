#!/usr/bin/python3
"""Writes the small ONNX models and tokenizer files the on-device AI tests run.

  make_models.py OUT_DIR

  make_models.py faces CASES.json OUT_DIR

  make_models.py pack SIZES.json OUT_DIR

OUT_DIR/clip/ holds a working "clip-b32" pair (a picture model that echoes its input tensor, a
text model that averages embedding rows), OUT_DIR/siglip/siglip2-b16/ a working "siglip2-b16"
pair, OUT_DIR/models/ loose models (echo text, broken outputs and inputs), and the tokenizers.
OUT_DIR/faces/ holds the face stand-ins: a detector that finds blue squares, a recognizer that
echoes its input as the print, and broken recognizers. The "faces" form writes one detector of
constant outputs per case of CASES.json and, in OUT_DIR/expected.json, what a plain numpy
transcription of the decoding and of the face crop gives for each case.
The "pack" form writes the five model files of the pack into OUT_DIR, each padded to the size
SIZES.json gives for its name (a doc_string of zeros for a model, spaces after the tokenizer's
JSON), so the program's own table takes them as installed: a picture model that maps mean red
onto one axis, a text model that points every sentence holding "zebra" along it, the blue-square
detector and the echoing print model. Their constants are made by ops, so each is built well
below its size. The zeros are left as a hole: the files take little disk.
Everything is generated from fixed seeds, so two runs write the same bytes.
"""

import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
WIDTH = 8


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="mavikord-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def echo_picture(path, output="image_embeds", input_name="pixel_values"):
    x = helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, 3, 224, 224])
    y = helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, 3, 224, 224])
    node = helper.make_node("Identity", [input_name], [output])
    save(helper.make_graph([node], "echo_picture", [x], [y]), path)


def mean_picture(path, output="image_embeds"):
    """pixel_values -> per-channel means -> a fixed 3 x WIDTH projection."""
    rng = np.random.default_rng(7)
    w = numpy_helper.from_array(rng.standard_normal((3, WIDTH)).astype(np.float32), "w")
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])
    y = helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, WIDTH])
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["m"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["m", "w"], [output]),
    ]
    save(helper.make_graph(nodes, "mean_picture", [x], [y], [w]), path)


def gather_text(path, vocab, output="text_embeds", input_name="input_ids", int_output=False):
    """input_ids -> rows of a fixed table -> their mean over the sequence."""
    rng = np.random.default_rng(11)
    table = numpy_helper.from_array(rng.standard_normal((vocab, WIDTH)).astype(np.float32), "table")
    x = helper.make_tensor_value_info(input_name, TensorProto.INT64, [1, None])
    if int_output:
        y = helper.make_tensor_value_info(output, TensorProto.INT64, [1, None])
        nodes = [helper.make_node("Identity", [input_name], [output])]
        save(helper.make_graph(nodes, "int_text", [x], [y]), path)
        return
    y = helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, WIDTH])
    nodes = [
        helper.make_node("Gather", ["table", input_name], ["rows"], axis=0),
        helper.make_node("ReduceMean", ["rows"], [output], axes=[1], keepdims=0),
    ]
    save(helper.make_graph(nodes, "gather_text", [x], [y], [table]), path)


def echo_text(path, output="text_embeds"):
    x = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, None])
    y = helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, None])
    nodes = [helper.make_node("Cast", ["input_ids"], [output], to=TensorProto.FLOAT)]
    save(helper.make_graph(nodes, "echo_text", [x], [y]), path)


# ---- tokenizers ----

def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}


CORPUS = """
a photo of people a photo of a person a man or a woman people standing or walking a portrait photo
a close-up of a person's face a headshot group photo posing together a crowd children kids playing
a young child a baby wild animal wildlife photography animals in nature the bush elephant lion zebra
giraffe bird birds flying in the sky perched on a branch water lake pet dog cat at home cows grazing
field sheep goats farm horses paddock cattle car on the road truck bus motorcycle train safari vehicle
boat ship at sea sailboat canoe kayak airplane helicopter aircraft runway plane hot air balloon food
plate meal table dish served restaurant flowers plant tree in bloom document page of text screenshot
computer screen diagram chart receipt form letter landscape scenery mountains hills plains wide view
scenic aerial taken from drone high above looking down ground eye city street buildings urban scene
traffic town inside room interior house kitchen bedroom living office beach sand seaside waves river
waterfall ocean forest trees woodland jungle desert dunes dry snow snowy skiing snowboarding covered
underwater below surface fish swimming around coral reef scuba diver sport sports match athlete action
game tennis football baseball wedding party celebration dancing birthday cake candles concert stage
performance musicians meeting business conference presentation sunset sunrise golden light dusk orange
night dark stars macro extreme small detail product plain background studio shot object for sale
packshot picture showing image the quick brown fox jumps over the lazy dog it's they're we've i'm
you'll he'd 2026 12 345 café naïve
""".split()


def train_merges(words, count):
    b2u = bytes_to_unicode()
    freq = {}
    for w in words:
        sym = tuple(b2u[b] for b in w.encode("utf-8"))
        sym = sym[:-1] + (sym[-1] + "</w>",)
        freq[sym] = freq.get(sym, 0) + 1
    merges = []
    while len(merges) < count:
        pairs = {}
        for sym, f in freq.items():
            for a, b in zip(sym, sym[1:]):
                pairs[(a, b)] = pairs.get((a, b), 0) + f
        if not pairs:
            break
        best = max(sorted(pairs), key=lambda p: pairs[p])
        merges.append(best)
        new = {}
        for sym, f in freq.items():
            out, i = [], 0
            while i < len(sym):
                if i + 1 < len(sym) and (sym[i], sym[i + 1]) == best:
                    out.append(sym[i] + sym[i + 1])
                    i += 2
                else:
                    out.append(sym[i])
                    i += 1
            new[tuple(out)] = new.get(tuple(out), 0) + f
        freq = new
    return merges


def clip_tokenizer(path, merge_count, pad_token=False):
    b2u = bytes_to_unicode()
    vocab = {}
    for b in range(256):
        vocab.setdefault(b2u[b], len(vocab))
    for b in range(256):
        vocab.setdefault(b2u[b] + "</w>", len(vocab))
    # Every corpus word again with a few letters changed, so the merges run into the thousands.
    words = CORPUS * 3 + [w[::-1] for w in CORPUS] + [w + w[:2] for w in CORPUS] + [w[1:] + w[0] for w in CORPUS]
    merges = train_merges(words, merge_count)
    for a, b in merges:
        vocab.setdefault(a + b, len(vocab))
    start, end = len(vocab), len(vocab) + 1
    vocab["<|startoftext|>"] = start
    vocab["<|endoftext|>"] = end
    added = [
        {"id": start, "content": "<|startoftext|>", "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": True, "special": True},
        {"id": end, "content": "<|endoftext|>", "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True},
    ]
    if pad_token:
        vocab["<pad>"] = len(vocab)
        added.append({"id": vocab["<pad>"], "content": "<pad>", "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": False, "special": True})
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "NFC"},
            {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "},
            {"type": "Lowercase"},
        ]},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {
                "Regex": "'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"},
             "behavior": "Removed", "invert": True},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False},
        ]},
        "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", end],
                           "cls": ["<|startoftext|>", start], "trim_offsets": False, "add_prefix_space": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<|endoftext|>", "continuing_subword_prefix": "",
                  "end_of_word_suffix": "</w>", "fuse_unk": False, "byte_fallback": False,
                  "vocab": vocab, "merges": [a + " " + b for a, b in merges]},
    }
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)
    return len(vocab), len(merges)


def fallback_tokenizer(path):
    """Metaspace-free byte-fallback BPE: letters and a few merges, every other byte as <0xNN>."""
    vocab = {"<unk>": 0, "<s>": 1, "</s>": 2, "<pad>": 3}
    for b in range(256):
        vocab["<0x%02X>" % b] = len(vocab)
    for c in "\u2581abcdefghijklmnopqrstuvwxyz":
        vocab[c] = len(vocab)
    merges = [("\u2581", "a"), ("h", "o"), ("t", "o"), ("p", "ho"), ("\u2581a", "p"), ("pho", "to")]
    for a, b in merges:
        vocab.setdefault(a + b, len(vocab))
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False, "normalized": False,
             "special": True} for t, i in (("<unk>", 0), ("<s>", 1), ("</s>", 2), ("<pad>", 3))],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Prepend", "prepend": "\u2581"},
            {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"},
        ]},
        "pre_tokenizer": None,
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}}],
                           "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}],
                           "special_tokens": {"<s>": {"id": "<s>", "ids": [1], "tokens": ["<s>"]}}},
        "decoder": None,
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": True,
                  "vocab": vocab, "merges": [[a, b] for a, b in merges]},
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


# ---- face stand-ins ----

STRIDES = (8, 16, 32)
PER_CELL = {"cls": 1, "obj": 1, "bbox": 4, "kps": 10}


def detector_input():
    return helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])


def constant_detector(path, case):
    """Twelve outputs that are the case's constants whatever the picture."""
    lists = {}
    for stride in STRIDES:
        cells = (640 // stride) ** 2
        for kind, per in PER_CELL.items():
            lists[f"{kind}_{stride}"] = np.zeros(cells * per, dtype=np.float32)
    for c in case.get("cells", []):
        i = c["index"]
        for kind, per in PER_CELL.items():
            lists[f"{kind}_{c['stride']}"][i * per:(i + 1) * per] = np.asarray(c[kind], dtype=np.float32).reshape(per)
    for name, length in case.get("short", {}).items():
        lists[name] = lists[name][:length]
    for name in case.get("drop", []):
        del lists[name]
    nodes, outputs = [], []
    for name, values in lists.items():
        nodes.append(helper.make_node("Constant", [], [name], value=numpy_helper.from_array(values, name + "_v")))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [len(values)]))
    save(helper.make_graph(nodes, "constant_detector", [detector_input()], outputs), path)
    return lists


def blue_scores():
    """The nodes, initialisers and output of cls_8: the 8 x 8 mean of plane 0 over 255."""
    nodes = [
        helper.make_node("Slice", ["input", "s0", "s1", "s_axis"], ["plane0"]),
        helper.make_node("AveragePool", ["plane0"], ["pooled"], kernel_shape=[8, 8], strides=[8, 8]),
        helper.make_node("Mul", ["pooled", "inv255"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "flat"], ["cls_8"]),
    ]
    inits = [
        numpy_helper.from_array(np.array([0], np.int64), "s0"),
        numpy_helper.from_array(np.array([1], np.int64), "s1"),
        numpy_helper.from_array(np.array([1], np.int64), "s_axis"),
        numpy_helper.from_array(np.array(1 / 255, np.float32), "inv255"),
        numpy_helper.from_array(np.array([6400], np.int64), "flat"),
    ]
    return nodes, inits, [helper.make_tensor_value_info("cls_8", TensorProto.FLOAT, [6400])]


def blue_detector(path):
    """cls_8 is the 8 x 8 mean of plane 0 over 255; every other cell scores 0. Boxes are 64 pixels."""
    nodes, inits, outputs = blue_scores()
    for stride in STRIDES:
        cells = (640 // stride) ** 2
        for kind, per in PER_CELL.items():
            name = f"{kind}_{stride}"
            if name == "cls_8":
                continue
            v = np.zeros(cells * per, np.float32)
            if kind == "obj":
                v[:] = 1
            if kind == "bbox":
                v.reshape(cells, 4)[:, 2:] = np.log(8)
            nodes.append(helper.make_node("Constant", [], [name], value=numpy_helper.from_array(v, name + "_v")))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [len(v)]))
    save(helper.make_graph(nodes, "blue_detector", [detector_input()], outputs, inits), path)


def echo_recognizer(path, output="fc1", int_output=False):
    x = helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])
    nodes = [helper.make_node("Reshape", ["data", "shape"], ["flat" if int_output else output])]
    if int_output:
        nodes.append(helper.make_node("Cast", ["flat"], [output], to=TensorProto.INT64))
    y = helper.make_tensor_value_info(output, TensorProto.INT64 if int_output else TensorProto.FLOAT, [1, 37632])
    shape = numpy_helper.from_array(np.array([1, 37632], np.int64), "shape")
    save(helper.make_graph(nodes, "echo_recognizer", [x], [y], [shape]), path)


def face_models(out):
    echo_recognizer(os.path.join(out, "echo", "face-print.onnx"))
    echo_recognizer(os.path.join(out, "no-fc1", "face-print.onnx"), output="embedding")
    echo_recognizer(os.path.join(out, "int-fc1", "face-print.onnx"), int_output=True)
    blue_detector(os.path.join(out, "blue", "face-find.onnx"))


def decode(lists, width, height):
    """The detection's decoding, suppression and mapping, step by step in 32-bit floats."""
    f = np.float32
    s = f(640) / f(max(width, height))
    cands = []
    for stride in STRIDES:
        cols, st = 640 // stride, f(stride)
        cls, obj = lists[f"cls_{stride}"], lists[f"obj_{stride}"]
        box, kps = lists[f"bbox_{stride}"], lists[f"kps_{stride}"]
        for i in range(min(len(cls), len(obj))):
            score = np.sqrt(f(min(max(cls[i], f(0)), f(1))) * f(min(max(obj[i], f(0)), f(1))))
            if score < f(0.7):
                continue
            row, col = f(i // cols), f(i % cols)
            cx, cy = (box[4 * i] + col) * st, (box[4 * i + 1] + row) * st
            w, h = np.exp(box[4 * i + 2]) * st, np.exp(box[4 * i + 3]) * st
            lm = [((kps[10 * i + 2 * k] + col) * st, (kps[10 * i + 2 * k + 1] + row) * st) for k in range(5)]
            cands.append((cx - w * f(0.5), cy - h * f(0.5), w, h, score, lm))
    cands.sort(key=lambda c: -c[4])  # Python's sort is stable
    kept = []
    for c in cands:
        drop = False
        for a in kept:
            ow = max(f(0), min(c[0] + c[2], a[0] + a[2]) - max(c[0], a[0]))
            oh = max(f(0), min(c[1] + c[3], a[1] + a[3]) - max(c[1], a[1]))
            inter = ow * oh
            union = c[2] * c[3] + a[2] * a[3] - inter
            if union > 0 and inter / union >= f(0.3):
                drop = True
                break
        if not drop:
            kept.append(c)
    W, H = f(width), f(height)
    faces = []
    for x, y, w, h, score, lm in kept:
        if w / s < f(20):
            continue
        clamp = lambda v: float(min(max(v, f(0)), f(1)))
        faces.append({"x": clamp(x / s / W), "y": clamp(y / s / H), "w": float(min(w / s / W, f(1))),
                      "h": float(min(h / s / H, f(1))), "score": float(score),
                      "landmarks": [[clamp(px / s / W), clamp(py / s / H)] for px, py in lm]})
    faces.sort(key=lambda g: -(f(g["w"]) * f(g["h"])))
    return faces


TEMPLATE = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366], [41.5493, 92.3655],
                     [70.7299, 92.2041]], dtype=np.float32)
TEMPLATE_MEAN = np.array([56.02616, 71.90078], dtype=np.float32)


def warp(pixels, width, height, landmarks):
    """The face crop in planes red, green, blue, from the transform fitted to the template."""
    f = np.float32
    W, H = f(width), f(height)
    pts = [(f(x) * W, f(y) * H) for x, y in landmarks]
    mx = f(0)
    my = f(0)
    for x, y in pts:
        mx += x
        my += y
    mx /= f(5)
    my /= f(5)
    tc = TEMPLATE - TEMPLATE_MEAN
    m = sa = sb = f(0)
    for (x, y), (X, Y) in zip(pts, tc):
        x, y = x - mx, y - my
        m += x * x + y * y
        sa += x * X + y * Y
        sb += x * Y - y * X
    if m < f(1e-9):
        a, b, tx, ty = f(1), f(0), f(0), f(0)
    else:
        a, b = sa / m, sb / m
        tx = TEMPLATE_MEAN[0] - (a * mx - b * my)
        ty = TEMPLATE_MEAN[1] - (b * mx + a * my)
    den = a * a + b * b
    img = pixels.reshape(height, width, 3).astype(np.float32)
    crop = np.zeros((3, 112, 112), np.float32)
    for j in range(112):
        for i in range(112):
            dx, dy = f(i) - tx, f(j) - ty
            x = (a * dx + b * dy) / den
            y = (a * dy - b * dx) / den
            if not (0 <= x < W - 1 and 0 <= y < H - 1):
                continue
            x0, y0 = np.floor(x), np.floor(y)
            fx, fy = x - x0, y - y0
            x0, y0 = int(x0), int(y0)
            for c in range(3):
                crop[c, j, i] = (img[y0, x0, c] * (1 - fx) * (1 - fy) + img[y0, x0 + 1, c] * fx * (1 - fy) +
                                 img[y0 + 1, x0, c] * (1 - fx) * fy + img[y0 + 1, x0 + 1, c] * fx * fy)
    return crop


def face_cases(cases_path, out):
    with open(cases_path, encoding="utf-8") as f:
        cases = json.load(f)
    expected = {"detectors": {}, "warps": {}}
    for case in cases.get("detectors", []):
        lists = constant_detector(os.path.join(out, case["name"], "face-find.onnx"), case)
        if not case.get("drop") and not case.get("short"):
            expected["detectors"][case["name"]] = decode(lists, case["width"], case["height"])
    for case in cases.get("warps", []):
        pixels = np.fromfile(case["pixels"], dtype=np.uint8)
        expected["warps"][case["name"]] = warp(pixels, case["width"], case["height"], case["landmarks"]).ravel().tolist()
    with open(os.path.join(out, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f)


# ---- the whole pack at the table's sizes ----

def made(name, value, dims, dtype=np.float32):
    """A tensor of `dims` filled with `value`, made by ConstantOfShape, not stored."""
    shape = numpy_helper.from_array(np.array(dims, np.int64), name + "_dims")
    fill = numpy_helper.from_array(np.array([value], dtype), name + "_fill")
    return helper.make_node("ConstantOfShape", [name + "_dims"], [name], value=fill), shape


# Each cell's five points in cells from its corner: eyes, nose, mouth corners.
LANDMARKS = [-1.5, -1.0, 1.5, -1.0, 0.0, 0.0, -1.0, 1.5, 1.0, 1.5]


def made_blue_detector(path):
    """blue_detector's outputs with its constant lists made by ops, and landmarks of a face."""
    nodes, inits, outputs = blue_scores()
    for stride in STRIDES:
        cells = (640 // stride) ** 2
        for kind, per in PER_CELL.items():
            name = f"{kind}_{stride}"
            if name == "cls_8":
                continue
            if kind == "bbox":
                # Each cell's box is 0, 0, log 8, log 8: two halves side by side, then flattened.
                for half, value in (("lo", 0.0), ("hi", float(np.log(8)))):
                    node, dims = made(f"{name}_{half}", value, [cells, 2])
                    nodes.append(node)
                    inits.append(dims)
                nodes.append(helper.make_node("Concat", [f"{name}_lo", f"{name}_hi"], [name + "_cells"], axis=1))
                inits.append(numpy_helper.from_array(np.array([cells * 4], np.int64), name + "_flat"))
                nodes.append(helper.make_node("Reshape", [name + "_cells", name + "_flat"], [name]))
            elif kind == "kps":
                # Eyes apart above the nose and a mouth below, so a found square reads as a clear face.
                inits.append(numpy_helper.from_array(np.array([LANDMARKS], np.float32), name + "_one"))
                inits.append(numpy_helper.from_array(np.array([cells, 10], np.int64), name + "_dims"))
                inits.append(numpy_helper.from_array(np.array([cells * 10], np.int64), name + "_flat"))
                nodes.append(helper.make_node("Expand", [name + "_one", name + "_dims"], [name + "_cells"]))
                nodes.append(helper.make_node("Reshape", [name + "_cells", name + "_flat"], [name]))
            else:
                node, dims = made(name, 1.0 if kind == "obj" else 0.0, [cells * per])
                nodes.append(node)
                inits.append(dims)
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [cells * per]))
    save(helper.make_graph(nodes, "blue_detector", [detector_input()], outputs, inits), path)


def red_picture(path):
    """pixel_values -> per-channel means -> red on axis 0, a constant 1 on axis 7."""
    w = np.zeros((3, WIDTH), np.float32)
    w[0, 0] = 1
    c = np.zeros((WIDTH,), np.float32)
    c[WIDTH - 1] = 1
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])
    y = helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, [1, WIDTH])
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["m"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["m", "w"], ["p"]),
        helper.make_node("Add", ["p", "c"], ["image_embeds"]),
    ]
    save(helper.make_graph(nodes, "red_picture", [x], [y], [numpy_helper.from_array(w, "w"),
                                                          numpy_helper.from_array(c, "c")]), path)


def zebra_text(path, zebra):
    """Axis 0 for a sentence holding token `zebra`, axis 7 for any other."""
    on = np.zeros((1, WIDTH), np.float32)
    on[0, 0] = 1
    off = np.zeros((1, WIDTH), np.float32)
    off[0, WIDTH - 1] = 1
    x = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, None])
    y = helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, [1, WIDTH])
    nodes = [
        helper.make_node("Equal", ["input_ids", "zebra"], ["is"]),
        helper.make_node("Cast", ["is"], ["isf"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["isf"], ["hit"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["one", "hit"], ["miss"]),
        helper.make_node("MatMul", ["hit", "on"], ["a"]),
        helper.make_node("MatMul", ["miss", "off"], ["b"]),
        helper.make_node("Add", ["a", "b"], ["text_embeds"]),
    ]
    inits = [numpy_helper.from_array(np.array(zebra, np.int64), "zebra"),
             numpy_helper.from_array(np.ones((1, 1), np.float32), "one"),
             numpy_helper.from_array(on, "on"), numpy_helper.from_array(off, "off")]
    save(helper.make_graph(nodes, "zebra_text", [x], [y], inits), path)


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def pad_model(path, size):
    """Appends a doc_string (field 6) of zeros so the file is exactly `size` bytes."""
    with open(path, "rb") as f:
        base = f.read()
    for width in range(1, 11):
        length = size - len(base) - 1 - width
        if length >= 0 and len(varint(length)) == width:
            break
    else:
        raise SystemExit(f"{path}: {len(base)} bytes don't fit in {size}")
    with open(path, "wb") as f:
        f.write(base + b"\x32" + varint(length))
        f.truncate(size)


def pack(sizes_path, out):
    with open(sizes_path, encoding="utf-8") as f:
        sizes = json.load(f)
    os.makedirs(out, exist_ok=True)
    tok = os.path.join(out, "clip-tokenizer.json")
    clip_tokenizer(tok, 3000)
    with open(tok, encoding="utf-8") as f:
        zebra = json.load(f)["model"]["vocab"]["zebra</w>"]
    red_picture(os.path.join(out, "clip-vision.onnx"))
    zebra_text(os.path.join(out, "clip-text.onnx"), zebra)
    made_blue_detector(os.path.join(out, "face-find.onnx"))
    echo_recognizer(os.path.join(out, "face-print.onnx"))
    for name in ("clip-vision.onnx", "clip-text.onnx", "face-find.onnx", "face-print.onnx"):
        pad_model(os.path.join(out, name), sizes[name])
    with open(tok, "ab") as f:
        f.write(b" " * (sizes["clip-tokenizer.json"] - f.tell()))
    for name, size in sizes.items():
        if os.path.getsize(os.path.join(out, name)) != size:
            raise SystemExit(f"{name} isn't {size} bytes")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "faces":
        face_cases(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) == 4 and sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3])
        return
    out = sys.argv[1]
    vocab, merges = clip_tokenizer(os.path.join(out, "clip", "clip-tokenizer.json"), 3000)
    echo_picture(os.path.join(out, "clip", "clip-vision.onnx"))
    gather_text(os.path.join(out, "clip", "clip-text.onnx"), vocab)
    sig = os.path.join(out, "siglip", "siglip2-b16")
    clip_tokenizer(os.path.join(sig, "tokenizer.json"), 3000, pad_token=True)
    echo_picture(os.path.join(sig, "vision.onnx"), output="pooler_output")
    echo_text(os.path.join(sig, "text.onnx"), output="pooler_output")
    models = os.path.join(out, "models")
    mean_picture(os.path.join(models, "mean-picture.onnx"))
    echo_text(os.path.join(models, "echo-text.onnx"))
    gather_text(os.path.join(models, "no-output.onnx"), vocab, output="other")
    gather_text(os.path.join(models, "int-output.onnx"), vocab, int_output=True)
    echo_picture(os.path.join(models, "misnamed-input.onnx"), input_name="pixels")
    with open(os.path.join(models, "not-a-model.onnx"), "w") as f:
        f.write("not a model\n")
    fallback_tokenizer(os.path.join(out, "fallback-tokenizer.json"))
    face_models(os.path.join(out, "faces"))
    print(f"vocab {vocab}, merges {merges}")


if __name__ == "__main__":
    main()
