// exFAT images on loop devices, mounted through FUSE, for the runs that offload real cards onto
// real drives. Needs root, losetup, mkfs.exfat, mount.exfat-fuse, fusermount and /dev/fuse.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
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
 * drive went by other means (an eject).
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
  function mount(label, size) {
    const image = join(home, `${label}.img`);
    const at = join(home, label);
    mkdirSync(at);
    execFileSync("truncate", ["-s", size, image]);
    const device = execFileSync("losetup", ["-f", "--show", image]).toString().trim();
    const m = { at, device, mounted: false };
    mounts.push(m);
    writeUndo();
    execFileSync("mkfs.exfat", ["-L", label, device], { stdio: "ignore" });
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
  return { mounts, mount, unmountAll };
}
