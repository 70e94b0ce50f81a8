#!/usr/bin/python3
"""Release tooling for the self-updating bundle.

  make_release.py bundle  --build-dir DIR --out DIR [--name Vorlix] [--identifier ID]
                          --version N --short-version X.Y.Z --public-key KEY.pub
  make_release.py sign    --bundle DIR.app --secret-key KEY [--comment TEXT]
  make_release.py image   --staging DIR --out FILE.sqfs
  make_release.py all     (the options of bundle, sign and image together; --out is the output folder)

The manifest names the bundle's identifier and version (from Info.json) and lists every entry
of the bundle (files: mode and sha256; directories: mode; symlinks: target); it is signed with
minisign; the image is a squashfs made with mksquashfs.
"""
import argparse
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys

MANIFEST = "_CodeSignature/Manifest"
SIGNATURE = "_CodeSignature/Manifest.minisig"
MINISIGN = "/usr/bin/minisign"
MKSQUASHFS = "/usr/bin/mksquashfs"


def fail(text):
    sys.stderr.write("make_release: %s\n" % text)
    sys.exit(1)


def plain(name):
    return all(0x20 <= ord(c) != 0x7F for c in name)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            h.update(chunk)
    return h.hexdigest()


def inside(root, rel, target):
    if not target or target.startswith("/"):
        return False
    lexical = os.path.normpath(os.path.join(os.path.dirname(rel), target))
    if lexical == ".." or lexical.startswith("../"):
        return False
    real_root = os.path.realpath(root)
    resolved = os.path.realpath(os.path.join(root, rel))
    return resolved == real_root or resolved.startswith(real_root + "/")


def manifest_text(root):
    entries = {}

    def walk(rel_dir):
        base = os.path.join(root, rel_dir) if rel_dir else root
        for name in os.listdir(base):
            rel = rel_dir + "/" + name if rel_dir else name
            if rel in ("_CodeSignature", MANIFEST, SIGNATURE):
                continue
            if not plain(rel):
                fail("entry name with control characters: %r" % rel)
            full = os.path.join(root, rel)
            st = os.lstat(full)
            mode = format(stat.S_IMODE(st.st_mode), "04o")
            if stat.S_ISREG(st.st_mode):
                entries[rel] = "f\t%s\t%s\t%s" % (mode, sha256(full), rel)
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = "d\t%s\t%s" % (mode, rel)
                walk(rel)
            elif stat.S_ISLNK(st.st_mode):
                target = os.readlink(full)
                if not plain(target) or not inside(root, rel, target):
                    fail("symlink %s points outside the bundle" % rel)
                entries[rel] = "l\t%s\t%s" % (target, rel)
            else:
                fail("%s is a device, fifo or socket" % rel)

    walk("")
    identifier, version = identity(root)
    keys = sorted(entries, key=lambda k: k.encode())
    return ("vorlix-manifest 2\nidentifier\t%s\nversion\t%s\n" % (identifier, version) +
            "".join(entries[k] + "\n" for k in keys))


def identity(root):
    """The bundle identifier and version from the info file: signed, so that an installer can
    refuse an older release or another application signed with the same key."""
    try:
        with open(os.path.join(root, "Info.json"), "rb") as f:
            info = json.load(f)
    except (OSError, ValueError) as e:
        fail("cannot read %s/Info.json: %s" % (root, e))
    values = []
    for key in ("CFBundleIdentifier", "CFBundleVersion"):
        v = info.get(key) if isinstance(info, dict) else None
        if not isinstance(v, str) or not v or not plain(v) or "\t" in v:
            fail("Info.json has no plain %s" % key)
        values.append(v)
    return values


def write_info(bundle, identifier, name, version, short_version, executable):
    info = {
        "CFBundleIdentifier": identifier,
        "CFBundleName": name,
        "CFBundleVersion": version,
        "CFBundleShortVersionString": short_version,
        "CFBundleExecutable": executable,
    }
    with open(os.path.join(bundle, "Info.json"), "w") as f:
        json.dump(info, f, indent=2)
        f.write("\n")


def make_bundle(a):
    bundle = os.path.join(a.out, a.name + ".app")
    if os.path.lexists(bundle):
        fail("%s exists" % bundle)
    exe = os.path.join(a.build_dir, "bin", "vorlix")
    tool = os.path.join(a.build_dir, "bin", "Autoupdate")
    for p in (exe, tool, a.public_key):
        if not os.path.isfile(p):
            fail("missing %s" % p)
    os.makedirs(os.path.join(bundle, "Resources", "Autoupdate.app"))
    shutil.copy2(exe, os.path.join(bundle, "vorlix"))
    write_info(bundle, a.identifier, a.name, a.version, a.short_version, "vorlix")
    tool_bundle = os.path.join(bundle, "Resources", "Autoupdate.app")
    shutil.copy2(tool, os.path.join(tool_bundle, "Autoupdate"))
    write_info(tool_bundle, a.identifier + ".Autoupdate", "Autoupdate", a.version, a.short_version, "Autoupdate")
    shutil.copy2(a.public_key, os.path.join(bundle, "Resources", "update-signing.pub"))
    return bundle


def sign(bundle, secret_key, comment):
    os.makedirs(os.path.join(bundle, "_CodeSignature"), exist_ok=True)
    for p in (MANIFEST, SIGNATURE):
        if os.path.lexists(os.path.join(bundle, p)):
            os.unlink(os.path.join(bundle, p))
    text = manifest_text(bundle)
    with open(os.path.join(bundle, MANIFEST), "w") as f:
        f.write(text)
    cmd = [MINISIGN, "-S", "-s", secret_key, "-m", os.path.join(bundle, MANIFEST),
           "-x", os.path.join(bundle, SIGNATURE), "-t", comment]
    if subprocess.run(cmd).returncode != 0:
        fail("minisign failed")


def image(staging, out):
    if os.path.lexists(out):
        os.unlink(out)
    cmd = [MKSQUASHFS, staging, out, "-noappend", "-all-root", "-no-xattrs", "-quiet"]
    if subprocess.run(cmd, stdout=subprocess.DEVNULL).returncode != 0:
        fail("mksquashfs failed")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    for name in ("bundle", "all"):
        s = sub.add_parser(name)
        s.add_argument("--build-dir", required=True)
        s.add_argument("--out", required=True)
        s.add_argument("--name", default="Vorlix")
        s.add_argument("--identifier", default="com.vorlix.VorlixPub")
        s.add_argument("--version", required=True)
        s.add_argument("--short-version", required=True)
        s.add_argument("--public-key", required=True)
        if name == "all":
            s.add_argument("--secret-key", required=True)
            s.add_argument("--comment", default=None)
    s = sub.add_parser("sign")
    s.add_argument("--bundle", required=True)
    s.add_argument("--secret-key", required=True)
    s.add_argument("--comment", default=None)
    s = sub.add_parser("image")
    s.add_argument("--staging", required=True)
    s.add_argument("--out", required=True)
    a = p.parse_args()

    if a.cmd == "bundle":
        print(make_bundle(a))
    elif a.cmd == "sign":
        sign(a.bundle, a.secret_key, a.comment or "vorlix release")
    elif a.cmd == "image":
        image(a.staging, a.out)
    else:
        staging = os.path.join(a.out, "staging")
        os.makedirs(staging, exist_ok=True)
        a.out, out_dir = staging, a.out
        bundle = make_bundle(a)
        sign(bundle, a.secret_key, a.comment or "%s %s (%s)" % (a.name, a.short_version, a.version))
        target = os.path.join(out_dir, "%s-%s.sqfs" % (a.name, a.short_version))
        image(staging, target)
        print(target)


if __name__ == "__main__":
    main()
