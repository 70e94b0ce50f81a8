#!/usr/bin/env python3
"""The platform boundary: only src/Platform includes the Linux libraries' headers, and the Platform
headers others include pull none of them in. Lists every include that crosses it; exits 1 when one
is not in the allowed list (file and library, one a line, each with its reason).

usage: platform_boundary.py SRC_DIR ALLOWED_FILE
"""
import os
import re
import sys

# Library name -> include targets that belong to it.
LIBRARIES = {
    "X11": r"X11/|xcb/|xkbcommon/",
    "PulseAudio": r"pulse/",
    "D-Bus": r"QtDBus|QDBus|dbus/",
    "FFmpeg": r"libavcodec/|libavformat/|libavutil/|libswscale/|libswresample/",
    "x264": r"x264",
    "Asio": r"asio\.hpp|asio/",
    "SQLite": r"sqlite3",
    "spdlog": r"spdlog/",
    "httplib": r"httplib",
    "libplist": r"plist/",
    "fdk-aac": r"fdk-aac/",
    "Avahi": r"avahi-",
    "libyuv": r"libyuv",
    "OpenSSL": r"openssl/",
}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE = (".h", ".hpp", ".cpp", ".c", ".cc")


def library_of(target):
    for name, pattern in LIBRARIES.items():
        if re.match(pattern, target):
            return name
    return None


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def main(src, allowed_file):
    allowed = {}
    with open(allowed_file, encoding="utf-8") as f:
        for line in f:
            entry = line.split("#", 1)[0].split()
            if len(entry) >= 2:
                allowed[(entry[0], " ".join(entry[1:]))] = False

    files = []
    for root, dirs, names in os.walk(src):
        dirs.sort()
        for n in sorted(names):
            if n.endswith(SOURCE):
                files.append(os.path.relpath(os.path.join(root, n), os.path.dirname(src.rstrip("/"))))
    base = os.path.dirname(src.rstrip("/"))

    # Platform headers that carry a library's header to whoever includes them.
    leaks = {}
    for rel in files:
        if rel.startswith("src/Platform/") and rel.endswith((".h", ".hpp")):
            for _, target in includes(os.path.join(base, rel)):
                lib = library_of(target)
                if lib:
                    leaks.setdefault(rel[len("src/"):], set()).add(lib)

    crossings = []
    for rel in files:
        if rel.startswith("src/Platform/"):
            continue
        for number, target in includes(os.path.join(base, rel)):
            lib = library_of(target)
            if lib:
                crossings.append((rel, number, lib, f"<{target}>"))
            for leaked in sorted(leaks.get(target, ())):
                crossings.append((rel, number, leaked, f"{target}, which includes it"))

    bad = 0
    for rel, number, lib, how in crossings:
        key = (rel, lib)
        if key in allowed:
            allowed[key] = True
            print(f"allowed  {rel}:{number}: {lib} through {how}")
        else:
            bad += 1
            print(f"OUTSIDE  {rel}:{number}: {lib} through {how} (only src/Platform may include it)")
    for (rel, lib), used in sorted(allowed.items()):
        if not used:
            print(f"note     {rel}: {lib} is allowed but no longer included; drop the line from {allowed_file}")
    print(f"{bad} include(s) across the platform boundary that are not allowed")
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
