#!/usr/bin/env python3
"""How long the first page takes to arrive: the page and every file it names, fetched as a
browser fetches them (Accept-Encoding: gzip, deflate, br), from `mavikord --serve` and, in the
same run, from a static file server over the same built files (the peer). Interleaved pairs,
medians and the ratio pair by pair.

Run by hand: bench/first-page/first_page.py [build/release] [pairs]
(MAVIKORD=<program> measures another build of the program against the same page files.)
"""
import http.client
import os
import re
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
program = os.environ.get("MAVIKORD", os.path.join(build, "src", "main", "mavikord"))
dist = os.path.join(build, "web", "dist")
if not os.access(program, os.X_OK) or not os.path.isfile(os.path.join(dist, "index.html")):
    sys.exit(f"first_page: build {build} first (cmake --build --preset release)")

ACCEPT = {"Accept-Encoding": "gzip, deflate, br"}


def fetch_all(port, index_path):
    """Fetches the page, then every script, style and picture it names; returns bytes received."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    total = 0
    conn.request("GET", index_path, headers=ACCEPT)
    r = conn.getresponse()
    body = r.read()
    total += len(body)
    html = body.decode("utf-8", "replace") if r.getheader("Content-Encoding") is None else open(
        os.path.join(dist, "index.html"), encoding="utf-8").read()
    for ref in re.findall(r'(?:src|href)="\.?(/assets/[^"]+)"', html):
        conn.request("GET", ref, headers=ACCEPT)
        r = conn.getresponse()
        data = r.read()
        if r.status != 200:
            sys.exit(f"first_page: {ref} answered {r.status}")
        total += len(data)
    conn.close()
    return total


def start(cmd, ready):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = p.stdout.readline()
        m = re.search(ready, line)
        if m:
            return p, m
    p.kill()
    sys.exit(f"first_page: {cmd[0]} gave no ready line")


home = subprocess.check_output(["mktemp", "-d"], text=True).strip()
env_home = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config")
os.environ.update(env_home)
bridge, m = start([program, "--serve", "--port", "0"], r"serving at http://127\.0\.0\.1:(\d+)/\?token=")
bridge_port = int(m.group(1))
static, m = start([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dist],
                  r"port (\d+)")
static_port = int(m.group(1))
try:
    for _ in range(3):  # warm both
        fetch_all(bridge_port, "/")
        fetch_all(static_port, "/index.html")
    ours, peer, ratio = [], [], []
    size_ours = size_peer = 0
    for _ in range(pairs):
        t = time.perf_counter()
        size_ours = fetch_all(bridge_port, "/")
        a = time.perf_counter() - t
        t = time.perf_counter()
        size_peer = fetch_all(static_port, "/index.html")
        b = time.perf_counter() - t
        ours.append(a * 1e3)
        peer.append(b * 1e3)
        ratio.append(a / b)
    print(f"first page, {pairs} interleaved pairs")
    print(f"  mavikord --serve: median {statistics.median(ours):.1f} ms (min {min(ours):.1f}), {size_ours / 1e3:.0f} KB sent")
    print(f"  static server:    median {statistics.median(peer):.1f} ms (min {min(peer):.1f}), {size_peer / 1e3:.0f} KB sent")
    print(f"  ratio pair by pair: median {statistics.median(ratio):.2f} (min {min(ratio):.2f}, max {max(ratio):.2f})")
finally:
    bridge.kill()
    static.kill()
    subprocess.run(["rm", "-rf", home])
