#!/usr/bin/env python3
"""Kill/resume soak of the real program: offloads a card through `mavikord --serve`, kills the
whole program with SIGKILL at a random moment, spoils one copy that the journal already calls
verified (one byte flipped in place, cut short, or deleted), starts the program again, resumes
the offload and waits for it to end. Then every copy is compared with the card byte for byte,
and the outcome, the history row and the ASC MHL manifests are checked.

    bench/offload/kill_resume.py [--program PATH] [--cycles 50] [--seed 1] [--work DIR] [--keep]
                                 [--big 3] [--big-mib 8] [--small 120] [--small-kib 100]

Prints one line per cycle and a summary. Exits 1 when any copy was called verified that differs
from the card, a spoiled copy was replaced or listed in a new manifest, or a run hung or failed;
otherwise 0. Talks only to the program on 127.0.0.1; every wait has a time limit.
"""
import argparse
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
READY = re.compile(r"Mavikord is serving at (http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]+)")
START_LIMIT_S = 60
CALL_LIMIT_S = 60
RUN_LIMIT_S = 600
DIFFERENT = "A different file with this name is already on this drive. Nothing was replaced."


class Program:
    """One `mavikord --serve` with its own home; killed as a whole process group."""

    def __init__(self, binary, home):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "LANG": "C.UTF-8",
        }
        self.proc = subprocess.Popen([binary, "--serve", "--port", "0"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     start_new_session=True)
        deadline = time.monotonic() + START_LIMIT_S
        out = ""
        fd = self.proc.stdout.fileno()
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            chunk = os.read(fd, 65536) if ready else b""
            if chunk:
                out += chunk.decode("utf-8", "replace")
                m = READY.search(out)
                if m:
                    self.origin, self.token = m.group(1), m.group(2)
                    # Whatever it prints later must not fill the pipe and stall it.
                    threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(fd, 65536), b"")],
                                     daemon=True).start()
                    return
            elif ready or self.proc.poll() is not None:
                raise RuntimeError(f"the program ended before it was ready: {out}")
        self.kill()
        raise RuntimeError("no ready line in time")

    def call(self, name, args=None):
        req = urllib.request.Request(f"{self.origin}/ipc/{name}", data=json.dumps(args or {}).encode(),
                                     method="POST",
                                     headers={"X-Mavikord-Token": self.token, "X-Mavikord-Window": "main",
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=CALL_LIMIT_S) as r:
            answer = json.loads(r.read())
        if "error" in answer:
            raise RuntimeError(f"{name}: {answer['error']}")
        return answer.get("ok")

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(timeout=30)


def make_card(path, rng, big, big_mib, small, small_kib):
    # Names with spaces, "&" and letters beyond ASCII, as real card folders and renamed clips have.
    files = {}
    for i in range(big):
        files[f"PRIVATE/M4ROOT/CLIP/Take {i:02d} & Sound.MP4"] = big_mib << 20
    for i in range(small):
        files[f"DCIM/100ÉTÉ/Prise {i:04d}.JPG"] = (small_kib << 10) + rng.randrange(4096)
    for rel, size in files.items():
        p = os.path.join(path, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(rng.randbytes(size))
    return sorted(files)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def journal_verified(journal):
    """(dest, rel) pairs the journal calls verified, from its complete lines."""
    out = set()
    try:
        with open(journal, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return out
    for line in text[: text.rfind("\n") + 1].splitlines():
        try:
            rec = json.loads(line)
        except ValueError:
            continue
        if rec.get("t") == "verified":
            out.add((rec["dest"], rec["rel"]))
    return out


def find_file(root, name):
    for folder, _, names in os.walk(root):
        if name in names:
            return os.path.join(folder, name)
    return None


def manifest_paths(dest):
    folder = os.path.join(dest, "ascmhl")
    if not os.path.isdir(folder):
        return {}
    out = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".mhl"):
            continue
        listed = set()
        for el in ET.parse(os.path.join(folder, name)).getroot().iter():
            if el.tag.endswith("}path") or el.tag == "path":
                listed.add(el.text)
        out[name] = listed
    return out


def spoil(copy, how):
    if how == "flip":
        with open(copy, "r+b") as f:
            size = os.fstat(f.fileno()).st_size
            f.seek(size // 2)
            b = f.read(1)
            f.seek(size // 2)
            f.write(bytes([b[0] ^ 0x01]))
    elif how == "cut":
        os.truncate(copy, os.path.getsize(copy) - 1)
    else:
        os.remove(copy)


def one_cycle(args, rng, n, work, stats):
    home = os.path.join(work, f"home{n}")
    card = os.path.join(work, "card")
    dests = [os.path.join(work, f"drive{d}", f"cycle {n}") for d in range(2)]
    os.makedirs(home)
    prog = Program(args.program, home)
    try:
        check = prog.call("offload_check_card", {"path": card})
        start = {"source": card, "dests": dests, "rollPath": "A001", "fingerprint": check["identity"]["fingerprint"],
                 "algorithm": "xxh64", "fullVerify": False}
        oid = prog.call("offload_start", {"args": start})
        t_start = time.monotonic()
        journal = None
        # Kill at a random moment after this run's first verified batch, within the rest of a
        # whole run as the calibration run measured it: a copy to spoil, and mostly work left.
        rest = max(0.1, args.whole_run_s - args.first_verified_s)
        kill_at = None
        deadline = t_start + RUN_LIMIT_S
        while time.monotonic() < deadline and (kill_at is None or time.monotonic() < kill_at):
            journal = journal or find_file(home, f"{oid}.journal.jsonl")
            if kill_at is None and journal and journal_verified(journal):
                kill_at = time.monotonic() + rng.uniform(0.0, rest)
            time.sleep(0.005)
    finally:
        prog.kill()
    if journal is None:
        raise RuntimeError("no journal appeared")
    done_before = journal_verified(journal)
    candidates = sorted(p for p in done_before if os.path.exists(os.path.join(dests[p[0]], p[1])))
    how = ("flip", "cut", "delete")[n % 3] if candidates else None
    spoilt = None
    if how:
        spoilt = rng.choice(candidates)
        spoil(os.path.join(dests[spoilt[0]], spoilt[1]), how)
    spoilt_bytes = None
    if how in ("flip", "cut"):
        spoilt_bytes = sha(os.path.join(dests[spoilt[0]], spoilt[1]))
    manifests_before = [set(manifest_paths(d)) for d in dests]

    def outcome_stamp():
        path = find_file(home, f"{oid}.outcome.json")
        return os.stat(path).st_mtime_ns if path else None

    stamp_before = outcome_stamp()
    prog = Program(args.program, home)
    t0 = time.monotonic()
    try:
        prog.call("offload_resume", {"id": oid})
        row = None
        while time.monotonic() - t0 < RUN_LIMIT_S:
            rows = [r for r in prog.call("offload_history") if r.get("id") == oid]
            if os.environ.get("KILL_RESUME_TRACE"):
                print("  ", [(r.get("status"), r.get("error"), r.get("notSafeBecause")) for r in rows], bool(find_file(home, f"{oid}.outcome.json")),
                      prog.call("offload_live")["running"], flush=True)
            # A card with a copy that isn't verified ends "stopped" (still to copy), not "done".
            # The row of a killed run has no finishing time; the resumed run's own row has one.
            if rows and rows[0].get("status") != "running" and rows[0].get("finished") and \
                    outcome_stamp() not in (None, stamp_before) and not prog.call("offload_live")["running"]:
                row = rows[0]
                break
            time.sleep(0.1)
    finally:
        prog.kill()
    if row is None:
        stats["hangs"] += 1
        return f"cycle {n}: resume didn't end within {RUN_LIMIT_S} s"
    with open(find_file(home, f"{oid}.outcome.json"), encoding="utf-8") as f:
        outcome = json.load(f)
    cards = {rel: sha(os.path.join(card, rel)) for rel in args.rels}
    problems = []
    verified = 0
    for fr in outcome["files"]:
        for d, st in enumerate(fr["dests"]):
            copy = os.path.join(dests[d], fr["rel"])
            if st.get("state") == "verified":
                verified += 1
                if not os.path.isfile(copy) or sha(copy) != cards[fr["rel"]]:
                    stats["false_verified"] += 1
                    problems.append(f"{fr['rel']} on drive {d} called verified but differs from the card")
            elif (d, fr["rel"]) != spoilt:
                problems.append(f"{fr['rel']} on drive {d}: {st.get('state')} {st.get('reason', '')}")
    if how in ("flip", "cut"):
        copy = os.path.join(dests[spoilt[0]], spoilt[1])
        st = next(f for f in outcome["files"] if f["rel"] == spoilt[1])["dests"][spoilt[0]]
        if st.get("state") == "verified":
            problems.append(f"the {how} copy {spoilt[1]} was called verified")
        elif st.get("reason") != DIFFERENT:
            problems.append(f"the {how} copy {spoilt[1]}: {st.get('reason')}")
        else:
            stats["refused"] += 1
        if row.get("safe"):
            problems.append(f"the card is called safe to format with the {how} copy {spoilt[1]}")
        if sha(copy) != spoilt_bytes:
            stats["replaced"] += 1
            problems.append(f"the {how} copy {spoilt[1]} was replaced")
        new = set(manifest_paths(dests[spoilt[0]])) - manifests_before[spoilt[0]]
        for name in new:
            if spoilt[1] in manifest_paths(dests[spoilt[0]])[name]:
                problems.append(f"the {how} copy {spoilt[1]} is listed in the new manifest {name}")
    elif how == "delete":
        copy = os.path.join(dests[spoilt[0]], spoilt[1])
        if not os.path.isfile(copy) or sha(copy) != cards[spoilt[1]]:
            problems.append(f"the deleted copy {spoilt[1]} wasn't copied again")
        else:
            stats["recopied"] += 1
    for d in dests:
        for folder, _, names in os.walk(d):
            problems += [f"part file left: {os.path.join(folder, x)}" for x in names if x.endswith(".mavikord-part")]
    stats["cycles"] += 1
    stats["copies_checked"] += verified
    if problems:
        stats["bad_cycles"] += 1
    shutil.rmtree(home, ignore_errors=True)
    for d in dests:
        shutil.rmtree(d, ignore_errors=True)
    took = time.monotonic() - t0
    return (f"cycle {n}: {len(done_before)} verified before the kill, spoilt {how or 'nothing'}; resumed "
            f"{row.get('status')} in {took:.1f} s, {verified} copies verified" +
            ("" if not problems else " — " + "; ".join(problems[:4])))


def calibrate(args, work):
    """One offload without a kill: when its first copies are verified and when it ends."""
    home = os.path.join(work, "calibration")
    dests = [os.path.join(work, f"calibration{d}") for d in range(2)]
    os.makedirs(home)
    prog = Program(args.program, home)
    try:
        card = os.path.join(work, "card")
        check = prog.call("offload_check_card", {"path": card})
        t0 = time.monotonic()
        oid = prog.call("offload_start", {"args": {"source": card, "dests": dests, "rollPath": "A001",
                                                   "fingerprint": check["identity"]["fingerprint"],
                                                   "algorithm": "xxh64", "fullVerify": False}})
        first = None
        while time.monotonic() - t0 < RUN_LIMIT_S:
            journal = find_file(home, f"{oid}.journal.jsonl")
            if first is None and journal and journal_verified(journal):
                first = time.monotonic() - t0
            if find_file(home, f"{oid}.outcome.json") and not prog.call("offload_live")["running"]:
                break
            time.sleep(0.005)
        whole = time.monotonic() - t0
    finally:
        prog.kill()
    for d in [home] + dests:
        shutil.rmtree(d, ignore_errors=True)
    return (first if first is not None else 0.0), whole


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(ROOT, "build/release/src/main/mavikord"))
    ap.add_argument("--cycles", type=int, default=50)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--big", type=int, default=3)
    ap.add_argument("--big-mib", type=int, default=30)
    ap.add_argument("--small", type=int, default=1600)
    ap.add_argument("--small-kib", type=int, default=30)

    args = ap.parse_args()
    # A stop from outside still ends the program it runs and removes the work folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if not os.access(args.program, os.X_OK):
        sys.exit(f"no program at {args.program}: build it first (cmake --build --preset release)")
    rng = random.Random(args.seed)
    work = args.work or tempfile.mkdtemp(prefix="mavikord-kill-resume-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    os.makedirs(work, exist_ok=True)
    stats = dict(cycles=0, bad_cycles=0, false_verified=0, replaced=0, refused=0, recopied=0, hangs=0,
                 copies_checked=0, errors=0)
    try:
        args.rels = make_card(os.path.join(work, "card"), rng, args.big, args.big_mib, args.small, args.small_kib)
        args.first_verified_s, args.whole_run_s = calibrate(args, work)
        print(f"a whole run takes {args.whole_run_s:.1f} s, its first copies are verified after "
              f"{args.first_verified_s:.1f} s; each kill lands within the rest after a run's first verified copies", flush=True)
        t0 = time.monotonic()
        for n in range(args.cycles):
            try:
                print(one_cycle(args, rng, n, work, stats), flush=True)
            except Exception as e:  # one cycle's trouble is counted, the others still run
                stats["errors"] += 1
                print(f"cycle {n}: {e!r}", flush=True)
                if os.environ.get("KILL_RESUME_TRACE"):
                    import traceback
                    traceback.print_exc()
        print(f"{stats['cycles']} cycles in {time.monotonic() - t0:.0f} s over {len(args.rels)} files and 2 drives: "
              f"{stats['copies_checked']} verified copies compared, {stats['false_verified']} called verified that "
              f"differ from the card, {stats['refused']} spoilt copies refused, {stats['recopied']} deleted copies "
              f"copied again, {stats['replaced']} spoilt copies replaced, {stats['hangs']} hangs, "
              f"{stats['errors']} errors, {stats['bad_cycles']} cycles with problems")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    bad = stats["false_verified"] or stats["replaced"] or stats["hangs"] or stats["errors"] or stats["bad_cycles"]
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
