#!/usr/bin/env python3
"""Turns the published multilingual-e5-small files into the model folder velmor-embed reads.

    python3 tools/convert-embed-model.py SOURCE_FOLDER MODEL_FOLDER [--router-head FILE]

SOURCE_FOLDER holds the model's published files: model.safetensors, config.json and
tokenizer.json (the Unigram vocabulary). MODEL_FOLDER receives:

  e5-small.weights  the encoder in velmor-embed's weight-file layout (embed/EncoderFile.h)
  vocab.tsv         one "piece<TAB>score" line per token id
  router.json       the door head: copied from --router-head (a JSON object with "weights",
                    DIM + 1 numbers, and "threshold"), else a neutral head that sends every
                    typed message to "turn"

Python 3 standard library only; float32, float16 and bfloat16 tensors are read. Nothing is
downloaded: fetch the source files yourself (for example from the model's page on Hugging Face).
"""

import argparse
import array
import json
import os
import struct
import sys

DIM = 384
MAGIC = b"VLMRENC1"
VERSION = 1
HEADER_BYTES = 64
CHUNK = 1 << 20
PREFIXES = ("", "bert.", "model.", "encoder_model.")


class ConvertError(Exception):
    pass


class SafeTensors:
    """A safetensors file: an 8-byte little-endian header length, a JSON header, raw tensors."""

    def __init__(self, path):
        self.path = path
        self.f = open(path, "rb")
        size = os.fstat(self.f.fileno()).st_size
        raw = self.f.read(8)
        if len(raw) != 8:
            raise ConvertError("%s is not a safetensors file" % path)
        (n,) = struct.unpack("<Q", raw)
        if n > size - 8 or n > 100 << 20:
            raise ConvertError("%s has a header longer than the file" % path)
        self.header = json.loads(self.f.read(n).decode("utf-8"))
        self.header.pop("__metadata__", None)
        self.base = 8 + n
        self.size = size
        for name, t in self.header.items():
            start, end = t["data_offsets"]
            if not (0 <= start <= end and self.base + end <= size):
                raise ConvertError("%s: tensor %s lies outside the file" % (path, name))

    def find(self, *names):
        for name in names:
            for prefix in PREFIXES:
                if prefix + name in self.header:
                    return prefix + name
        return None

    def shape(self, name):
        return self.header[name]["shape"]

    def write_float32(self, name, out, expect):
        """Appends the tensor as little-endian float32 to out, checking its shape."""
        t = self.header[name]
        if list(t["shape"]) != list(expect):
            raise ConvertError("%s has shape %s, expected %s" % (name, t["shape"], expect))
        dtype = t["dtype"]
        width = {"F32": 4, "F16": 2, "BF16": 2}.get(dtype)
        if width is None:
            raise ConvertError("%s is %s; only F32, F16 and BF16 are read" % (name, dtype))
        start, end = t["data_offsets"]
        count = 1
        for d in expect:
            count *= d
        if end - start != count * width:
            raise ConvertError("%s holds %d bytes, expected %d" % (name, end - start, count * width))
        self.f.seek(self.base + start)
        left = count
        while left:
            n = min(left, CHUNK)
            raw = self.f.read(n * width)
            if dtype == "F32":
                values = array.array("f")
                values.frombytes(raw)
            elif dtype == "F16":
                values = array.array("f", struct.unpack("<%de" % n, raw))
            else:
                halves = array.array("H")
                halves.frombytes(raw)
                values = array.array("f")
                values.frombytes(array.array("I", (h << 16 for h in halves)).tobytes())
            out.write(values.tobytes())
            left -= n


def layer_names(i):
    p = "encoder.layer.%d." % i
    return [
        (p + "attention.self.query.weight", "hh"), (p + "attention.self.query.bias", "h"),
        (p + "attention.self.key.weight", "hh"), (p + "attention.self.key.bias", "h"),
        (p + "attention.self.value.weight", "hh"), (p + "attention.self.value.bias", "h"),
        (p + "attention.output.dense.weight", "hh"), (p + "attention.output.dense.bias", "h"),
        (p + "attention.output.LayerNorm.weight", "h"), (p + "attention.output.LayerNorm.bias", "h"),
        (p + "intermediate.dense.weight", "ih"), (p + "intermediate.dense.bias", "i"),
        (p + "output.dense.weight", "hi"), (p + "output.dense.bias", "h"),
        (p + "output.LayerNorm.weight", "h"), (p + "output.LayerNorm.bias", "h"),
    ]


def aliases(name):
    # Older checkpoints name LayerNorm parameters gamma and beta.
    return [name, name.replace("LayerNorm.weight", "LayerNorm.gamma").replace("LayerNorm.bias", "LayerNorm.beta")]


def convert_weights(source, dest):
    st = SafeTensors(os.path.join(source, "model.safetensors"))
    config = {}
    config_path = os.path.join(source, "config.json")
    if os.path.exists(config_path):
        with open(config_path, encoding="utf-8") as f:
            config = json.load(f)
    word = st.find("embeddings.word_embeddings.weight")
    if not word:
        raise ConvertError("model.safetensors has no embeddings.word_embeddings.weight")
    vocab, hidden = st.shape(word)
    positions = st.shape(st.find("embeddings.position_embeddings.weight"))[0]
    types = st.shape(st.find("embeddings.token_type_embeddings.weight"))[0]
    layers = 0
    while st.find("encoder.layer.%d.attention.self.query.weight" % layers):
        layers += 1
    inter = st.shape(st.find("encoder.layer.0.intermediate.dense.weight"))[0] if layers else 1
    heads = int(config.get("num_attention_heads", 12))
    eps = float(config.get("layer_norm_eps", 1e-12))
    act = config.get("hidden_act", "gelu")
    if act != "gelu":
        raise ConvertError("the model's activation is %s; velmor-embed runs gelu" % act)
    if config.get("position_embedding_type", "absolute") != "absolute":
        raise ConvertError("only absolute position embeddings are supported")
    if hidden < DIM or hidden % heads:
        raise ConvertError("a hidden width of %d with %d heads cannot give %d dimensions" % (hidden, heads, DIM))
    if positions < 256:
        raise ConvertError("the model has %d positions; 256 are needed" % positions)
    dims = {"h": hidden, "i": inter}
    tmp = dest + ".part"
    with open(tmp, "wb") as out:
        head = MAGIC + struct.pack("<8If", VERSION, vocab, hidden, layers, heads, inter, positions, types, eps)
        out.write(head + b"\0" * (HEADER_BYTES - len(head)))
        for name, shape in [("embeddings.word_embeddings.weight", (vocab, hidden)),
                            ("embeddings.position_embeddings.weight", (positions, hidden)),
                            ("embeddings.token_type_embeddings.weight", (types, hidden)),
                            ("embeddings.LayerNorm.weight", (hidden,)), ("embeddings.LayerNorm.bias", (hidden,))]:
            found = st.find(*aliases(name))
            if not found:
                raise ConvertError("model.safetensors has no " + name)
            st.write_float32(found, out, shape)
        for i in range(layers):
            for name, shape in layer_names(i):
                found = st.find(*aliases(name))
                if not found:
                    raise ConvertError("model.safetensors has no " + name)
                st.write_float32(found, out, [dims[c] for c in shape])
        out.flush()
        os.fsync(out.fileno())
    os.replace(tmp, dest)
    return {"vocab": vocab, "hidden": hidden, "layers": layers, "heads": heads, "intermediate": inter}


def convert_vocab(source, dest):
    with open(os.path.join(source, "tokenizer.json"), encoding="utf-8") as f:
        model = json.load(f).get("model", {})
    if model.get("type") != "Unigram" or not isinstance(model.get("vocab"), list):
        raise ConvertError("tokenizer.json holds no Unigram vocabulary")
    lines = []
    skipped = 0
    for entry in model["vocab"]:
        piece, score = entry[0], float(entry[1])
        if "\n" in piece:
            lines.append("")  # keeps every later id on its own line number
            skipped += 1
        else:
            lines.append("%s\t%r" % (piece, score))
    with open(dest, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return len(lines), skipped


def write_router(dest, head_path):
    if head_path:
        with open(head_path, encoding="utf-8") as f:
            head = json.load(f)
        w, t = head.get("weights"), head.get("threshold")
        if not (isinstance(w, list) and len(w) == DIM + 1 and all(isinstance(x, (int, float)) for x in w)
                and isinstance(t, (int, float)) and 0 < t < 1):
            raise ConvertError("%s is not a head of %d weights and a threshold between 0 and 1" % (head_path, DIM + 1))
    else:
        head = {"weights": [0.0] * DIM + [0.5], "threshold": 0.5,
                "note": "neutral head: every typed message goes to turn"}
    with open(dest, "w", encoding="utf-8") as f:
        json.dump(head, f)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("source")
    ap.add_argument("dest")
    ap.add_argument("--router-head")
    a = ap.parse_args(argv)
    try:
        if sys.byteorder != "little":
            raise ConvertError("run the converter on a little-endian machine")
        os.makedirs(a.dest, exist_ok=True)
        shape = convert_weights(a.source, os.path.join(a.dest, "e5-small.weights"))
        count, skipped = convert_vocab(a.source, os.path.join(a.dest, "vocab.tsv"))
        if count > shape["vocab"]:
            raise ConvertError("the vocabulary has %d pieces but the model only %d rows" % (count, shape["vocab"]))
        write_router(os.path.join(a.dest, "router.json"), a.router_head)
    except (ConvertError, OSError, ValueError, KeyError) as e:
        print("convert-embed-model: %s" % e, file=sys.stderr)
        return 2
    print("converted: %d layers, %d wide, %d pieces%s" % (
        shape["layers"], shape["hidden"], count, ", %d pieces with a line break left out" % skipped if skipped else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
