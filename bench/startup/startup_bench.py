#!/usr/bin/env python3
"""How long the program takes to start, three ways, each against the same program with the
huge-page restart turned off (GLIBC_TUNABLES naming the setting keeps it from starting itself
again), in the same run, the two taking turns:

  call    `mavikord --call file_exists {"path":"/"}` from start to exit (a command that does
          nothing, so the figure is the start-up alone);
  serve   `mavikord --serve --port 0` from start to its ready line;
  window  `mavikord` from start to a painted page: the screen of a virtual display (Xvfb, one
          of its own unless --display is given) shows the page's text, read with xwd.

Each figure is the median of its runs with the fastest and slowest beside it, and the ratio
of the medians. A call should cost the same either way (it never starts twice); the window
and the bridge pay for their second start once and keep huge pages for hours of pictures.

Run by hand (a release build gives the figures to quote):
  bench/startup/startup_bench.py [--program build/release/src/main/mavikord] [--runs 7]
                                 [--only call,serve,window] [--display :N]
Needs Xvfb and xwd (x11-apps) for the window; without them that row says so.
"""
import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OFF = "glibc.malloc.hugetlb=0"
LIMIT = 60.0  # seconds any one start may take before the run counts as failed


def environment(home, runtime, display=None, restart=True):
    env = {k: v for k, v in os.environ.items() if k not in ("GLIBC_TUNABLES", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                         "XDG_CONFIG_HOME", "MAVIKORD_SUPPORT_DIR")}
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, MAVIKORD_URL_UPDATE="http://127.0.0.1:9/latest.json")
    if display:
        env["DISPLAY"] = display
        env.pop("WAYLAND_DISPLAY", None)
    if not restart:
        env["GLIBC_TUNABLES"] = OFF
    return env


def time_call(program, env):
    t0 = time.monotonic()
    r = subprocess.run([program, "--call", "file_exists", '{"path":"/"}'], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=LIMIT)
    dt = time.monotonic() - t0
    if r.returncode != 0 or r.stdout.strip() != b"true":
        raise RuntimeError("the call failed: " + r.stderr.decode(errors="replace"))
    return dt


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def time_serve(program, env):
    t0 = time.monotonic()
    p = subprocess.Popen([program, "--serve", "--port", "0"], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        line = p.stdout.readline()
        dt = time.monotonic() - t0
        if not line.startswith(b"Mavikord is serving at "):
            raise RuntimeError("no ready line from the bridge")
        return dt
    finally:
        stop(p)


def distinct_colours(display):
    """Distinct pixel values in a sample of the root window (xwd, four bytes a pixel)."""
    raw = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, timeout=LIMIT).stdout
    if len(raw) < 100:
        return 0  # the screen couldn't be read this time: nothing painted yet as far as we know
    h = struct.unpack(">25I", raw[:100])
    header, width, height, bpl, ncolours = h[0], h[4], h[5], h[12], h[19]
    start = header + ncolours * 12
    # xwd calls a 24-bit screen 24 or 32 bits a pixel depending on what is on it; the line
    # length says how many bytes each pixel takes.
    if width == 0 or bpl // width != 4 or len(raw) < start + bpl * height:
        return 0
    pixels = memoryview(raw)[start:start + bpl * height].cast("I")
    return len(set(pixels[::61]))


def time_window(program, env, display, blank):
    t0 = time.monotonic()
    p = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        # Before the page, the window is one or two flat colours; the page's text brings dozens.
        while distinct_colours(display) < blank + 24:
            if p.poll() is not None:
                raise RuntimeError("the window closed before the page showed")
            if time.monotonic() - t0 > LIMIT:
                raise RuntimeError("no painted page in %d s" % LIMIT)
            time.sleep(0.005)
        return time.monotonic() - t0
    finally:
        stop(p)


def start_display():
    for n in range(140, 200):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        x = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-br"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return ":%d" % n, x
            time.sleep(0.05)
        x.kill()
        break
    raise RuntimeError("Xvfb didn't start")


def row(name, a, b):
    def spread(xs):
        return "%6.3f s (%.3f–%.3f)" % (statistics.median(xs), min(xs), max(xs))
    print("%-7s as started %s   restart off %s   ratio %.2f" % (name, spread(a), spread(b),
                                                                statistics.median(a) / statistics.median(b)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=os.path.join(ROOT, "build/release/src/main/mavikord"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--only", default="call,serve,window")
    ap.add_argument("--display", help="an X display to use instead of a virtual one of its own")
    args = ap.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s (cmake --preset release && cmake --build --preset release)" % args.program)
    kinds = args.only.split(",")
    work = tempfile.mkdtemp(prefix="mavikord-startup-")
    home, runtime = os.path.join(work, "home"), os.path.join(work, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    xvfb = None
    print("%s, %d runs each, taking turns (first run of each not counted)" % (args.program, args.runs))
    try:
        for kind in kinds:
            if kind == "call":
                measure = lambda env: time_call(args.program, env)
                display = None
            elif kind == "serve":
                measure = lambda env: time_serve(args.program, env)
                display = None
            elif kind == "window":
                if not shutil.which("xwd") or (not args.display and not shutil.which("Xvfb")):
                    print("window  left out: needs xwd and Xvfb (or --display)")
                    continue
                display = args.display
                if not display:
                    display, xvfb = start_display()
                blank = distinct_colours(display)
                if blank == 0:
                    sys.exit("the display's screen can't be read as 24-bit colour (Xvfb -screen 0 WxHx24)")
                measure = lambda env, d=display, b=blank: time_window(args.program, env, d, b)
            else:
                sys.exit("unknown kind: " + kind)
            on, off = environment(home, runtime, display), environment(home, runtime, display, restart=False)
            measure(on)
            measure(off)
            a, b = [], []
            for _ in range(args.runs):
                a.append(measure(on))
                b.append(measure(off))
            row(kind, a, b)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
