#!/usr/bin/python3
"""Prints the CBOR document in the file named by the first argument as JSON, decoded by
cbor2 (an independent CBOR implementation). Exit status 1 when cbor2 rejects the file."""
import json
import sys

import cbor2

with open(sys.argv[1], "rb") as f:
    data = f.read()
try:
    document = cbor2.loads(data)
except Exception as e:  # noqa: BLE001 - any refusal is the answer
    print("cbor2 refused: %s" % e)
    sys.exit(1)
print(json.dumps(document, sort_keys=True))
