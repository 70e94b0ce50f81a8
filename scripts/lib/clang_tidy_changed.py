#!/usr/bin/env python3
"""clang-tidy (the checks of the root .clang-tidy) over the sources changed against main's merge
base, or those of the last commit when nothing is changed (on main itself); at most MAX files so a
run stays within a minute. Exits 1 on a finding, 77 when clang-tidy or git is missing.

usage: clang_tidy_changed.py SOURCE_DIR BUILD_DIR [MAX]
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

SKIP = 77


def git(source, *args):
    r = subprocess.run(["git", "-C", source, *args], capture_output=True, text=True)
    return r.stdout.split() if r.returncode == 0 else None


def changed_files(source):
    base = git(source, "merge-base", "HEAD", "main")
    if base:
        files = git(source, "diff", "--name-only", "--diff-filter=d", base[0])
        if files:
            return files, f"changed against main's merge base {base[0][:10]}"
    files = git(source, "diff", "--name-only", "--diff-filter=d", "HEAD~1", "HEAD")
    return files or [], "changed by the last commit"


def main(source, build, limit):
    tidy = shutil.which("clang-tidy")
    if not tidy or git(source, "rev-parse", "HEAD") is None:
        print("clang-tidy or a git checkout is missing; nothing checked")
        return SKIP
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        compiled = {os.path.realpath(e["file"]) for e in json.load(f)}
    files, why = changed_files(source)
    units = []
    for rel in files:
        if not rel.startswith("src/"):
            continue
        path = os.path.realpath(os.path.join(source, rel))
        stem, ext = os.path.splitext(path)
        if ext == ".h":  # a header is checked through its own source
            path = stem + ".cpp"
        if path in compiled and path not in units:
            units.append(path)
    print(f"{len(units)} source(s) {why}")
    if len(units) > limit:
        print(f"checking the first {limit}; not checked: " +
              " ".join(os.path.relpath(u, source) for u in units[limit:]))
        units = units[:limit]

    def run(unit):
        r = subprocess.run([tidy, "-p", build, "--quiet", unit], capture_output=True, text=True)
        return unit, r.returncode, r.stdout

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for unit, code, out in pool.map(run, units):
            rel = os.path.relpath(unit, source)
            if code != 0:
                failed += 1
                print(f"FINDINGS {rel}\n{out}")
            else:
                print(f"clean    {rel}")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 8))
