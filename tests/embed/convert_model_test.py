"""tools/convert-embed-model.py on a tiny model in the published layout: a safetensors file with
float32, float16 and bfloat16 tensors, config.json and a Unigram tokenizer.json. The converted
folder is run by velmor-embed and checked against a plain double-precision forward pass.

Usage: convert_model_test.py --tool build/bin/velmor-embed --converter tools/convert-embed-model.py --work DIR
"""

import argparse
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys

DIM, LAYERS, HEADS, INTER, POSITIONS, TYPES = 384, 1, 4, 32, 256, 2
PIECES = [["<s>", 0.0], ["<pad>", 0.0], ["</s>", 0.0], ["<unk>", 0.0], ["\u2581", -3.0],
          ["\u2581river", -5.0], ["\u2581stone", -5.5], ["\u2581gar", -7.0], ["den", -6.0], ["a", -8.0],
          ["b\tc", -8.0], ["line\nbreak", -9.0], ["\u2581tail", -5.0]]
VOCAB = 16  # rows of the token table: more than the pieces, as in the published model


def bf16(x):
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    return bits >> 16  # truncation: the reference reads it back the same way


def make_tensors(rng):
    tensors = {}

    def t(name, shape, dtype, base=0.0, spread=0.08):
        n = 1
        for d in shape:
            n *= d
        tensors[name] = (shape, dtype, [base + spread * (2 * rng.random() - 1) for _ in range(n)])

    t("embeddings.word_embeddings.weight", [VOCAB, DIM], "F16", spread=1.0)
    t("embeddings.position_embeddings.weight", [POSITIONS, DIM], "F32", spread=1.0)
    t("embeddings.token_type_embeddings.weight", [TYPES, DIM], "BF16", spread=1.0)
    t("embeddings.LayerNorm.gamma", [DIM], "F32", 1.0, 0.1)  # the older name
    t("embeddings.LayerNorm.beta", [DIM], "F32", 0.0, 0.1)
    p = "encoder.layer.0."
    for m in ("query", "key", "value"):
        t(p + "attention.self.%s.weight" % m, [DIM, DIM], "BF16" if m == "key" else "F32")
        t(p + "attention.self.%s.bias" % m, [DIM], "F32")
    t(p + "attention.output.dense.weight", [DIM, DIM], "F16")
    t(p + "attention.output.dense.bias", [DIM], "F32")
    t(p + "attention.output.LayerNorm.weight", [DIM], "F32", 1.0, 0.1)
    t(p + "attention.output.LayerNorm.bias", [DIM], "F32", 0.0, 0.1)
    t(p + "intermediate.dense.weight", [INTER, DIM], "F32")
    t(p + "intermediate.dense.bias", [INTER], "F32")
    t(p + "output.dense.weight", [DIM, INTER], "F32")
    t(p + "output.dense.bias", [DIM], "F32")
    t(p + "output.LayerNorm.weight", [DIM], "F32", 1.0, 0.1)
    t(p + "output.LayerNorm.bias", [DIM], "F32", 0.0, 0.1)
    t("pooler.dense.weight", [DIM, DIM], "F32")  # present in the published file, not used
    return tensors


def write_safetensors(path, tensors):
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    read_back = {}
    for name, (shape, dtype, values) in tensors.items():
        if dtype == "F32":
            raw = struct.pack("<%df" % len(values), *values)
            back = list(struct.unpack("<%df" % len(values), raw))
        elif dtype == "F16":
            raw = struct.pack("<%de" % len(values), *values)
            back = list(struct.unpack("<%de" % len(values), raw))
        else:
            halves = [bf16(v) for v in values]
            raw = struct.pack("<%dH" % len(halves), *halves)
            back = [struct.unpack("<f", struct.pack("<I", h << 16))[0] for h in halves]
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
        read_back[name.replace("gamma", "weight").replace("beta", "bias")] = back
    head = json.dumps(header).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(head)) + head + b"".join(blobs))
    return read_back


def reference(w, ids):
    """The encoder in double precision: embeddings, one post-LayerNorm layer, mean pooling, unit length."""
    T, H, dh = len(ids), DIM, DIM // HEADS

    def norm(x, g, b):
        mean = sum(x) / len(x)
        var = sum((v - mean) ** 2 for v in x) / len(x)
        return [(v - mean) / math.sqrt(var + 1e-12) * g[i] + b[i] for i, v in enumerate(x)]

    def lin(x, W, b, out, inn):
        return [[b[o] + sum(W[o * inn + i] * row[i] for i in range(inn)) for o in range(out)] for row in x]

    E = "embeddings."
    x = [norm([w[E + "word_embeddings.weight"][ids[t] * H + i] + w[E + "position_embeddings.weight"][t * H + i]
               + w[E + "token_type_embeddings.weight"][i] for i in range(H)],
              w[E + "LayerNorm.weight"], w[E + "LayerNorm.bias"]) for t in range(T)]
    p = "encoder.layer.0."
    q = lin(x, w[p + "attention.self.query.weight"], w[p + "attention.self.query.bias"], H, H)
    k = lin(x, w[p + "attention.self.key.weight"], w[p + "attention.self.key.bias"], H, H)
    v = lin(x, w[p + "attention.self.value.weight"], w[p + "attention.self.value.bias"], H, H)
    ctx = [[0.0] * H for _ in range(T)]
    for h in range(HEADS):
        for t in range(T):
            s = [sum(q[t][h * dh + j] * k[u][h * dh + j] for j in range(dh)) / math.sqrt(dh) for u in range(T)]
            top = max(s)
            e = [math.exp(a - top) for a in s]
            z = sum(e)
            for u in range(T):
                for j in range(dh):
                    ctx[t][h * dh + j] += e[u] / z * v[u][h * dh + j]
    a = lin(ctx, w[p + "attention.output.dense.weight"], w[p + "attention.output.dense.bias"], H, H)
    x = [norm([x[t][i] + a[t][i] for i in range(H)], w[p + "attention.output.LayerNorm.weight"],
              w[p + "attention.output.LayerNorm.bias"]) for t in range(T)]
    mid = lin(x, w[p + "intermediate.dense.weight"], w[p + "intermediate.dense.bias"], INTER, H)
    mid = [[0.5 * m * (1 + math.erf(m / math.sqrt(2))) for m in row] for row in mid]
    o = lin(mid, w[p + "output.dense.weight"], w[p + "output.dense.bias"], H, INTER)
    x = [norm([x[t][i] + o[t][i] for i in range(H)], w[p + "output.LayerNorm.weight"],
              w[p + "output.LayerNorm.bias"]) for t in range(T)]
    pooled = [sum(x[t][i] for t in range(T)) / T for i in range(H)]
    n = math.sqrt(sum(c * c for c in pooled))
    return [c / n for c in pooled]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--converter", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    src, dest = os.path.join(a.work, "published"), os.path.join(a.work, "model")
    os.makedirs(src)
    weights = write_safetensors(os.path.join(src, "model.safetensors"), make_tensors(random.Random(3)))
    with open(os.path.join(src, "config.json"), "w") as f:
        json.dump({"model_type": "bert", "num_attention_heads": HEADS, "layer_norm_eps": 1e-12, "hidden_act": "gelu"}, f)
    with open(os.path.join(src, "tokenizer.json"), "w") as f:
        json.dump({"model": {"type": "Unigram", "unk_id": 3, "vocab": PIECES}}, f)
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL:", what, flush=True)

    run = subprocess.run([sys.executable, a.converter, src, dest], capture_output=True, text=True)
    check(run.returncode == 0, "converter: %s" % run.stderr)
    with open(os.path.join(dest, "vocab.tsv"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    check(lines[5] == "\u2581river\t-5.0" and lines[10] == "b\tc\t-8.0" and lines[11] == "" and
          lines[12] == "\u2581tail\t-5.0", "vocab.tsv lines: %r" % lines[:13])
    env = {"PATH": "/usr/bin:/bin", "VELMOR_EMBED_MODEL": dest, "VELMOR_EMBED_CACHE": os.path.join(a.work, "c")}
    text = "passage: river garden tail"
    tok = subprocess.run([a.tool, "tokenize"], input=json.dumps(text) + "\n", capture_output=True, text=True, env=env)
    ids = json.loads(tok.stdout)
    check(ids[0] == 0 and ids[-1] == 2 and 5 in ids and 12 in ids, "token ids %s" % ids)
    emb = subprocess.run([a.tool, "embed"], input=json.dumps(text) + "\n", capture_output=True, text=True, env=env)
    check(emb.returncode == 0, "embed: %s" % emb.stderr)
    got = json.loads(emb.stdout)
    want = reference(weights, ids)
    worst = max(abs(g - w) for g, w in zip(got, want))
    print("largest difference against the reference: %.2e" % worst)
    check(len(got) == DIM and worst < 2e-5, "embedding differs by %.2e" % worst)
    route = subprocess.run([a.tool, "route"], input='{"text":"river"}\n', capture_output=True, text=True, env=env)
    check(route.stdout == '{"door":"turn","confidence":0.5}\n', "the neutral head: %r %s" % (route.stdout, route.stderr))

    # A file cut short, and a tensor left out, are refused with a reason.
    with open(os.path.join(src, "model.safetensors"), "rb") as f:
        data = f.read()
    with open(os.path.join(src, "model.safetensors"), "wb") as f:
        f.write(data[: len(data) // 2])
    cut = subprocess.run([sys.executable, a.converter, src, os.path.join(a.work, "cut")], capture_output=True, text=True)
    check(cut.returncode == 2 and "outside the file" in cut.stderr, "cut file: %s" % cut.stderr)
    tensors = make_tensors(random.Random(3))
    del tensors["encoder.layer.0.output.dense.bias"]
    write_safetensors(os.path.join(src, "model.safetensors"), tensors)
    missing = subprocess.run([sys.executable, a.converter, src, os.path.join(a.work, "missing")],
                             capture_output=True, text=True)
    check(missing.returncode == 2 and "encoder.layer.0.output.dense.bias" in missing.stderr,
          "missing tensor: %s" % missing.stderr)
    print("%d failure(s)" % len(failures) if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
