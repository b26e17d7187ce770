// exFAT images on loop devices, mounted through FUSE, for the runs that offload real cards onto
// real drives. Needs root, losetup, mkfs.exfat, mount.exfat-fuse, fusermount and /dev/fuse.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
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
  function mount(label, size) {
    const image = join(home, `${label}.img`);
    const at = join(home, label);
    mkdirSync(at);
    execFileSync("truncate", ["-s", size, image]);
    const device = execFileSync("losetup", ["-f", "--show", image]).toString().trim();
    const m = { at, device, mounted: false };
    mounts.push(m);
    execFileSync("mkfs.exfat", ["-L", label, device], { stdio: "ignore" });
    execFileSync("mount.exfat-fuse", [device, at], { stdio: "ignore" });
    m.mounted = true;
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
  }
  return { mounts, mount, unmountAll };
}
