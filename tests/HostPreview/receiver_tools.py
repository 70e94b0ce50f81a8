#!/usr/bin/python3
"""Reference values for the built-in receiver's tests, made with Python's own libraries."""
import base64
import binascii
import json
import plistlib
import sys


def padded_b64decode(text):
    return base64.b64decode(text + "=" * (-len(text) % 4))


def main(argv):
    cmd = argv[1]
    if cmd == "b64":
        # base64 (standard, padded) of the hex bytes
        print(base64.b64encode(binascii.unhexlify(argv[2])).decode(), end="")
    elif cmd == "plist-streams":
        # binary plist {"streams": [{"type": N, ...}]} as hex
        stream = {"type": int(argv[2])}
        if len(argv) > 3:
            stream.update(json.loads(argv[3]))
        data = plistlib.dumps({"streams": [stream]}, fmt=plistlib.FMT_BINARY)
        print(data.hex(), end="")
    elif cmd == "plist-decode":
        # hex of a binary plist -> JSON
        value = plistlib.loads(binascii.unhexlify(argv[2]))
        print(json.dumps(value, sort_keys=True), end="")
    elif cmd == "rsa-block":
        # the PKCS#1 type-1 block for challenge (base64), address and hardware address (hex), key size k
        challenge = padded_b64decode(argv[2])
        data = challenge + binascii.unhexlify(argv[3]) + binascii.unhexlify(argv[4])
        k = int(argv[5])
        field = max(len(data), 32)
        block = b"\x00\x01" + b"\xff" * (k - 3 - field) + b"\x00" + data + b"\x00" * (field - len(data))
        assert len(block) == k
        print(block.hex(), end="")
    elif cmd == "b64decode":
        # base64 text (padding optional) -> hex
        print(padded_b64decode(argv[2]).hex(), end="")
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
