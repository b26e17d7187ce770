#!/usr/bin/python3
"""Writes the small ONNX models and tokenizer files the on-device AI tests run.

  make_models.py OUT_DIR

OUT_DIR/clip/ holds a working "clip-b32" pair (a picture model that echoes its input tensor, a
text model that averages embedding rows), OUT_DIR/siglip/siglip2-b16/ a working "siglip2-b16"
pair, OUT_DIR/models/ loose models (echo text, broken outputs and inputs), and the tokenizers.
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


def main():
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
    print(f"vocab {vocab}, merges {merges}")


if __name__ == "__main__":
    main()
