// exFAT images on loop devices, mounted through FUSE, for the runs that offload real cards onto
// real drives. Needs root, losetup, mkfs.exfat, mount.exfat-fuse, fusermount and /dev/fuse.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** Why drives can't be mounted here, or null when they can. */
export function whyNoDrives() {
  if (process.getuid?.() !== 0) return "needs root for loop devices and FUSE mounts";
  for (const tool of ["losetup", "mkfs.exfat", "mount.exfat-fuse", "fusermount"]) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) return `${tool} is not installed`;
  }
  if (!existsSync("/dev/fuse")) return "/dev/fuse is missing";
  return null;
}

/**
 * Drives under `home`: `mount(label, size)` makes an image of `size` (as truncate takes it),
 * formats it with `label` and mounts it at home/label, answering that folder; `unmountAll()`
 * undoes every mount and loop device, whatever happened. `mounts[i].mounted = false` tells it a
 * drive went by other means (an eject); `plugBack(m)` mounts a drive pulled out by pullDrive again.
 */
export function loopDrives(home) {
  const mounts = [];
  // A run ended by force (its time limit, SIGKILL) never reaches unmountAll: a watcher of its
  // own, in a session apart, undoes what the undo script names once this process has gone.
  let undo = null;
  const quoted = (s) => `'${String(s).replaceAll("'", "'\\''")}'`;
  function writeUndo() {
    if (!undo) {
      undo = join(mkdtempSync(join(tmpdir(), "mavikord-e2e-undo-")), "undo.sh");
      writeFileSync(undo, "");
      const watch = `while kill -0 ${process.pid} 2>/dev/null; do sleep 1; done; sh ${quoted(undo)}; rm -rf ${quoted(join(undo, ".."))}`;
      spawn("sh", ["-c", watch], { detached: true, stdio: "ignore" }).unref();
    }
    const lines = [];
    for (const m of [...mounts].reverse()) {
      if (m.mounted) lines.push(`fusermount -u ${quoted(m.at)} 2>/dev/null || umount -l ${quoted(m.at)} 2>/dev/null`);
      lines.push(`losetup -d ${quoted(m.device)} 2>/dev/null`);
    }
    writeFileSync(undo, lines.join("\n") + "\n");
  }
  /**
   * `filled`, when given, is a folder whose files the drive holds the moment it is mounted, as a
   * card put in a reader holds its pictures: they are copied in first through a mount in a
   * namespace of its own, which nothing else on the machine sees.
   */
  function mount(label, size, filled) {
    const image = join(home, `${label}.img`);
    const at = join(home, label);
    mkdirSync(at);
    execFileSync("truncate", ["-s", size, image]);
    const device = execFileSync("losetup", ["-f", "--show", image]).toString().trim();
    const m = { at, device, image, mounted: false };
    mounts.push(m);
    writeUndo();
    execFileSync("mkfs.exfat", ["-L", label, device], { stdio: "ignore" });
    if (filled) {
      const fill = `mount.exfat-fuse ${quoted(device)} ${quoted(at)} && cp -r ${quoted(filled)}/. ${quoted(at)} && sync -f ${quoted(at)}; s=$?; fusermount -u ${quoted(at)}; exit $s`;
      execFileSync("unshare", ["-m", "--propagation", "private", "sh", "-c", fill], { stdio: "ignore" });
    }
    m.mounted = true;  // told to the watcher first: a mount that ends this process is undone too
    writeUndo();
    execFileSync("mount.exfat-fuse", [device, at], { stdio: "ignore" });
    return at;
  }
  function unmountAll() {
    for (const m of mounts.reverse()) {
      if (m.mounted) {
        try {
          execFileSync("fusermount", ["-u", m.at], { stdio: "ignore" });
        } catch {
          try {
            execFileSync("umount", ["-l", m.at], { stdio: "ignore" });
          } catch {
            // left for the system to reap; the loop device below still goes
          }
        }
      }
      try {
        execFileSync("losetup", ["-d", m.device], { stdio: "ignore" });
      } catch {
        // already detached
      }
    }
    mounts.length = 0;
    if (undo) writeFileSync(undo, "");
  }
  /** Plugs a drive pulled out by pullDrive back in: its image on a loop device again, mounted where it was. */
  function plugBack(m) {
    m.device = execFileSync("losetup", ["-f", "--show", m.image]).toString().trim();
    writeUndo();
    m.mounted = true;
    writeUndo();
    execFileSync("mount.exfat-fuse", [m.device, m.at], { stdio: "ignore" });
  }
  return { mounts, mount, unmountAll, plugBack };
}

// --- A drive that is slow or pulled out, for the loader's walk ------------------------------

/** The pid of the FUSE server that serves the mount at `at` (its command line names the folder), or null. */
export function fuseServerOf(at) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      if (args[0].endsWith("mount.exfat-fuse") && args.includes(at)) return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/**
 * Makes the drive at `at` slow: its FUSE server is stopped for `stopMs` of every `stopMs + runMs`,
 * so every write and read there waits, as on a drive that stalls. The cycle runs in a shell of its
 * own, so a read of that drive that holds up this process (a spawnSync, a readFileSync) can't hold
 * up the server's waking too; the shell ends with this process. Answers `stop()`, which lets the
 * server run freely again. What was written there is flushed with `sync -f` only: a stopped
 * server holds a bare sync up.
 */
export function slowDrive(at, stopMs = 120, runMs = 60) {
  const pid = fuseServerOf(at);
  if (!pid) throw new Error(`no FUSE server serves ${at}`);
  const s = (ms) => (ms / 1000).toFixed(3);
  const loop = `trap 'kill -CONT ${pid}; exit 0' TERM; while kill -0 ${process.pid} 2>/dev/null; do kill -STOP ${pid} || break; sleep ${s(stopMs)}; kill -CONT ${pid}; sleep ${s(runMs)}; done; kill -CONT ${pid}`;
  const cycle = spawn("sh", ["-c", loop], { stdio: "ignore" });
  const cont = () => {
    try {
      process.kill(pid, "SIGCONT");
    } catch {
      // already gone
    }
  };
  process.once("exit", cont);
  return {
    pid,
    stop() {
      if (cycle.exitCode === null && cycle.signalCode === null) cycle.kill("SIGTERM");
      cont();
    },
  };
}

/**
 * Pulls the drive `m` (an entry of loopDrives' `mounts`) out while it may be written: its FUSE
 * server is killed, so every access there fails as on a drive gone from its port, then the mount
 * goes (lazily, since the program may still hold files there) and its loop device with it.
 */
export function pullDrive(m) {
  const pid = fuseServerOf(m.at);
  if (pid) process.kill(pid, "SIGKILL");
  spawnSync("umount", ["-l", m.at], { stdio: "ignore" });
  m.mounted = false;
  spawnSync("losetup", ["-d", m.device], { stdio: "ignore" });
}

