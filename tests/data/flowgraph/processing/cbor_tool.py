#!/usr/bin/python3
"""cbor2's view of a processing flowgraph file, or a file written the way other CBOR writers may.

    cbor_tool.py read <file>    prints the decoded document as JSON, then a line
                                "sorted <0|1> float32 <n>": whether every map's keys come in
                                ascending order, and how many node positions are single floats
    cbor_tool.py variant <json file> <file>
                                writes the document with indefinite-length arrays and maps,
                                keys in descending order and every float as a double
"""
import json
import struct
import sys

import cbor2


def keys_sorted(value):
    if isinstance(value, dict):
        keys = list(value.keys())
        return keys == sorted(keys) and all(keys_sorted(v) for v in value.values())
    if isinstance(value, list):
        return all(keys_sorted(v) for v in value)
    return True


def variant(value):
    if isinstance(value, dict):
        items = sorted(value.items(), reverse=True)
        return b"\xbf" + b"".join(variant(k) + variant(v) for k, v in items) + b"\xff"
    if isinstance(value, list):
        return b"\x9f" + b"".join(variant(v) for v in value) + b"\xff"
    if isinstance(value, float):
        return b"\xfb" + struct.pack(">d", value)
    return cbor2.dumps(value)


if sys.argv[1] == "read":
    data = open(sys.argv[2], "rb").read()
    document = cbor2.loads(data)
    print(json.dumps(document))
    singles = data.count(b"\x65pos_x\xfa") + data.count(b"\x65pos_y\xfa")
    print("sorted %d float32 %d" % (keys_sorted(document), singles))
else:
    document = json.load(open(sys.argv[2]))
    open(sys.argv[3], "wb").write(variant(document))
