#!/usr/bin/env python3
"""Every mutation row still applies: its file is there and its text to find occurs in it exactly
once, with build targets and tests named. A line rewritten later leaves its row matching nothing,
and the guarantee it stood for goes untried until someone runs scripts/mutate.sh.

    scripts/check_mutation_rows.py [ROOT]
"""

import glob
import os
import sys


def problems(root):
    tables = sorted(glob.glob(os.path.join(root, "tests", "mutations", "*.tsv")))
    if not tables:
        return [f"{root}: no tests/mutations/*.tsv"]
    found = []
    for table in tables:
        shown = os.path.relpath(table, root)
        with open(table, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            if not line or line.startswith("#"):
                continue
            where = f"{shown}:{number}"
            fields = line.split("\t")
            if len(fields) != 5:
                found.append(f"{where}: {len(fields)} fields, not 5 (file, find, replacement, targets, tests)")
                continue
            path, find, replacement, targets, tests = fields
            if not find or find == replacement:
                found.append(f"{where}: the row changes nothing")
                continue
            if not targets.strip() or not tests.strip():
                found.append(f"{where}: no build targets or no tests named")
                continue
            try:
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    count = f.read().count(find)
            except OSError as e:
                found.append(f"{where}: {path}: {e.strerror}")
                continue
            if count != 1:
                found.append(f"{where}: {path}: the text to find occurs {count} times, not once: {find}")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = problems(root)
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
