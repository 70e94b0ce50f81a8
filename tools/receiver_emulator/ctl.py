"""Talks to a running receiver emulator through its control socket, from a shell.

    python3 -m receiver_emulator.ctl STATE_DIR status
    python3 -m receiver_emulator.ctl STATE_DIR set feature=0x100100
    python3 -m receiver_emulator.ctl STATE_DIR PROTOCOL ACTION [key=value ...]

Values are read as JSON where they are JSON (1, true, {"a":1}), else as text, e.g.

    ... mastercontrol push kind=inviteCast value="Teacher"
    ... mastercontrol set cast_mode=2
    ... directcast command command=768

The answer is printed as JSON; the exit status is 1 when it says "ok": false.
"""

import json
import os
import socket
import sys


def value(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def fields(items):
    out = {}
    for item in items:
        key, sep, text = item.partition("=")
        if not sep:
            raise SystemExit("not key=value: %r" % item)
        out[key] = value(text)
    return out


def request(state_dir, message):
    with open(os.path.join(state_dir, "status.json"), encoding="utf-8") as f:
        path = json.load(f).get("control_socket")
    if not path:
        raise SystemExit("the emulator in %s has no control socket (not ready?)" % state_dir)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    with s:
        s.connect(path)
        s.sendall((json.dumps(message) + "\n").encode())
        return json.loads(s.makefile("rb").readline())


def main(argv):
    if len(argv) < 2 or argv[0] in ("-h", "--help"):
        sys.stdout.write(__doc__)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    state_dir, words = argv[0], argv[1:]
    if words[0] == "status":
        message = {"cmd": "status"}
    elif words[0] == "set":
        message = {"cmd": "set", "values": fields(words[1:])}
    elif words[0] == "stop":
        message = {"cmd": "stop"}
    elif len(words) >= 2:
        message = dict(fields(words[2:]), cmd="protocol", protocol=words[0], action=words[1])
    else:
        raise SystemExit("PROTOCOL ACTION needed (see --help)")
    reply = request(state_dir, message)
    json.dump(reply, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")
    return 0 if reply.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
